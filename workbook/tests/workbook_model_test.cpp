/*
 * Checks the workbook model's helpers: zero-based row and column indices become A1-style
 * references, sheet names are quoted with inner apostrophes doubled, a sheet's used range counts
 * only cells with a value or formula, and equal styles share one index in the workbook's style
 * table.
 */
#include "workbook/workbook_model.h"

#include <gtest/gtest.h>

namespace cuadrix::workbook {
namespace {

TEST(WorkbookModelTest, ColumnNamesAndReferencesAreZeroBased) {
    struct Case {
        int row, column;
        const char* reference;
    };
    // Columns roll over like base-26 letters with no zero digit: 25 is Z, 26 becomes AA, 701 is ZZ
    // and 702 starts AAA; the last case is the largest row and column pair listed.
    for (const Case& c : {Case{0, 0, "A1"}, Case{4, 25, "Z5"}, Case{9, 26, "AA10"}, Case{0, 27, "AB1"},
                          Case{0, 701, "ZZ1"}, Case{0, 702, "AAA1"}, Case{1048575, 16383, "XFD1048576"}}) {
        EXPECT_EQ(cellReference(c.row, c.column), c.reference);
    }
    // A negative index throws instead of producing a name.
    EXPECT_THROW(columnName(-1), std::out_of_range);
    EXPECT_THROW(cellReference(-1, 0), std::out_of_range);
}

TEST(WorkbookModelTest, QuotedSheetDoublesSingleQuotes) {
    EXPECT_EQ(quotedSheet("Diario"), "'Diario'");
    EXPECT_EQ(quotedSheet("Balaza de comprobación"), "'Balaza de comprobación'");
    EXPECT_EQ(quotedSheet("It's Bob's"), "'It''s Bob''s'");
}

TEST(WorkbookModelTest, UsedRangeIgnoresCellsThatOnlyCarryAStyle) {
    Sheet sheet;
    EXPECT_EQ(sheet.lastUsedRow(), -1);
    EXPECT_EQ(sheet.lastUsedColumn(), -1);
    sheet.cell(2, 5).value = 1.0;
    sheet.cell(7, 1).formula = "A1";
    sheet.cell(9, 9).style = 3;  // styled but empty
    EXPECT_EQ(sheet.lastUsedRow(), 7);
    EXPECT_EQ(sheet.lastUsedColumn(), 5);
    // cellAt only looks cells up: (9,10) was never created through cell(), and row 20 lies past
    // every created row, so both give nullptr.
    EXPECT_EQ(sheet.cellAt(9, 10), nullptr);
    EXPECT_EQ(sheet.cellAt(20, 0), nullptr);
    ASSERT_NE(sheet.cellAt(2, 5), nullptr);
    EXPECT_EQ(std::get<double>(sheet.cellAt(2, 5)->value), 1.0);
}

TEST(WorkbookModelTest, EqualStylesShareOneIndex) {
    Workbook book;
    Style money;
    money.numberFormat = "0.00";
    const auto first = book.styleIndex(money);
    EXPECT_NE(first, 0u);
    EXPECT_EQ(book.styleIndex(money), first);
    // The default style maps to index 0 and any other style gets a new slot, so after default,
    // money and bold money the table holds exactly three entries.
    EXPECT_EQ(book.styleIndex(Style{}), 0u);
    money.font.bold = true;
    EXPECT_NE(book.styleIndex(money), first);
    EXPECT_EQ(book.styles.size(), 3u);
}

}  // namespace
}  // namespace cuadrix::workbook
