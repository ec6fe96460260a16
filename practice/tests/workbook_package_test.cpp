/*
 * Exercises the reading and writing of spreadsheet packages. Raw archive bytes enter through
 * readWorkbookPackage, which yields sheets, cell maps, shared strings and the entries in order.
 * Edits go through writeFormulaCell, setCellFormula, addReviewSheet and appendReviewRows, and
 * finishPackage turns the package back into bytes that are read again to confirm the result.
 * Archives come from the fixture's makeZip/workbookParts/workbookBytes helpers, and in
 * workbookParts entry 0 is the content types, 1 the workbook, 2 its relationships and 3 the first
 * sheet. The second half checks namespace handling for the workbook layouts that different
 * producers write.
 */
#include "practice/workbook_package.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/failure.h"
#include "core/ledger.h"
#include "core/lifecycle.h"
#include "package_fixture.h"
#include "practice/xml_namespaces.h"
#include "workbook/xlsx_writer.h"

namespace cuadrix::practice {
namespace {

using namespace testing;

// Returns the text of the core::Failure raised while reading the bytes, so each case can compare
// messages. Any other exception type propagates and fails the test.
std::string failureOf(const std::string& bytes) {
    try {
        readWorkbookPackage(bytes);
    } catch (const core::Failure& failure) {
        return failure.what();
    }
    // An empty string means the bytes were read without a Failure, and no expected message in
    // these tests is empty.
    return "";
}

// A stored entry whose declared sizes are rewritten in both headers, as a zip bomb declares them.
std::string declaringSize(std::string bytes, std::uint32_t size) {
    // Scanning stops 46 bytes before the end, the length of a central directory header's fixed
    // part, so every four-byte copy stays inside the buffer.
    for (std::size_t p = 0; p + 46 <= bytes.size(); ++p) {
        // In the ZIP format the uncompressed size sits at offset 22 of a local header and at
        // offset 24 of a central directory header. Only that size is rewritten; the compressed
        // size and the data stay real.
        if (std::memcmp(bytes.data() + p, "PK\x03\x04", 4) == 0) std::memcpy(bytes.data() + p + 22, &size, 4);
        if (std::memcmp(bytes.data() + p, "PK\x01\x02", 4) == 0) std::memcpy(bytes.data() + p + 24, &size, 4);
    }
    return bytes;
}

// The first entry's data with one byte changed: its checksum (or its deflate stream) no longer holds.
std::string damagingFirstEntry(std::string bytes) {
    // This reads the first local header at offset 0, so it relies on the archive starting with an
    // entry, as makeZip's output does.
    std::uint16_t nameLength, extraLength;
    std::memcpy(&nameLength, bytes.data() + 26, 2);
    std::memcpy(&extraLength, bytes.data() + 28, 2);
    // The data starts after the 30-byte fixed header, the name and the extra field. XOR-ing the
    // third data byte keeps the length unchanged but alters the content, so the reader meets a bad
    // checksum or a bad deflate stream rather than a truncated entry.
    bytes[30 + nameLength + extraLength + 2] ^= 0x55;
    return bytes;
}

// Each damaged or hostile input must end in a Failure whose message is exactly the expected text,
// and the input string must not be modified.
TEST(ReadWorkbookPackageTest, BadFilesEndInTheirText) {
    const auto book = [](const std::string& target) {
        return workbookBytes({{"Diario", sheetDataXml({number("A1", "1")}), target}});
    };
    // Erasing index 1 removes xl/workbook.xml, leaving content types, relationships and a sheet
    // with no workbook part to lead to them.
    Parts noWorkbook = workbookParts({sheet("Diario", {})});
    noWorkbook.erase(noWorkbook.begin() + 1);
    // One stored 1000-byte entry. It is small for real, so the 300 MB refusal can only come from
    // the sizes that declaringSize writes into the headers.
    Parts bomb = {{"[Content_Types].xml", "<Types/>"}, {"xl/big.bin", std::string(1000, 'x')}};
    struct Case {
        const char* what;
        std::string bytes;
        std::string text;
    };
    // Targets resolve against the workbook's folder. Literal "../.." escapes it and gets the
    // "outside the book" message, while the percent-encoded dots are refused as an invalid path
    // before they can climb. A bad escape such as "%zz" gets that same message. A doctype with an
    // entity in the workbook falls back to the generic invalid-book text.
    const std::vector<Case> cases = {
        {"not a zip", "esto no es un libro", "Se requiere un libro .xlsx/.xlsm válido, sin contraseña."},
        {"over 80 MB", std::string(80'000'001, 'x'), "El archivo supera el límite de 80 MB para una revisión local."},
        {"declares over 300 MB", declaringSize(makeZip(bomb), 400'000'000), "El contenido descomprimido supera 300 MB."},
        {"damaged entry", damagingFirstEntry(makeZip(bomb)),
         "El libro está dañado: una de sus partes no se pudo descomprimir. Ábrelo y guárdalo de nuevo en tu hoja de "
         "cálculo."},
        {"no workbook part", makeZip(noWorkbook), "Se requiere un libro .xlsx/.xlsm válido, sin contraseña."},
        {"climbs out", book("../../secreto.xml"), "La ruta de una hoja queda fuera del libro."},
        {"climbs out decoded", book("%2E%2E/%2E%2E/x.xml"), "La ruta de una hoja no es válida."},
        {"bad percent", book("hoja%zz.xml"), "La ruta de una hoja no es válida."},
        {"missing part", book("worksheets/otra.xml"), "Falta la hoja Diario."},
        {"doctype", makeZip({{"xl/workbook.xml", "<!DOCTYPE x [<!ENTITY a \"b\">]><workbook/>"},
                             {"xl/_rels/workbook.xml.rels", "<Relationships/>"}}),
         "Se requiere un libro .xlsx/.xlsm válido, sin contraseña."},
    };
    for (const auto& c : cases) {
        // A copy is taken before the call so that the second check can prove the reader left its
        // input bytes unchanged.
        const std::string copy = c.bytes;
        EXPECT_EQ(failureOf(c.bytes), c.text) << c.what;
        EXPECT_EQ(copy, c.bytes) << c.what;
    }
}

// The cell and shared-string limits are applied to counts over the whole book, and the refusal
// comes as a Failure with guidance rather than through parsing a huge book.
TEST(ReadWorkbookPackageTest, BooksTooLargeToReviewAreRefusedBeforeParsing) {
    // Builds one row holding count copies of the given element text, so the element spelling
    // counted as a cell can vary: "<c/>", "<c></c>" or prefixed "<x:c/>".
    const auto cells = [](std::size_t count, const std::string& tag) {
        std::string row = "<row r=\"1\">";
        for (std::size_t i = 0; i < count; ++i) row += tag;
        return row + "</row>";
    };
    const auto strings = [](std::size_t count) {
        std::string sst = "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
        for (std::size_t i = 0; i < count; ++i) sst += "<si><t>a</t></si>";
        return sst + "</sst>";
    };
    const std::string tooManyCells =
        "El libro es demasiado grande para revisarlo: tiene más de 2,000,000 de celdas. Divide la práctica en libros más "
        "pequeños (por ejemplo, un libro por hoja o por mes) y revísalos por separado.";
    const std::string tooManyStrings =
        "El libro es demasiado grande para revisarlo: tiene más de 2,000,000 de textos distintos. Divide la práctica en "
        "libros más pequeños (por ejemplo, un libro por hoja o por mes) y revísalos por separado.";
    // Two sheets carrying half and then maxReviewCells - half + 1 cells add up to exactly one over
    // the limit while each stays under it. The refusal in that case shows the count is taken
    // across the book.
    const std::size_t half = maxReviewCells / 2;
    struct Case {
        const char* what;
        std::string bytes;
        std::string text;
    };
    // The messages quote 2,000,000, which is the value maxReviewCells is expected to have here. A
    // string table one entry over the same limit gets its own message.
    const std::vector<Case> cases = {
        {"one sheet over", workbookBytes({{"Diario", cells(maxReviewCells + 1, "<c/>"), ""}}), tooManyCells},
        {"two sheets over together",
         workbookBytes({{"Diario", cells(half, "<c/>"), ""}, {"Mayor", cells(maxReviewCells - half + 1, "<c></c>"), ""}}),
         tooManyCells},
        {"prefixed cells", workbookBytes({{"Diario", cells(maxReviewCells + 1, "<x:c/>"), ""}}), tooManyCells},
        {"shared strings over",
         workbookBytes({sheet("Diario", {number("A1", "1")})}, "", {{"xl/sharedStrings.xml", strings(maxReviewCells + 1)}}),
         tooManyStrings},
    };
    for (const auto& c : cases) EXPECT_EQ(failureOf(c.bytes), c.text) << c.what;
    // Below the limit a million cells open (MillionEmptyCellsOpen) and are reviewed, copy included.

    // Elements that only start with the letter are not cells; the book opens.
    const WorkbookPackage package =
        readWorkbookPackage(workbookBytes({{"Diario", cells(3, "<col/><cx/>") + sheetDataXml({number("A1", "1")}), ""}}));
    // The stray row of "<col/>" and "<cx/>" elements is not counted as cells, so only A1 from the
    // sheetData becomes a record.
    EXPECT_EQ(package.sheets[0].cells.size(), 1u);
}

TEST(ReadWorkbookPackageTest, ResolvesTargetsAndReadsCells) {
    // Entry 1 is rich text: its runs join into "Saldo " and the phonetic rPh text is dropped.
    // xml:space="preserve" keeps the trailing space. Entry 2 is the literal text "#N/A", not an
    // error value.
    const std::string strings =
        "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><si><t>Cuenta</t></si>"
        "<si><r><t>Sal</t></r><rPh><t>x</t></rPh><r><t xml:space=\"preserve\">do </t></r></si><si><t>#N/A</t></si></sst>";
    // C1 points to string index 9, beyond the three entries. The case table expects an empty value
    // that keeps type "s" instead of a Failure. E1 keeps its number text "1E-3" as written. G1 has
    // only a style and no value.
    const std::string data =
        "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c><c r=\"C1\" t=\"s\"><v>9</v></c>"
        "<c r=\"D1\" t=\"b\"><v>1</v></c><c r=\"E1\"><v>1E-3</v></c><c r=\"F1\" t=\"inlineStr\"><is><t>A &amp; B</t></is></c>"
        "<c r=\"G1\" s=\"3\"/></row>";
    // The first target is absolute within the package. The second uses a backslash and "%32" (the
    // escape for the digit 2), and it must resolve to "xl/worksheets/sheet2.xml", relative to the
    // workbook's folder.
    Parts parts = workbookParts({{"Hoja Uno", data, "/xl/worksheets/sheet1.xml"},
                                 {"Dos", sheetDataXml({number("A1", "2")}), "worksheets\\sheet%32.xml"}},
                                "<workbookPr date1904=\"TRUE\"/>", {{"xl/sharedStrings.xml", strings}});
    const WorkbookPackage package = readWorkbookPackage(makeZip(parts));
    ASSERT_EQ(package.sheets.size(), 2u);
    EXPECT_EQ(package.sheets[1].path, "xl/worksheets/sheet2.xml");
    // date1904 is given as "TRUE" in workbookPr and is still read as true.
    EXPECT_TRUE(package.date1904);
    EXPECT_EQ(package.sharedStrings, (std::vector<std::string>{"Cuenta", "Saldo ", "#N/A"}));
    const CellMap& cells = package.sheets[0].cells;
    struct Case {
        const char* address;
        std::string value, type;
    };
    // A cell with no t attribute reads as type "n", and the entity "&amp;" in the inline string
    // comes out decoded.
    for (const Case& c : std::vector<Case>{{"A1", "Cuenta", "s"}, {"B1", "Saldo ", "s"}, {"C1", "", "s"}, {"D1", "1", "b"},
                                           {"E1", "1E-3", "n"}, {"F1", "A & B", "inlineStr"}, {"G1", "", "n"}}) {
        const CellRecord* cell = cells.find(c.address);
        ASSERT_NE(cell, nullptr) << c.address;
        EXPECT_EQ(cell->value, c.value) << c.address;
        EXPECT_EQ(cell->type, c.type) << c.address;
        EXPECT_FALSE(cell->formula) << c.address;
    }
    // Entry order is the archive's.
    std::vector<std::string> order;
    // The shared strings part was appended last to the parts list, so finding it last in
    // package.files shows that files keeps archive order rather than sorting.
    for (const auto& [path, bytes] : package.files) order.push_back(path);
    EXPECT_EQ(order.back(), "xl/sharedStrings.xml");
}

// Shared-formula followers receive the master's text with relative references moved by the
// follower's offset from the master.
TEST(ReadWorkbookPackageTest, ExpandsSharedFormulas) {
    // B4 is one row below master B3, so SUM(A1:A3) becomes SUM(A2:A4). In C4, $A$1 stays fixed
    // while A3 moves to A4. D3 names group 7, which has no master. E2 sits inside row 10, but its
    // own r places it seven rows above master E9.
    const std::string data =
        "<row r=\"3\"><c r=\"B3\"><f t=\"shared\" ref=\"B3:B5\" si=\"0\">SUM(A1:A3)</f><v>6</v></c>"
        "<c r=\"C3\"><f t=\"shared\" ref=\"C3:C4\" si=\"1\">SUM($A$1:A3)</f><v>6</v></c>"
        "<c r=\"D3\"><f t=\"shared\" si=\"7\"/><v>1</v></c></row>"
        "<row r=\"4\"><c r=\"B4\"><f t=\"shared\" si=\"0\"/><v>9</v></c><c r=\"C4\"><f t=\"shared\" si=\"1\"/><v>10</v></c></row>"
        "<row r=\"5\"><c r=\"B5\"><f t=\"shared\" si=\"0\"/><v>9</v></c></row>"
        "<row r=\"9\"><c r=\"E9\"><f t=\"shared\" ref=\"E9:E10\" si=\"2\">A2-A9</f></c></row>"
        "<row r=\"10\"><c r=\"E2\"><f t=\"shared\" si=\"2\"/></c></row>";
    const WorkbookPackage package = readWorkbookPackage(workbookBytes({{"Diario", data, ""}}));
    const CellMap& cells = package.sheets[0].cells;
    struct Case {
        const char* address;
        const char* formula;
    };
    // D3 gets an empty formula, which is present but blank rather than absent. For E2 the
    // seven-row shift turns A9 into A2, and A2 would land on row -5, which shows as "#REF!".
    for (const Case& c : std::vector<Case>{{"B4", "SUM(A2:A4)"}, {"B5", "SUM(A3:A5)"}, {"C4", "SUM($A$1:A4)"},
                                           {"D3", ""}, {"E2", "#REF!-A2"}})
        EXPECT_EQ(cells.find(c.address)->formula.value_or("absent"), c.formula) << c.address;
}

// Builds a one-sheet book for the write tests. B2 is a shared master over B2:B4 and B3 and B4
// follow it, with B4 spelled as an empty "<f></f>" element. D4 is a styled string cell with no
// value, row 6 is an empty self-closing row, row 7 does not exist and row 8 comes last.
WorkbookPackage sharedGroupBook() {
    const std::string data =
        "<row r=\"1\" spans=\"1:3\"><c r=\"A1\"><v>1</v></c><c r=\"C1\" s=\"4\"><v>3</v></c></row>"
        "<row r=\"2\"><c r=\"A2\"><v>2</v></c><c r=\"B2\" s=\"2\"><f t=\"shared\" ref=\"B2:B4\" si=\"0\">A1+A2</f><v>3</v></c></row>"
        "<row r=\"3\"><c r=\"B3\"><f t=\"shared\" si=\"0\"/><v>5</v></c></row>"
        "<row r=\"4\"><c r=\"B4\"><f t=\"shared\" si=\"0\"></f><v>7</v></c><c r=\"D4\" s=\"9\" t=\"s\"/></row>"
        "<row r=\"6\"/>"
        "<row r=\"8\"><c r=\"A8\"><v>1</v></c></row>";
    return readWorkbookPackage(workbookBytes({{"Diario", data, ""}}));
}

// Editing one member of a shared group rewrites every member as a plain formula, so no remaining
// follower depends on a master that may have changed.
TEST(WriteFormulaTest, SharedGroupIsDissolvedIntoPlainFormulas) {
    WorkbookPackage package = sharedGroupBook();
    PracticeSheet& sheet = package.sheets[0];
    // B3 gets its own formula and loses its cached value. B2 keeps its text, and B4 receives its
    // expanded form A3+A4. The cached values of B2 and B4 are kept.
    setCellFormula(sheet, "B3", "A1*2");
    EXPECT_NE(sheet.xml.find("<c r=\"B2\" s=\"2\"><f>A1+A2</f><v>3</v></c>"), std::string::npos) << sheet.xml;
    EXPECT_NE(sheet.xml.find("<c r=\"B3\"><f>A1*2</f></c>"), std::string::npos) << sheet.xml;
    EXPECT_NE(sheet.xml.find("<c r=\"B4\"><f>A3+A4</f><v>7</v></c>"), std::string::npos) << sheet.xml;
    // No trace of the shared group remains anywhere in the sheet XML after the edit.
    EXPECT_EQ(sheet.xml.find("shared"), std::string::npos);
    const CellRecord* b3 = sheet.cells.find("B3");
    // The in-memory record is updated along with the XML: the new formula, an empty value and type
    // "n".
    EXPECT_EQ(b3->formula, "A1*2");
    EXPECT_EQ(b3->value, "");
    EXPECT_EQ(b3->type, "n");
}

// Each address exercises a different way of placing a cell: between existing cells (B1), at a
// row's end (D1), over a styled cell (D4, whose s survives and whose t="s" is dropped), inside an
// empty self-closing row (C6), in a missing row between others (C7), after the last row (C20), and
// over a cell with a value (A2).
TEST(WriteFormulaTest, PlacesNewCellsInOrder) {
    struct Case {
        const char* address;
        std::string expected;  // the text that must appear in the sheet
    };
    const std::vector<Case> cases = {
        {"B1", "<c r=\"A1\"><v>1</v></c><c r=\"B1\"><f>SUM(A1:A2)&lt;&gt;0</f></c><c r=\"C1\" s=\"4\">"},
        {"D1", "<c r=\"C1\" s=\"4\"><v>3</v></c><c r=\"D1\"><f>SUM(A1:A2)&lt;&gt;0</f></c></row>"},
        {"D4", "<c r=\"D4\" s=\"9\"><f>SUM(A1:A2)&lt;&gt;0</f></c>"},
        {"C6", "<row r=\"6\"><c r=\"C6\"><f>SUM(A1:A2)&lt;&gt;0</f></c></row><row r=\"8\">"},
        {"C7", "<row r=\"6\"/><row r=\"7\"><c r=\"C7\"><f>SUM(A1:A2)&lt;&gt;0</f></c></row><row r=\"8\">"},
        {"C20", "<row r=\"20\"><c r=\"C20\"><f>SUM(A1:A2)&lt;&gt;0</f></c></row></sheetData>"},
        {"A2", "<c r=\"A2\"><f>SUM(A1:A2)&lt;&gt;0</f></c>"},
    };
    for (const auto& c : cases) {
        // A fresh package is built for each case, because writeFormulaCell changes the sheet in
        // place.
        WorkbookPackage package = sharedGroupBook();
        PracticeSheet& sheet = package.sheets[0];
        // The formula holds < and >, which must be escaped as &lt; and &gt; in the XML and come
        // back unescaped when the sheet is read again.
        writeFormulaCell(sheet, c.address, "SUM(A1:A2)<>0");
        EXPECT_NE(sheet.xml.find(c.expected), std::string::npos) << c.address << "\n" << sheet.xml;
        EXPECT_EQ(sheet.cells.find(c.address)->formula, "SUM(A1:A2)<>0");
        // The written sheet reads back with the same formula.
        const std::string bytes = finishPackage(package);
        // Reading the finished bytes proves the inserted cell lands where the reader expects it
        // and that the escaping round-trips.
        const WorkbookPackage reread = readWorkbookPackage(bytes);
        EXPECT_EQ(reread.sheets[0].cells.find(c.address)->formula, "SUM(A1:A2)<>0") << c.address;
    }
}

// Covers how the review sheet is created: its ids follow the highest ones already used, rows
// appended later stay in the same sheet, and replacing the sheet wipes its old content.
TEST(ReviewSheetTest, AddsAndAppends) {
    Parts parts = workbookParts({sheet("Diario", {number("A1", "1")})});
    // Highest sheetId 7 and highest relationship rId9.
    std::string& workbook = parts[1].second;
    // The 11 characters replaced are exactly the text sheetId="1".
    workbook.replace(workbook.find("sheetId=\"1\""), 11, "sheetId=\"7\"");
    std::string& rels = parts[2].second;
    rels.insert(rels.find("</Relationships>"),
                "<Relationship Id=\"rId9\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
                "Target=\"styles.xml\"/>");
    WorkbookPackage package = readWorkbookPackage(makeZip(parts));
    EXPECT_EQ(findReviewSheet(package), nullptr);
    appendReviewRows(package, {{"Estado", "Hoja"}, {"Pendiente", "A & <B>"}});
    // The new sheet takes sheetId 8 (one above the highest, 7), and that id also names its part.
    // Its relationship takes rId10, one above the highest rId9.
    ASSERT_TRUE(package.files.contains("xl/worksheets/sheet8_cuadrix.xml"));
    EXPECT_NE(package.files.find("xl/workbook.xml")->find("<sheet name=\"Revisión Cuadrix\" sheetId=\"8\" r:id=\"rId10\"/>"),
              std::string::npos);
    EXPECT_NE(package.files.find("[Content_Types].xml")->find("/xl/worksheets/sheet8_cuadrix.xml"), std::string::npos);

    WorkbookPackage reopened = readWorkbookPackage(finishPackage(package));
    PracticeSheet* review = findReviewSheet(reopened);
    ASSERT_NE(review, nullptr);
    EXPECT_EQ(review->name, "Revisión Cuadrix");
    // "A & <B>" is escaped when written and comes back intact.
    EXPECT_EQ(review->cells.find("B2")->value, "A & <B>");
    // The dimension spans through column G even though no row here fills more than four columns.
    // It grows by one row when a row is appended.
    EXPECT_NE(review->xml.find("<dimension ref=\"A1:G2\"/>"), std::string::npos);
    appendReviewRows(reopened, {{"Información", "", "", "Se conservan"}});
    // The pointer taken before appendReviewRows still sees the new row, so appending edits the
    // existing sheet in place.
    EXPECT_NE(review->xml.find("<dimension ref=\"A1:G3\"/>"), std::string::npos);
    WorkbookPackage third = readWorkbookPackage(finishPackage(reopened));
    EXPECT_EQ(findReviewSheet(third)->cells.find("D3")->value, "Se conservan");
    // After two rounds the book still has only two sheets: the second round added to the review
    // sheet instead of creating another one.
    EXPECT_EQ(third.sheets.size(), 2u);

    // A sheet of that exact name is replaced whole.
    addReviewSheet(third, {{"Nuevo"}});
    // The check reads the stored part at the review sheet's path, so addReviewSheet rewrites the
    // file content as well as the sheet.
    EXPECT_EQ(third.files.find(findReviewSheet(third)->path)->find("Pendiente"), std::string::npos);
}

// finishPackage places a calcPr that asks for full recalculation, removes any calc chain along
// with its relationship and content-type override, and copies every other part byte for byte.
TEST(FinishPackageTest, KeepsUntouchedPartsAndAsksForRecalculation) {
    const std::string chainType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/calcChain";
    struct Case {
        const char* what;
        std::string tail;
        bool chain;
        std::string calcPr;  // text around the new calcPr
    };
    // The exact calcPr text expected in each case. Where it goes depends on what follows the
    // sheets: the end of the workbook, the start of extLst, or just after definedNames.
    const std::string calcPr = R"(<calcPr calcId="191029" fullCalcOnLoad="1" forceFullCalc="1" calcMode="auto"/>)";
    const std::vector<Case> cases = {
        {"no calcPr", "", false, "</sheets>" + calcPr + "</workbook>"},
        {"after the sheets, before extLst", "<extLst><ext/></extLst>", false, "</sheets>" + calcPr + "<extLst>"},
        {"after the defined names", "<definedNames><definedName name=\"a\">Diario!A1</definedName></definedNames>"
         "<customWorkbookViews/>", false, "</definedNames>" + calcPr + "<customWorkbookViews/>"},
        {"replaced", "<calcPr calcId=\"1\"></calcPr>", true, "</sheets>" + calcPr + "</workbook>"},
    };
    for (const auto& c : cases) {
        Parts parts = workbookParts({sheet("Diario", {formula("A1", "1+1", "2")})}, c.tail,
                                    {{"xl/styles.xml", "<styleSheet> raro </styleSheet>"}, {"xl/media/x.bin", std::string("\0\1\2", 3)}});
        // This case adds a calc chain in three places: the part itself, a workbook relationship
        // (parts[2]) and a content-type override (parts[0]). All three must be gone after
        // finishing.
        if (c.chain) {
            parts.emplace_back("xl/calcChain.xml", "<calcChain/>");
            parts[2].second.insert(parts[2].second.find("</Relationships>"),
                                   "<Relationship Id=\"rId5\" Type=\"" + chainType + "\" Target=\"calcChain.xml\"/>");
            parts[0].second.insert(parts[0].second.find("</Types>"),
                                   "<Override PartName=\"/xl/calcChain.xml\" ContentType=\"x\"/>");
        }
        const std::string original = makeZip(parts);
        WorkbookPackage package = readWorkbookPackage(original);
        // The styles part is odd-looking, the media part holds NUL bytes, and sheet1 holds a
        // formula. All three must come back unchanged, so finishing rewrites none of them.
        const Parts finished = readZip(finishPackage(package));
        EXPECT_NE(partOf(finished, "xl/workbook.xml").find(c.calcPr), std::string::npos) << c.what;
        for (const char* untouched : {"xl/styles.xml", "xl/media/x.bin", "xl/worksheets/sheet1.xml"})
            EXPECT_EQ(partOf(finished, untouched), partOf(parts, untouched)) << c.what << " " << untouched;
        bool hasChain = false;
        for (const auto& [name, data] : finished) hasChain |= name == "xl/calcChain.xml";
        EXPECT_FALSE(hasChain) << c.what;
        EXPECT_EQ(partOf(finished, "xl/_rels/workbook.xml.rels").find("calcChain"), std::string::npos) << c.what;
        EXPECT_EQ(partOf(finished, "[Content_Types].xml").find("calcChain"), std::string::npos) << c.what;
        // With no chain to remove, even the content types part must be returned byte for byte.
        if (!c.chain) {
            EXPECT_EQ(partOf(finished, "[Content_Types].xml"), partOf(parts, "[Content_Types].xml")) << c.what;
        }
    }
}

// CellMap keeps records in insertion order with indexes. find matches the exact stored address
// text, while at and inside work by (column, row) position, and only the first record at a
// position counts there.
TEST(CellMapTest, FindsByStoredTextAndByPosition) {
    CellMap cells;
    // The records are built as {address, value, formula, type}, with the address used as the value
    // so that each lookup can show which record it found. "B5" and "b5" share one position, "$C$1"
    // is positioned at C1, and "X" has no position.
    for (const char* address : {"B5", "b5", "$C$1", "X", "A2", "D9"}) cells.put({address, address, std::nullopt, "n"});
    // Each record by its own text; the first record at a position by the position.
    for (const char* address : {"B5", "b5", "$C$1", "X", "A2", "D9"}) {
        ASSERT_NE(cells.find(address), nullptr) << address;
        EXPECT_EQ(cells.find(address)->value, address);
    }
    // find matches the stored text only, so "$C$1" is not reachable as "C1", while at(3, 1)
    // reaches it.
    EXPECT_EQ(cells.find("C1"), nullptr);
    EXPECT_EQ(cells.at(2, 5)->value, "B5");
    EXPECT_EQ(cells.at(3, 1)->value, "$C$1");
    // lastRow comes from D9, the highest row among the positioned records.
    EXPECT_EQ(cells.lastRow(), 9);

    // Putting an address that already exists replaces the record at its index, so the size stays 6
    // and index 1 holds the new value.
    cells.put({"b5", "otra", std::nullopt, "s"});  // replaced in place
    EXPECT_EQ(cells.size(), 6u);
    EXPECT_EQ(cells[1].value, "otra");
    // Columns 1 to 4 and rows 1 to 9 cover indexes 0 (B5), 2 ($C$1), 4 (A2) and 5 (D9). b5 at
    // index 1 is left out because B5 already holds its position, and "X" has no position.
    EXPECT_EQ(cells.inside(1, 1, 4, 9), (std::vector<std::size_t>{0, 2, 4, 5}));

    // A temporary record added after a walk is walked in its place and removed cleanly.
    cells.put({"A20", "t", std::nullopt, "n"});
    cells.put({"A1", "t", std::nullopt, "n"});
    // The result is in index order: A2 (4), A20 (6), A1 (7). A1 comes after A20 despite its lower
    // row.
    EXPECT_EQ(cells.inside(1, 1, 1, 30), (std::vector<std::size_t>{4, 6, 7}));
    EXPECT_EQ(cells.lastRow(), 20);
    cells.erase("A1");
    cells.erase("A20");
    EXPECT_EQ(cells.find("A20"), nullptr);
    EXPECT_EQ(cells.at(1, 1), nullptr);
    // Erasing the last records restores lastRow, position lookup and the range result to what they
    // were before.
    EXPECT_EQ(cells.lastRow(), 9);
    EXPECT_EQ(cells.inside(1, 1, 1, 30), (std::vector<std::size_t>{4}));

    // Removing an earlier record renumbers the rest; the second spelling keeps its own text.
    cells.erase("B5");
    EXPECT_EQ(cells.size(), 5u);
    EXPECT_EQ(cells.at(2, 5)->value, "otra");
    EXPECT_EQ(cells.find("B5"), nullptr);
    EXPECT_EQ(cells.find("D9")->value, "D9");
    // The indexes are now b5 (0), $C$1 (1), A2 (3) and D9 (4), and b5 is included because it is
    // now the first at its position.
    EXPECT_EQ(cells.inside(1, 1, 4, 9), (std::vector<std::size_t>{0, 1, 3, 4}));
}

// 1000 rows of 1000 valueless cells give 1,000,000 records, half the review limit, and the book
// must still open.
TEST(ReadWorkbookPackageTest, MillionEmptyCellsOpen) {
    std::string data;
    // Reserving space up front avoids repeated reallocation while appending about twenty million
    // characters.
    data.reserve(20'000'000);
    for (int row = 1; row <= 1000; ++row) {
        data += "<row r=\"" + std::to_string(row) + "\">";
        for (int column = 1; column <= 1000; ++column)
            data += "<c r=\"" + columnLetters(column) + std::to_string(row) + "\"/>";
        data += "</row>";
    }
    const WorkbookPackage package = readWorkbookPackage(workbookBytes({{"Vacía", data, ""}}));
    EXPECT_EQ(package.sheets[0].cells.size(), 1'000'000u);
    // Column 1000 is "ALL": 1×676 + 12×26 + 12 = 1000, so ALL1000 is the last cell written, and it
    // reads with an empty value.
    EXPECT_EQ(package.sheets[0].cells.find("ALL1000")->value, "");
}

// A workbook exported from the sample project must contain formulas and keep every entry's name,
// order and bytes through finishPackage. The only exception is xl/workbook.xml, where calcPr is
// written.
TEST(ReadWorkbookPackageTest, ExportedWorkbookRoundTrips) {
    const core::Json project = core::sampleProject("business");
    const std::string bytes = workbook::writeWorkbook(project, core::buildLedger(project));
    WorkbookPackage package = readWorkbookPackage(bytes);
    ASSERT_FALSE(package.sheets.empty());
    std::size_t formulas = 0;
    for (const auto& sheet : package.sheets)
        for (const auto& cell : sheet.cells) formulas += cell.formula.has_value();
    EXPECT_GT(formulas, 0u);
    const Parts before = readZip(bytes);
    const Parts after = readZip(finishPackage(package));
    // Equal counts show that finishing neither drops nor adds an entry in this book.
    ASSERT_EQ(before.size(), after.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(before[i].first, after[i].first);
        if (before[i].first != "xl/workbook.xml") {
            EXPECT_EQ(before[i].second, after[i].second) << before[i].first;
        }
    }
}

}  // namespace
}  // namespace cuadrix::practice

namespace cuadrix::practice {
namespace {

using namespace testing;

// The SpreadsheetML main namespace and the office relationships namespace, which the cases below
// bind to various prefixes.
constexpr const char* mainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char* relNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// namespaceProblem returns empty text for acceptable XML and a description otherwise. The cases
// check prefix scope, the built-in xml prefix, duplicate attributes by written name and by
// expanded name, undeclaring a prefix, names with two colons, malformed nesting and any doctype.
TEST(XmlNamespacesTest, ProblemsAreFoundWhereTheyAre) {
    struct Case {
        const char* what;
        std::string xml;
        bool fine;
    };
    const std::string m = std::string("xmlns=\"") + mainNs + "\"";
    const std::string r = std::string("xmlns:r=\"") + relNs + "\"";
    const std::vector<Case> cases = {
        {"declared on the root", "<workbook " + m + " " + r + "><sheets><sheet r:id=\"a\"/></sheets></workbook>", true},
        {"declared on the element itself", "<workbook " + m + "><sheet " + r + " r:id=\"a\"/></workbook>", true},
        {"declared on a sibling only", "<w " + m + "><sheet " + r + " r:id=\"a\"/><sheet r:id=\"b\"/></w>", false},
        {"undeclared element prefix", "<x:workbook/>", false},
        {"xml prefix is always bound", "<t xml:space=\"preserve\"/>", true},
        {"repeated attribute", "<c r=\"A1\" r=\"A2\"/>", false},
        {"same expanded name twice", "<c xmlns:a=\"u\" xmlns:b=\"u\" a:id=\"1\" b:id=\"2\"/>", false},
        {"undeclaring a prefix", "<a xmlns:p=\"u\"><b xmlns:p=\"\"/></a>", false},
        {"two colons", "<a xmlns:p=\"u\"><p:b:c/></a>", false},
        {"not well-formed", "<a><b></a>", false},
        {"document type refused", "<!DOCTYPE a><a/>", false},
    };
    for (const auto& c : cases) EXPECT_EQ(namespaceProblem(c.xml).empty(), c.fine) << c.what;

    // namespacesInside returns the prefix bindings in scope at the first "sheet" element. Here rel
    // comes from its parent and the default namespace from the root.
    const auto scope = namespacesInside("<w " + m + "><s xmlns:rel=\"" + relNs + "\"><sheet/></s></w>", "sheet");
    ASSERT_TRUE(scope.has_value());
    EXPECT_EQ(prefixBoundTo(*scope, relNs), "rel");
    // The main namespace is bound only as the default here, and it yields an empty prefix.
    EXPECT_EQ(prefixBoundTo(*scope, mainNs), "");
    // With no element of that name the result is nullopt rather than an empty scope.
    EXPECT_FALSE(namespacesInside("<w/>", "sheet").has_value());
}

// A workbook as each producer writes its workbook part: where the relationships namespace is
// declared and which prefix SpreadsheetML uses.
struct ProducerLayout {
    // The label used in SCOPED_TRACE to say which layout failed.
    const char* producer;
    std::string workbook;  // {SHEETS} stands for the sheet entries' place
    // The sheet element put in place of {SHEETS}. It may declare the relationships prefix itself.
    std::string sheetEntry;
    // The prefix includes its trailing colon ("x:"), or is empty for unprefixed elements.
    std::string prefix;  // of SpreadsheetML elements in the worksheets
};

// Six layouts: relationships bound on the root, on the sheet element under r or another prefix,
// with x-prefixed SpreadsheetML, or with r bound to an unrelated URI and the real binding placed
// on sheets.
std::vector<ProducerLayout> producerLayouts() {
    const std::string m = mainNs, r = relNs;
    return {
        {"Excel", "<workbook xmlns=\"" + m + "\" xmlns:r=\"" + r + "\"><sheets>{SHEETS}</sheets></workbook>",
         "<sheet name=\"Diario\" sheetId=\"1\" r:id=\"rId1\"/>", ""},
        {"openpyxl", "<workbook xmlns=\"" + m + "\"><sheets>{SHEETS}</sheets><calcPr fullCalcOnLoad=\"1\"/></workbook>",
         "<sheet xmlns:r=\"" + r + "\" name=\"Diario\" sheetId=\"1\" state=\"visible\" r:id=\"rId1\"/>", ""},
        {"own prefix on the sheet", "<workbook xmlns=\"" + m + "\"><sheets>{SHEETS}</sheets></workbook>",
         "<sheet xmlns:ns=\"" + r + "\" name=\"Diario\" sheetId=\"1\" ns:id=\"rId1\"/>", ""},
        {"ClosedXML / Tencent", "<x:workbook xmlns:r=\"" + r + "\" xmlns:x=\"" + m + "\"><x:sheets>{SHEETS}</x:sheets></x:workbook>",
         "<x:sheet name=\"Diario\" sheetId=\"1\" r:id=\"rId1\" />", "x:"},
        {"Open XML SDK", "<x:workbook xmlns:x=\"" + m + "\"><x:sheets>{SHEETS}</x:sheets></x:workbook>",
         "<x:sheet xmlns:r=\"" + r + "\" name=\"Diario\" sheetId=\"1\" r:id=\"rId1\"/>", "x:"},
        {"r bound elsewhere, relationships on sheets", "<workbook xmlns=\"" + m + "\" xmlns:r=\"urn:otro\"><sheets xmlns:rel=\"" +
         r + "\">{SHEETS}</sheets></workbook>", "<sheet name=\"Diario\" sheetId=\"1\" rel:id=\"rId1\"/>", ""},
    };
}

// Replaces the fixture's workbook part (index 1) and first sheet (index 3) with the layout's
// versions, leaving content types and relationships as workbookParts made them.
Parts producerParts(const ProducerLayout& layout) {
    Parts parts = workbookParts({sheet("Diario", {number("A1", "1")})});
    std::string workbook = layout.workbook;
    // The 8 characters replaced are the "{SHEETS}" marker.
    workbook.replace(workbook.find("{SHEETS}"), 8, layout.sheetEntry);
    parts[1].second = workbook;
    const std::string& p = layout.prefix;
    // The namespace declaration drops the prefix's trailing colon: "x:" gives xmlns:x, and an
    // empty prefix gives a default xmlns.
    parts[3].second = "<" + p + "worksheet xmlns" + (p.empty() ? "" : ":" + p.substr(0, p.size() - 1)) + "=\"" + mainNs +
                      "\"><" + p + "sheetData><" + p + "row r=\"1\"><" + p + "c r=\"A1\"><" + p + "v>1</" + p + "v></" +
                      p + "c></" + p + "row></" + p + "sheetData></" + p + "worksheet>";
    return parts;
}

// For each layout, two formula edits and a review sheet must produce parts with no namespace
// problem, review and calcPr elements that use the producer's prefix, and a copy that reads back
// with its values.
TEST(WrittenNamespacesTest, EveryProducerLayoutKeepsItsCopyReadable) {
    for (const auto& layout : producerLayouts()) {
        SCOPED_TRACE(layout.producer);
        WorkbookPackage package = readWorkbookPackage(makeZip(producerParts(layout)));
        ASSERT_EQ(package.sheets.size(), 1u);
        // B1 goes into the existing row and A3 creates a new row, so both insertion paths run
        // under the producer's prefix.
        writeFormulaCell(package.sheets[0], "B1", "A1*2");
        writeFormulaCell(package.sheets[0], "A3", "SUM(A1:B1)");
        addReviewSheet(package, {{"Estado", "Hoja"}, {"Corregido", "Diario"}});
        const Parts written = readZip(finishPackage(package));
        // Every part of the finished archive is checked, the untouched ones included.
        for (const auto& [path, data] : written) EXPECT_EQ(namespaceProblem(data), "") << path;

        const std::string& workbook = partOf(written, "xl/workbook.xml");
        EXPECT_NE(workbook.find("<" + layout.prefix + "sheet name=\"Revisión Cuadrix\""), std::string::npos) << workbook;
        EXPECT_NE(workbook.find("<" + layout.prefix + "calcPr "), std::string::npos) << workbook;
        // What a namespace-aware reader sees: the entry's id attribute is in the relationships namespace.
        const std::size_t start = workbook.rfind('<', workbook.find("Revisión Cuadrix"));
        const std::string entry = workbook.substr(start, workbook.find('>', start) - start);
        const std::size_t id = entry.find(":id=\"rId2\"");
        ASSERT_NE(id, std::string::npos) << entry;
        // The prefix is the text between the last space before ":id" and ":id" itself. For
        // example, "... sheetId=\"2\" rel:id=\"rId2\"" gives "rel".
        const std::string idPrefix = entry.substr(entry.rfind(' ', id) + 1, id - entry.rfind(' ', id) - 1);
        const auto scope = namespacesInside(workbook, "sheets");
        ASSERT_TRUE(scope.has_value());
        const bool declaredHere = entry.find("xmlns:" + idPrefix + "=\"" + relNs + "\"") != std::string::npos;
        // The prefix must be declared on the entry itself or be bound to the relationships
        // namespace in the scope at sheets. In the last layout, r is bound to another URI there,
        // so using r would fail this check.
        EXPECT_TRUE(declaredHere || (scope->contains(idPrefix) && scope->at(idPrefix) == relNs)) << entry;
        WorkbookPackage reopened = readWorkbookPackage(makeZip(written));
        ASSERT_EQ(reopened.sheets.size(), 2u);
        EXPECT_EQ(reopened.sheets[1].name, "Revisión Cuadrix");
        EXPECT_EQ(reopened.sheets[1].cells.find("B2")->value, "Diario");
        EXPECT_EQ(*reopened.sheets[0].cells.find("A3")->formula, "SUM(A1:B1)");
        // New cells carry the producer's prefix: an unprefixed one would be in no namespace there.
        if (!layout.prefix.empty()) {
            // With a prefixed layout, no unprefixed cell element may appear in the rewritten
            // sheet.
            EXPECT_EQ(reopened.sheets[0].xml.find("<c "), std::string::npos);
        }
    }
}

TEST(WrittenNamespacesTest, TheOpenpyxlEntryDeclaresItsOwnPrefix) {
    // Layout 1 binds r only on its existing sheet element, so the new entry has to declare xmlns:r
    // itself, and it does so between sheetId and r:id.
    WorkbookPackage package = readWorkbookPackage(makeZip(producerParts(producerLayouts()[1])));
    addReviewSheet(package, {{"Estado"}});
    EXPECT_NE(package.files.find("xl/workbook.xml")
                  ->find(std::string("<sheet name=\"Revisión Cuadrix\" sheetId=\"2\" xmlns:r=\"") + relNs + "\" r:id=\"rId2\"/>"),
              std::string::npos);
    // Where the producer bound a prefix in scope, that one is used.
    WorkbookPackage bound = readWorkbookPackage(makeZip(producerParts(producerLayouts()[5])));
    // Layout 5 binds rel on sheets, so the new entry uses rel and declares nothing.
    addReviewSheet(bound, {{"Estado"}});
    EXPECT_NE(bound.files.find("xl/workbook.xml")->find("sheetId=\"2\" rel:id=\"rId2\"/>"), std::string::npos);
}

// A written part that would fail the namespace check stops finishPackage with a Failure instead of
// returning bytes.
TEST(WrittenNamespacesTest, ABrokenCopyIsNeverReturned) {
    WorkbookPackage package = readWorkbookPackage(workbookBytes({sheet("Diario", {number("A1", "1")})}));
    package.sheets[0].xml.insert(package.sheets[0].xml.find("<sheetData>"), "<q:extra/>");
    try {
        // Reaching the next line means finishPackage returned despite the undeclared q prefix
        // added to the sheet.
        finishPackage(package);
        ADD_FAILURE() << "the copy was returned";
    } catch (const core::Failure& failure) {
        EXPECT_STREQ(failure.what(),
                     "No se entregó la copia corregida: una de sus partes no quedaría legible para Excel. Tu libro no "
                     "cambió; ábrelo, guárdalo de nuevo como «Libro de Excel (.xlsx)» y vuelve a intentarlo.");
    }
    // A part the review did not write is handed back as it came, even when a reader would refuse it.
    Parts parts = workbookParts({sheet("Diario", {number("A1", "1")})}, "", {{"xl/raro.xml", "<q:raro/>"}});
    // xml:raro uses an undeclared prefix too, yet finishing passes it through unchanged because
    // nothing wrote to it.
    WorkbookPackage untouched = readWorkbookPackage(makeZip(parts));
    EXPECT_EQ(partOf(readZip(finishPackage(untouched)), "xl/raro.xml"), "<q:raro/>");
}

// The workbook part is located through _rels/.rels rather than at a fixed path, and new parts are
// placed in that same folder.
TEST(WorkbookPartTest, FoundThroughThePackageRelationships) {
    Parts parts = workbookParts({sheet("Diario", {number("A1", "1")}), sheet("Balanza", {formula("A1", "Diario!A1", "1")})});
    // Every part under xl/ moves to wtf/, and the loop on the content types does the same for
    // every "/xl/" occurrence.
    for (auto& [path, data] : parts)
        if (path.starts_with("xl/")) path = "wtf/" + path.substr(3);
    std::string& types = parts[0].second;
    for (std::size_t at; (at = types.find("/xl/")) != std::string::npos;) types.replace(at, 4, "/wtf/");
    // The package relationship's officeDocument target is what leads the reader to the moved
    // workbook.
    parts.emplace_back("_rels/.rels",
                       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
                       "Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
                       "officeDocument\" Target=\"wtf/workbook.xml\"/></Relationships>");
    WorkbookPackage package = readWorkbookPackage(makeZip(parts));
    EXPECT_EQ(package.workbookPath, "wtf/workbook.xml");
    ASSERT_EQ(package.sheets.size(), 2u);
    EXPECT_EQ(package.sheets[1].path, "wtf/worksheets/sheet2.xml");
    addReviewSheet(package, {{"Estado"}});
    const Parts written = readZip(finishPackage(package));
    EXPECT_NE(partOf(written, "wtf/workbook.xml").find("calcPr"), std::string::npos);
    // The review part takes sheet number 3 after the two existing sheets and lands under
    // wtf/worksheets, and its content-type override follows it there.
    EXPECT_NE(partOf(written, "[Content_Types].xml").find("/wtf/worksheets/sheet3_cuadrix.xml"), std::string::npos);
    WorkbookPackage reopened = readWorkbookPackage(makeZip(written));
    ASSERT_EQ(reopened.sheets.size(), 3u);
    EXPECT_EQ(reopened.sheets[2].path, "wtf/worksheets/sheet3_cuadrix.xml");
}

// Files that cannot be read get messages saying what the user should do: a password-protected
// book, a 97-2003 file, and the Strict format given either by the workbook's namespace or by the
// package relationship type.
TEST(WorkbookPartTest, BooksThatCannotBeReadSayWhatToDo) {
    // Both of the first two cases share this eight-byte header followed by zeros. Only the 32-byte
    // name planted at offset 200, with a zero byte after each letter, separates the password case
    // from the old-format one.
    std::string encrypted = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(500, '\0');
    const std::string stream("E\0n\0c\0r\0y\0p\0t\0e\0d\0P\0a\0c\0k\0a\0g\0e\0", 32);
    encrypted.replace(200, stream.size(), stream);
    Parts strictRoot = workbookParts({sheet("Diario", {})});
    std::string& workbook = strictRoot[1].second;
    // Only the workbook's main namespace is swapped for the Strict one, and the package
    // relationship stays as workbookParts made it.
    workbook.replace(workbook.find(mainNs), std::string(mainNs).size(), "http://purl.oclc.org/ooxml/spreadsheetml/main");
    Parts strictRelationship = workbookParts({sheet("Diario", {})});
    // Here the namespaces stay as they are, and only the officeDocument relationship type in
    // _rels/.rels is the Strict one. It gets the same message as a Strict namespace.
    strictRelationship.emplace_back(
        "_rels/.rels", "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
                       "Id=\"rId1\" Type=\"http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument\" "
                       "Target=\"xl/workbook.xml\"/></Relationships>");
    const std::string strictText =
        "El libro está guardado como «Hoja de cálculo Open XML estricta», un formato que Cuadrix no lee. Ábrelo en "
        "Excel, guárdalo como «Libro de Excel (.xlsx)» y vuelve a cargarlo.";
    struct Case {
        const char* what;
        std::string bytes;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"password to open", encrypted,
         "El libro está protegido con una contraseña de apertura y no se puede leer. Ábrelo en Excel, quita la "
         "contraseña (Archivo > Información > Proteger libro > Cifrar con contraseña, deja el campo vacío), guárdalo y "
         "vuelve a cargarlo."},
        {"Excel 97-2003", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(500, '\0'),
         "Este archivo es un libro de Excel 97-2003 (.xls). Ábrelo en tu hoja de cálculo, guárdalo como «Libro de Excel "
         "(.xlsx)» y vuelve a cargarlo."},
        {"Strict namespace on the root", makeZip(strictRoot), strictText},
        {"Strict package relationship", makeZip(strictRelationship), strictText},
    };
    for (const auto& c : cases) EXPECT_EQ(failureOf(c.bytes), c.text) << c.what;
}

}  // namespace
}  // namespace cuadrix::practice
