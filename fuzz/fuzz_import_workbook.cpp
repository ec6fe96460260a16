// Spreadsheets brought in as evidence. The package reader has its own target; this one puts the
// bytes into the cells of well-formed workbooks, so that the sheet layouts, amounts, dates and
// terms read from them get exercised. Whatever the cells hold, the import succeeds, proposes
// only unconfirmed operations with real dates and decimal amounts, and ends with the mapping
// finding. Input that is itself a ZIP is also imported as it is, where only a Failure may stop it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/decimal.h"
#include "core/failure.h"
#include "core/lifecycle.h"
#include "core/text.h"
#include "intake/findings.h"
#include "intake/import_file.h"
#include "intake/workbook_import.h"
#include "practice/formula_scan.h"
#include "practice/workbook_package.h"

namespace {

using namespace cuadrix;
using core::Json;

constexpr int kColumns = 14;  // A to N: every column the layouts read

const Json& fuzzProject() {
    static const Json project = [] {
        Json p = core::newProject("business", "Fuzz", "2026-03");
        p["operations"].push_back({{"id", "op-1"}, {"invoiceId", "ABC"}});
        p["manualEntries"].push_back({{"id", "e-1"}});
        return p;
    }();
    return project;
}

struct Layout {
    const char* names[2];
    int firstRow;
};
// Exported sheets carry their headings on row 4; exercise sheets start on row 2.
constexpr Layout kLayouts[] = {{{"Operaciones", "Diario"}, 5},
                               {{"Ingresos", "Gastos"}, 2},
                               {{"OPERACIONES ", "Ingresos"}, 5},
                               {{"Diario", "gastos"}, 2}};

std::string cellXml(const std::string& address, std::string_view input) {
    // NUL cannot occur in XML at all, so no spreadsheet program stores it.
    std::string value(input);
    std::erase(value, '\0');
    // A leading "#" asks for a number cell; its text is stored as written, as a program may.
    if (!value.empty() && value[0] == '#')
        return "<c r=\"" + address + "\"><v>" + practice::escapeXml(value.substr(1)) + "</v></c>";
    return "<c r=\"" + address + "\" t=\"inlineStr\"><is><t>" + practice::escapeXml(value) + "</t></is></c>";
}

std::string sheetXml(const std::vector<std::string_view>& cells, int firstRow, bool headings) {
    std::string rows;
    if (headings)
        rows += "<row r=\"4\">" + cellXml("A4", "ID") + cellXml("C4", "Código") + "</row>";
    for (std::size_t i = 0; i < cells.size(); i += kColumns) {
        const std::string row = std::to_string(firstRow + int(i / kColumns));
        rows += "<row r=\"" + row + "\">";
        for (std::size_t j = i; j < cells.size() && j < i + kColumns; ++j)
            rows += cellXml(practice::columnLetters(int(j - i) + 1) + row, cells[j]);
        rows += "</row>";
    }
    return "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>" + rows +
           "</sheetData></worksheet>";
}

std::string workbookFrom(std::string_view input) {
    const unsigned char flags = input.empty() ? 0 : static_cast<unsigned char>(input[0]);
    if (!input.empty()) input.remove_prefix(1);
    const Layout& layout = kLayouts[(flags >> 1) % 4];

    // Lines are cells, row by row; rows alternate between the two sheets.
    std::vector<std::string_view> cells[2];
    std::size_t line = 0;
    while (!input.empty()) {
        const std::size_t end = input.find('\n');
        cells[(line / kColumns) % 2].push_back(input.substr(0, end));
        input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
        ++line;
    }

    practice::WorkbookPackage package;
    std::string sheets, relationships;
    for (int s = 0; s < 2; ++s) {
        const std::string n = std::to_string(s + 1);
        sheets += "<sheet name=\"" + practice::escapeXml(layout.names[s]) + "\" sheetId=\"" + n + "\" r:id=\"rId" + n +
                  "\"/>";
        relationships += "<Relationship Id=\"rId" + n + "\" Type=\"worksheet\" Target=\"worksheets/sheet" + n +
                         ".xml\"/>";
        package.files.set("xl/worksheets/sheet" + n + ".xml", sheetXml(cells[s], layout.firstRow, layout.firstRow == 5));
    }
    package.files.set("xl/workbook.xml",
                      "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">" +
                          std::string(flags & 1 ? "<workbookPr date1904=\"1\"/>" : "") + "<sheets>" + sheets +
                          "</sheets></workbook>");
    package.files.set("xl/_rels/workbook.xml.rels",
                      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
                          relationships + "</Relationships>");
    return practice::finishPackage(package);
}

void checkResult(const Json& result, const Json& document) {
    for (const Json& operation : result["operations"]) {
        if (operation.value("confirmed", true)) std::abort();
        if (!core::isCalendarDate(operation.value("date", ""))) std::abort();
        if (!core::Decimal::parse(operation.value("amount", "")) || !core::Decimal::parse(operation.value("vatRate", "")))
            std::abort();
        if (operation["sourceIds"] != Json::array({document["id"]})) std::abort();
    }
    for (const Json& entry : result["entries"])
        for (const Json& line : entry["lines"])
            if (!core::Decimal::parse(line.value("debit", "")) || !core::Decimal::parse(line.value("credit", "")))
                std::abort();
    const Json& issues = result["issues"];
    if (issues.empty() || issues.back().value("code", "") != intake::finding::WORKBOOK_MAPPING) std::abort();
    if (document.value("text", "").size() > 4 * intake::kMaxDocumentChars) std::abort();
    (void)result.dump();
}

Json emptyResult() {
    return {{"operations", Json::array()}, {"entries", Json::array()}, {"issues", Json::array()}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    Json document = {{"id", "doc"}, {"name", "fuzz.xlsx"}};
    Json result = emptyResult();
    intake::importWorkbook(workbookFrom(input), fuzzProject(), document, result);  // a Failure here is a fault
    checkResult(result, document);

    if (input.starts_with("PK")) {
        Json rawDocument = {{"id", "doc"}, {"name", "fuzz.xlsx"}};
        Json raw = emptyResult();
        try {
            intake::importWorkbook(input, fuzzProject(), rawDocument, raw);
        } catch (const core::Failure&) {
            return 0;
        }
        checkResult(raw, rawDocument);
    }
    return 0;
}
