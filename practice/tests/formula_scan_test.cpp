/*
 * Tests the formula helpers: column letters and numbers, address parsing, scanning a formula for
 * references, shifting its relative ends, and expanding references into existing cell keys of a
 * two-sheet package. The scanner's results are flattened by `describe` so that a whole formula's
 * matches compare as one string. `referencedCells` is checked against `twoSheets`, whose sparse
 * column shows that whole lines expand to filled cells only.
 */
#include "practice/formula_scan.h"

#include <gtest/gtest.h>

#include "package_fixture.h"

namespace cuadrix::practice {
namespace {

using namespace testing;

// Columns count in base 26 with no zero digit. For example, AA = 1*26+1 = 27, ZZ = 26*26+26 = 702,
// and XFD = 24*676+6*26+4 = 16384.
TEST(AddressTest, ColumnsAndAddresses) {
    struct Case {
        std::string letters;
        int number;
    };
    for (const Case& c : std::vector<Case>{{"A", 1}, {"Z", 26}, {"AA", 27}, {"AZ", 52}, {"ZZ", 702}, {"XFD", 16384}}) {
        EXPECT_EQ(columnNumber(c.letters), c.number) << c.letters;
        EXPECT_EQ(columnLetters(c.number), c.letters) << c.number;
    }
    // Dollar signs are skipped and lower case is accepted, so "$ab" = 1*26+2 = 28.
    EXPECT_EQ(columnNumber("$ab"), 28);
    EXPECT_EQ(parseAddress("$b$12"), std::make_pair(2, 12));
    EXPECT_EQ(parseAddress("D8"), std::make_pair(4, 8));
    // Every malformed input, including four column letters, gives (0, 0) instead of failing.
    for (const char* bad : {"", "12", "B", "B1C", "1B", "B-1", "ABCD1"}) EXPECT_EQ(parseAddress(bad), std::make_pair(0, 0)) << bad;
    // The key drops the dollar signs, upper-cases the address and joins it to the sheet with "!".
    EXPECT_EQ(cellKey("Diario", "$d$8"), "Diario!D8");
}

// Each match becomes "[index text kind sheet first last]", with "-" for an absent sheet or last
// end.
std::string describe(const std::vector<ReferenceMatch>& matches) {
    std::string out;
    for (const auto& m : matches) {
        out += "[" + std::to_string(m.index) + " " + m.text + " " + m.kind + " " + (m.sheet ? *m.sheet : "-") + " " +
               m.first + " " + (m.last ? *m.last : "-") + "]";
    }
    return out;
}

TEST(ScanReferencesTest, FindsReferencesLeftToRight) {
    struct Case {
        std::string formula;
        std::string expected;
    };
    // The index is the character offset where the match starts; in "SUM(A1:A3)" the range starts
    // at 4. Text inside double quotes is skipped, and doubled quotes stay inside the string.
    // Quoted sheet names unescape '' to one quote. Rows written with a zero or a leading zero
    // match nothing, and after a bracketed workbook prefix only B1 is reported.
    const std::vector<Case> cases = {
        {"SUM(A1:A3)", "[4 A1:A3 cells - A1 A3]"},
        {"$B$2+c3", "[0 $B$2 cells - $B$2 -][5 c3 cells - c3 -]"},
        {"\"A1\"&B2", "[5 B2 cells - B2 -]"},
        {"\"say \"\"A1\"\"\"&B2", "[13 B2 cells - B2 -]"},
        {"'Balanza de comprobación'!D6:D10", "[0 'Balanza de comprobación'!D6:D10 cells Balanza de comprobación D6 D10]"},
        {"'O''Brien'!A1", "[0 'O''Brien'!A1 cells O'Brien A1 -]"},
        {"Diario!D8*2", "[0 Diario!D8 cells Diario D8 -]"},
        {"SUM(A:A)", "[4 A:A columns - A A]"},
        {"SUM($3:5)", "[4 $3:5 rows - $3 5]"},
        {"LOG10(2)+A1", "[9 A1 cells - A1 -]"},
        {"[1]Hoja!A1+B1", "[11 B1 cells - B1 -]"},
        {"A0+B01", ""},
        {"ABCD1", ""},
        {"SUM(Diario!B:B)", "[4 Diario!B:B columns Diario B B]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(scanReferences(c.formula)), c.expected) << c.formula;
    }
}

// The repeated "B2," chunks give about 333000 matches, so more than 200000 must come back.
TEST(ScanReferencesTest, HugeFormulasScanInOnePass) {
    // Runs of letters, digits, quotes and names that never close would be quadratic for a
    // backtracking matcher; each must still be scanned and give what it holds.
    const std::size_t size = 1'000'000;
    EXPECT_TRUE(scanReferences(std::string(size, 'A')).empty());
    EXPECT_TRUE(scanReferences(std::string(size, '1')).empty());
    EXPECT_TRUE(scanReferences(std::string(size, '\'')).empty());
    EXPECT_TRUE(scanReferences("'" + std::string(size, 'a')).empty());
    std::string names;
    while (names.size() < size) names += "Hoja 1 ";
    EXPECT_TRUE(scanReferences(names).empty());
    std::string sum = "SUM(";
    while (sum.size() < size) sum += "B2,";
    EXPECT_GT(scanReferences(sum).size(), 200'000u);
}

// Only ends without a dollar sign move. An end pushed below row 1 or column 1, or past XFD,
// becomes #REF!. Whole-column ranges ignore the row shift, and whole-row ranges ignore the column
// shift.
TEST(ShiftFormulaTest, MovesRelativeEnds) {
    struct Case {
        std::string formula;
        int columns, rows;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"SUM(A1:A3)", 0, 1, "SUM(A2:A4)"},
        {"SUM($A$1:A3)", 0, 1, "SUM($A$1:A4)"},
        {"A$1+$B2", 2, 3, "C$1+$B5"},
        {"Diario!b2*2", 1, 0, "Diario!C2*2"},
        {"SUM(A1:A3)", 0, -1, "SUM(#REF!:A2)"},
        {"A1", -1, 0, "#REF!"},
        {"SUM(B:B)", 1, 5, "SUM(C:C)"},
        {"SUM(2:3)", 4, 1, "SUM(3:4)"},
        {"\"A1\"&A1", 0, 1, "\"A1\"&A2"},
        {"XFD1", 1, 0, "#REF!"},
    };
    for (const auto& c : cases) EXPECT_EQ(shiftFormula(c.formula, c.columns, c.rows), c.expected) << c.formula;
}

// Diario's A cells are put from row 200000 downward in steps of 1000, giving 200 cells whose
// document order is descending.
WorkbookPackage twoSheets() {
    WorkbookPackage package;
    PracticeSheet balanza{"Balanza de comprobación", "xl/worksheets/sheet1.xml", {}, ""};
    for (int row = 1; row <= 12; row += 1) balanza.cells.put({"D" + std::to_string(row), std::to_string(row), std::nullopt, "n"});
    balanza.cells.put({"E7", "x", std::nullopt, "s"});
    PracticeSheet diario{"Diario", "xl/worksheets/sheet2.xml", {}, ""};
    for (int row = 200'000; row > 0; row -= 1000) diario.cells.put({"A" + std::to_string(row), "1", std::nullopt, "n"});
    diario.cells.put({"B5", "1", std::nullopt, "n"});
    package.sheets = {std::move(balanza), std::move(diario)};
    return package;
}

// Sheet names match without regard to case and resolve to the stored spelling. Unqualified
// references use the given sheet. Repeated keys appear once.
TEST(ReferencedCellsTest, ExpandsToExistingCells) {
    const WorkbookPackage package = twoSheets();
    using Keys = std::vector<std::string>;
    EXPECT_EQ(referencedCells("SUM('Balanza de comprobación'!D6:D10)", "Diario", package),
              (Keys{"Balanza de comprobación!D6", "Balanza de comprobación!D7", "Balanza de comprobación!D8",
                    "Balanza de comprobación!D9", "Balanza de comprobación!D10"}));
    // Z99 does not exist yet is kept, whereas unknown sheets give nothing.
    EXPECT_EQ(referencedCells("'balanza DE comprobación'!$e$7+B5+B5+Z99", "Diario", package),
              (Keys{"Balanza de comprobación!E7", "Diario!B5", "Diario!Z99"}));
    EXPECT_TRUE(referencedCells("Mayor!A1+SUM(Mayor!A:A)", "Diario", package).empty());
    // A range written bottom to top expands to nothing, even though B5 lies inside it.
    EXPECT_TRUE(referencedCells("SUM(B9:B2)", "Diario", package).empty());
    // A whole column gives the filled cells in document order, not a million addresses.
    const Keys column = referencedCells("SUM(A:A)", "Diario", package);
    ASSERT_EQ(column.size(), 200u);
    EXPECT_EQ(column.front(), "Diario!A200000");
    EXPECT_EQ(column.back(), "Diario!A1000");
    // Row 5 of Diario holds only B5.
    EXPECT_EQ(referencedCells("SUM(5:5)", "Diario", package), (Keys{"Diario!B5"}));
}

}  // namespace
}  // namespace cuadrix::practice
