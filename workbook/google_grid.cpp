/*
 * Turns a Workbook into the sheet objects of a Google Sheets API v4 request. Each sheet gives its
 * properties, with a grid sized to leave room past the data and one frozen row, its merged ranges,
 * and one data block anchored at A1 with one row object per row up to the last used row. Formulas
 * become formulaValue with a leading '='; other cells are mapped by value kind, and numbers keep
 * their number format under a type guessed from the pattern. Cells of the first row are also bold
 * on a light background. cellReference separately reads A1 references into zero-based positions.
 */
#include "workbook/google_grid.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <variant>

#include "core/failure.h"
#include "core/text.h"

namespace cuadrix::workbook {
namespace {

using core::Json;

// Prefix of every refusal from cellReference, followed by the reference as given.
const std::string kUnsupportedReference = "Referencia no compatible: ";

// Declared size of a grid: room to keep typing below and to the right of the data.
constexpr int kMinimumRows = 100;
// Grid size is the larger of the minimum and the data plus the margin: 200 used rows give 205
// rows, 10 give 100.
constexpr int kExtraRows = 5;
constexpr int kMinimumColumns = 12;
constexpr int kExtraColumns = 1;

// Date formats are recognised by their start, in any letter case.
bool startsWithDatePattern(std::string_view format) {
    std::string head;
    // Lowercases the first four bytes, so "MM/DD/YYYY" starts with "mm" and counts as a date.
    for (char c : format.substr(0, 4)) head += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    const std::string_view h = head;
    return h.starts_with("yyyy") || h.starts_with("dd") || h.starts_with("mm") || h.starts_with("m/d") ||
           h.starts_with("d/m");
}

std::string numberFormatType(std::string_view format) {
    const auto has = [&](std::string_view part) { return format.find(part) != std::string_view::npos; };
    // The order matters: "0.00%" is a percentage even if it also holds a currency sign, and a
    // currency pattern is never read as a date.
    if (has("%")) return "PERCENT";
    if (has("$") || has("€") || has("£")) return "CURRENCY";
    if (startsWithDatePattern(format)) return "DATE";
    return "NUMBER";
}

// userEntered("numberValue", 3) gives {"userEnteredValue": {"numberValue": 3}}.
Json userEntered(const char* kind, Json value) { return Json{{"userEnteredValue", Json{{kind, std::move(value)}}}}; }

// Every alternative is named so that a new kind of cell value cannot pass unnoticed.
struct ValueObject {
    // An empty cell becomes an empty object, which still holds its place within the row.
    Json operator()(std::monostate) const { return Json::object(); }
    Json operator()(double number) const {
        // NaN and infinities cannot be written as JSON numbers, so they are sent as the fixed text
        // instead.
        if (!std::isfinite(number)) return userEntered("stringValue", std::string(kUnavailableFigure));
        return userEntered("numberValue", number);
    }
    Json operator()(const std::string& text) const { return userEntered("stringValue", text); }
    Json operator()(bool flag) const { return userEntered("boolValue", flag); }
};

Json cellObject(const Workbook& workbook, const Cell& cell) {
    if (cell.isFormula()) {
        // Formulas carry no number format, whatever the cell's style says.
        return userEntered("formulaValue", cell.formula.starts_with('=') ? cell.formula : "=" + cell.formula);
    }
    Json object = std::visit(ValueObject{}, cell.value);
    const std::string& format = workbook.styleOf(cell).numberFormat;
    // A format is attached only to number values, and only when it says more than "General".
    if (object.contains("userEnteredValue") && object["userEnteredValue"].contains("numberValue") &&
        !format.empty() && format != "General") {
        object["userEnteredFormat"]["numberFormat"] = {{"type", numberFormatType(format)}, {"pattern", format}};
    }
    return object;
}

void markHeaderCell(Json& object) {
    Json& format = object["userEnteredFormat"];
    format["textFormat"]["bold"] = true;
    format["backgroundColor"] = {{"red", 0.87}, {"green", 0.94}, {"blue", 0.91}};
}

Json rowObject(const Workbook& workbook, const Row& row, bool firstRow) {
    // Trailing empty cells are dropped while empty cells between values stay as empty objects; an
    // empty row gives an empty values array.
    int last = static_cast<int>(row.cells.size()) - 1;
    while (last >= 0 && row.cells[last].isEmpty()) --last;
    Json values = Json::array();
    for (int c = 0; c <= last; ++c) {
        values.push_back(cellObject(workbook, row.cells[c]));
        if (firstRow) markHeaderCell(values.back());
    }
    return Json{{"values", std::move(values)}};
}

// Ranges are inclusive and the API's end indices exclusive: A1:C2 becomes rows 0 to 2 and columns
// 0 to 3.
Json mergeObject(int sheetId, const Range& range) {
    return Json{{"sheetId", sheetId},
                {"startRowIndex", range.firstRow},
                {"startColumnIndex", range.firstColumn},
                {"endRowIndex", range.lastRow + 1},
                {"endColumnIndex", range.lastColumn + 1}};
}

Json sheetObject(const Workbook& workbook, const Sheet& sheet, int sheetId) {
    const int lastRow = sheet.lastUsedRow();  // zero-based, -1 when empty
    Json rowData = Json::array();
    static const Row kEmptyRow;
    for (int r = 0; r <= lastRow; ++r) {
        // Any row index past the stored rows is sent as an empty row.
        const Row& row = r < static_cast<int>(sheet.rows.size()) ? sheet.rows[r] : kEmptyRow;
        rowData.push_back(rowObject(workbook, row, r == 0));
    }
    Json merges = Json::array();
    for (const Range& range : sheet.merges) merges.push_back(mergeObject(sheetId, range));

    Json grid = {{"rowCount", std::max(kMinimumRows, lastRow + 1 + kExtraRows)},
                 {"columnCount", std::max(kMinimumColumns, sheet.lastUsedColumn() + 1 + kExtraColumns)},
                 {"frozenRowCount", 1}};
    return Json{{"properties", {{"sheetId", sheetId}, {"title", sheet.name}, {"gridProperties", std::move(grid)}}},
                {"merges", std::move(merges)},
                {"data", Json::array({Json{{"startRow", 0}, {"startColumn", 0}, {"rowData", std::move(rowData)}}})}};
}

}  // namespace

Json sheetsForGoogle(const Workbook& workbook) {
    Json sheets = Json::array();
    // The sheet id is the tab index, the same id mergeObject puts on that sheet's merges.
    for (std::size_t i = 0; i < workbook.sheets.size(); ++i) {
        sheets.push_back(sheetObject(workbook, workbook.sheets[i], static_cast<int>(i)));
    }
    return sheets;
}

std::string googleTitle(const Json& project) {
    return core::textOf(project, "name") + " · " + core::textOf(project, "period") + " · Cuadrix";
}

Json googleExportArguments(const Json& project, const Workbook& workbook, std::string_view clientConfig) {
    const std::string config = core::trimText(clientConfig);
    // The check runs before any sheet is converted, so an empty configuration costs no work.
    if (config.empty()) throw core::Failure(std::string(kEmptyClientConfig));
    return Json{{"clientConfig", config}, {"title", googleTitle(project)}, {"sheets", sheetsForGoogle(workbook)}};
}

CellPosition cellReference(std::string_view reference) {
    const auto refuse = [&] { return core::Failure(kUnsupportedReference + std::string(reference)); };
    std::size_t i = 0;
    const auto isLetter = [&](std::size_t at) {
        return at < reference.size() && ((reference[at] >= 'A' && reference[at] <= 'Z') ||
                                          (reference[at] >= 'a' && reference[at] <= 'z'));
    };
    const auto isDigit = [&](std::size_t at) { return at < reference.size() && reference[at] >= '0' && reference[at] <= '9'; };

    // A '$' is accepted before the letters and before the digits, so "$AA$10" reads like "AA10".
    if (i < reference.size() && reference[i] == '$') ++i;
    if (!isLetter(i)) throw refuse();
    std::int64_t column = 0;
    for (; isLetter(i); ++i) {
        // Letters count base 26 from 1, case folded by the 0x20 bit: "AA" is 1×26+1 = 27, column
        // 26 zero-based. The bound is checked at every step, so long inputs are refused before the
        // 64-bit value can overflow.
        column = column * 26 + ((reference[i] | 0x20) - 'a' + 1);
        if (column > INT_MAX) throw refuse();
    }
    if (i < reference.size() && reference[i] == '$') ++i;
    if (!isDigit(i)) throw refuse();
    std::int64_t row = 0;
    for (; isDigit(i); ++i) {
        row = row * 10 + (reference[i] - '0');
        if (row > INT_MAX) throw refuse();
    }
    // Anything left over, such as a range "A1:B2", and row 0 are refused; "$AA$10" gives row 9,
    // column 26.
    if (i != reference.size() || row == 0) throw refuse();
    return {static_cast<int>(row - 1), static_cast<int>(column - 1)};
}

}  // namespace cuadrix::workbook
