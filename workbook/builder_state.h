#pragma once
// Internal to the builder: the working state shared by the sheet fillers, and a small
// writer that addresses cells the way the sheets are described (row 1 is the title row,
// columns by letter).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/decimal.h"
#include "core/json.h"
#include "core/ledger.h"
#include "workbook/workbook_model.h"

namespace cuadrix::workbook::detail {

// A figure as a cell number: absent, null or empty counts as 0; a JSON number is itself; a text
// is read like a spreadsheet reads a typed number (blanks around allowed, decimal or exponent
// notation, "Infinity"); anything that does not read is NaN.
double jsonNumber(const core::Json& value);
double cellNumber(std::string_view text);
// The value of a non-empty text that reads as a finite number.
std::optional<double> finiteNumber(std::string_view text);
// A decimal text as an exact value, zero when it does not read (engine texts always do).
core::Decimal decimalOf(std::string_view text);
double toDouble(const core::Decimal& value);

struct Styles {
    std::uint32_t plain = 0;
    std::uint32_t money = 0;
    std::uint32_t rate = 0;
    std::uint32_t unitCost = 0;
    std::uint32_t title = 0;
    std::uint32_t subtitle = 0;
    std::uint32_t heading = 0;
};

// Writes into one sheet with 1-based rows and column letters.
class SheetWriter {
public:
    SheetWriter(Sheet& sheet, const Styles& styles) : sheet_(sheet), styles_(styles) {}

    Sheet& sheet() { return sheet_; }
    // Empty texts leave the cell empty.
    void text(int row, char column, std::string_view value);
    // A cell that holds an empty text, for a column that formulas read as text.
    void emptyText(int row, char column);
    void number(int row, char column, double value, std::uint32_t style = 0);
    // A formula (without "=") with its cached result; a number result gets the money format
    // unless another style is given.
    void formula(int row, char column, std::string formula, CellValue result,
                 std::optional<std::uint32_t> style = std::nullopt);
    const Cell* at(int row, char column) const { return sheet_.cellAt(row - 1, column - 'A'); }

private:
    Cell& cell(int row, char column) { return sheet_.cell(row - 1, column - 'A'); }
    Sheet& sheet_;
    const Styles& styles_;
};

struct JournalRow {
    int row;           // "Diario" sheet row
    std::string kind;  // the entry's kind
};

struct BuildState {
    BuildState(const core::Json& project, const core::LedgerResult& ledger);

    const core::Json& project;
    const core::LedgerResult& ledger;
    Workbook book;
    Styles styles;

    std::unordered_map<std::string, int> operationRows;                  // id → "Operaciones" row
    std::unordered_map<std::string, const core::Json*> operations;       // id → the operation
    std::unordered_map<std::string, std::vector<int>> inventoryRows;     // operation id → "Inventario" rows
    std::unordered_map<std::string, core::Decimal> inventoryCost;        // operation id → sum of |cost|
    std::vector<JournalRow> journalRows;                                 // "Diario" lines in order
    int journalLastRow = 5;                                              // m

    SheetWriter writer(std::string_view sheetName);
    const core::Json* operation(const std::string& id) const;
    std::optional<int> operationRow(const std::string& id) const;
    // The accounts of the chart in order (empty when the chart is not an array).
    const core::Json& accounts() const;
    // y: the last account row of the ledger and trial balance sheets.
    int lastAccountRow() const;
};

// Sheet quoted for a reference, with the "!" ('Diario'!).
std::string sheetRef(std::string_view name);

// The sheets, filled in this order.
void fillOperaciones(BuildState& state);
void fillCatalogo(BuildState& state);
void fillInventario(BuildState& state);
void fillDiario(BuildState& state);
void fillIngresoEgreso(BuildState& state);
void fillMayor(BuildState& state);
void fillBalanza(BuildState& state);
void fillResultados(BuildState& state);
void fillBalance(BuildState& state);
void fillTarjetas(BuildState& state);
void fillConciliacion(BuildState& state);
void fillPapeles(BuildState& state);
void fillDocumentos(BuildState& state);
void fillRevision(BuildState& state);

}  // namespace cuadrix::workbook::detail
