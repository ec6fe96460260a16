// The sheets that summarise the journal, the statements, the stock cards, the bank
// reconciliation, the tax papers, the documents and the findings.
#include <unordered_map>

#include "core/rules.h"
#include "core/text.h"
#include "workbook/builder_state.h"
#include "workbook/workbook_builder.h"

namespace cuadrix::workbook::detail {
namespace {

using core::Decimal;
using core::Json;

// Every sheet written here starts its data at row 5, and the SUMIF and SUM ranges below hard-code
// "5" as their first row to match.
constexpr int kFirstRow = 5;
// Used only in the tax papers, in place of an ISR base or ISR amount that the ledger left empty.
constexpr const char* kMissing = "Falta información";
constexpr const char* kScopeStatement =
    "Cuadrix está diseñada exclusivamente para contabilidad y obligaciones fiscales de México, dentro de los "
    "regímenes, ejercicios y módulos indicados.";

std::string n(int value) { return std::to_string(value); }

// The trial-balance row of every account code (the first when a code repeats).
std::unordered_map<std::string, const core::TrialBalanceRow*> trialRows(const core::LedgerResult& ledger) {
    std::unordered_map<std::string, const core::TrialBalanceRow*> rows;
    // The map holds pointers into ledger.trialBalance, so it is only usable while that ledger
    // lives and is not resized.
    for (const auto& row : ledger.trialBalance) rows.emplace(core::textOf(row.account, "code"), &row);
    return rows;
}

// SUMIF over the trial balance by account type, on the debit (F) or credit (G) balances.
std::string classSum(int y, std::string_view type, char column) {
    // The sheet reference is pasted straight in front of each range. For example, classSum(20,
    // "asset", 'F') gives SUMIF(<Balanza>$C$5:$C$20,"asset",<Balanza>$F$5:$F$20). Column C is the
    // account type written by fillBalanza.
    const std::string balanza = sheetRef(sheet::kBalanza);
    const std::string col(1, column);
    return "SUMIF(" + balanza + "$C$5:$C$" + n(y) + ",\"" + std::string(type) + "\"," + balanza + "$" + col + "$5:$" +
           col + "$" + n(y) + ")";
}

// Returns plus-column sum minus minus-column sum. Callers pass G before F for credit-natured types
// and F before G for debit-natured ones, so each class comes out positive in its normal case.
std::string classNet(int y, std::string_view type, char plus, char minus) {
    return classSum(y, type, plus) + "-" + classSum(y, type, minus);
}

// The label goes in A and the formula in B. The engine's figure is stored as the formula's cached
// value, so the sheet shows numbers before any recalculation.
void statementRow(SheetWriter& w, int row, std::string_view label, std::string formula, const Decimal& result) {
    w.text(row, 'A', label);
    w.formula(row, 'B', std::move(formula), toDouble(result));
}

}  // namespace

// Writes one row per account, in state.accounts() order from row 5. Columns C and D sum the
// journal's debit (G) and credit (H) columns over rows 5 to journalLastRow where the journal's
// code column C matches this row's code in A.
void fillMayor(BuildState& state) {
    SheetWriter w = state.writer(sheet::kMayor);
    const auto rows = trialRows(state.ledger);
    const std::string diario = sheetRef(sheet::kDiario);
    const std::string m = n(state.journalLastRow);
    int r = kFirstRow;
    for (const Json& account : state.accounts()) {
        const std::string code = core::textOf(account, "code");
        auto found = rows.find(code);
        // An account with no trial-balance row gets a null t. figure then passes an empty string
        // to decimalOf for every field.
        const core::TrialBalanceRow* t = found == rows.end() ? nullptr : found->second;
        // Takes a pointer to a string member, so one helper reads any TrialBalanceRow field.
        auto figure = [&](std::string core::TrialBalanceRow::*field) { return decimalOf(t ? t->*field : ""); };
        const std::string row = n(r);
        w.text(r, 'A', code);
        w.text(r, 'B', core::textOf(account, "name"));
        // The cached debit is the period debit plus the opening debit; column D below does the
        // same for credits.
        w.formula(r, 'C', "SUMIF(" + diario + "$C$5:$C$" + m + ",A" + row + "," + diario + "$G$5:$G$" + m + ")",
                  toDouble(figure(&core::TrialBalanceRow::debit) + figure(&core::TrialBalanceRow::openingDebit)));
        w.formula(r, 'D', "SUMIF(" + diario + "$C$5:$C$" + m + ",A" + row + "," + diario + "$H$5:$H$" + m + ")",
                  toDouble(figure(&core::TrialBalanceRow::credit) + figure(&core::TrialBalanceRow::openingCredit)));
        // E and F split the net between the two sides, so at most one of them is positive. For
        // example, with C=100 and D=30, E gives 70 and F gives 0.
        w.formula(r, 'E', "MAX(0,ROUND(C" + row + "-D" + row + ",2))",
                  toDouble(figure(&core::TrialBalanceRow::balanceDebit)));
        w.formula(r, 'F', "MAX(0,ROUND(D" + row + "-C" + row + ",2))",
                  toDouble(figure(&core::TrialBalanceRow::balanceCredit)));
        ++r;
    }
}

void fillBalanza(BuildState& state) {
    SheetWriter w = state.writer(sheet::kBalanza);
    // Dereferenced without a check, so the Mayor sheet must already exist. Its cached values are
    // copied below, so fillMayor must run before this.
    const Sheet& mayor = *state.book.findSheet(sheet::kMayor);
    const std::string reference = sheetRef(sheet::kMayor);
    int r = kFirstRow;
    for (const Json& account : state.accounts()) {
        w.text(r, 'A', core::textOf(account, "code"));
        w.text(r, 'B', core::textOf(account, "name"));
        w.text(r, 'C', core::textOf(account, "type"));
        // Mayor columns C–F become Balanza columns D–G, because this sheet puts the account type
        // in C.
        const char* targets = "DEFG";
        for (char source = 'C'; source <= 'F'; ++source) {
            // cellAt takes a zero-based row and column, while the writer takes 1-based rows and
            // letters. Both sheets walk the same account list from row 5, so row r here is row r
            // on Mayor. A missing cell caches 0.
            const Cell* from = mayor.cellAt(r - 1, source - 'A');
            w.formula(r, targets[source - 'C'], reference + source + n(r), from ? from->value : CellValue(0.0));
        }
        ++r;
    }
    // The cached totals add up the whole trial balance, not the rows written above.
    Decimal debit, credit, balanceDebit, balanceCredit;
    for (const auto& t : state.ledger.trialBalance) {
        debit += decimalOf(t.debit) + decimalOf(t.openingDebit);
        credit += decimalOf(t.credit) + decimalOf(t.openingCredit);
        balanceDebit += decimalOf(t.balanceDebit);
        balanceCredit += decimalOf(t.balanceCredit);
    }
    const int y = state.lastAccountRow();
    // Leaves one blank row between the last account (y) and the totals.
    const int b = y + 2;
    w.text(b, 'B', "SUMAS");
    w.formula(b, 'D', "SUM(D5:D" + n(y) + ")", toDouble(debit));
    w.formula(b, 'E', "SUM(E5:E" + n(y) + ")", toDouble(credit));
    w.formula(b, 'F', "SUM(F5:F" + n(y) + ")", toDouble(balanceDebit));
    w.formula(b, 'G', "SUM(G5:G" + n(y) + ")", toDouble(balanceCredit));
    w.text(b + 1, 'B', "Diferencia");
    w.formula(b + 1, 'D', "ROUND(D" + n(b) + "-E" + n(b) + ",2)", 0.0);
    w.formula(b + 1, 'F', "ROUND(F" + n(b) + "-G" + n(b) + ",2)", 0.0);
}

void fillResultados(BuildState& state) {
    SheetWriter w = state.writer(sheet::kResultados);
    const int y = state.lastAccountRow();
    const auto& s = state.ledger.incomeStatement;
    const Decimal revenue = decimalOf(s.revenue), cost = decimalOf(s.costOfSales);
    // Rows 5–9 are fixed because the formulas use B5–B8 and fillBalance reads this sheet's B9.
    // Income is credit minus debit; cost and expense are debit minus credit.
    statementRow(w, 5, "Ingresos netos", classNet(y, "income", 'G', 'F'), revenue);
    statementRow(w, 6, "Costo de ventas", classNet(y, "cost", 'F', 'G'), cost);
    statementRow(w, 7, "Utilidad bruta", "B5-B6", revenue - cost);
    statementRow(w, 8, "Gastos", classNet(y, "expense", 'F', 'G'), decimalOf(s.expenses));
    statementRow(w, 9, "Resultado contable antes de impuestos", "B7-B8", decimalOf(s.profit));
}

void fillBalance(BuildState& state) {
    SheetWriter w = state.writer(sheet::kBalance);
    const int y = state.lastAccountRow();
    const auto& s = state.ledger.balanceSheet;
    // Assets are debit minus credit; liabilities and equity are credit minus debit.
    statementRow(w, 5, "Activo", classNet(y, "asset", 'F', 'G'), decimalOf(s.assets));
    statementRow(w, 6, "Pasivo", classNet(y, "liability", 'G', 'F'), decimalOf(s.liabilities));
    statementRow(w, 7, "Capital antes del resultado", classNet(y, "equity", 'G', 'F'), decimalOf(s.equity));
    // Links to the profit in Resultados B9, so that row must not move.
    statementRow(w, 8, "Resultado del periodo", sheetRef(sheet::kResultados) + "B9", decimalOf(s.profit));
    statementRow(w, 9, "Pasivo más capital", "SUM(B6:B8)",
                 decimalOf(s.liabilities) + decimalOf(s.equity) + decimalOf(s.profit));
    // Assets minus row 9 (liabilities plus capital plus result), rounded to cents.
    statementRow(w, 10, "Diferencia", "ROUND(B5-B9,2)", decimalOf(s.difference));
}

void fillTarjetas(BuildState& state) {
    // Only the exact value "average" selects the average-cost card. Any other value, including a
    // missing one, selects the FIFO-named sheet.
    const bool average = core::textOf(state.project, "valuation") == "average";
    SheetWriter method = state.writer(average ? sheet::kTarjetaPromedio : sheet::kTarjetaPeps);
    SheetWriter other = state.writer(average ? sheet::kTarjetaPeps : sheet::kTarjetaPromedio);
    // The unselected sheet only receives this note in row 3; no data is written to it.
    other.text(3, 'A', "Método alternativo no aplicado. Cambiar método en Cuadrix y generar una revisión para comparar.");
    method.text(3, 'A', "Método seleccionado; datos vinculados al auxiliar de inventarios.");

    const Sheet& inventario = *state.book.findSheet(sheet::kInventario);
    const std::string reference = sheetRef(sheet::kInventario);
    // With an empty inventory, last is 4 and the loop writes nothing.
    const int last = kFirstRow + static_cast<int>(state.ledger.inventory.size()) - 1;
    for (int i = kFirstRow; i <= last; ++i) {
        for (char column = 'A'; column <= 'J'; ++column) {
            // Copies columns A–J of each Inventario row as formulas pointing at the same cell, so
            // the Inventario sheet must be filled first. An absent or empty source cell caches an
            // empty string.
            const Cell* source = inventario.cellAt(i - 1, column - 'A');
            CellValue result = std::string();
            if (source && !std::holds_alternative<std::monostate>(source->value)) result = source->value;
            method.formula(i, column, reference + column + n(i), std::move(result));
        }
    }
}

void fillConciliacion(BuildState& state) {
    SheetWriter w = state.writer(sheet::kConciliacion);
    int row = kFirstRow;
    // One row per imported bank movement from row 5. An empty matchedOperationId marks the
    // movement as still to reconcile.
    for (const Json& movement : core::arrayOf(state.project, "bankTransactions")) {
        const std::string& matched = core::textOf(movement, "matchedOperationId");
        w.text(row, 'A', core::textOf(movement, "date"));
        w.text(row, 'B', core::textOf(movement, "description"));
        // A non-object movement, or one without "amount", is written as 0.
        const auto amount = movement.is_object() ? movement.find("amount") : movement.end();
        w.number(row, 'C', amount == movement.end() ? 0.0 : jsonNumber(*amount), state.styles.money);
        w.text(row, 'D', matched);
        w.text(row, 'E', matched.empty() ? "Por conciliar" : "Relacionado");
        ++row;
    }
    // Places the summary two blank rows below the last used row, and never above row 6. For
    // example, if three movements end at row 7, the summary starts at row 10.
    const int t = std::max(6, w.sheet().lastUsedRow() + 1 + 2);
    const auto& reconciliation = state.ledger.bankReconciliation;

    std::optional<int> bankRow;
    // r follows the Mayor row of each account, because fillMayor lays accounts out in this same
    // order from row 5. The first account whose folded name contains "bancos" or "bank" wins.
    int r = kFirstRow;
    for (const Json& account : state.accounts()) {
        const std::string name = core::foldText(core::textOf(account, "name"));
        if (name.find("bancos") != std::string::npos || name.find("bank") != std::string::npos) {
            bankRow = r;
            break;
        }
        ++r;
    }
    const std::string mayor = sheetRef(sheet::kMayor);
    w.text(t, 'B', "Saldo en libros");
    // Book balance is Mayor debit balance minus credit balance on that row. It is the literal 0
    // when no bank account was found.
    w.formula(t, 'C', bankRow ? mayor + "E" + n(*bankRow) + "-" + mayor + "F" + n(*bankRow) : "0",
              cellNumber(reconciliation.ledgerBalance));
    w.text(t + 1, 'B', "Apertura más movimientos importados");
    // Opening balance (row t+4) plus the movement amounts from row 5 to t-2. For example, with
    // t=10 this gives C14+SUM(C5:C8). The max keeps the range from starting below row 5.
    w.formula(t + 1, 'C', "C" + n(t + 4) + "+SUM(C5:C" + n(std::max(5, t - 2)) + ")",
              cellNumber(reconciliation.statementBalance));
    w.text(t + 2, 'B', "Diferencia / pendiente");
    w.formula(t + 2, 'C', "ROUND(C" + n(t) + "-C" + n(t + 1) + ",2)", cellNumber(reconciliation.difference));
    w.text(t + 3, 'B', "Confirmar saldo inicial y final con el estado bancario; esta estimación usa la apertura contable.");
    w.text(t + 4, 'B', "Apertura contable usada como saldo inicial por confirmar");

    // The cached opening is the debit minus credit of core::account::kBank lines in entries of
    // kind "opening".
    Decimal opening;
    for (const auto& entry : state.ledger.entries) {
        if (entry.kind != "opening") continue;
        for (const auto& line : entry.lines) {
            if (line.accountCode == core::account::kBank) opening += decimalOf(line.debit) - decimalOf(line.credit);
        }
    }
    const std::string diario = sheetRef(sheet::kDiario);
    const std::string m = n(state.journalLastRow);
    // SUMIFS over the journal's G or H column, where column C equals the quoted code and column B
    // is "opening". The formula's code and core::account::kBank must name the same account for
    // formula and cached value to agree.
    auto openingSum = [&](char column) {
        return "SUMIFS(" + diario + column + "5:" + column + m + "," + diario + "C5:C" + m + ",\"102.01\"," + diario +
               "B5:B" + m + ",\"opening\")";
    };
    w.formula(t + 4, 'C', openingSum('G') + "-" + openingSum('H'), toDouble(opening));
}

void fillPapeles(BuildState& state) {
    SheetWriter w = state.writer(sheet::kPapeles);
    const auto& taxes = state.ledger.taxes;
    const std::pair<const char*, std::string> rows[] = {
        {"IVA trasladado efectivamente cobrado", taxes.vatCollected},
        {"IVA acreditable efectivamente pagado", taxes.vatPaid},
        {"IVA neto preliminar", taxes.vatDue},
        {"Ingresos fiscales", taxes.taxableRevenue},
        {"Deducciones consideradas", taxes.deductions},
        {"Base ISR", taxes.isrBase.value_or(kMissing)},
        {"ISR provisional", taxes.isr.value_or(kMissing)},
        {"Estado", taxes.status == "incomplete" ? "Pendiente de información" : "Borrador para revisión"},
    };
    int row = kFirstRow;
    for (const auto& [label, value] : rows) {
        w.text(row, 'A', label);
        // Values that finiteNumber accepts become numeric cells; anything else, such as kMissing
        // or the status wording, is written as text.
        if (auto number = finiteNumber(value)) {
            w.number(row, 'B', *number);
        } else {
            w.text(row, 'B', value);
        }
        ++row;
    }
    // Notes follow the fixed rows with their text in column C, and the scope line always comes
    // last.
    for (const auto& note : taxes.notes) {
        w.text(row, 'A', "Observación");
        w.text(row, 'C', note);
        ++row;
    }
    w.text(row, 'A', "Alcance");
    w.text(row, 'C', "Papeles de trabajo; revisar régimen, acumulados y obligaciones antes de presentar.");
}

void fillDocumentos(BuildState& state) {
    SheetWriter w = state.writer(sheet::kDocumentos);
    int row = kFirstRow;
    // One row per project document with six descriptive fields; document text and content are not
    // written.
    for (const Json& document : core::arrayOf(state.project, "documents")) {
        w.text(row, 'A', core::textOf(document, "id"));
        w.text(row, 'B', core::textOf(document, "name"));
        w.text(row, 'C', core::textOf(document, "hash"));
        w.text(row, 'D', core::textOf(document, "uuid"));
        w.text(row, 'E', core::textOf(document, "importedAt"));
        w.text(row, 'F', core::textOf(document, "status"));
        ++row;
    }
}

void fillRevision(BuildState& state) {
    SheetWriter w = state.writer(sheet::kRevision);
    int row = kFirstRow;
    for (const auto& issue : state.ledger.issues) {
        w.text(row, 'A', issue.severity);
        w.text(row, 'B', issue.code);
        // An issue without a location leaves column C empty.
        w.text(row, 'C', issue.location.value_or(""));
        w.text(row, 'D', issue.title);
        w.text(row, 'E', issue.detail);
        w.text(row, 'F', issue.suggestion);
        ++row;
    }
    // These two information rows are always appended after the issues, even when there are none.
    w.text(row, 'A', "Información");
    w.text(row, 'B', "MEXICO_ONLY");
    w.text(row, 'D', kScopeStatement);
    ++row;
    w.text(row, 'A', "Información");
    w.text(row, 'B', "RECALCULATION");
    w.text(row, 'D', "Las fórmulas incluyen resultados del motor.");
    w.text(row, 'E', "El recálculo en Excel/Sheets debe verificarse en su motor nativo.");
    w.text(row, 'F', "Cambios en cantidades, métodos, capas de inventario y nuevos registros requieren regeneración.");
}

}  // namespace cuadrix::workbook::detail
