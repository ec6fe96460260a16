// The sheets that carry the captured data and the journal: "Operaciones", "Catálogo",
// "Inventario", "Diario", "Ingreso" and "Egreso".
#include <unordered_map>

#include "workbook/builder_state.h"
#include "workbook/workbook_builder.h"

namespace cuadrix::workbook::detail {
namespace {

using core::Decimal;
using core::Json;

// Data starts on row 5 of every sheet here; the totals formulas in fillDiario also start their
// sums at row 5.
constexpr int kFirstRow = 5;

std::string rowText(int row) { return std::to_string(row); }

// The exact value of a stored figure, when it reads as a decimal.
std::optional<Decimal> exactOf(const Json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto found = object.find(key);
    if (found == object.end()) return std::nullopt;
    if (found->is_string()) return Decimal::parse(found->get_ref<const std::string&>());
    if (found->is_number()) return Decimal::parse(found->dump());
    return std::nullopt;
}

// The member, or null when absent.
const Json& member(const Json& object, const char* key) {
    // A static null lets the function return a reference even when the member is missing.
    static const Json kNull;
    if (!object.is_object()) return kNull;
    auto found = object.find(key);
    return found == object.end() ? kNull : *found;
}

// Present, not null and not an empty text.
bool hasValue(const Json& object, const char* key) {
    // Zero and false count as values; only absent, null and "" do not.
    const Json& value = member(object, key);
    if (value.is_null()) return false;
    return !(value.is_string() && value.get_ref<const std::string&>().empty());
}

// Non-text items are skipped: ["a", 3, "b"] gives "a, b".
std::string joinedTexts(const Json& values) {
    std::string joined;
    if (!values.is_array()) return joined;
    for (const auto& value : values) {
        if (!value.is_string()) continue;
        if (!joined.empty()) joined += ", ";
        joined += value.get_ref<const std::string&>();
    }
    return joined;
}

}  // namespace

void fillOperaciones(BuildState& state) {
    SheetWriter w = state.writer(sheet::kOperaciones);
    w.text(3, 'A', "Entradas editables. Al agregar registros o modificar estructura/método, regenerar desde Cuadrix. "
                   "No alterar los identificadores.");
    int row = kFirstRow;
    static const Json kNoOperation = Json::object();
    for (const Json& op : core::arrayOf(state.project, "operations")) {
        // A non-object entry is still written, as a row of empty texts and zeros, so sheet rows
        // stay in step with the operations array.
        const Json& o = op.is_object() ? op : kNoOperation;
        const std::string& id = core::textOf(o, "id");
        // The first operation of an id owns it, for its row and for the journal links alike.
        if (state.operationRows.emplace(id, row).second) state.operations.emplace(id, &o);
        w.text(row, 'A', id);
        w.text(row, 'B', core::textOf(o, "date"));
        w.text(row, 'C', core::textOf(o, "type"));
        w.text(row, 'D', core::textOf(o, "description"));
        w.number(row, 'E', jsonNumber(member(o, "amount")), state.styles.money);
        w.number(row, 'F', jsonNumber(member(o, "vatRate")), state.styles.rate);
        w.text(row, 'G', core::textOf(o, "paymentMethod"));
        if (hasValue(o, "quantity")) w.number(row, 'H', jsonNumber(member(o, "quantity")));
        if (hasValue(o, "unitCost")) w.number(row, 'I', jsonNumber(member(o, "unitCost")), state.styles.unitCost);
        w.text(row, 'J', core::textOf(o, "productId"));
        w.text(row, 'K', core::isTrue(o, "confirmed") ? "Sí" : "Pendiente");
        w.text(row, 'L', joinedTexts(member(o, "sourceIds")));
        ++row;
    }
}

void fillCatalogo(BuildState& state) {
    SheetWriter w = state.writer(sheet::kCatalogo);
    int row = kFirstRow;
    for (const Json& account : state.accounts()) {
        w.text(row, 'A', core::textOf(account, "code"));
        w.text(row, 'B', core::textOf(account, "name"));
        w.text(row, 'C', core::textOf(account, "type"));
        w.text(row, 'D', core::textOf(account, "nature"));
        w.text(row, 'E', core::textOf(account, "satCode"));
        ++row;
    }
}

void fillInventario(BuildState& state) {
    SheetWriter w = state.writer(sheet::kInventario);
    w.text(3, 'A', "Asignaciones de costo verificadas por Cuadrix. Cambiar cantidades, costos, capas PEPS o método "
                   "exige regenerar para reasignar costos de salidas y devoluciones.");
    // Opening lots are keyed by their own id and looked up with each movement's operation id.
    std::unordered_map<std::string, const Json*> lots;
    for (const Json& lot : core::arrayOf(state.project, "inventoryInitial")) {
        if (lot.is_object()) lots.emplace(core::textOf(lot, "id"), &lot);
    }
    const std::string operaciones = sheetRef(sheet::kOperaciones);
    // G and J chain to the previous row of the same product, or start from 0: with rows 5 and 8
    // for one product, G8 = G5+E8-F8.
    std::unordered_map<std::string, int> previousRow;  // product → its latest stock row
    int i = kFirstRow;
    for (const auto& movement : state.ledger.inventory) {
        const std::string row = rowText(i);
        const Json* op = state.operation(movement.operationId);
        const auto c = state.operationRow(movement.operationId);
        const bool linkQuantity = op && c && hasValue(*op, "quantity");

        w.text(i, 'A', movement.operationId);
        w.text(i, 'B', movement.productId);
        w.text(i, 'C', movement.date);
        w.text(i, 'D', movement.description);
        auto quantityCell = [&](char column, const std::string& amount) {
            // Only positive quantities are linked to the operation's H cell; a zero stays a plain
            // number.
            if (linkQuantity && decimalOf(amount) > Decimal()) {
                w.formula(i, column, operaciones + "H" + rowText(*c), cellNumber(amount));
            } else {
                w.number(i, column, cellNumber(amount));
            }
        };
        quantityCell('E', movement.incoming);
        quantityCell('F', movement.outgoing);

        auto previous = previousRow.find(movement.productId);
        const std::string g = previous == previousRow.end() ? "0" : "G" + rowText(previous->second);
        const std::string j = previous == previousRow.end() ? "0" : "J" + rowText(previous->second);
        w.formula(i, 'G', g + "+E" + row + "-F" + row, cellNumber(movement.quantity));
        w.formula(i, 'H', "I" + row + "/(E" + row + "+F" + row + ")", cellNumber(movement.unitCost),
                  state.styles.unitCost);

        auto lot = lots.find(movement.operationId);
        std::optional<Decimal> lotCost;
        if (lot != lots.end()) lotCost = exactOf(*lot->second, "unitCost");
        if (lotCost) {
            const Decimal value = (decimalOf(movement.incoming) * *lotCost).rounded(2);
            w.formula(i, 'I', "ROUND(E" + row + "*" + lotCost->toPlain() + ",2)", toDouble(value));
        } else if (op && c && core::textOf(*op, "type") == "purchase") {
            w.formula(i, 'I', operaciones + "E" + rowText(*c), cellNumber(movement.cost));
        } else {
            w.number(i, 'I', toDouble(decimalOf(movement.cost).abs()));
        }
        w.formula(i, 'J', j + "+IF(E" + row + ">0,I" + row + ",-I" + row + ")", cellNumber(movement.balance));
        w.number(i, 'K', cellNumber(movement.cost));

        // These rows and summed costs feed linkedAmount, so this sheet has to be filled before
        // "Diario".
        state.inventoryRows[movement.operationId].push_back(i);
        state.inventoryCost[movement.operationId] += decimalOf(movement.cost).abs();
        previousRow[movement.productId] = i;
        ++i;
    }
}

namespace {

// What a journal line's amounts may be linked to: the figures of the entry's operation, read
// once per entry.
struct OperationFigures {
    std::string row;                 // the operation's "Operaciones" row
    std::optional<Decimal> base;     // amount
    std::optional<Decimal> vat;      // base × rate, rounded to cents, when both read
    const std::vector<int>* stockRows = nullptr;  // its "Inventario" rows
    Decimal stockCost;               // the sum of their |cost|
};

std::optional<OperationFigures> figuresOf(const BuildState& state, const std::string& operationId, int c) {
    const Json* op = state.operation(operationId);
    if (!op) return std::nullopt;
    OperationFigures figures;
    figures.row = std::to_string(c);
    figures.base = exactOf(*op, "amount");
    const auto rate = exactOf(*op, "vatRate");
    // VAT exists only when both amount and rate read; it is rounded to cents, as the sheet formula
    // is.
    if (figures.base && rate) figures.vat = (*figures.base * *rate).rounded(2);
    auto stock = state.inventoryRows.find(operationId);
    if (stock != state.inventoryRows.end() && !stock->second.empty()) {
        figures.stockRows = &stock->second;
        // inventoryCost is filled together with inventoryRows, so the key is there whenever rows
        // are.
        figures.stockCost = state.inventoryCost.at(operationId);
    }
    return figures;
}

// The formula that recomputes a journal amount from the captured operation, or empty when
// the amount is none of the operation's figures.
std::string linkedAmount(const OperationFigures& figures, const Decimal& amount) {
    static const std::string operaciones = sheetRef(sheet::kOperaciones);
    const std::string& row = figures.row;
    // Checks run in a fixed order: base, then VAT if positive, then base plus VAT, then stock
    // cost. With base 1000 and rate 0.16, 1160 gives ROUND(E*(1+F),2).
    if (figures.base && amount == *figures.base) return operaciones + "E" + row;
    if (figures.vat) {
        const Decimal& vat = *figures.vat;
        if (amount == vat && vat > Decimal())
            return "ROUND(" + operaciones + "E" + row + "*" + operaciones + "F" + row + ",2)";
        if (amount == *figures.base + vat) return "ROUND(" + operaciones + "E" + row + "*(1+" + operaciones + "F" + row + "),2)";
    }
    if (!figures.stockRows) return {};
    if (!(figures.stockCost > Decimal()) || !(amount == figures.stockCost)) return {};
    static const std::string inventario = sheetRef(sheet::kInventario);
    std::string formula;
    for (int r : *figures.stockRows) {
        if (!formula.empty()) formula += "+";
        formula += inventario + "I" + std::to_string(r);
    }
    return formula;
}

}  // namespace

void fillDiario(BuildState& state) {
    SheetWriter w = state.writer(sheet::kDiario);
    std::unordered_map<std::string, std::string> accountNames;
    for (const Json& account : state.accounts()) {
        accountNames.emplace(core::textOf(account, "code"), core::textOf(account, "name"));
    }
    Decimal debits, credits;
    int row = kFirstRow;
    for (const auto& entry : state.ledger.entries) {
        const std::string operationId = entry.operationId.value_or("");
        // An entry with no operation, or one whose id has no "Operaciones" row, gets no figures,
        // so its amounts stay plain numbers.
        const auto c = entry.operationId ? state.operationRow(operationId) : std::nullopt;
        const auto figures = c ? figuresOf(state, operationId, *c) : std::nullopt;
        for (const auto& line : entry.lines) {
            // Columns A to F are mirrored by "Ingreso" and "Egreso": an empty one stays an empty text.
            auto mirrored = [&](char column, const std::string& value) {
                if (value.empty()) {
                    w.emptyText(row, column);
                } else {
                    w.text(row, column, value);
                }
            };
            mirrored('A', entry.date);
            mirrored('B', entry.kind);
            mirrored('C', line.accountCode);
            auto name = accountNames.find(line.accountCode);
            // An account missing from the chart shows its code as its name.
            mirrored('D', name == accountNames.end() ? line.accountCode : name->second);
            mirrored('E', entry.conceptText);
            w.emptyText(row, 'F');
            auto amountCell = [&](char column, const std::string& text) {
                const Decimal amount = decimalOf(text);
                std::string formula;
                // Only positive amounts are linked; the zero side of a line stays a number.
                if (figures && amount > Decimal()) formula = linkedAmount(*figures, amount);
                if (formula.empty()) {
                    w.number(row, column, cellNumber(text), state.styles.money);
                } else {
                    w.formula(row, column, std::move(formula), cellNumber(text));
                }
                // The exact amount is returned so the totals add decimals rather than doubles.
                return amount;
            };
            debits += amountCell('G', line.debit);
            credits += amountCell('H', line.credit);
            w.text(row, 'I', entry.id);
            w.text(row, 'J', operationId);
            state.journalRows.push_back(JournalRow{row, entry.kind});
            ++row;
        }
    }
    // m is at least 5 even with no lines. Lines on rows 5 to 12 give m = 12, the "SUMAS IGUALES"
    // row 14 and the difference on row 15.
    const int m = std::max(kFirstRow, row - 1);
    state.journalLastRow = m;
    const int h = m + 2;
    const std::string last = std::to_string(m);
    w.text(h, 'E', "SUMAS IGUALES");
    w.formula(h, 'G', "SUM(G5:G" + last + ")", toDouble(debits));
    w.formula(h, 'H', "SUM(H5:H" + last + ")", toDouble(credits));
    w.formula(h + 1, 'G', "ROUND(G" + std::to_string(h) + "-H" + std::to_string(h) + ",2)", 0.0);
}

void fillIngresoEgreso(BuildState& state) {
    // Needs "Diario" already built: both its row numbers and its cells are read here.
    const Sheet& diario = *state.book.findSheet(sheet::kDiario);
    const std::string reference = sheetRef(sheet::kDiario);
    SheetWriter ingreso = state.writer(sheet::kIngreso);
    SheetWriter egreso = state.writer(sheet::kEgreso);
    int ingresoRow = kFirstRow, egresoRow = kFirstRow;
    for (const auto& line : state.journalRows) {
        SheetWriter* w = nullptr;
        int* row = nullptr;
        // Only income and expense lines are copied; every other kind is skipped.
        if (line.kind == "income") {
            w = &ingreso;
            row = &ingresoRow;
        } else if (line.kind == "expense") {
            w = &egreso;
            row = &egresoRow;
        } else {
            continue;
        }
        // Each of columns A to H becomes a reference to the same "Diario" cell, cached with that
        // cell's value; an empty source is cached as empty text, matching the empty texts
        // fillDiario writes.
        for (char column = 'A'; column <= 'H'; ++column) {
            const Cell* source = diario.cellAt(line.row - 1, column - 'A');
            CellValue result = std::string();
            if (source && !std::holds_alternative<std::monostate>(source->value)) result = source->value;
            w->formula(*row, column, reference + column + std::to_string(line.row), std::move(result));
        }
        ++*row;
    }
}

}  // namespace cuadrix::workbook::detail
