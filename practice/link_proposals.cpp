/*
 * Builds repair proposals for missing links in a practice workbook: T-account ledger columns,
 * account-table rows and statement balances, each with a message and, when one can be derived, a
 * formula and its source. proposeLinks reads the journal once and runs the three proposers into
 * one ProposalList, which keeps only the first proposal per cell. That order decides which
 * proposer wins a cell, and a statement may point only at a balance cell that is filled or already
 * has a pending formula. applyGuard then removes formulas that isSafeFormula rejects, and
 * applyChains repeatedly removes formulas that read cells still lacking one.
 */
#include "practice/link_proposals.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/text.h"
#include "practice/formula_scan.h"
#include "practice/id_map.h"
#include "practice/sheet_recognition.h"

namespace cuadrix::practice {

namespace {

// Spanish user-facing texts used as the message and suggestion fields of proposals; the ledger,
// account-table and chain texts are suggestions, placed beside messages built at the call site.
const char* const ledgerSuggestion =
    "Indicar el rango fuente de esta cuenta y de este lado. Un importe en Parcial necesita una relación comprobable con "
    "Deudor o Acreedor.";
const char* const ambiguousMessage = "Las columnas de este bloque repiten lados deudor/acreedor sin distinguir su función.";
const char* const ambiguousSuggestion =
    "Identifica las columnas de apertura, movimientos y saldos finales; no se asignarán por posición.";
const char* const adjustmentSuggestion =
    "Este bloque distingue ajustes; confirma las pólizas y el rango aplicables. No se copiarán todos los movimientos "
    "globales a ambos bloques.";
const char* const noAccountsMessage = "La balanza no tiene nombres o códigos de cuentas en este bloque.";
const char* const noAccountsSuggestion =
    "Indicar el rango del propio libro que contiene las cuentas de esta balanza. Se conserva el diseño y no se inventan "
    "cuentas.";
const char* const statementSuggestion =
    "Indicar la celda de saldo correcta de la balanza; hay varias fuentes posibles o no se reconoce su columna.";
const char* const reportLayoutMessage =
    "El estado financiero no tiene vínculos con las cuentas de la balanza que puedan reconstruirse inequívocamente.";
const char* const reportLayoutSuggestion =
    "Indicar el rango de nombres de cuentas y la celda o columna de importes en este reporte. No se certifica su "
    "cobertura porque sus sumas coincidan.";
const char* const guardSuggestion =
    "La conexión propuesta depende de un error o produciría un ciclo; revisa primero sus fuentes. No se insertó la "
    "fórmula.";
const char* const chainSuggestion =
    "Falta completar una de las celdas fuente de esta conexión; no se usará su espacio vacío como saldo cero.";

std::string address(int column, int row) { return columnLetters(column) + std::to_string(row); }

// A proposal without an address is keyed as the sheet name plus "!", which allows one sheet-level
// proposal per sheet. cellKey drops "$" and upper-cases letters, so "a1" and "$A$1" are the same
// cell.
std::string proposalKey(const std::string& sheet, const std::string& cell) {
    return cell.empty() ? sheet + "!" : cellKey(sheet, cell);
}

// Proposals in order, the first one for a cell kept.
class ProposalList {
public:
    // A later proposal for a key already present is discarded without replacing the first.
    void add(LinkProposal proposal) {
        const std::string key = proposalKey(proposal.sheet, proposal.address);
        if (!byKey_.emplace(key, list_.size()).second) return;
        list_.push_back(std::move(proposal));
    }
    const LinkProposal* find(const std::string& sheet, const std::string& cell) const {
        const auto hit = byKey_.find(proposalKey(sheet, cell));
        return hit == byKey_.end() ? nullptr : &list_[hit->second];
    }
    bool anyOn(const std::string& sheet) const {
        return std::any_of(list_.begin(), list_.end(), [&](const LinkProposal& p) { return p.sheet == sheet; });
    }
    // Returns the list itself, so proposeLinks can move it out.
    std::vector<LinkProposal>& items() { return list_; }

private:
    std::vector<LinkProposal> list_;
    std::unordered_map<std::string, std::size_t> byKey_;
};

// Formula text as compared here: no leading "=", no "$", no surrounding spaces, upper case.
std::string plainFormula(std::string_view formula) {
    std::string text = core::trimText(formula);
    if (!text.empty() && text[0] == '=') text.erase(0, 1);
    std::string out;
    for (char c : text) {
        if (c == '$') continue;
        // Only ASCII letters are upper-cased. Dropping "$" makes absolute and relative references
        // compare equal.
        out += (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
    }
    return out;
}

struct ColumnSum {
    bool plus = false;
    std::string column;
    int first = 0;
    int last = 0;
};

// "+?SUM(Xa:Xb)" with the same column at both ends.
std::optional<ColumnSum> parseColumnSum(const std::string& text) {
    ColumnSum sum;
    std::size_t i = 0;
    // Example: "+SUM(B3:B9)" yields plus, column B, first 3 and last 9.
    if (i < text.size() && text[i] == '+') sum.plus = true, ++i;
    if (text.compare(i, 4, "SUM(") != 0) return std::nullopt;
    i += 4;
    auto letters = [&]() {
        const std::size_t from = i;
        while (i < text.size() && text[i] >= 'A' && text[i] <= 'Z') ++i;
        return text.substr(from, i - from);
    };
    auto number = [&]() -> int {
        const std::size_t from = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        // More than seven digits are rejected before stoi so it cannot overflow. A row of 0 also
        // returns 0, which the callers treat as failure.
        if (i == from || i - from > 7) return 0;
        const int value = std::stoi(text.substr(from, i - from));
        return value <= maxRow ? value : 0;
    };
    sum.column = letters();
    sum.first = number();
    if (sum.column.empty() || sum.first == 0 || i >= text.size() || text[i] != ':') return std::nullopt;
    ++i;
    if (letters() != sum.column) return std::nullopt;
    sum.last = number();
    // The closing ")" must be the last character.
    if (sum.last == 0 || i + 1 != text.size() || text[i] != ')') return std::nullopt;
    return sum;
}

bool columnsEmpty(const PracticeSheet& sheet, int firstColumn, int lastColumn, int firstRow, int lastRow) {
    for (std::size_t position : sheet.cells.inside(firstColumn, firstRow, lastColumn, lastRow))
        if (!isEmptyCell(&sheet.cells[position])) return false;
    return true;
}

std::string missingLedgerMessage(const std::string& title, Side side) {
    return "Mayor de " + title + ": falta el vínculo " + (side == Side::debit ? "deudor" : "acreedor") +
           " con las pólizas del libro.";
}

// The journal lines of one pass with their texts, read once.
struct Journal {
    std::vector<JournalLine> lines;
    std::vector<JournalLineText> texts;
};

std::optional<AccountSum> accountSum(const WorkbookPackage& package, const Journal& journal, std::string_view account,
                                     Side side, const std::optional<std::string>& code = std::nullopt) {
    return buildAccountSumFormula(package, journal.lines, journal.texts, account, side, code);
}

// Looks for a ledger block: a cell in column X directly below SUM(Xa:Xb) and a right neighbour
// holding the same sum over the next column, with matching "+". A text title must sit at Xa-1 and
// every summed cell must be empty. Example: B10 = SUM(B3:B9), C10 = SUM(C3:C9), the account name
// in B2 and B3:C9 empty give a debit proposal at B3 and a credit proposal at C3.
void proposeTAccounts(const WorkbookPackage& package, const Journal& journal, ProposalList& out) {
    for (const PracticeSheet& sheet : package.sheets) {
        if (!sheetKinds(sheet.name).ledger) continue;
        for (const CellRecord& cell : sheet.cells) {
            if (!cell.formula) continue;
            const auto sum = parseColumnSum(plainFormula(*cell.formula));
            // first of at least 2 keeps the title row at 1 or below.
            if (!sum || sum->first > sum->last || sum->first < 2) continue;
            const auto [column, row] = parseAddress(cell.address);
            if (column != columnNumber(sum->column) || row != sum->last + 1) continue;
            const std::string right = columnLetters(column + 1);
            const CellRecord* neighbour = sheet.cells.at(column + 1, row);
            const std::string expected = std::string(sum->plus ? "+" : "") + "SUM(" + right +
                                         std::to_string(sum->first) + ":" + right + std::to_string(sum->last) + ")";
            if (!neighbour || !neighbour->formula || plainFormula(*neighbour->formula) != expected) continue;
            const CellRecord* title = sheet.cells.at(column, sum->first - 1);
            if (!title || title->formula || core::trimText(title->value).empty()) continue;
            if (!columnsEmpty(sheet, column, column + 1, sum->first, sum->last)) continue;
            const std::string name = core::trimText(title->value);
            for (const auto& [side, target] : {std::pair{Side::debit, column}, std::pair{Side::credit, column + 1}}) {
                LinkProposal proposal{sheet.name, address(target, sum->first), std::nullopt, std::nullopt,
                                      finding::STUDENT_MISSING_LINK, missingLedgerMessage(name, side), ledgerSuggestion};
                // When no journal sum can be built, the proposal carries only the message and
                // suggestion.
                if (const auto built = accountSum(package, journal, name, side)) {
                    proposal.formula = built->formula;
                    proposal.source = built->source;
                }
                out.add(std::move(proposal));
            }
        }
    }
}

// The header cell that named the account column: on the header row or the row above.
std::string accountHeaderAddress(const PracticeSheet& sheet, const AccountBlock& block) {
    const CellRecord* onRow = sheet.cells.at(block.account, block.row);
    if (onRow && isAccountHeader(onRow->value)) return address(block.account, block.row);
    return address(block.account, block.row - 1);
}

// Counts a text cell with at least one lower-case ASCII letter, or a byte of 0x80 or above, in its
// normalized label, so cells holding only codes or digits are not account names. Formulas and
// total labels are excluded.
bool isAccountRowCell(const CellRecord* cell) {
    if (!cell || cell->formula || isTotalLabel(cell->value)) return false;
    const std::string n = normalizeLabel(cell->value);
    return std::any_of(n.begin(), n.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || static_cast<unsigned char>(c) >= 0x80;
    });
}

// Rows of the table whose account cell names an account, in row order.
std::vector<int> accountRows(const PracticeSheet& sheet, const AccountBlock& block) {
    std::vector<int> rows;
    for (std::size_t position : sheet.cells.inside(block.account, block.start, block.account, block.end))
        if (isAccountRowCell(&sheet.cells[position])) rows.push_back(parseAddress(sheet.cells[position].address).second);
    // Sorted so rows come in order whatever order inside() yields positions.
    std::sort(rows.begin(), rows.end());
    return rows;
}

bool amountAt(const PracticeSheet& sheet, const std::optional<int>& column, int row) {
    return column && isAmountCell(sheet.cells.at(*column, row));
}

// Example for debit with opening D5/E5 and movements F5/G5: "MAX(0,(D5-E5)+(F5-G5))". The credit
// form negates the same net amount, so only one side can come out positive. Without an opening it
// is "MAX(0,F5-G5)" for debit or "MAX(0,G5-F5)" for credit.
std::string balanceFormula(Side side, const std::optional<std::pair<std::string, std::string>>& opening,
                           const std::string& md, const std::string& mc) {
    if (opening) {
        const auto& [od, oc] = *opening;
        return side == Side::debit ? "MAX(0,(" + od + "-" + oc + ")+(" + md + "-" + mc + "))"
                                   : "MAX(0,-(" + od + "-" + oc + ")-(" + md + "-" + mc + "))";
    }
    return side == Side::debit ? "MAX(0," + md + "-" + mc + ")" : "MAX(0," + mc + "-" + md + ")";
}

void proposeAccountRow(const WorkbookPackage& package, const Journal& journal, const PracticeSheet& sheet,
                       const AccountBlock& block, int row, ProposalList& out) {
    // at() returns a cell here because accountRows only gives rows whose account cell exists.
    const std::string account = core::trimText(sheet.cells.at(block.account, row)->value);
    std::optional<std::string> code;
    if (block.code)
        if (const CellRecord* cell = sheet.cells.at(*block.code, row); cell && !core::trimText(cell->value).empty())
            code = core::trimText(cell->value);
    std::optional<AccountSum> debit, credit;
    // Adjustment blocks get no journal sums, so their movements can come only from the table's own
    // columns.
    if (!block.adjustmentScope) {
        debit = accountSum(package, journal, account, Side::debit, code);
        credit = accountSum(package, journal, account, Side::credit, code);
    }
    const bool noOpening = !block.openingDebit && !block.openingCredit;
    // With only one opening column, that column cannot be checked as a pair, so the opening is
    // unusable and balance cells get no formula.
    const bool openingUsable = noOpening || (amountAt(sheet, block.openingDebit, row) &&
                                             amountAt(sheet, block.openingCredit, row));
    const bool movementsKnown = (amountAt(sheet, block.movementDebit, row) && amountAt(sheet, block.movementCredit, row)) ||
                                (debit && credit);
    // Prefers the movement column's cell on this row, even when empty. Such a cell gets its own
    // proposal, and applyChains later drops the balance formula if that proposal has no formula.
    // Without a movement column, the journal sum formula is written inline.
    auto movement = [&](const std::optional<int>& column, const std::optional<AccountSum>& sum) -> std::string {
        if (column) return address(*column, row);
        return sum ? sum->formula : std::string();
    };
    std::optional<std::pair<std::string, std::string>> opening;
    if (block.openingDebit && block.openingCredit)
        opening = std::pair{address(*block.openingDebit, row), address(*block.openingCredit, row)};

    struct Role {
        std::optional<int> column;
        Side side;
        bool balance;
    };
    const Role roles[] = {{block.movementDebit, Side::debit, false},
                          {block.movementCredit, Side::credit, false},
                          {block.balanceDebit, Side::debit, true},
                          {block.balanceCredit, Side::credit, true}};
    for (const Role& role : roles) {
        // Only empty cells in a role column get a proposal; filled ones are left as they are.
        if (!role.column || !isEmptyCell(sheet.cells.at(*role.column, row))) continue;
        LinkProposal proposal{sheet.name, address(*role.column, row), std::nullopt, std::nullopt,
                              finding::STUDENT_MISSING_LINK,
                              account + ": la columna " + columnLetters(*role.column) + " no tiene importe ni fórmula.",
                              ""};
        if (!role.balance) {
            const auto& sum = role.side == Side::debit ? debit : credit;
            if (sum) proposal.formula = sum->formula;
        } else if (openingUsable && movementsKnown) {
            proposal.formula = balanceFormula(role.side, opening, movement(block.movementDebit, debit),
                                              movement(block.movementCredit, credit));
        }
        // source is set only when both journal sums exist, whatever the role.
        if (debit && credit) proposal.source = debit->source + " / " + credit->source;
        proposal.suggestion = block.adjustmentScope
                                  ? std::string(adjustmentSuggestion)
                                  : "Indicar la celda o rango fuente de " +
                                        std::string(role.side == Side::debit ? "cargos/saldo deudor" : "abonos/saldo acreedor") +
                                        " para " + account + "; los saldos de apertura se conservan como datos de entrada.";
        out.add(std::move(proposal));
    }
}

void proposeAccountTables(const WorkbookPackage& package, const Journal& journal, const std::vector<AccountBlock>& blocks,
                          ProposalList& out) {
    for (const AccountBlock& block : blocks) {
        const PracticeSheet* sheet = findSheet(package, block.sheet);
        if (!sheet) continue;
        // An ambiguous block yields a single layout proposal at its account header and no row
        // proposals.
        if (block.ambiguous) {
            out.add({sheet->name, accountHeaderAddress(*sheet, block), std::nullopt, std::nullopt,
                     finding::STUDENT_ACCOUNT_LAYOUT, ambiguousMessage, ambiguousSuggestion});
            continue;
        }
        const std::vector<int> rows = accountRows(*sheet, block);
        for (int row : rows) proposeAccountRow(package, journal, *sheet, block, row, out);
        // A trial balance without any account rows gets one layout proposal at the top of its
        // account column.
        if (rows.empty() && block.trialBalance)
            out.add({sheet->name, address(block.account, block.start), std::nullopt, std::nullopt,
                     finding::STUDENT_ACCOUNT_LAYOUT, noAccountsMessage, noAccountsSuggestion});
    }
}

struct BalanceRow {
    const AccountBlock* block = nullptr;
    int row = 0;
};

// Side-header columns right of and above an account cell, nearest row first, each column once.
std::vector<std::pair<int, Side>> statementSideColumns(const PracticeSheet& sheet, int column, int row) {
    std::vector<std::pair<int, Side>> found;
    for (int up = 1; up <= 12 && row - up >= 1; ++up)
        for (int right = 1; right <= 6; ++right) {
            const CellRecord* cell = sheet.cells.at(column + right, row - up);
            if (!cell) continue;
            const Side side = sideOfHeader(cell->value);
            if (side == Side::none) continue;
            if (std::none_of(found.begin(), found.end(), [&](const auto& f) { return f.first == column + right; }))
                found.emplace_back(column + right, side);
        }
    return found;
}

void proposeStatements(const WorkbookPackage& package, const std::vector<JournalLine>& lines,
                       const std::vector<AccountBlock>& blocks, ProposalList& out) {
    // Normalized labels of the account cells the journal lines point to; only statement labels
    // found here are considered.
    std::unordered_set<std::string> journalAccounts;
    for (const JournalLine& line : lines)
        if (const PracticeSheet* sheet = findSheet(package, line.journal.sheet))
            if (const CellRecord* cell = sheet->cells.find(line.account)) journalAccounts.insert(normalizeLabel(cell->value));
    // Trial-balance rows per normalized account name, from non-ambiguous blocks only.
    std::map<std::string, std::vector<BalanceRow>> balanceRows;
    for (const AccountBlock& block : blocks) {
        if (block.ambiguous || !block.trialBalance) continue;
        const PracticeSheet* sheet = findSheet(package, block.sheet);
        if (!sheet) continue;
        for (int row : accountRows(*sheet, block))
            balanceRows[normalizeLabel(sheet->cells.at(block.account, row)->value)].push_back({&block, row});
    }
    for (const PracticeSheet& sheet : package.sheets) {
        if (!sheetKinds(sheet.name).statement) continue;
        for (const CellRecord& cell : sheet.cells) {
            if (cell.formula) continue;
            const std::string name = normalizeLabel(cell.value);
            if (name.empty() || !journalAccounts.count(name)) continue;
            const auto hit = balanceRows.find(name);
            const std::vector<BalanceRow> candidates = hit == balanceRows.end() ? std::vector<BalanceRow>{} : hit->second;
            const auto [column, row] = parseAddress(cell.address);
            const std::string account = core::trimText(cell.value);
            for (const auto& [sideColumn, side] : statementSideColumns(sheet, column, row)) {
                // The side column at the account's own row must be empty to get a proposal.
                if (!isEmptyCell(sheet.cells.at(sideColumn, row))) continue;
                LinkProposal proposal{sheet.name, address(sideColumn, row), std::nullopt, std::nullopt,
                                      finding::STUDENT_MISSING_LINK,
                                      "Falta el saldo de " + account + " en el estado financiero.", statementSuggestion};
                // A formula is set only when exactly one trial-balance row carries the name; none
                // or several leave just the message.
                if (candidates.size() == 1) {
                    const AccountBlock& block = *candidates[0].block;
                    const auto balance = side == Side::debit ? block.balanceDebit : block.balanceCredit;
                    const PracticeSheet* balanceSheet = findSheet(package, block.sheet);
                    if (balance && balanceSheet) {
                        const std::string target = address(*balance, candidates[0].row);
                        const LinkProposal* pending = out.find(balanceSheet->name, target);
                        // The target balance cell must already hold something or have a pending
                        // proposal with a formula. proposeAccountTables runs earlier so that
                        // pending proposal can exist; if it later loses its formula, applyChains
                        // drops this one too.
                        if (!isEmptyCell(balanceSheet->cells.at(*balance, candidates[0].row)) ||
                            (pending && pending->formula)) {
                            // The formula quotes the sheet name for formula syntax, while source
                            // keeps the plain name.
                            proposal.formula = quoteSheetName(balanceSheet->name) + "!" + target;
                            proposal.source = balanceSheet->name + "!" + target;
                        }
                    }
                }
                out.add(std::move(proposal));
            }
        }
        // Any formula containing "!" counts as a link to another sheet.
        const bool linksElsewhere = std::any_of(sheet.cells.begin(), sheet.cells.end(), [](const CellRecord& c) {
            return c.formula && c.formula->find('!') != std::string::npos;
        });
        // The sheet-level layout proposal appears only when this sheet received no other proposal
        // and has no cross-sheet formula.
        if (!out.anyOn(sheet.name) && !linksElsewhere)
            out.add({sheet.name, "", std::nullopt, std::nullopt, finding::STUDENT_REPORT_LAYOUT, reportLayoutMessage,
                     reportLayoutSuggestion});
    }
}

void applyGuard(WorkbookPackage& package, std::vector<LinkProposal>& proposals) {
    for (LinkProposal& p : proposals) {
        // A rejected formula is removed and its suggestion replaced, while the message stays. This
        // runs before applyChains so these removals spread to dependent proposals.
        if (!p.formula || isSafeFormula(package, p.sheet, p.address, *p.formula)) continue;
        p.formula.reset();
        p.suggestion = guardSuggestion;
    }
}

// A formula reading a cell that is itself still missing is dropped, until nothing changes.
void applyChains(const WorkbookPackage& package, std::vector<LinkProposal>& proposals) {
    const ReferenceIndex refs(package);
    // Reads are computed once, because formulas are only removed below, never added or changed.
    std::vector<std::vector<CellId>> reads(proposals.size());
    for (std::size_t i = 0; i < proposals.size(); ++i)
        if (proposals[i].formula) refs.references(*proposals[i].formula, refs.sheetNamed(proposals[i].sheet), reads[i]);
    bool changed = true;
    while (changed) {
        changed = false;
        // Rebuilt every round because the previous round may have removed formulas. Sheet-level
        // proposals have no address and never count as missing, and keys that idOfKey cannot map
        // are skipped.
        IdMap<char> missing;
        for (const LinkProposal& p : proposals)
            if (!p.formula && !p.address.empty())
                if (const auto id = refs.idOfKey(cellKey(p.sheet, p.address))) missing.emplace(*id, 1);
        for (std::size_t i = 0; i < proposals.size(); ++i) {
            if (!proposals[i].formula) continue;
            if (std::none_of(reads[i].begin(), reads[i].end(), [&](CellId id) { return missing.contains(id); }))
                continue;
            proposals[i].formula.reset();
            proposals[i].suggestion = chainSuggestion;
            // Each round either removes at least one formula or ends the loop, so there are at
            // most one more rounds than proposals. Example: a statement cell reads a trial-balance
            // cell whose proposal lost its formula in round one, so the statement formula goes in
            // round two.
            changed = true;
        }
    }
}

}  // namespace

// The package is passed on to applyGuard, whose isSafeFormula takes it without const.
std::vector<LinkProposal> proposeLinks(WorkbookPackage& package) {
    Journal journal;
    journal.lines = findJournalLines(package, findJournalBlocks(package));
    journal.texts = journalLineTexts(package, journal.lines);
    const std::vector<AccountBlock> blocks = findAccountBlocks(package);
    ProposalList out;
    // Order decides which proposer keeps a shared cell, and proposeStatements relies on
    // account-table proposals already being in the list.
    proposeTAccounts(package, journal, out);
    proposeAccountTables(package, journal, blocks, out);
    proposeStatements(package, journal.lines, blocks, out);
    std::vector<LinkProposal> proposals = std::move(out.items());
    applyGuard(package, proposals);
    applyChains(package, proposals);
    return proposals;
}

WorkbookFinding proposalToFinding(const LinkProposal& proposal) {
    WorkbookFinding f =
        cellFinding(proposal.code, "warning", proposal.sheet, proposal.address, proposal.message, proposal.suggestion);
    // repairable holds exactly when a formula survived the guard and the chain pass.
    f.repairable = proposal.formula.has_value();
    f.replacement = proposal.formula;
    return f;
}

// Findings already in the audit are kept. A new finding is added only when its id is unseen, which
// also drops repeats within findings. The stats are recounted over the merged list.
WorkbookAudit mergeFindings(WorkbookAudit audit, const std::vector<WorkbookFinding>& findings) {
    std::unordered_set<std::string> ids;
    for (const WorkbookFinding& f : audit.findings) ids.insert(f.id);
    for (const WorkbookFinding& f : findings)
        if (ids.insert(f.id).second) audit.findings.push_back(f);
    audit.stats = countFindings(audit.findings);
    return audit;
}

}  // namespace cuadrix::practice
