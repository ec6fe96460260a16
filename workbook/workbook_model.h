#pragma once
// Our own in-memory spreadsheet: what the builder produces, what the XLSX writer serialises
// and what the Google grid conversion walks. Plain structures, no behaviour beyond lookups.
//
// Indexing: every row and column index in this model is ZERO-BASED (row 0 is sheet row 1,
// column 0 is column A), like the Google Sheets API.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace cuadrix::workbook {

// empty | number | text | yes/no. For a formula cell this is its cached result.
using CellValue = std::variant<std::monostate, double, std::string, bool>;

enum class HorizontalAlignment { General, Left, Center, Right };
enum class VerticalAlignment { Bottom, Top, Center };  // Bottom is the spreadsheet default
enum class Border { None, Thin };

struct Font {
    std::string name;    // empty: the workbook default (Calibri)
    double size = 0;     // points; 0: the default (11)
    bool bold = false;
    bool italic = false;
    std::string color;   // "RRGGBB" or "AARRGGBB" as written; empty: automatic
    auto operator<=>(const Font&) const = default;
};

struct Style {
    std::string numberFormat;  // empty: General
    Font font;
    std::string fillColor;     // solid fill, "RRGGBB" or "AARRGGBB"; empty: no fill
    HorizontalAlignment horizontal = HorizontalAlignment::General;
    VerticalAlignment vertical = VerticalAlignment::Bottom;
    bool wrap = false;
    Border border = Border::None;  // all four sides alike
    auto operator<=>(const Style&) const = default;
};

struct Cell {
    CellValue value;          // the value, or a formula's cached result
    std::string formula;      // WITHOUT a leading "="; empty: not a formula cell
    std::uint32_t style = 0;  // index into Workbook::styles (0: the default style)

    bool isFormula() const { return !formula.empty(); }
    // No value and no formula (a style alone does not make a cell used).
    bool isEmpty() const { return formula.empty() && std::holds_alternative<std::monostate>(value); }
};

struct Row {
    double height = 0;        // points; 0: the sheet's default row height
    std::vector<Cell> cells;  // cells[c] is column c; may be shorter than other rows
};

// Inclusive on both ends, zero-based.
struct Range {
    int firstRow = 0;
    int firstColumn = 0;
    int lastRow = 0;
    int lastColumn = 0;
    bool operator==(const Range&) const = default;
};

struct PageSetup {
    int paperSize = 9;        // OOXML paper code; 9 is A4
    bool landscape = true;
    int fitToWidth = 1;       // pages wide; 0 with fitToHeight 0: no fitting
    int fitToHeight = 0;      // pages tall; 0: as many as needed
    // Rows repeated at the top of every printed page, zero-based inclusive; absent: none.
    std::optional<int> printTitleFirstRow;
    std::optional<int> printTitleLastRow;
    std::string oddFooter;    // header/footer codes as in OOXML ("&P", "&N")
};

struct Sheet {
    std::string name;
    std::vector<Row> rows;            // rows[r] is row r; trailing rows may be missing
    std::vector<double> columnWidths; // in character units; columnWidths[c] for column c, 0: default
    double defaultRowHeight = 15;
    std::vector<Range> merges;
    int frozenRows = 0;               // rows frozen at the top (split below this many rows)
    int frozenColumns = 0;
    PageSetup pageSetup;
    std::optional<Range> autoFilter;
    std::string tabColor;             // empty: none

    // The cell at (row, column), or nullptr when the row or column was never reached.
    const Cell* cellAt(int row, int column) const;
    // The cell at (row, column), growing rows and cells as needed.
    Cell& cell(int row, int column);
    // Zero-based index of the last row holding a non-empty cell; -1 when there is none.
    int lastUsedRow() const;
    // Zero-based index of the last column holding a non-empty cell in any row; -1 when none.
    int lastUsedColumn() const;
};

struct DocumentProperties {
    std::string creator;
    std::string lastModifiedBy;
    std::string created;   // ISO 8601 UTC with milliseconds ("2026-01-31T18:04:05.123Z")
};

struct Workbook {
    DocumentProperties properties;
    bool fullCalculationOnLoad = true;
    std::vector<Style> styles{Style{}};  // styles[0] is the default style
    std::vector<Sheet> sheets;           // in tab order

    const Style& styleOf(const Cell& cell) const { return styles.at(cell.style); }
    // The index of an equal style, adding it when new (linear; workbooks hold few styles).
    std::uint32_t styleIndex(const Style& style);
    Sheet* findSheet(std::string_view name);
    const Sheet* findSheet(std::string_view name) const;
};

// Column letters of a zero-based column: 0 → "A", 25 → "Z", 26 → "AA".
std::string columnName(int column);
// A1 reference of a zero-based row and column: (0, 0) → "A1", (4, 27) → "AB5".
std::string cellReference(int row, int column);
// A sheet name quoted for a formula reference: "It's" → "'It''s'" (append "!A1" yourself).
std::string quotedSheet(std::string_view name);

}  // namespace cuadrix::workbook
