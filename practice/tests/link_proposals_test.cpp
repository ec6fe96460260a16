/*
 * Tests `proposeLinks`, which reads an opened book and proposes formulas for empty cells. The book
 * holds a Diario journal, ledger T-accounts and account tables, trial balances and financial
 * statements. Each proposal carries a sheet, an address (empty for a whole sheet), an optional
 * formula and source, a code, a message and a suggestion. A guard refuses formulas that would read
 * an error or close a cycle, and refused cells pass `chainText` on to proposals that depend on
 * them. Proposals then become warnings through `proposalToFinding` and are merged into an audit by
 * `mergeFindings`.
 */
#include "practice/link_proposals.h"

#include <gtest/gtest.h>

#include "package_fixture.h"
#include "practice/sheet_recognition.h"

namespace cuadrix::practice {
namespace {

using namespace testing;

// Expected suggestion when a proposed formula is withheld because it would read an error or make a
// cycle.
const char* const guardText =
    "La conexión propuesta depende de un error o produciría un ciclo; revisa primero sus fuentes. No se insertó la "
    "fórmula.";
// Expected suggestion on a cell whose formula is withheld because a source it reads stays empty.
const char* const chainText =
    "Falta completar una de las celdas fuente de esta conexión; no se usará su espacio vacío como saldo cero.";

// Linear search by sheet and address; an empty address finds a sheet-level proposal. Returns null
// when nothing matches.
const LinkProposal* findProposal(const std::vector<LinkProposal>& proposals, const std::string& sheet,
                                 const std::string& cell) {
    for (const auto& p : proposals)
        if (p.sheet == sheet && p.address == cell) return &p;
    return nullptr;
}

// Bancos charged 100 in D5, Capital credited 100 in E6; `bancosDebit` replaces the typed amount.
SheetContent diario(const Cell& bancosDebit = number("D5", "100")) {
    // The journal header is on row 4, with the account in B, Debe in D and Haber in E, and its
    // lines on rows 5 and 6. This is why the expected SUMIFs use $B$5:$B$6 with $D$5:$D$6 or
    // $E$5:$E$6.
    return sheet("Diario", {text("B4", "Cuenta"), text("D4", "Debe"), text("E4", "Haber"), text("B5", "Bancos"), bancosDebit,
                            text("B6", "Capital"), number("E6", "100")});
}

// The debit formula sums column D where column B equals "Bancos"; `bancosCredit` does the same
// over column E.
const std::string bancosDebit = "SUMIF('Diario'!$B$5:$B$6,\"Bancos\",'Diario'!$D$5:$D$6)";
const std::string bancosCredit = "SUMIF('Diario'!$B$5:$B$6,\"Bancos\",'Diario'!$E$5:$E$6)";

// A T-account titled in A2 over rows 3 to 6, its totals in row 7.
std::vector<Cell> tAccount(const std::string& title) {
    // The total in A7 is relative and the one in B7 is absolute; both count as sums of their side.
    return {text("A2", title), formula("A7", "SUM(A3:A6)"), formula("B7", "SUM($B$3:$B$6)")};
}

// Each empty side is proposed at the first row of its range. The source names the journal column
// without dollar signs.
TEST(TAccountTest, EmptySidesGetTheirSumifLinks) {
    auto package = openBook({diario(), sheet("Esquemas de mayor", tAccount("Bancos"))});
    const auto proposals = proposeLinks(package);
    ASSERT_EQ(proposals.size(), 2u);
    const LinkProposal* debit = findProposal(proposals, "Esquemas de mayor", "A3");
    const LinkProposal* credit = findProposal(proposals, "Esquemas de mayor", "B3");
    ASSERT_TRUE(debit && credit);
    EXPECT_EQ(debit->formula, bancosDebit);
    EXPECT_EQ(debit->source, "Diario!D5:D6");
    EXPECT_EQ(debit->code, "STUDENT_MISSING_LINK");
    EXPECT_EQ(debit->message, "Mayor de Bancos: falta el vínculo deudor con las pólizas del libro.");
    EXPECT_EQ(debit->suggestion,
              "Indicar el rango fuente de esta cuenta y de este lado. Un importe en Parcial necesita una relación "
              "comprobable con Deudor o Acreedor.");
    EXPECT_EQ(credit->formula, bancosCredit);
    EXPECT_EQ(credit->message, "Mayor de Bancos: falta el vínculo acreedor con las pólizas del libro.");
}

// Caja appears on no journal line, so both sides are asked for with neither formula nor source.
TEST(TAccountTest, AccountWithoutJournalLinesIsAskedFor) {
    auto package = openBook({diario(), sheet("Esquemas de mayor", tAccount("Caja"))});
    const auto proposals = proposeLinks(package);
    ASSERT_EQ(proposals.size(), 2u);
    for (const auto& p : proposals) {
        EXPECT_FALSE(p.formula) << p.address;
        EXPECT_FALSE(p.source) << p.address;
    }
}

// Each case changes one thing about the T-account; any change means no proposal at all.
TEST(TAccountTest, ShapesThatAreNotAnEmptyTAccount) {
    struct Case {
        const char* what;
        std::vector<Cell> cells;
    };
    // Replaces the cell at `extra`'s address, or appends `extra` when no cell has that address.
    auto with = [](std::vector<Cell> cells, const Cell& extra) {
        for (auto& c : cells)
            if (c.address == extra.address) c = extra;
        if (std::none_of(cells.begin(), cells.end(), [&](const Cell& c) { return c.address == extra.address; }))
            cells.push_back(extra);
        return cells;
    };
    const auto base = tAccount("Bancos");
    const std::vector<Case> cases = {
        {"movement typed on the debit side", with(base, number("A4", "100"))},
        {"typed zero on the credit side", with(base, number("B6", "0"))},
        {"neighbour sums other rows", with(base, formula("B7", "SUM(B3:B5)"))},
        {"neighbour is not a sum", with(base, formula("B7", "B3+B4"))},
        {"neighbour missing", {text("A2", "Bancos"), formula("A7", "SUM(A3:A6)")}},
        {"total not right below the range", with(with(base, formula("A8", "SUM(A3:A6)")), formula("A7", "A3"))},
        {"title holds a formula", with(base, formula("A2", "Diario!B5"))},
        {"title missing", {formula("A7", "SUM(A3:A6)"), formula("B7", "SUM(B3:B6)")}},
        {"sum over two columns", with(with(base, formula("A7", "SUM(A3:B6)")), formula("B7", "SUM(B3:C6)"))},
    };
    for (const auto& c : cases) {
        auto package = openBook({diario(), sheet("Esquemas de mayor", c.cells)});
        EXPECT_TRUE(proposeLinks(package).empty()) << c.what;
    }
    // The same T-account on a sheet that is not a ledger.
    auto package = openBook({diario(), sheet("Hoja1", base)});
    EXPECT_TRUE(proposeLinks(package).empty());
}

// Saldo inicial / Movimientos / Saldo final over Debe/Haber pairs; accounts from row 3.
std::vector<Cell> threeGroupHeader() {
    // The groups are in row 1 and the Debe/Haber pairs are in row 2: opening B-C, movements D-E,
    // closing F-G.
    return {text("B1", "Saldo inicial"), text("D1", "Movimientos"), text("F1", "Saldo final"), text("A2", "Cuenta"),
            text("B2", "Debe"),          text("C2", "Haber"),       text("D2", "Debe"),        text("E2", "Haber"),
            text("F2", "Debe"),          text("G2", "Haber")};
}

const char* const tb = "Balanza de comprobación";

// The closing debit is MAX(0, opening net + movement net). For example, with B3=50, C3=0, D3=100
// and E3=0, F3 = MAX(0,150) = 150 and G3 = MAX(0,-150) = 0. Capital's typed movements keep D5 and
// E5 out, and the "Sumas iguales" row yields nothing, so exactly 10 proposals are expected.
TEST(AccountTableTest, ThreeGroupTrialBalance) {
    auto cells = threeGroupHeader();
    for (const Cell& c : {text("A3", "Bancos"), number("B3", "50"), number("C3", "0"), text("A4", "Caja"), number("B4", "10"),
                          number("C4", "0"), text("A5", "Capital"), number("B5", "0"), number("C5", "50"),
                          number("D5", "0"), number("E5", "100"), text("A6", "Sumas iguales")})
        cells.push_back(c);
    auto package = openBook({diario(), sheet(tb, cells)});
    const auto proposals = proposeLinks(package);
    struct Expected {
        const char* cell;
        std::optional<std::string> formula;
        const char* message;
    };
    const std::vector<Expected> expected = {
        {"D3", bancosDebit, "Bancos: la columna D no tiene importe ni fórmula."},
        {"E3", bancosCredit, "Bancos: la columna E no tiene importe ni fórmula."},
        {"F3", "MAX(0,(B3-C3)+(D3-E3))", "Bancos: la columna F no tiene importe ni fórmula."},
        {"G3", "MAX(0,-(B3-C3)-(D3-E3))", "Bancos: la columna G no tiene importe ni fórmula."},
        // No journal lines: asked for, never taken as zero.
        {"D4", std::nullopt, "Caja: la columna D no tiene importe ni fórmula."},
        {"E4", std::nullopt, nullptr},
        {"F4", std::nullopt, nullptr},
        {"G4", std::nullopt, nullptr},
        // Typed movements (a stored 0 counts) are kept and used.
        {"F5", "MAX(0,(B5-C5)+(D5-E5))", nullptr},
        {"G5", "MAX(0,-(B5-C5)-(D5-E5))", nullptr},
    };
    EXPECT_EQ(proposals.size(), expected.size());
    for (const auto& e : expected) {
        const LinkProposal* p = findProposal(proposals, tb, e.cell);
        ASSERT_TRUE(p) << e.cell;
        EXPECT_EQ(p->formula, e.formula) << e.cell;
        EXPECT_EQ(p->code, "STUDENT_MISSING_LINK") << e.cell;
        if (e.message) {
            EXPECT_EQ(p->message, e.message) << e.cell;
        }
    }
    // A movement cell's source lists both journal columns, separated by " / ".
    EXPECT_EQ(findProposal(proposals, tb, "D3")->source, "Diario!D5:D6 / Diario!E5:E6");
    EXPECT_EQ(findProposal(proposals, tb, "F3")->suggestion,
              "Indicar la celda o rango fuente de cargos/saldo deudor para Bancos; los saldos de apertura se conservan "
              "como datos de entrada.");
    EXPECT_EQ(findProposal(proposals, tb, "G3")->suggestion,
              "Indicar la celda o rango fuente de abonos/saldo acreedor para Bancos; los saldos de apertura se "
              "conservan como datos de entrada.");
    EXPECT_FALSE(findProposal(proposals, tb, "D4")->source);
}

// Movements are still linked, but F3 and G3 get no formula because C3 is empty.
TEST(AccountTableTest, OpeningBalancesMustBeThereForABalance) {
    auto cells = threeGroupHeader();
    // Opening credit left empty: the balance cannot be computed.
    for (const Cell& c : {text("A3", "Bancos"), number("B3", "50")}) cells.push_back(c);
    auto package = openBook({diario(), sheet(tb, cells)});
    const auto proposals = proposeLinks(package);
    EXPECT_EQ(findProposal(proposals, tb, "D3")->formula, bancosDebit);
    EXPECT_FALSE(findProposal(proposals, tb, "F3")->formula);
    EXPECT_FALSE(findProposal(proposals, tb, "G3")->formula);
}

// Each case lists the expected proposals in the order `proposeLinks` returns them. With balances
// only, the debit balance is MAX(0, debit SUMIF minus credit SUMIF). Layout problems are reported
// at the account header cell, or below it when no account is listed. A ledger table without
// accounts gives nothing, and the "Totales" row is not proposed.
TEST(AccountTableTest, LayoutsOfOtherTables) {
    struct Case {
        const char* what;
        SheetContent sheet;
        std::vector<std::tuple<std::string, std::optional<std::string>, std::string>> proposals;  // cell, formula, code
    };
    const std::vector<Case> cases = {
        {"balances only, movements from the journal",
         sheet("Balanza", {text("A1", "Cuenta"), text("B1", "Deudor"), text("C1", "Acreedor"), text("A2", "Bancos")}),
         {{"B2", "MAX(0," + bancosDebit + "-" + bancosCredit + ")", "STUDENT_MISSING_LINK"},
          {"C2", "MAX(0," + bancosCredit + "-" + bancosDebit + ")", "STUDENT_MISSING_LINK"}}},
        {"two debit movement columns",
         sheet("Balanza", {text("B1", "Movimientos"), text("A2", "Cuenta"), text("B2", "Debe"), text("C2", "Debe"),
                           text("D2", "Haber"), text("A3", "Bancos")}),
         {{"A2", std::nullopt, "STUDENT_ACCOUNT_LAYOUT"}}},
        {"account header above the side headers",
         sheet("Balanza", {text("A1", "Cuenta"), text("B1", "Movimientos"), text("B2", "Debe"), text("C2", "Debe"),
                           text("D2", "Haber"), text("A3", "Bancos")}),
         {{"A1", std::nullopt, "STUDENT_ACCOUNT_LAYOUT"}}},
        {"trial balance without accounts",
         sheet("Balanza", {text("A1", "Cuenta"), text("B1", "Deudor"), text("C1", "Acreedor"), number("B2", "5")}),
         {{"A2", std::nullopt, "STUDENT_ACCOUNT_LAYOUT"}}},
        {"ledger table without accounts",
         sheet("Mayor", {text("A1", "Cuenta"), text("B1", "Debe"), text("C1", "Haber"), number("B2", "5")}),
         {}},
        {"ledger movements",
         sheet("Mayor", {text("A1", "Cuenta"), text("B1", "Debe"), text("C1", "Haber"), text("A2", "Capital"),
                         text("A3", "Totales")}),
         {{"B2", "SUMIF('Diario'!$B$5:$B$6,\"Capital\",'Diario'!$D$5:$D$6)", "STUDENT_MISSING_LINK"},
          {"C2", "SUMIF('Diario'!$B$5:$B$6,\"Capital\",'Diario'!$E$5:$E$6)", "STUDENT_MISSING_LINK"}}},
    };
    for (const auto& c : cases) {
        auto package = openBook({diario(), c.sheet});
        const auto proposals = proposeLinks(package);
        ASSERT_EQ(proposals.size(), c.proposals.size()) << c.what;
        for (std::size_t i = 0; i < proposals.size(); ++i) {
            const auto& [cell, f, code] = c.proposals[i];
            EXPECT_EQ(proposals[i].address, cell) << c.what;
            EXPECT_EQ(proposals[i].formula, f) << c.what;
            EXPECT_EQ(proposals[i].code, code) << c.what;
        }
    }
}

// The ledger row that carries a code gets SUMIFs keyed on the journal's code column A. The row
// with only the name matches two codes, so its formulas are withheld, giving 4 proposals in all.
TEST(AccountTableTest, CodeColumnPicksOneOfTwoAccountsWithOneName) {
    const SheetContent journal = sheet("Diario", {text("A4", "Código"), text("B4", "Cuenta"), text("D4", "Debe"), text("E4", "Haber"),
                                               text("A5", "102-01"), text("B5", "Bancos"), number("D5", "10"),
                                               text("A6", "102-02"), text("B6", "Bancos"), number("E6", "20")});
    const SheetContent ledger = sheet("Mayor", {text("A1", "Clave"), text("B1", "Cuenta"), text("C1", "Cargos"), text("D1", "Abonos"),
                                             text("A2", "102-02"), text("B2", "Bancos"), text("B3", "Bancos")});
    auto package = openBook({journal, ledger});
    const auto proposals = proposeLinks(package);
    ASSERT_EQ(proposals.size(), 4u);
    EXPECT_EQ(findProposal(proposals, "Mayor", "D2")->formula, "SUMIF('Diario'!$A$5:$A$6,\"102-02\",'Diario'!$E$5:$E$6)");
    EXPECT_EQ(findProposal(proposals, "Mayor", "C2")->formula, "SUMIF('Diario'!$A$5:$A$6,\"102-02\",'Diario'!$D$5:$D$6)");
    // Without its code the name stands for two accounts.
    EXPECT_FALSE(findProposal(proposals, "Mayor", "C3")->formula);
    EXPECT_FALSE(findProposal(proposals, "Mayor", "D3")->formula);
}

// The "con ajustes" title puts the table in adjustment scope: both cells are asked for without a
// formula.
TEST(AccountTableTest, AdjustmentScopeAsksInsteadOfCopying) {
    auto package = openBook({diario(), sheet("Balanza", {text("A1", "Balanza con ajustes"), text("A3", "Cuenta"),
                                                         text("B3", "Deudor"), text("C3", "Acreedor"), text("A4", "Bancos")})});
    const auto proposals = proposeLinks(package);
    ASSERT_EQ(proposals.size(), 2u);
    for (const auto& p : proposals) {
        EXPECT_FALSE(p.formula) << p.address;
        EXPECT_EQ(p.suggestion,
                  "Este bloque distingue ajustes; confirma las pólizas y el rango aplicables. No se copiarán todos los "
                  "movimientos globales a ambos bloques.");
    }
}

// A balances-only trial balance with Bancos on row 2, and a statement listing `account` on row 4.
std::vector<SheetContent> statementBook(const std::string& account, std::vector<Cell> extraBalance = {}) {
    // The statement's Deudor and Haber headers sit in C2 and D3, on different rows.
    std::vector<Cell> balance = {text("A1", "Cuenta"), text("B1", "Deudor"), text("C1", "Acreedor"), text("A2", "Bancos")};
    for (auto& c : extraBalance) balance.push_back(c);
    return {diario(), sheet("Balanza", balance),
            sheet("Balance general", {text("A1", "Balance general"), text("C2", "Deudor"), text("D3", "Haber"),
                                      text("A4", account)})};
}

// "BANCOS" on the statement matches "Bancos" in the trial balance. The formula quotes the sheet
// name, while the message keeps the statement's spelling.
TEST(StatementTest, ChainFromStatementThroughTrialBalanceToJournal) {
    auto package = openBook(statementBook("BANCOS"));
    const auto proposals = proposeLinks(package);
    const LinkProposal* debit = findProposal(proposals, "Balance general", "C4");
    const LinkProposal* credit = findProposal(proposals, "Balance general", "D4");
    ASSERT_TRUE(debit && credit);
    EXPECT_EQ(debit->formula, "'Balanza'!B2");
    EXPECT_EQ(debit->source, "Balanza!B2");
    EXPECT_EQ(credit->formula, "'Balanza'!C2");
    EXPECT_EQ(debit->message, "Falta el saldo de BANCOS en el estado financiero.");
    // The trial balance cell the statement reads is itself linked to the journal.
    EXPECT_EQ(findProposal(proposals, "Balanza", "B2")->formula, "MAX(0," + bancosDebit + "-" + bancosCredit + ")");
}

// Caja has no trial-balance row, so only a sheet-level layout proposal appears. A duplicated
// trial-balance row leaves C4 asked for, and a typed balance is still linked. Adjustment scope on
// the balance cell makes C4 ask for the balance cell.
TEST(StatementTest, CellsThatGetNoFormulaOrNoProposal) {
    struct Case {
        const char* what;
        std::vector<SheetContent> book;
        std::optional<std::string> c4;  // formula expected in C4, when a proposal is expected
        bool proposed;
        bool sheetLevel;
        const char* suggestion = nullptr;
    };
    const std::vector<Case> cases = {
        {"account without journal lines", statementBook("Caja"), std::nullopt, false, true},
        {"two trial-balance rows for the account",
         statementBook("Bancos", {text("A3", "Bancos")}), std::nullopt, true, false},
        {"typed balance is linked", statementBook("Bancos", {number("B2", "100")}), "'Balanza'!B2", true, false},
        // Adjustment scope leaves the balance cell asked for; the statement does not read the gap.
        {"balance cell still asked for", statementBook("Bancos", {text("D2", "sin ajustes")}), std::nullopt, true, false,
         "Indicar la celda de saldo correcta de la balanza; hay varias fuentes posibles o no se reconoce su columna."},
    };
    for (const auto& c : cases) {
        auto package = openBook(c.book);
        const auto proposals = proposeLinks(package);
        const LinkProposal* p = findProposal(proposals, "Balance general", "C4");
        EXPECT_EQ(p != nullptr, c.proposed) << c.what;
        if (p) {
            EXPECT_EQ(p->formula, c.c4) << c.what;
            if (c.suggestion) {
                EXPECT_EQ(p->suggestion, c.suggestion) << c.what;
            }
        }
        // The sheet-level proposal is the one with an empty address.
        const LinkProposal* whole = findProposal(proposals, "Balance general", "");
        EXPECT_EQ(whole != nullptr, c.sheetLevel) << c.what;
        if (whole) {
            EXPECT_EQ(whole->code, "STUDENT_REPORT_LAYOUT");
            EXPECT_EQ(whole->message,
                      "El estado financiero no tiene vínculos con las cuentas de la balanza que puedan reconstruirse "
                      "inequívocamente.");
        }
    }
}

// A statement with a formula reading another sheet gets no proposal. The same statement with only
// typed numbers gets a single sheet-level proposal without a formula.
TEST(StatementTest, StatementAlreadyLinkedElsewhereIsNotFlagged) {
    auto package = openBook({diario(), sheet("Estado de resultados", {text("A1", "Ventas"), formula("B1", "Diario!D5")})});
    EXPECT_TRUE(proposeLinks(package).empty());
    auto unlinked = openBook({diario(), sheet("Estado de resultados", {text("A1", "Ventas"), number("B1", "5")})});
    const auto proposals = proposeLinks(unlinked);
    ASSERT_EQ(proposals.size(), 1u);
    EXPECT_EQ(proposals[0].address, "");
    EXPECT_FALSE(proposals[0].formula);
}

// Journal D5 reads trial-balance D3, and D3's debit SUMIF would read D5, so D3 is refused with
// `guardText`. The credit SUMIF over column E reads no cycle. F3, G3 and the statement's B2 depend
// on D3, so they get `chainText`.
TEST(GuardTest, CycleIsRefusedAndTheChainFollows) {
    // The journal amount reads the very cell the trial balance would fill from it.
    auto cells = threeGroupHeader();
    for (const Cell& c : {text("A3", "Bancos"), number("B3", "0"), number("C3", "0")}) cells.push_back(c);
    auto package = openBook({diario(formula("D5", "'Balanza de comprobación'!D3", "100")), sheet(tb, cells),
                             sheet("Balance general", {text("B1", "Debe"), text("A2", "Bancos")})});
    const auto proposals = proposeLinks(package);
    const LinkProposal* movement = findProposal(proposals, tb, "D3");
    ASSERT_TRUE(movement);
    EXPECT_FALSE(movement->formula);
    EXPECT_EQ(movement->suggestion, guardText);
    // The credit side reads no cycle and keeps its formula.
    EXPECT_EQ(findProposal(proposals, tb, "E3")->formula, bancosCredit);
    for (const char* cell : {"F3", "G3"}) {
        const LinkProposal* balance = findProposal(proposals, tb, cell);
        ASSERT_TRUE(balance) << cell;
        EXPECT_FALSE(balance->formula) << cell;
        EXPECT_EQ(balance->suggestion, chainText) << cell;
    }
    const LinkProposal* statement = findProposal(proposals, "Balance general", "B2");
    ASSERT_TRUE(statement);
    EXPECT_FALSE(statement->formula);
    EXPECT_EQ(statement->suggestion, chainText);
    // The guard put every cell back as it was.
    EXPECT_FALSE(findSheet(package, tb)->cells.find("D3"));
    EXPECT_EQ(findSheet(package, tb)->cells.size(), cells.size());
}

// D5 holds the cached error #DIV/0!. The debit side reads it and is refused, while the credit side
// reads only column E. Proposals come debit first.
TEST(GuardTest, ErrorInTheSourceIsRefused) {
    auto package = openBook({diario(formula("D5", "1/0", "#DIV/0!")), sheet("Esquemas de mayor", tAccount("Bancos"))});
    const auto proposals = proposeLinks(package);
    ASSERT_EQ(proposals.size(), 2u);
    EXPECT_FALSE(proposals[0].formula);
    EXPECT_EQ(proposals[0].suggestion, guardText);
    EXPECT_EQ(proposals[1].formula, bancosCredit);
}

// The id is "code:sheet:address", the severity is "warning", the title is the message, and the
// finding is repairable with the formula as replacement only when a formula exists.
TEST(FindingTest, ProposalsBecomeWarnings) {
    const LinkProposal linked{"Mayor", "A3", "SUM(B1)", "Diario!D5", "STUDENT_MISSING_LINK", "m", "s"};
    const LinkProposal asked{"Balance general", "", std::nullopt, std::nullopt, "STUDENT_REPORT_LAYOUT", "m2", "s2"};
    const WorkbookFinding a = proposalToFinding(linked);
    EXPECT_EQ(a.id, "STUDENT_MISSING_LINK:Mayor:A3");
    EXPECT_EQ(a.severity, "warning");
    EXPECT_EQ(a.sheet, "Mayor");
    EXPECT_EQ(a.cell, "A3");
    EXPECT_EQ(a.title, "m");
    EXPECT_EQ(a.suggestion, "s");
    EXPECT_TRUE(a.repairable);
    EXPECT_EQ(a.replacement, "SUM(B1)");
    const WorkbookFinding b = proposalToFinding(asked);
    EXPECT_EQ(b.id, "STUDENT_REPORT_LAYOUT:Balance general:");
    EXPECT_FALSE(b.repairable);
    EXPECT_FALSE(b.replacement);
}

// The first finding of each id wins, so the existing error outlives its warning duplicate and the
// repeated link appears once. The stats are recounted from the merged list, and the filename is
// kept.
TEST(FindingTest, MergeKeepsFirstOfEachIdAndRecounts) {
    WorkbookAudit audit;
    audit.filename = "practica.xlsx";
    WorkbookFinding error;
    error.id = "SELF_SUM:Diario:D9";
    error.severity = "error";
    audit.findings = {error};
    audit.stats = countFindings(audit.findings);
    WorkbookFinding duplicate = error;
    duplicate.severity = "warning";
    const WorkbookFinding linked =
        proposalToFinding({"Mayor", "A3", "SUM(B1)", std::nullopt, "STUDENT_MISSING_LINK", "m", "s"});
    const WorkbookAudit merged = mergeFindings(audit, {duplicate, linked, linked});
    ASSERT_EQ(merged.findings.size(), 2u);
    EXPECT_EQ(merged.findings[0].severity, "error");
    EXPECT_EQ(merged.findings[1].id, linked.id);
    EXPECT_EQ(merged.filename, "practica.xlsx");
    EXPECT_EQ(merged.stats.errors, 1);
    EXPECT_EQ(merged.stats.warnings, 1);
    EXPECT_EQ(merged.stats.repairable, 1);
}

}  // namespace
}  // namespace cuadrix::practice
