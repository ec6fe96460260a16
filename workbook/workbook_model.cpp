/*
 * Implements the lookups of the in-memory workbook model and the A1 naming helpers. Sheet grows
 * rows and cells on write and reports the last used row and column. A cell counts as used only
 * when it has a value or a formula. Workbook keeps styles deduplicated by equality, so equal
 * styles share one index.
 */
#include "workbook/workbook_model.h"

#include <algorithm>
#include <stdexcept>

namespace cuadrix::workbook {

const Cell* Sheet::cellAt(int row, int column) const {
    // Reading never grows the sheet; unreached positions give nullptr.
    if (row < 0 || column < 0 || row >= static_cast<int>(rows.size())) return nullptr;
    const auto& cells = rows[row].cells;
    if (column >= static_cast<int>(cells.size())) return nullptr;
    return &cells[column];
}

Cell& Sheet::cell(int row, int column) {
    if (row < 0 || column < 0) throw std::out_of_range("negative cell index");
    if (row >= static_cast<int>(rows.size())) rows.resize(row + 1);
    auto& cells = rows[row].cells;
    if (column >= static_cast<int>(cells.size())) {
        // Rows fill left to right; one allocation for a typical row instead of several.
        if (cells.capacity() == 0) cells.reserve(std::max(column + 1, 12));
        cells.resize(column + 1);
    }
    return cells[column];
}

int Sheet::lastUsedRow() const {
    for (int r = static_cast<int>(rows.size()) - 1; r >= 0; --r) {
        const auto& cells = rows[r].cells;
        // Scans upward, so trailing rows that exist but hold only empty cells are skipped.
        if (std::any_of(cells.begin(), cells.end(), [](const Cell& c) { return !c.isEmpty(); })) return r;
    }
    return -1;
}

int Sheet::lastUsedColumn() const {
    int last = -1;
    for (const auto& row : rows) {
        // Each row only checks columns beyond the best found so far, stopping at its rightmost
        // used cell.
        for (int c = static_cast<int>(row.cells.size()) - 1; c > last; --c) {
            if (!row.cells[c].isEmpty()) {
                last = c;
                break;
            }
        }
    }
    return last;
}

std::uint32_t Workbook::styleIndex(const Style& style) {
    for (std::size_t i = 0; i < styles.size(); ++i) {
        if (styles[i] == style) return static_cast<std::uint32_t>(i);
    }
    styles.push_back(style);
    return static_cast<std::uint32_t>(styles.size() - 1);
}

Sheet* Workbook::findSheet(std::string_view name) {
    for (auto& sheet : sheets) {
        if (sheet.name == name) return &sheet;
    }
    return nullptr;
}

const Sheet* Workbook::findSheet(std::string_view name) const {
    return const_cast<Workbook*>(this)->findSheet(name);
}

std::string columnName(int column) {
    if (column < 0) throw std::out_of_range("negative column index");
    std::string letters;
    // Bijective base 26. Column 27 gives n = 28: (27 % 26) = 1 yields 'B', then n = 1 yields 'A',
    // producing "AB".
    for (int n = column + 1; n > 0; n = (n - 1) / 26) letters.insert(letters.begin(), static_cast<char>('A' + (n - 1) % 26));
    return letters;
}

std::string cellReference(int row, int column) {
    if (row < 0) throw std::out_of_range("negative row index");
    return columnName(column) + std::to_string(row + 1);
}

std::string quotedSheet(std::string_view name) {
    std::string quoted = "'";
    for (char ch : name) {
        quoted += ch;
        // A doubled apostrophe is how a quote inside a quoted sheet name is written.
        if (ch == '\'') quoted += '\'';
    }
    quoted += '\'';
    return quoted;
}

}  // namespace cuadrix::workbook
