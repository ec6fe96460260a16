/*
 * Tests how accounting practices are recognised: label normalisation and header predicates, sheet
 * kinds by name, location of journal and account tables, same-sheet reference walks, and
 * SUMIF-based account sums. Fixture helpers build in-memory books with openBook, sheet, text,
 * number and formula. Journal tables are located by findJournalBlocks, findJournalLines reads
 * their rows, and buildAccountSumFormula builds a formula from those lines, so the tests call them
 * in that order. sumCoefficient and dependsOn follow references within one sheet, with a bounded
 * number of steps.
 */
#include "practice/sheet_recognition.h"

#include <gtest/gtest.h>

#include "package_fixture.h"

namespace cuadrix::practice {
namespace {

using namespace testing;

// Each case shows part of the normalisation: lowercase, accents dropped, punctuation and dashes
// turned into single spaces, and the ends trimmed. For example "Año—2026¿?" becomes "ano 2026",
// and empty text stays empty.
TEST(LabelTest, NormalisedText) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Balanza de Comprobación:", "balanza de comprobacion"},
        {"  Nombre   de la  CUENTA ", "nombre de la cuenta"},
        {"No. cuenta", "no cuenta"},
        {"Año—2026¿?", "ano 2026"},
        {"", ""},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(normalizeLabel(text), expected) << text;
}

// Total labels must be whole total words, so "Sumatoria" fails even though it starts like "Suma".
// sideOfHeader accepts plural and adjective forms of each side, but returns none for a header that
// names both sides or neither.
TEST(LabelTest, HeaderAndTotalPredicates) {
    EXPECT_TRUE(isTotalLabel("Sumas iguales"));
    EXPECT_TRUE(isTotalLabel("TOTALES:"));
    EXPECT_TRUE(isTotalLabel("Comprobación"));
    EXPECT_FALSE(isTotalLabel("Sumatoria"));
    EXPECT_FALSE(isTotalLabel("Bancos"));
    EXPECT_TRUE(isAccountHeader("Nombre de la cuenta"));
    EXPECT_FALSE(isAccountHeader("Cuentas"));
    EXPECT_TRUE(isCodeHeader("Código"));
    EXPECT_TRUE(isCodeHeader("No. Cuenta"));
    EXPECT_FALSE(isCodeHeader("Cuenta"));
    const std::vector<std::pair<std::string, Side>> sides = {
        {"Debe", Side::debit}, {"Cargos", Side::debit}, {"DEUDOR", Side::debit}, {"Haber", Side::credit},
        {"Abono", Side::credit}, {"Acreedores", Side::credit}, {"Saldo", Side::none}, {"Debe y haber", Side::none},
    };
    for (const auto& [text, side] : sides) EXPECT_EQ(sideOfHeader(text), side) << text;
}

TEST(LabelTest, CellPredicates) {
    // A typed zero is an amount and not empty, while whitespace is empty. A formula with no cached
    // value still counts as an amount. Digits stored with type "s" are not an amount.
    const CellRecord typedZero{"A1", "0", std::nullopt, "n"};
    const CellRecord blank{"A1", "  ", std::nullopt, "n"};
    const CellRecord numberAsText{"A1", "12", std::nullopt, "s"};
    const CellRecord withFormula{"A1", "", std::string("B1"), "n"};
    const CellRecord word{"A1", "abc", std::nullopt, "n"};
    EXPECT_TRUE(isEmptyCell(nullptr));
    EXPECT_TRUE(isEmptyCell(&blank));
    EXPECT_FALSE(isEmptyCell(&typedZero));
    EXPECT_FALSE(isEmptyCell(&withFormula));
    EXPECT_TRUE(isAmountCell(&typedZero));
    EXPECT_TRUE(isAmountCell(&withFormula));
    EXPECT_FALSE(isAmountCell(&blank));
    EXPECT_FALSE(isAmountCell(&numberAsText));
    EXPECT_FALSE(isAmountCell(&word));
    EXPECT_FALSE(isAmountCell(nullptr));
}

TEST(SheetKindTest, ByNormalisedName) {
    struct Case {
        std::string name;
        bool journal, trialBalance, ledger, statement;
    };
    // Journal names cover the diario and poliza variants and "Egresos", but "Diario 2" with a
    // trailing number does not match. The misspelt "Balanzza" and "Balaza" still count as trial
    // balances, while "Balance de comprobación" does not.
    const std::vector<Case> cases = {
        {"Diario", true, false, false, false},
        {"Pólizas de diario", true, false, false, false},
        {"Poliza ingresos", true, false, false, false},
        {"Egresos", true, false, false, false},
        {"Diario 2", false, false, false, false},
        {"Balanza de Comprobación", false, true, false, false},
        {"Balanzza de comprobacion", false, true, false, false},
        {"Balance de comprobación", false, false, false, false},
        {"Balaza", false, true, false, false},
        {"Esquemas de mayor", false, false, true, false},
        {"Balance General", false, false, false, true},
        {"Estados de resultados", false, false, false, true},
    };
    for (const auto& c : cases) {
        const SheetKinds k = sheetKinds(c.name);
        EXPECT_EQ(k.journal, c.journal) << c.name;
        EXPECT_EQ(k.trialBalance, c.trialBalance) << c.name;
        EXPECT_EQ(k.ledger, c.ledger) << c.name;
        EXPECT_EQ(k.statement, c.statement) << c.name;
    }
}

// The header is on row 4, with the account in column 2, debit in 4 and credit in 5. The "Sumas
// iguales" row at 30 closes the body, so end is 29, not 30, and no code column is found.
TEST(JournalBlockTest, TableEndsBeforeItsTotals) {
    std::vector<Cell> cells = {text("B4", "Cuenta"), text("D4", "Debe"), text("E4", "Haber"), text("B30", "Sumas iguales")};
    for (int r = 5; r <= 29; ++r) cells.push_back(text("B" + std::to_string(r), "Cuenta " + std::to_string(r)));
    const auto package = openBook({sheet("Pólizas de diario", cells)});
    const auto blocks = findJournalBlocks(package);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].row, 4);
    EXPECT_EQ(blocks[0].start, 5);
    EXPECT_EQ(blocks[0].end, 29);
    EXPECT_EQ(blocks[0].account, 2);
    EXPECT_EQ(blocks[0].debit, 4);
    EXPECT_EQ(blocks[0].credit, 5);
    EXPECT_FALSE(blocks[0].code);
}

TEST(JournalBlockTest, HeadersThatAreNotAJournalTable) {
    // A header is rejected when one side appears twice, when two columns could hold the account,
    // or when its only body row is a totals row.
    const std::vector<std::pair<std::string, std::vector<Cell>>> cases = {
        {"two debit columns", {text("A1", "Cuenta"), text("B1", "Debe"), text("C1", "Debe"), text("D1", "Haber"), text("A2", "Bancos")}},
        {"two account headers", {text("A1", "Cuenta"), text("B1", "Concepto"), text("C1", "Debe"), text("D1", "Haber"), text("A2", "Bancos")}},
        {"no rows", {text("A1", "Cuenta"), text("B1", "Debe"), text("C1", "Haber"), text("A2", "Totales")}},
    };
    for (const auto& [what, cells] : cases) EXPECT_TRUE(findJournalBlocks(openBook({sheet("Diario", cells)})).empty()) << what;
    // The same table on a sheet that is not a journal.
    EXPECT_TRUE(findJournalBlocks(openBook({sheet("Hoja1", {text("A1", "Cuenta"), text("B1", "Debe"), text("C1", "Haber"),
                                                            text("A2", "Bancos")})}))
                    .empty());
}

// Código and Cuenta are on row 1 while Parcial, Debe and Haber are on row 2. The header row is
// reported as 2, with the code in column 1 and the partial in column 3. The body runs to row 4
// because Caja there is an account, even without an amount.
TEST(JournalBlockTest, HeaderOverTwoRowsWithCodeAndPartial) {
    const auto package = openBook({sheet("Diario", {text("A1", "Código"), text("B1", "Cuenta"), text("C2", "Parcial"),
                                                    text("D2", "Debe"), text("E2", "Haber"), text("B3", "Bancos"),
                                                    number("D3", "10"), text("B4", "Caja")})});
    const auto blocks = findJournalBlocks(package);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].row, 2);
    EXPECT_EQ(blocks[0].code, 1);
    EXPECT_EQ(blocks[0].partial, 3);
    EXPECT_EQ(blocks[0].end, 4);
}

// Builds one Diario sheet and asks how many times `to` is added into `from`.
std::optional<long long> coefficient(const std::vector<Cell>& cells, const std::string& from, const std::string& to) {
    const auto package = openBook({sheet("Diario", cells)});
    return sumCoefficient(package, package.sheets[0], from, to);
}

TEST(SumCoefficientTest, PlainSums) {
    struct Case {
        const char* what;
        std::vector<Cell> cells;
        std::optional<long long> expected;
    };
    // Counts how many times A2 is added into A1. A2+SUM(A2,$A$2) gives 3. SUM(B1:B2)+5, where B1
    // is A2 and B2 is (A2), gives 2 and ignores the constant. A formula that never reaches A2, or
    // a typed cell, gives 0. Anything other than plain addition of same-sheet references gives
    // nullopt: products, subtraction, bare or reversed ranges, oversized ranges, other sheets,
    // empty or unbalanced SUM, and cycles.
    const std::vector<Case> cases = {
        {"same cell", {}, 1},
        {"range", {formula("A1", "SUM(A2:A4)"), number("A2", "1"), number("A3", "1")}, 1},
        {"twice", {formula("A1", "A2+SUM(A2,$A$2)"), number("A2", "1")}, 3},
        {"through a subtotal", {formula("A1", "SUM(B1:B2)+5"), formula("B1", "A2"), formula("B2", "(A2)"), number("A2", "1")}, 2},
        {"own sheet prefix", {formula("A1", "'diario'!A2+Diario!$A$2"), number("A2", "1")}, 2},
        {"not added", {formula("A1", "SUM(B2:B3)"), number("A2", "1"), number("B2", "1")}, 0},
        {"typed cell", {number("A1", "5"), number("A2", "1")}, 0},
        {"product", {formula("A1", "A2*2"), number("A2", "1")}, std::nullopt},
        {"subtraction", {formula("A1", "A3-A2"), number("A2", "1")}, std::nullopt},
        {"range outside SUM", {formula("A1", "A2:A3+0"), number("A2", "1")}, std::nullopt},
        {"reversed range", {formula("A1", "SUM(A3:A2)"), number("A2", "1")}, std::nullopt},
        {"huge range", {formula("A1", "SUM(A2:Z9999)"), number("A2", "1")}, std::nullopt},
        {"other sheet", {formula("A1", "Mayor!A2+A2"), number("A2", "1")}, std::nullopt},
        {"empty SUM", {formula("A1", "SUM()+A2"), number("A2", "1")}, std::nullopt},
        {"unbalanced", {formula("A1", "SUM(A2"), number("A2", "1")}, std::nullopt},
        {"cycle", {formula("A1", "B1"), formula("B1", "A1+A2"), number("A2", "1")}, std::nullopt},
    };
    for (const auto& c : cases) {
        // The "same cell" case asks for A2 into itself, which counts once even with no cells.
        const std::string from = std::string(c.what) == "same cell" ? "A2" : "A1";
        EXPECT_EQ(coefficient(c.cells, from, "A2"), c.expected) << c.what;
    }
}

TEST(SumCoefficientTest, LongChainsStopWithoutRecursion) {
    std::vector<Cell> cells = {number("A1", "1")};
    // Each A(r) refers to A(r-1), so A50 is 49 steps from A1 and A100 is 99. The first is within
    // the walk's limit and the second is past it, giving nullopt instead of deep recursion.
    for (int r = 2; r <= 100; ++r) cells.push_back(formula("A" + std::to_string(r), "A" + std::to_string(r - 1)));
    EXPECT_EQ(coefficient(cells, "A50", "A1"), 1);
    EXPECT_EQ(coefficient(cells, "A100", "A1"), std::nullopt);
}

TEST(DependsOnTest, SameSheetWalk) {
    std::vector<Cell> chain = {number("A1", "1")};
    // Products are used here: dependsOn only asks whether a path exists, unlike sumCoefficient.
    for (int r = 2; r <= 100; ++r) chain.push_back(formula("A" + std::to_string(r), "A" + std::to_string(r - 1) + "*2"));
    chain.push_back(formula("B1", "Mayor!A1"));
    chain.push_back(formula("B2", "B3+B4"));
    chain.push_back(formula("B3", "B5"));
    chain.push_back(formula("B4", "B5"));
    // Mayor!A1 points back to Diario!A1, so B1 reaches A1 only by leaving the sheet.
    const auto package = openBook({sheet("Diario", chain), sheet("Mayor", {formula("A1", "Diario!A1")})});
    const PracticeSheet& diario = package.sheets[0];
    struct Case {
        const char* from;
        const char* to;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"A1", "A1", true}, {"A30", "A1", true}, {"A1", "A30", false},
        {"A100", "A1", false},  // more than the walk's limit
        {"B1", "A1", false},    // only through another sheet
        {"B2", "B5", true},
        {"B2", "C9", false},    // meets B5 twice
    };
    for (const auto& c : cases) EXPECT_EQ(dependsOn(package, diario, c.from, c.to), c.expected) << c.from << "→" << c.to;
}

TEST(FormulaTextTest, QuotingAndLiteralCriteria) {
    // Sheet names are wrapped in apostrophes, with inner apostrophes doubled. Criteria are wrapped
    // in double quotes, *, ? and ~ are each prefixed with ~, and inner quotes are doubled, so
    // SUMIF matches the text literally.
    EXPECT_EQ(quoteSheetName("Pólizas d'Ana"), "'Pólizas d''Ana'");
    EXPECT_EQ(escapeCriterion("IVA *acreditable? ~\"x\""), "\"IVA ~*acreditable~? ~~\"\"x\"\"\"");
}

std::vector<Cell> journalHeader() { return {text("B4", "Cuenta"), text("D4", "Debe"), text("E4", "Haber")}; }

// Rows 8 to 40 hold only dashes in column C. They are not lines, since only three lines are found,
// but the SUMIF ranges still run to row 40.
TEST(AccountSumTest, SumifOverTheJournalColumn) {
    std::vector<Cell> cells = journalHeader();
    cells.push_back(text("B5", "Bancos"));
    cells.push_back(number("D5", "100"));
    cells.push_back(text("B6", "BANCOS"));
    cells.push_back(number("E6", "30"));
    cells.push_back(text("B7", "Capital"));
    cells.push_back(number("E7", "70"));
    for (int r = 8; r <= 40; ++r) cells.push_back(text("C" + std::to_string(r), "-"));
    const auto package = openBook({sheet("Diario", cells)});
    const auto lines = findJournalLines(package, findJournalBlocks(package));
    ASSERT_EQ(lines.size(), 3u);
    // Looking up "bancos" matches both the Bancos and BANCOS rows, and the criterion uses the
    // sheet text "BANCOS". The source names only the summed column range.
    const auto debit = buildAccountSumFormula(package, lines, "bancos", Side::debit);
    ASSERT_TRUE(debit);
    EXPECT_EQ(debit->formula, "SUMIF('Diario'!$B$5:$B$40,\"BANCOS\",'Diario'!$D$5:$D$40)");
    EXPECT_EQ(debit->source, "Diario!D5:D40");
    const auto credit = buildAccountSumFormula(package, lines, "Capital", Side::credit);
    ASSERT_TRUE(credit);
    EXPECT_EQ(credit->formula, "SUMIF('Diario'!$B$5:$B$40,\"Capital\",'Diario'!$E$5:$E$40)");
    // With no Caja line in the journal, no formula is built.
    EXPECT_FALSE(buildAccountSumFormula(package, lines, "Caja", Side::debit));
}

TEST(AccountSumTest, AsteriskIsMatchedLiterally) {
    auto cells = journalHeader();
    cells.push_back(text("B5", "IVA *pendiente"));
    cells.push_back(number("D5", "16"));
    const auto package = openBook({sheet("Diario", cells)});
    const auto sum = buildAccountSumFormula(package, findJournalLines(package, findJournalBlocks(package)), "IVA *pendiente",
                                            Side::debit);
    ASSERT_TRUE(sum);
    // Without the ~ escape, * in the criterion would be a wildcard and could match other accounts.
    EXPECT_EQ(sum->formula, "SUMIF('Diario'!$B$5:$B$5,\"IVA ~*pendiente\",'Diario'!$D$5:$D$5)");
}

TEST(AccountSumTest, OneNameUnderTwoCodes) {
    const auto package = openBook({sheet("Diario", {text("A4", "Código"), text("B4", "Cuenta"), text("D4", "Debe"),
                                                    text("E4", "Haber"), text("A5", "102-01"), text("B5", "Bancos"),
                                                    number("D5", "10"), text("A6", "102-02"), text("B6", "Bancos"),
                                                    number("D6", "20")})});
    const auto lines = findJournalLines(package, findJournalBlocks(package));
    // The same name under two codes is ambiguous, so no formula is built. Passing a code switches
    // the criterion to the code column A.
    EXPECT_FALSE(buildAccountSumFormula(package, lines, "Bancos", Side::debit));
    const auto byCode = buildAccountSumFormula(package, lines, "Bancos", Side::debit, std::string("102-02"));
    ASSERT_TRUE(byCode);
    EXPECT_EQ(byCode->formula, "SUMIF('Diario'!$A$5:$A$6,\"102-02\",'Diario'!$D$5:$D$6)");
}

TEST(AccountSumTest, AmountCopiedFromAnotherJournalIsNotCountedTwice) {
    auto first = journalHeader();
    first.push_back(text("B5", "Caja"));
    first.push_back(number("D5", "50"));
    auto second = journalHeader();
    second.push_back(text("B5", "Caja"));
    // Ingresos!D5 copies Diario!D5, and both sheets are journals. A sum by name would count the 50
    // twice, so no formula is offered.
    second.push_back(formula("D5", "Diario!D5", "50"));
    const auto package = openBook({sheet("Diario", first), sheet("Ingresos", second)});
    const auto lines = findJournalLines(package, findJournalBlocks(package));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_FALSE(buildAccountSumFormula(package, lines, "Caja", Side::debit));
}

// A total in D5 over the partials in C6:C8, or a hand-typed total.
WorkbookPackage partialJournal(bool linkedTotal) {
    // The total of 60 in D5 equals the three partials of 20 in C6:C8, and it is balanced by
    // Bancos' credit of 60 in E9.
    std::vector<Cell> cells = {text("B4", "Cuenta"), text("C4", "Parcial"), text("D4", "Debe"), text("E4", "Haber"),
                               text("B5", "Gastos generales")};
    cells.push_back(linkedTotal ? formula("D5", "SUM(C6:C8)", "60") : number("D5", "60"));
    for (int r = 6; r <= 8; ++r) {
        cells.push_back(text("B" + std::to_string(r), "Gastos generales"));
        cells.push_back(number("C" + std::to_string(r), "20"));
    }
    cells.push_back(text("B9", "Bancos"));
    cells.push_back(number("E9", "60"));
    return openBook({sheet("Diario", cells)});
}

TEST(JournalLineTest, PartialsTieToTheirTotal) {
    const auto package = partialJournal(true);
    const auto lines = findJournalLines(package, findJournalBlocks(package));
    ASSERT_EQ(lines.size(), 5u);
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(lines[i].partial) << i;
        EXPECT_EQ(lines[i].partial->side, Side::debit);
        EXPECT_EQ(lines[i].partial->address, "C" + std::to_string(5 + i));
        EXPECT_FALSE(lines[i].unresolved);
    }
    const auto sum = buildAccountSumFormula(package, lines, "Gastos generales", Side::debit);
    ASSERT_TRUE(sum);
    // The formula adds the SUMIF over the debit column to each partial cell named one by one, and
    // source lists the same pieces joined with " + ".
    EXPECT_EQ(sum->formula,
              "SUM(SUMIF('Diario'!$B$5:$B$9,\"Gastos generales\",'Diario'!$D$5:$D$9),'Diario'!C6,'Diario'!C7,'Diario'!C8)");
    EXPECT_EQ(sum->source, "Diario!D5:D9 + Diario!C6 + Diario!C7 + Diario!C8");
}

TEST(JournalLineTest, HandTypedTotalLeavesPartialsUnresolved) {
    const auto package = partialJournal(false);
    const auto lines = findJournalLines(package, findJournalBlocks(package));
    ASSERT_EQ(lines.size(), 5u);
    // A hand-typed 60 is not linked to C6:C8, so the partials stay unresolved. No formula is built
    // for that account on either side, while Bancos still gets one.
    EXPECT_TRUE(lines[1].unresolved);
    EXPECT_FALSE(lines[1].partial);
    EXPECT_FALSE(buildAccountSumFormula(package, lines, "Gastos generales", Side::debit));
    EXPECT_FALSE(buildAccountSumFormula(package, lines, "Gastos generales", Side::credit));
    EXPECT_TRUE(buildAccountSumFormula(package, lines, "Bancos", Side::credit));
}

TEST(AccountBlockTest, ColumnRoles) {
    using Role = std::optional<int> AccountBlock::*;
    struct Case {
        const char* what;
        SheetContent sheet;
        std::vector<std::pair<Role, int>> roles;
        bool ambiguous;
    };
    // Group headings on row 1 pick opening, movement or balance columns. Without them, Deudor and
    // Acreedor are balances on a trial-balance sheet but movements on a ledger sheet. Two debit
    // columns under Movimientos keep the first one and mark the block ambiguous.
    const std::vector<Case> cases = {
        {"three groups",
         sheet("Balanza de comprobación",
               {text("B1", "Saldo inicial"), text("D1", "Movimientos"), text("F1", "Saldo final"), text("A2", "Cuenta"),
                text("B2", "Debe"), text("C2", "Haber"), text("D2", "Debe"), text("E2", "Haber"), text("F2", "Debe"),
                text("G2", "Haber"), text("A3", "Bancos")}),
         {{&AccountBlock::openingDebit, 2}, {&AccountBlock::openingCredit, 3}, {&AccountBlock::movementDebit, 4},
          {&AccountBlock::movementCredit, 5}, {&AccountBlock::balanceDebit, 6}, {&AccountBlock::balanceCredit, 7}},
         false},
        {"balances only",
         sheet("Balanza", {text("A1", "Cuenta"), text("B1", "Deudor"), text("C1", "Acreedor"), text("A2", "Bancos")}),
         {{&AccountBlock::balanceDebit, 2}, {&AccountBlock::balanceCredit, 3}},
         false},
        {"ledger movements",
         sheet("Mayor", {text("A1", "Cuenta"), text("B1", "Deudor"), text("C1", "Acreedor"), text("A2", "Bancos")}),
         {{&AccountBlock::movementDebit, 2}, {&AccountBlock::movementCredit, 3}},
         false},
        {"two debit movements",
         sheet("Balanza", {text("B1", "Movimientos"), text("A2", "Cuenta"), text("B2", "Debe"), text("C2", "Debe"),
                           text("D2", "Haber"), text("A3", "Bancos")}),
         {{&AccountBlock::movementDebit, 2}, {&AccountBlock::movementCredit, 4}},
         true},
    };
    const std::vector<Role> all = {&AccountBlock::openingDebit,  &AccountBlock::openingCredit, &AccountBlock::movementDebit,
                                   &AccountBlock::movementCredit, &AccountBlock::balanceDebit, &AccountBlock::balanceCredit};
    for (const auto& c : cases) {
        const auto blocks = findAccountBlocks(openBook({c.sheet}));
        ASSERT_EQ(blocks.size(), 1u) << c.what;
        EXPECT_EQ(blocks[0].ambiguous, c.ambiguous) << c.what;
        EXPECT_EQ(blocks[0].account, 1) << c.what;
        for (Role role : all) {
            const auto expected = std::find_if(c.roles.begin(), c.roles.end(), [&](const auto& r) { return r.first == role; });
            if (expected == c.roles.end()) EXPECT_FALSE(blocks[0].*role) << c.what;
            else EXPECT_EQ(blocks[0].*role, expected->second) << c.what;
        }
    }
}

TEST(AccountBlockTest, AdjustmentScopeAndTwoTables) {
    // "Totales" at row 5 ends the first table at row 4. The "Balanza sin ajustes" title above it
    // marks only that table as adjustment scope. The second header at row 20 starts a separate
    // block that ends at Caja on row 21.
    const auto package = openBook({sheet("Balanza", {text("A1", "Balanza sin ajustes"), text("A3", "Cuenta"), text("B3", "Debe"),
                                                     text("C3", "Haber"), text("A4", "Bancos"), text("A5", "Totales"),
                                                     text("A20", "Cuenta"), text("B20", "Debe"), text("C20", "Haber"),
                                                     text("A21", "Caja")})});
    const auto blocks = findAccountBlocks(package);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].end, 4);
    EXPECT_TRUE(blocks[0].adjustmentScope);
    EXPECT_EQ(blocks[1].row, 20);
    EXPECT_EQ(blocks[1].end, 21);
    EXPECT_FALSE(blocks[1].adjustmentScope);
}

}  // namespace
}  // namespace cuadrix::practice
