#include "practice/workbook_package.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/failure.h"
#include "core/ledger.h"
#include "core/lifecycle.h"
#include "package_fixture.h"
#include "workbook/xlsx_writer.h"

namespace cuadrix::practice {
namespace {

using namespace testing;

std::string failureOf(const std::string& bytes) {
    try {
        readWorkbookPackage(bytes);
    } catch (const core::Failure& failure) {
        return failure.what();
    }
    return "";
}

// A stored entry whose declared sizes are rewritten in both headers, as a zip bomb declares them.
std::string declaringSize(std::string bytes, std::uint32_t size) {
    for (std::size_t p = 0; p + 46 <= bytes.size(); ++p) {
        if (std::memcmp(bytes.data() + p, "PK\x03\x04", 4) == 0) std::memcpy(bytes.data() + p + 22, &size, 4);
        if (std::memcmp(bytes.data() + p, "PK\x01\x02", 4) == 0) std::memcpy(bytes.data() + p + 24, &size, 4);
    }
    return bytes;
}

// The first entry's data with one byte changed: its checksum (or its deflate stream) no longer holds.
std::string damagingFirstEntry(std::string bytes) {
    std::uint16_t nameLength, extraLength;
    std::memcpy(&nameLength, bytes.data() + 26, 2);
    std::memcpy(&extraLength, bytes.data() + 28, 2);
    bytes[30 + nameLength + extraLength + 2] ^= 0x55;
    return bytes;
}

TEST(ReadWorkbookPackageTest, BadFilesEndInTheirText) {
    const auto book = [](const std::string& target) {
        return workbookBytes({{"Diario", sheetDataXml({number("A1", "1")}), target}});
    };
    Parts noWorkbook = workbookParts({sheet("Diario", {})});
    noWorkbook.erase(noWorkbook.begin() + 1);
    Parts bomb = {{"[Content_Types].xml", "<Types/>"}, {"xl/big.bin", std::string(1000, 'x')}};
    struct Case {
        const char* what;
        std::string bytes;
        std::string text;
    };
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
        const std::string copy = c.bytes;
        EXPECT_EQ(failureOf(c.bytes), c.text) << c.what;
        EXPECT_EQ(copy, c.bytes) << c.what;
    }
}

TEST(ReadWorkbookPackageTest, Issue16_BooksTooLargeToReviewAreRefusedBeforeParsing) {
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
    const std::size_t half = maxReviewCells / 2;
    struct Case {
        const char* what;
        std::string bytes;
        std::string text;
    };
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
    EXPECT_EQ(package.sheets[0].cells.size(), 1u);
}

TEST(ReadWorkbookPackageTest, ResolvesTargetsAndReadsCells) {
    const std::string strings =
        "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><si><t>Cuenta</t></si>"
        "<si><r><t>Sal</t></r><rPh><t>x</t></rPh><r><t xml:space=\"preserve\">do </t></r></si><si><t>#N/A</t></si></sst>";
    const std::string data =
        "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c><c r=\"C1\" t=\"s\"><v>9</v></c>"
        "<c r=\"D1\" t=\"b\"><v>1</v></c><c r=\"E1\"><v>1E-3</v></c><c r=\"F1\" t=\"inlineStr\"><is><t>A &amp; B</t></is></c>"
        "<c r=\"G1\" s=\"3\"/></row>";
    Parts parts = workbookParts({{"Hoja Uno", data, "/xl/worksheets/sheet1.xml"},
                                 {"Dos", sheetDataXml({number("A1", "2")}), "worksheets\\sheet%32.xml"}},
                                "<workbookPr date1904=\"TRUE\"/>", {{"xl/sharedStrings.xml", strings}});
    const WorkbookPackage package = readWorkbookPackage(makeZip(parts));
    ASSERT_EQ(package.sheets.size(), 2u);
    EXPECT_EQ(package.sheets[1].path, "xl/worksheets/sheet2.xml");
    EXPECT_TRUE(package.date1904);
    EXPECT_EQ(package.sharedStrings, (std::vector<std::string>{"Cuenta", "Saldo ", "#N/A"}));
    const CellMap& cells = package.sheets[0].cells;
    struct Case {
        const char* address;
        std::string value, type;
    };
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
    for (const auto& [path, bytes] : package.files) order.push_back(path);
    EXPECT_EQ(order.back(), "xl/sharedStrings.xml");
}

TEST(ReadWorkbookPackageTest, ExpandsSharedFormulas) {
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
    for (const Case& c : std::vector<Case>{{"B4", "SUM(A2:A4)"}, {"B5", "SUM(A3:A5)"}, {"C4", "SUM($A$1:A4)"},
                                           {"D3", ""}, {"E2", "#REF!-A2"}})
        EXPECT_EQ(cells.find(c.address)->formula.value_or("absent"), c.formula) << c.address;
}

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

TEST(WriteFormulaTest, SharedGroupIsDissolvedIntoPlainFormulas) {
    WorkbookPackage package = sharedGroupBook();
    PracticeSheet& sheet = package.sheets[0];
    setCellFormula(sheet, "B3", "A1*2");
    EXPECT_NE(sheet.xml.find("<c r=\"B2\" s=\"2\"><f>A1+A2</f><v>3</v></c>"), std::string::npos) << sheet.xml;
    EXPECT_NE(sheet.xml.find("<c r=\"B3\"><f>A1*2</f></c>"), std::string::npos) << sheet.xml;
    EXPECT_NE(sheet.xml.find("<c r=\"B4\"><f>A3+A4</f><v>7</v></c>"), std::string::npos) << sheet.xml;
    EXPECT_EQ(sheet.xml.find("shared"), std::string::npos);
    const CellRecord* b3 = sheet.cells.find("B3");
    EXPECT_EQ(b3->formula, "A1*2");
    EXPECT_EQ(b3->value, "");
    EXPECT_EQ(b3->type, "n");
}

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
        WorkbookPackage package = sharedGroupBook();
        PracticeSheet& sheet = package.sheets[0];
        writeFormulaCell(sheet, c.address, "SUM(A1:A2)<>0");
        EXPECT_NE(sheet.xml.find(c.expected), std::string::npos) << c.address << "\n" << sheet.xml;
        EXPECT_EQ(sheet.cells.find(c.address)->formula, "SUM(A1:A2)<>0");
        // The written sheet reads back with the same formula.
        const std::string bytes = finishPackage(package);
        const WorkbookPackage reread = readWorkbookPackage(bytes);
        EXPECT_EQ(reread.sheets[0].cells.find(c.address)->formula, "SUM(A1:A2)<>0") << c.address;
    }
}

TEST(ReviewSheetTest, AddsAndAppends) {
    Parts parts = workbookParts({sheet("Diario", {number("A1", "1")})});
    // Highest sheetId 7 and highest relationship rId9.
    std::string& workbook = parts[1].second;
    workbook.replace(workbook.find("sheetId=\"1\""), 11, "sheetId=\"7\"");
    std::string& rels = parts[2].second;
    rels.insert(rels.find("</Relationships>"),
                "<Relationship Id=\"rId9\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
                "Target=\"styles.xml\"/>");
    WorkbookPackage package = readWorkbookPackage(makeZip(parts));
    EXPECT_EQ(findReviewSheet(package), nullptr);
    appendReviewRows(package, {{"Estado", "Hoja"}, {"Pendiente", "A & <B>"}});
    ASSERT_TRUE(package.files.contains("xl/worksheets/sheet8_cuadrix.xml"));
    EXPECT_NE(package.files.find("xl/workbook.xml")->find("<sheet name=\"Revisión Cuadrix\" sheetId=\"8\" r:id=\"rId10\"/>"),
              std::string::npos);
    EXPECT_NE(package.files.find("[Content_Types].xml")->find("/xl/worksheets/sheet8_cuadrix.xml"), std::string::npos);

    WorkbookPackage reopened = readWorkbookPackage(finishPackage(package));
    PracticeSheet* review = findReviewSheet(reopened);
    ASSERT_NE(review, nullptr);
    EXPECT_EQ(review->name, "Revisión Cuadrix");
    EXPECT_EQ(review->cells.find("B2")->value, "A & <B>");
    EXPECT_NE(review->xml.find("<dimension ref=\"A1:G2\"/>"), std::string::npos);
    appendReviewRows(reopened, {{"Información", "", "", "Se conservan"}});
    EXPECT_NE(review->xml.find("<dimension ref=\"A1:G3\"/>"), std::string::npos);
    WorkbookPackage third = readWorkbookPackage(finishPackage(reopened));
    EXPECT_EQ(findReviewSheet(third)->cells.find("D3")->value, "Se conservan");
    EXPECT_EQ(third.sheets.size(), 2u);

    // A sheet of that exact name is replaced whole.
    addReviewSheet(third, {{"Nuevo"}});
    EXPECT_EQ(third.files.find(findReviewSheet(third)->path)->find("Pendiente"), std::string::npos);
}

TEST(FinishPackageTest, KeepsUntouchedPartsAndAsksForRecalculation) {
    const std::string chainType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/calcChain";
    struct Case {
        const char* what;
        std::string tail;
        bool chain;
        std::string calcPr;  // text around the new calcPr
    };
    const std::string calcPr = R"(<calcPr calcId="191029" fullCalcOnLoad="1" forceFullCalc="1" calcMode="auto"/>)";
    const std::vector<Case> cases = {
        {"no calcPr", "", false, "</sheets>" + calcPr + "</workbook>"},
        {"before extLst", "<extLst><ext/></extLst>", false, calcPr + "<extLst>"},
        {"replaced", "<calcPr calcId=\"1\"></calcPr>", true, "</sheets>" + calcPr + "</workbook>"},
    };
    for (const auto& c : cases) {
        Parts parts = workbookParts({sheet("Diario", {formula("A1", "1+1", "2")})}, c.tail,
                                    {{"xl/styles.xml", "<styleSheet> raro </styleSheet>"}, {"xl/media/x.bin", std::string("\0\1\2", 3)}});
        if (c.chain) {
            parts.emplace_back("xl/calcChain.xml", "<calcChain/>");
            parts[2].second.insert(parts[2].second.find("</Relationships>"),
                                   "<Relationship Id=\"rId5\" Type=\"" + chainType + "\" Target=\"calcChain.xml\"/>");
            parts[0].second.insert(parts[0].second.find("</Types>"),
                                   "<Override PartName=\"/xl/calcChain.xml\" ContentType=\"x\"/>");
        }
        const std::string original = makeZip(parts);
        WorkbookPackage package = readWorkbookPackage(original);
        const Parts finished = readZip(finishPackage(package));
        EXPECT_NE(partOf(finished, "xl/workbook.xml").find(c.calcPr), std::string::npos) << c.what;
        for (const char* untouched : {"xl/styles.xml", "xl/media/x.bin", "xl/worksheets/sheet1.xml"})
            EXPECT_EQ(partOf(finished, untouched), partOf(parts, untouched)) << c.what << " " << untouched;
        bool hasChain = false;
        for (const auto& [name, data] : finished) hasChain |= name == "xl/calcChain.xml";
        EXPECT_FALSE(hasChain) << c.what;
        EXPECT_EQ(partOf(finished, "xl/_rels/workbook.xml.rels").find("calcChain"), std::string::npos) << c.what;
        EXPECT_EQ(partOf(finished, "[Content_Types].xml").find("calcChain"), std::string::npos) << c.what;
        if (!c.chain) {
            EXPECT_EQ(partOf(finished, "[Content_Types].xml"), partOf(parts, "[Content_Types].xml")) << c.what;
        }
    }
}

TEST(CellMapTest, FindsByStoredTextAndByPosition) {
    CellMap cells;
    for (const char* address : {"B5", "b5", "$C$1", "X", "A2", "D9"}) cells.put({address, address, std::nullopt, "n"});
    // Each record by its own text; the first record at a position by the position.
    for (const char* address : {"B5", "b5", "$C$1", "X", "A2", "D9"}) {
        ASSERT_NE(cells.find(address), nullptr) << address;
        EXPECT_EQ(cells.find(address)->value, address);
    }
    EXPECT_EQ(cells.find("C1"), nullptr);
    EXPECT_EQ(cells.at(2, 5)->value, "B5");
    EXPECT_EQ(cells.at(3, 1)->value, "$C$1");
    EXPECT_EQ(cells.lastRow(), 9);

    cells.put({"b5", "otra", std::nullopt, "s"});  // replaced in place
    EXPECT_EQ(cells.size(), 6u);
    EXPECT_EQ(cells[1].value, "otra");
    EXPECT_EQ(cells.inside(1, 1, 4, 9), (std::vector<std::size_t>{0, 2, 4, 5}));

    // A temporary record added after a walk is walked in its place and removed cleanly.
    cells.put({"A20", "t", std::nullopt, "n"});
    cells.put({"A1", "t", std::nullopt, "n"});
    EXPECT_EQ(cells.inside(1, 1, 1, 30), (std::vector<std::size_t>{4, 6, 7}));
    EXPECT_EQ(cells.lastRow(), 20);
    cells.erase("A1");
    cells.erase("A20");
    EXPECT_EQ(cells.find("A20"), nullptr);
    EXPECT_EQ(cells.at(1, 1), nullptr);
    EXPECT_EQ(cells.lastRow(), 9);
    EXPECT_EQ(cells.inside(1, 1, 1, 30), (std::vector<std::size_t>{4}));

    // Removing an earlier record renumbers the rest; the second spelling keeps its own text.
    cells.erase("B5");
    EXPECT_EQ(cells.size(), 5u);
    EXPECT_EQ(cells.at(2, 5)->value, "otra");
    EXPECT_EQ(cells.find("B5"), nullptr);
    EXPECT_EQ(cells.find("D9")->value, "D9");
    EXPECT_EQ(cells.inside(1, 1, 4, 9), (std::vector<std::size_t>{0, 1, 3, 4}));
}

TEST(ReadWorkbookPackageTest, MillionEmptyCellsOpen) {
    std::string data;
    data.reserve(20'000'000);
    for (int row = 1; row <= 1000; ++row) {
        data += "<row r=\"" + std::to_string(row) + "\">";
        for (int column = 1; column <= 1000; ++column)
            data += "<c r=\"" + columnLetters(column) + std::to_string(row) + "\"/>";
        data += "</row>";
    }
    const WorkbookPackage package = readWorkbookPackage(workbookBytes({{"Vacía", data, ""}}));
    EXPECT_EQ(package.sheets[0].cells.size(), 1'000'000u);
    EXPECT_EQ(package.sheets[0].cells.find("ALL1000")->value, "");
}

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
