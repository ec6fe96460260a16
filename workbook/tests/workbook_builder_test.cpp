/*
 * Tests buildWorkbook against the sample projects and against variants of them: the sixteen tabs
 * with their shared title, subtitle, heading and print frame, and the figures each sheet holds.
 * Captured amounts sit as plain numbers in Operaciones. The other sheets reach them through
 * formulas stored without a leading = and with quoted sheet names, each cell caching the number
 * the ledger computed. The Builder fixture installs a fixed clock in SetUp and removes it in
 * TearDown, keeps the last built workbook in book_, and reads cells by A1 reference, falling back
 * to sentinels for missing or mistyped values. Later cases feed degenerate input and check that
 * the frame stays and that formula ranges shrink or grow with the data.
 */
#include "workbook/workbook_builder.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/environment.h"
#include "core/ledger.h"
#include "core/lifecycle.h"

namespace cuadrix::workbook {
namespace {

using core::Json;

// Returns a fixed instant so the workbook's created property can be compared exactly.
class FixedClock final : public core::Clock {
public:
    std::string nowIso() override { return "2026-02-03T04:05:06.789Z"; }
};

// "E5" → the cell of that sheet, or nullptr.
const Cell* at(const Sheet& sheet, const std::string& reference) {
    std::size_t i = 0;
    int column = 0;
    while (i < reference.size() && std::isalpha(static_cast<unsigned char>(reference[i]))) column = column * 26 + (reference[i++] - 'A' + 1);
    return sheet.cellAt(std::stoi(reference.substr(i)) - 1, column - 1);
}

class Builder : public ::testing::Test {
protected:
    // The fixed clock must be in place before build so the workbook properties take its time.
    void SetUp() override { core::useClock(&clock_); }
    // Resetting to nullptr keeps this fixture's clock, which is destroyed with the fixture, from
    // being used by later tests.
    void TearDown() override { core::useClock(nullptr); }

    // Stores the result in book_, which the sheet, cell, text, number and style helpers all read,
    // so a test builds (or assigns book_) before reading cells.
    Workbook build(const Json& project) {
        book_ = buildWorkbook(project, core::buildLedger(project));
        return book_;
    }
    const Sheet& sheet(std::string_view name) {
        const Sheet* found = book_.findSheet(name);
        if (!found) throw std::runtime_error("missing sheet " + std::string(name));
        return *found;
    }
    const Cell& cell(std::string_view sheetName, const std::string& reference) {
        const Cell* found = at(sheet(sheetName), reference);
        // A default Cell stands in for cells the sheet does not hold, so isEmpty checks and text
        // or number lookups still work on them.
        static const Cell kEmpty;
        return found ? *found : kEmpty;
    }
    std::string text(std::string_view sheetName, const std::string& reference) {
        const auto* value = std::get_if<std::string>(&cell(sheetName, reference).value);
        // A marker that no expected text equals, so a cell that is not text fails the comparison
        // visibly.
        return value ? *value : "<not text>";
    }
    double number(std::string_view sheetName, const std::string& reference) {
        const auto* value = std::get_if<double>(&cell(sheetName, reference).value);
        // A sentinel that no expected figure equals, returned for empty cells and cells that are
        // not numbers.
        return value ? *value : -999999.25;
    }
    std::string formula(std::string_view sheetName, const std::string& reference) {
        return cell(sheetName, reference).formula;
    }
    const Style& style(std::string_view sheetName, const std::string& reference) {
        // Cells hold a style index, which styleOf resolves in book_'s style table.
        return book_.styleOf(cell(sheetName, reference));
    }
    // A formula cell with its cached number.
    void expectFormula(std::string_view sheetName, const std::string& reference, const std::string& expected,
                       double result) {
        // Labels any failure with the sheet and reference being checked.
        SCOPED_TRACE(std::string(sheetName) + "!" + reference);
        EXPECT_EQ(formula(sheetName, reference), expected);
        EXPECT_DOUBLE_EQ(number(sheetName, reference), result);
    }
    // A plain number with no formula.
    void expectNumber(std::string_view sheetName, const std::string& reference, double result) {
        SCOPED_TRACE(std::string(sheetName) + "!" + reference);
        // Prints the formula when there is one, so a figure that became linked shows what it now
        // links to.
        EXPECT_FALSE(cell(sheetName, reference).isFormula()) << formula(sheetName, reference);
        EXPECT_DOUBLE_EQ(number(sheetName, reference), result);
    }

    // Kept as a member so its address stays valid from SetUp until TearDown.
    FixedClock clock_;
    Workbook book_;
};

// Tab names compared verbatim and in tab order; they must match kSheetOrder and the names that
// formulas quote.
const std::vector<std::string> kNames = {
    "Ingreso", "Egreso", "Diario", "Esquemas de mayor", "Balaza de comprobación", "Tarjeta de almacen PEPS",
    "Tarjet de almacen C.P.", "Estados de resultados", "Balance general", "Conciliación Bancaria", "Operaciones",
    "Catálogo", "Inventario", "Papeles fiscales", "Documentos", "Revisión Cuadrix",
};

TEST_F(Builder, SixteenSheetsInTabOrderEachWithTheCommonFrame) {
    const Json project = core::sampleProject("business");
    build(project);
    EXPECT_EQ(book_.properties.creator, "Cuadrix");
    EXPECT_EQ(book_.properties.lastModifiedBy, "Cuadrix");
    EXPECT_EQ(book_.properties.created, "2026-02-03T04:05:06.789Z");
    EXPECT_TRUE(book_.fullCalculationOnLoad);
    ASSERT_EQ(book_.sheets.size(), kNames.size());
    // The heading count of each sheet, in the order of kNames; the merge width and the number of
    // column widths follow from it.
    const std::vector<std::size_t> headingCounts = {8, 8, 10, 6, 7, 10, 10, 2, 2, 5, 12, 5, 11, 3, 6, 6};
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        const Sheet& s = book_.sheets[i];
        SCOPED_TRACE(kNames[i]);
        EXPECT_EQ(s.name, kNames[i]);
        EXPECT_EQ(kSheetOrder[i], kNames[i]);
        // The max keeps merges at least two columns wide: Estados de resultados, with 2 headings,
        // merges columns 0 to 1, and Operaciones, with 12, merges 0 to 11.
        const int lastColumn = static_cast<int>(std::max<std::size_t>(headingCounts[i], 2)) - 1;
        EXPECT_EQ(s.merges, (std::vector<Range>{{0, 0, 0, lastColumn}, {1, 0, 1, lastColumn}}));
        EXPECT_EQ(s.columnWidths.size(), headingCounts[i]);
        EXPECT_EQ(text(s.name, "A1"), "Comercial del Pacífico · Empresa · " + kNames[i]);
        // The subtitle joins the country, the period, the currency, the inventory method label and
        // the rule set string with " · ".
        EXPECT_EQ(text(s.name, "A2"), "México · 2026-01 · MXN · Perpetuos / PEPS · mx-2026-v1");
        EXPECT_EQ(s.rows[0].height, 32);
        EXPECT_EQ(s.rows[3].height, 26);
        EXPECT_EQ(s.defaultRowHeight, 20);
        // Four frozen rows keep the title, the subtitle, the note row and the headings in view.
        EXPECT_EQ(s.frozenRows, 4);
        EXPECT_EQ(s.pageSetup.paperSize, 9);
        EXPECT_TRUE(s.pageSetup.landscape);
        // Printing fits one page wide; a fitToHeight of 0 leaves the number of pages in height
        // free.
        EXPECT_EQ(s.pageSetup.fitToWidth, 1);
        EXPECT_EQ(s.pageSetup.fitToHeight, 0);
        // Zero-based rows 0 to 3, the whole frame, repeat on each printed page.
        EXPECT_EQ(s.pageSetup.printTitleFirstRow, 0);
        EXPECT_EQ(s.pageSetup.printTitleLastRow, 3);
        // &P and &N are the footer codes for the page number and the page count.
        EXPECT_EQ(s.pageSetup.oddFooter, "Cuadrix · México · Página &P de &N");
        const Style& title = style(s.name, "A1");
        EXPECT_EQ(title.font, (Font{"Calibri", 17, true, false, "FFFFFFFF"}));
        EXPECT_EQ(title.fillColor, "103F36");
        EXPECT_EQ(style(s.name, "A2").font.size, 10);
        EXPECT_EQ(style(s.name, "A2").font.color, "65766F");
        // Every heading cell in row 4 is text with the heading font and fill.
        for (std::size_t c = 0; c < headingCounts[i]; ++c) {
            const Cell* heading = s.cellAt(3, static_cast<int>(c));
            ASSERT_NE(heading, nullptr);
            EXPECT_TRUE(std::holds_alternative<std::string>(heading->value));
            const Style& h = book_.styleOf(*heading);
            EXPECT_TRUE(h.font.bold);
            EXPECT_EQ(h.font.color, "103F36");
            EXPECT_EQ(h.fillColor, "D6F2A0");
        }
    }
    // One width per Operaciones heading, twelve in all.
    EXPECT_EQ(sheet("Operaciones").columnWidths,
              (std::vector<double>{38, 14, 20, 54, 20, 14, 15, 16, 18, 22, 16, 38}));
    EXPECT_EQ(text("Inventario", "K4"), "Costo validado motor");
    EXPECT_EQ(text("Balaza de comprobación", "C4"), "Tipo");
}

TEST_F(Builder, SubtitleNamesTheInventoryMethod) {
    struct Case {
        const char* system;
        const char* valuation;
        const char* label;
    };
    // For perpetual inventories the label names the valuation; the analytical case shows no
    // valuation.
    for (const Case& c : {Case{"perpetual", "fifo", "Perpetuos / PEPS"}, Case{"perpetual", "average", "Perpetuos / promedio móvil"},
                          Case{"analytical", "fifo", "Analítico"}}) {
        Json project = core::sampleProject("business");
        project["inventorySystem"] = c.system;
        project["valuation"] = c.valuation;
        build(project);
        EXPECT_EQ(text("Diario", "A2"), std::string("México · 2026-01 · MXN · ") + c.label + " · mx-2026-v1");
    }
}

TEST_F(Builder, OperationsSheetHoldsTheCapturedFigures) {
    build(core::sampleProject("business"));
    const Sheet& s = sheet("Operaciones");
    // rfind at position 0 checks that the note starts with the given text.
    EXPECT_EQ(text("Operaciones", "A3").rfind("Entradas editables.", 0), 0u);
    EXPECT_EQ(text("Operaciones", "A5"), "demo-purchase");
    EXPECT_EQ(text("Operaciones", "B5"), "2026-01-03");
    EXPECT_EQ(text("Operaciones", "C5"), "purchase");
    expectNumber("Operaciones", "E5", 6000);
    // Money amounts use a pattern that shows negatives in red parentheses.
    EXPECT_EQ(style("Operaciones", "E5").numberFormat, "#,##0.00;[Red](#,##0.00)");
    expectNumber("Operaciones", "F5", 0.16);
    EXPECT_EQ(style("Operaciones", "F5").numberFormat, "0.00%");
    EXPECT_EQ(text("Operaciones", "G5"), "bank");
    expectNumber("Operaciones", "H5", 50);
    expectNumber("Operaciones", "I5", 120);
    // Unit costs keep six decimals.
    EXPECT_EQ(style("Operaciones", "I5").numberFormat, "#,##0.000000");
    EXPECT_EQ(text("Operaciones", "K5"), "Sí");
    // The sale has no unit cost, the collection neither quantity nor product.
    EXPECT_TRUE(cell("Operaciones", "I6").isEmpty());
    EXPECT_TRUE(cell("Operaciones", "H7").isEmpty());
    EXPECT_TRUE(cell("Operaciones", "J7").isEmpty());
    // Index 7 is row 8: the four sample operations fill rows 5 to 8.
    EXPECT_EQ(s.lastUsedRow(), 7);
    // A zero-based inclusive range.
    EXPECT_EQ(s.autoFilter, (Range{3, 0, 7, 11}));  // headings to the last operation, A to L

    EXPECT_EQ(text("Catálogo", "A5"), "101.01");
    // Column E holds the account's SAT code, which here equals its own code.
    EXPECT_EQ(text("Catálogo", "E5"), "101.01");
    EXPECT_TRUE(cell("Catálogo", "E11").isEmpty());  // 150.01 has no SAT code
}

TEST_F(Builder, JournalAmountsLinkToTheOperationThatProducedThem) {
    build(core::sampleProject("business"));
    // Opening entry: manual, so plain numbers, zero included, with the money format.
    expectNumber("Diario", "G5", 100000);
    expectNumber("Diario", "H5", 0);
    EXPECT_EQ(style("Diario", "H5").numberFormat, "#,##0.00;[Red](#,##0.00)");
    EXPECT_EQ(text("Diario", "D6"), "Almacén de mercancías");
    // "Parcial" holds an empty text, so the formulas that mirror it read a text.
    EXPECT_EQ(text("Diario", "F6"), "");
    EXPECT_FALSE(cell("Diario", "F6").isFormula());
    // J, which holds the operation id on linked lines, stays empty for the manual entry.
    EXPECT_TRUE(cell("Diario", "J6").isEmpty());
    // Purchase: base, VAT and total.
    expectFormula("Diario", "G8", "'Operaciones'!E5", 6000);
    expectFormula("Diario", "G9", "ROUND('Operaciones'!E5*'Operaciones'!F5,2)", 960);
    expectFormula("Diario", "H10", "ROUND('Operaciones'!E5*(1+'Operaciones'!F5),2)", 6960);
    // The zero on the other side of a linked line stays a plain number.
    expectNumber("Diario", "G10", 0);
    EXPECT_EQ(text("Diario", "I10"), "op:demo-purchase");
    EXPECT_EQ(text("Diario", "J10"), "demo-purchase");
    EXPECT_EQ(text("Diario", "B10"), "expense");
    // Sale: the cost of sales comes from the stock card.
    expectFormula("Diario", "G14", "'Inventario'!I7", 8000);
    expectFormula("Diario", "H15", "'Inventario'!I7", 8000);
    // Totals one blank row below the last line (row 22), the difference right under them.
    EXPECT_TRUE(sheet("Diario").rows[22].cells.empty());
    EXPECT_EQ(text("Diario", "E24"), "SUMAS IGUALES");
    // The sums run from row 5 to the last line, row 22.
    expectFormula("Diario", "G24", "SUM(G5:G22)", 166960);
    expectFormula("Diario", "H24", "SUM(H5:H22)", 166960);
    // The difference is rounded to cents, so a balanced journal shows exactly 0.
    expectFormula("Diario", "G25", "ROUND(G24-H24,2)", 0);
    // The filter runs from the headings down to the difference row 25 (index 24), across columns A
    // to J.
    EXPECT_EQ(sheet("Diario").autoFilter, (Range{3, 0, 24, 9}));
}

TEST_F(Builder, IncomeAndExpenseSheetsMirrorTheirJournalLines) {
    build(core::sampleProject("business"));
    // First income line is Diario row 16 (collection), first expense line Diario row 8 (bank purchase).
    const char* columns = "ABCDEFGH";
    // Each of the eight columns of the first Ingreso and Egreso line is a plain link to the same
    // column of its Diario line.
    for (int c = 0; c < 8; ++c) {
        const std::string column(1, columns[c]);
        EXPECT_EQ(formula("Ingreso", column + "5"), "'Diario'!" + column + "16");
        EXPECT_EQ(formula("Egreso", column + "5"), "'Diario'!" + column + "8");
    }
    EXPECT_EQ(text("Ingreso", "A5"), "2026-01-12");
    EXPECT_EQ(text("Ingreso", "B5"), "income");
    EXPECT_EQ(text("Ingreso", "F5"), "");  // the empty "Parcial" as an empty text
    // G5 caches the linked amount, 18560, with the money format, while A5 holds a date as text and
    // has no number format.
    EXPECT_DOUBLE_EQ(number("Ingreso", "G5"), 18560);
    EXPECT_EQ(style("Ingreso", "G5").numberFormat, "#,##0.00;[Red](#,##0.00)");
    EXPECT_TRUE(style("Ingreso", "A5").numberFormat.empty());
    EXPECT_DOUBLE_EQ(number("Egreso", "G5"), 6000);
    EXPECT_EQ(sheet("Ingreso").lastUsedRow(), 7);  // four collection lines
    EXPECT_EQ(sheet("Egreso").lastUsedRow(), 9);   // purchase and expense, three lines each
}

TEST_F(Builder, LedgerTrialBalanceAndStatementsAreLinkedFormulas) {
    build(core::sampleProject("business"));
    // Each account row sums Diario's debit column G (the credit column H for D) over the data rows
    // 5 to 22 where column C equals the code in A. The absolute ranges stay fixed as the formula
    // repeats down the rows.
    expectFormula("Esquemas de mayor", "C6", "SUMIF('Diario'!$C$5:$C$22,A6,'Diario'!$G$5:$G$22)", 118560);
    expectFormula("Esquemas de mayor", "D6", "SUMIF('Diario'!$C$5:$C$22,A6,'Diario'!$H$5:$H$22)", 9280);
    // Balances are split by side: E6 = max(0, 118560 − 9280) = 109280 and F6 = max(0, 9280 −
    // 118560) = 0.
    expectFormula("Esquemas de mayor", "E6", "MAX(0,ROUND(C6-D6,2))", 109280);
    expectFormula("Esquemas de mayor", "F6", "MAX(0,ROUND(D6-C6,2))", 0);
    // An account without movement keeps its row with zero results.
    EXPECT_EQ(text("Esquemas de mayor", "A5"), "101.01");
    expectFormula("Esquemas de mayor", "C5", "SUMIF('Diario'!$C$5:$C$22,A5,'Diario'!$G$5:$G$22)", 0);

    // The trial balance links each figure to the matching column of the ledger sheet, and C gives
    // the account type that the statements filter on.
    expectFormula("Balaza de comprobación", "D6", "'Esquemas de mayor'!C6", 118560);
    expectFormula("Balaza de comprobación", "G6", "'Esquemas de mayor'!F6", 0);
    EXPECT_EQ(text("Balaza de comprobación", "C6"), "asset");
    // 24 accounts: rows 5 to 28, sums on 30.
    EXPECT_EQ(text("Balaza de comprobación", "B30"), "SUMAS");
    // The sums sit two rows below the last account and the difference one row below the sums; D30
    // equals the journal total.
    expectFormula("Balaza de comprobación", "D30", "SUM(D5:D28)", 166960);
    // F30 is the total of the debit balances, 128560.
    expectFormula("Balaza de comprobación", "F30", "SUM(F5:F28)", 128560);
    expectFormula("Balaza de comprobación", "D31", "ROUND(D30-E30,2)", 0);
    expectFormula("Balaza de comprobación", "F31", "ROUND(F30-G30,2)", 0);

    // Net income is the credit balance of income accounts less their debit balance, selected by
    // type in column C of the trial balance: 16000.
    const std::string income = "SUMIF('Balaza de comprobación'!$C$5:$C$28,\"income\",'Balaza de comprobación'!$G$5:$G$28)-"
                               "SUMIF('Balaza de comprobación'!$C$5:$C$28,\"income\",'Balaza de comprobación'!$F$5:$F$28)";
    expectFormula("Estados de resultados", "B5", income, 16000);
    EXPECT_EQ(text("Estados de resultados", "A5"), "Ingresos netos");
    // The gross result is B7 = 16000 − 8000 = 8000, and B9 = B7 − B8 = 8000 − 2000 = 6000, with
    // the 2000 of expenses in B8.
    expectFormula("Estados de resultados", "B7", "B5-B6", 8000);
    expectFormula("Estados de resultados", "B9", "B7-B8", 6000);
    EXPECT_EQ(text("Estados de resultados", "A9"), "Resultado contable antes de impuestos");

    // Balance general takes the result from the income statement. B6 to B8 sum to 118560, and B10
    // = B5 − B9 = 0 shows that B5 equals that sum.
    expectFormula("Balance general", "B8", "'Estados de resultados'!B9", 6000);
    expectFormula("Balance general", "B9", "SUM(B6:B8)", 118560);
    expectFormula("Balance general", "B10", "ROUND(B5-B9,2)", 0);
    EXPECT_EQ(text("Balance general", "A7"), "Capital antes del resultado");
}

TEST_F(Builder, EveryFormulaIsStoredWithoutEqualsAndQuotesItsSheets) {
    build(core::sampleProject("business"));
    int formulas = 0;
    for (const Sheet& s : book_.sheets) {
        for (const Row& row : s.rows) {
            for (const Cell& c : row.cells) {
                if (!c.isFormula()) continue;
                ++formulas;
                // Formulas are stored without =; the Google grid export adds one.
                EXPECT_NE(c.formula.front(), '=') << s.name;
                // Every ! is preceded by ', so every sheet name in a reference is quoted,
                // including names without spaces such as 'Diario'.
                for (std::size_t bang = c.formula.find('!'); bang != std::string::npos; bang = c.formula.find('!', bang + 1)) {
                    EXPECT_EQ(c.formula[bang - 1], '\'') << s.name << ": " << c.formula;
                }
                // Numbers cached in formula cells carry the money format, unit costs excepted.
                const bool unitCost = s.name == "Inventario" && c.formula.find("/(") != std::string::npos;
                if (std::holds_alternative<double>(c.value) && !unitCost) {
                    EXPECT_EQ(book_.styleOf(c).numberFormat, "#,##0.00;[Red](#,##0.00)") << s.name << ": " << c.formula;
                }
            }
        }
    }
    // The lower bound shows the checks above ran over a substantial number of formulas.
    EXPECT_GT(formulas, 300);
}

TEST_F(Builder, FinishingPassStylesDataRowsAndAddsTheFilter) {
    build(core::sampleProject("business"));
    // Row 5 is the first, odd data row: top alignment, no fill and no wrap.
    const Style& odd = style("Revisión Cuadrix", "B5");
    EXPECT_EQ(odd.font, (Font{"Calibri", 11, false, false, "103F36"}));
    EXPECT_EQ(odd.vertical, VerticalAlignment::Top);
    EXPECT_TRUE(odd.fillColor.empty());
    EXPECT_FALSE(odd.wrap);
    const Style& even = style("Revisión Cuadrix", "B6");
    // Even data rows get the band fill.
    EXPECT_EQ(even.fillColor, "E9F1ED");
    EXPECT_TRUE(style("Revisión Cuadrix", "D5").wrap);  // the scope statement is longer than 50 characters
    EXPECT_FALSE(style("Revisión Cuadrix", "D6").wrap);
    // Number formats survive the pass; the frame rows are not touched.
    EXPECT_EQ(style("Diario", "G6").numberFormat, "#,##0.00;[Red](#,##0.00)");
    EXPECT_EQ(style("Diario", "G6").fillColor, "E9F1ED");
    // The heading row keeps its own fill.
    EXPECT_EQ(style("Diario", "A4").fillColor, "D6F2A0");
    // The note in row 3 does not get the data rows' top alignment.
    EXPECT_FALSE(style("Operaciones", "A3").vertical == VerticalAlignment::Top);
    // The filter runs from the headings (index 3) to the last finding (index 5), across columns A
    // to F.
    EXPECT_EQ(sheet("Revisión Cuadrix").autoFilter, (Range{3, 0, 5, 5}));
    // The sample has no ledger issues, so the two fixed findings fill rows 5 and 6.
    EXPECT_EQ(text("Revisión Cuadrix", "B6"), "RECALCULATION");
    EXPECT_EQ(text("Revisión Cuadrix", "F6"),
              "Cambios en cantidades, métodos, capas de inventario y nuevos registros requieren regeneración.");
}

TEST_F(Builder, ReconciliationAndTaxPapersOfTheSample) {
    build(core::sampleProject("business"));
    // The first bank movement, −6960, matches the purchase total paid by bank and is marked as
    // related.
    expectNumber("Conciliación Bancaria", "C5", -6960);
    EXPECT_EQ(text("Conciliación Bancaria", "E5"), "Relacionado");
    // Three movements on rows 5-7, T = 9.
    EXPECT_EQ(text("Conciliación Bancaria", "B9"), "Saldo en libros");
    // The book balance is the bank account's debit balance minus its credit balance, taken from
    // the ledger sheet (row 6 here).
    expectFormula("Conciliación Bancaria", "C9", "'Esquemas de mayor'!E6-'Esquemas de mayor'!F6", 109280);
    // The bank side starts from the opening in C13 and adds the movements in rows 5 to 7: 100000 +
    // 9280 = 109280.
    expectFormula("Conciliación Bancaria", "C10", "C13+SUM(C5:C7)", 109280);
    expectFormula("Conciliación Bancaria", "C11", "ROUND(C9-C10,2)", 0);
    // The opening is the bank account's debits minus its credits on Diario lines of type opening,
    // 100000. With n movements, the book balance sits on row 6 + n and the opening four rows below
    // it.
    expectFormula("Conciliación Bancaria", "C13",
                  "SUMIFS('Diario'!G5:G22,'Diario'!C5:C22,\"102.01\",'Diario'!B5:B22,\"opening\")-"
                  "SUMIFS('Diario'!H5:H22,'Diario'!C5:C22,\"102.01\",'Diario'!B5:B22,\"opening\")",
                  100000);

    EXPECT_EQ(text("Papeles fiscales", "A5"), "IVA trasladado efectivamente cobrado");
    // Tax figures are plain numbers without a number format.
    expectNumber("Papeles fiscales", "B5", 2560);
    EXPECT_TRUE(style("Papeles fiscales", "B5").numberFormat.empty());
    expectNumber("Papeles fiscales", "B11", 576);
    EXPECT_EQ(text("Papeles fiscales", "B12"), "Borrador para revisión");
    EXPECT_EQ(text("Papeles fiscales", "A13"), "Observación");
    EXPECT_TRUE(cell("Papeles fiscales", "B13").isEmpty());
    // lastUsedRow is zero-based, so adding 1 gives the row number of the last row, which holds the
    // scope note.
    const int last = sheet("Papeles fiscales").lastUsedRow() + 1;
    EXPECT_EQ(text("Papeles fiscales", "A" + std::to_string(last)), "Alcance");
    EXPECT_EQ(text("Papeles fiscales", "C" + std::to_string(last)),
              "Papeles de trabajo; revisar régimen, acumulados y obligaciones antes de presentar.");
}

// Opening stock of 10 at 12.5 and two articles whose card rows alternate.
Json twoArticles() {
    Json project = core::sampleProject("business");
    // Opening stock of 10 × 12.5 = 125.
    project["inventoryInitial"][0]["quantity"] = "10";
    project["inventoryInitial"][0]["unitCost"] = "12.5";
    // lines[1] now debits the 125 of stock, and the credit in lines[2] grows to 100125 so that
    // debits and credits still agree.
    project["manualEntries"][0]["lines"][1]["debit"] = "125.00";
    project["manualEntries"][0]["lines"][2]["credit"] = "100125.00";
    Json& ops = project["operations"];
    // The sale now moves 30 units, and its amount and its collection are set to 6000.
    ops[1]["quantity"] = "30";  // the sale: 30 of the 60 OMEGA on hand
    ops[1]["amount"] = "6000";
    ops[1]["description"] = "Venta 30 OMEGA";
    ops[2]["amount"] = "6000";  // its collection
    // BETA copies the OMEGA purchase so it keeps the remaining fields, and its amount is 4 × 25 =
    // 100.
    Json beta = ops[0];
    beta["id"] = "buy-beta";
    beta["date"] = "2026-01-05";
    beta["productId"] = "BETA";
    beta["quantity"] = "4";
    beta["unitCost"] = "25";
    beta["amount"] = "100";
    // Inserted at index 1, BETA becomes Operaciones row 6 and pushes the sale to row 7.
    ops.insert(ops.begin() + 1, beta);
    project["bankTransactions"] = Json::array();
    return project;
}

TEST_F(Builder, StockCardLinksQuantitiesAndCostsToTheirSources) {
    const Json project = twoArticles();
    const core::LedgerResult ledger = core::buildLedger(project);
    // Four movements: the opening lot, two purchases and the sale.
    ASSERT_EQ(ledger.inventory.size(), 4u);
    book_ = buildWorkbook(project, ledger);
    // Row 5: the opening lot; 6: OMEGA purchase (Operaciones row 5); 7: BETA purchase (row 6); 8: OMEGA sale (row 7).
    expectNumber("Inventario", "E5", 10);
    // The opening lot has no Operaciones row, so its quantity is a plain number and its cost uses
    // the unit cost as a literal: ROUND(10 × 12.5, 2) = 125.
    expectFormula("Inventario", "I5", "ROUND(E5*12.5,2)", 125);
    expectNumber("Inventario", "K5", 0);
    // The running quantity is the previous balance of the same article plus entries in E minus
    // exits in F; an article's first row starts from 0.
    expectFormula("Inventario", "G5", "0+E5-F5", 10);
    expectFormula("Inventario", "J5", "0+IF(E5>0,I5,-I5)", 125);
    // The unit cost divides the cost by the quantity moved: 125 / (10 + 0) = 12.5.
    expectFormula("Inventario", "H5", "I5/(E5+F5)", 12.5);
    EXPECT_EQ(style("Inventario", "H5").numberFormat, "#,##0.000000");

    // A purchase's quantity and cost link to its Operaciones row.
    expectFormula("Inventario", "E6", "'Operaciones'!H5", 50);
    expectNumber("Inventario", "F6", 0);
    expectFormula("Inventario", "I6", "'Operaciones'!E5", 6000);
    // 10 + 50 − 0 = 60.
    expectFormula("Inventario", "G6", "G5+E6-F6", 60);

    expectFormula("Inventario", "E7", "'Operaciones'!H6", 4);
    expectFormula("Inventario", "G7", "0+E7-F7", 4);  // BETA's first row
    expectFormula("Inventario", "J7", "0+IF(E7>0,I7,-I7)", 100);

    // The sale follows OMEGA's own previous row (6), not the BETA row above it.
    expectNumber("Inventario", "E8", 0);
    expectFormula("Inventario", "F8", "'Operaciones'!H7", 30);
    expectFormula("Inventario", "G8", "G6+E8-F8", 30);
    // J6 = 125 + 6000 = 6125; subtracting the sale's 2525 gives 3600.
    expectFormula("Inventario", "J8", "J6+IF(E8>0,I8,-I8)", 3600);
    // FIFO: 10 at 12.5 and 20 at 120.
    expectNumber("Inventario", "I8", 2525);
    expectNumber("Inventario", "K8", 2525);
    EXPECT_EQ(text("Inventario", "A8"), "demo-sale");

    // The cost of the sale in the journal points at the sale's stock row.
    const Sheet& diario = sheet("Diario");
    // Counts the journal cells pointing at the sale's cost: the cost-of-sales debit and the
    // inventory credit.
    int costLines = 0;
    for (int r = 4; r <= diario.lastUsedRow(); ++r) {
        const Cell* debit = diario.cellAt(r, 6);
        if (debit && debit->formula == "'Inventario'!I8") ++costLines;
        const Cell* credit = diario.cellAt(r, 7);
        if (credit && credit->formula == "'Inventario'!I8") ++costLines;
    }
    EXPECT_EQ(costLines, 2);

    // The FIFO card mirrors "Inventario" A to J; K is not carried; the other card holds its note only.
    EXPECT_EQ(text("Tarjeta de almacen PEPS", "A3"), "Método seleccionado; datos vinculados al auxiliar de inventarios.");
    expectFormula("Tarjeta de almacen PEPS", "I5", "'Inventario'!I5", 125);
    expectFormula("Tarjeta de almacen PEPS", "J8", "'Inventario'!J8", 3600);
    EXPECT_EQ(formula("Tarjeta de almacen PEPS", "A8"), "'Inventario'!A8");
    EXPECT_EQ(text("Tarjeta de almacen PEPS", "A8"), "demo-sale");
    // Index 9 is column J.
    EXPECT_EQ(sheet("Tarjeta de almacen PEPS").lastUsedColumn(), 9);
    EXPECT_EQ(text("Tarjet de almacen C.P.", "A3"),
              "Método alternativo no aplicado. Cambiar método en Cuadrix y generar una revisión para comparar.");
    // The card that is not applied keeps only its note and headings; index 3 is the heading row.
    EXPECT_EQ(sheet("Tarjet de almacen C.P.").lastUsedRow(), 3);
    // A sheet without data rows gets no filter.
    EXPECT_FALSE(sheet("Tarjet de almacen C.P.").autoFilter);
}

TEST_F(Builder, AverageValuationFillsTheMovingAverageCard) {
    Json project = core::sampleProject("business");
    project["valuation"] = "average";
    build(project);
    EXPECT_EQ(text("Tarjet de almacen C.P.", "A3"), "Método seleccionado; datos vinculados al auxiliar de inventarios.");
    // Links the running quantity, 70 on row 7.
    expectFormula("Tarjet de almacen C.P.", "G7", "'Inventario'!G7", 70);
    // The card's cached cost equals Inventario's, whatever average cost the engine computed.
    expectFormula("Tarjet de almacen C.P.", "I7", "'Inventario'!I7", number("Inventario", "I7"));
    // Index 6: three stock rows, 5 to 7.
    EXPECT_EQ(sheet("Tarjet de almacen C.P.").lastUsedRow(), 6);
    EXPECT_EQ(text("Tarjeta de almacen PEPS", "A3"),
              "Método alternativo no aplicado. Cambiar método en Cuadrix y generar una revisión para comparar.");
    EXPECT_EQ(sheet("Tarjeta de almacen PEPS").lastUsedRow(), 3);
}

TEST_F(Builder, EmptyProjectKeepsFramesAndDegenerateRanges) {
    const Json project = core::newProject("business", "Vacío");
    build(project);
    const Sheet& ops = sheet("Operaciones");
    // Only the frame remains; index 3 is the heading row.
    EXPECT_EQ(ops.lastUsedRow(), 3);
    // No autoFilter is set without data rows.
    EXPECT_FALSE(ops.autoFilter);
    EXPECT_EQ(text("Operaciones", "A3").rfind("Entradas editables.", 0), 0u);
    // No journal lines: m = 5, totals on 7.
    expectFormula("Diario", "G7", "SUM(G5:G5)", 0);
    // The difference still goes one row below the totals, on row 8.
    expectFormula("Diario", "G8", "ROUND(G7-H7,2)", 0);
    // The ledger ranges shrink to the single row 5.
    expectFormula("Esquemas de mayor", "C5", "SUMIF('Diario'!$C$5:$C$5,A5,'Diario'!$G$5:$G$5)", 0);
    // No bank movements: the book balance on row 6, the opening on row 10, the sum over C5:C5.
    EXPECT_EQ(text("Conciliación Bancaria", "B6"), "Saldo en libros");
    expectFormula("Conciliación Bancaria", "C7", "C10+SUM(C5:C5)", 0);
    EXPECT_EQ(text("Conciliación Bancaria", "B10"), "Apertura contable usada como saldo inicial por confirmar");
    // The opening formula reads the single-row Diario range as well.
    EXPECT_TRUE(formula("Conciliación Bancaria", "C10").rfind("SUMIFS('Diario'!G5:G5,", 0) == 0);
    EXPECT_EQ(sheet("Ingreso").lastUsedRow(), 3);
    EXPECT_EQ(sheet("Inventario").lastUsedRow(), 3);  // headings and the note in A3 only
    EXPECT_EQ(text("Inventario", "A3").rfind("Asignaciones de costo verificadas por Cuadrix.", 0), 0u);
    // Findings of the empty project are listed before the two fixed rows.
    const core::LedgerResult ledger = core::buildLedger(project);
    ASSERT_FALSE(ledger.issues.empty());
    // Each issue lists its severity in A and its code in B, in the ledger's order.
    EXPECT_EQ(text("Revisión Cuadrix", "B5"), ledger.issues[0].code);
    EXPECT_EQ(text("Revisión Cuadrix", "A5"), ledger.issues[0].severity);
    // The fixed findings follow the issues, the first of them on row 5 plus the issue count.
    EXPECT_EQ(text("Revisión Cuadrix", "B" + std::to_string(5 + ledger.issues.size())), "MEXICO_ONLY");
}

TEST_F(Builder, FortyAccountChart) {
    Json project = core::sampleProject("business");
    Json& accounts = project["accounts"];
    // With the sample's 24 accounts, 16 expense accounts 610.11 to 610.26 are added to reach 40.
    for (int i = 1; accounts.size() < 40; ++i) {
        accounts.push_back(Json{{"code", "610." + std::to_string(10 + i)}, {"name", "Gasto extra " + std::to_string(i)},
                                {"type", "expense"}, {"nature", "debit"}});
    }
    build(project);
    // Forty accounts fill rows 5 to 44.
    EXPECT_EQ(text("Esquemas de mayor", "A44"), "610.26");
    EXPECT_TRUE(cell("Esquemas de mayor", "A45").isEmpty());
    expectFormula("Esquemas de mayor", "E44", "MAX(0,ROUND(C44-D44,2))", 0);
    // SUMAS goes two rows after the last account, with Diferencia right under it.
    EXPECT_EQ(text("Balaza de comprobación", "B46"), "SUMAS");
    EXPECT_EQ(text("Balaza de comprobación", "B47"), "Diferencia");
    expectFormula("Balaza de comprobación", "D46", "SUM(D5:D44)", 166960);
    // The statement ranges grow to row 44 along with the chart.
    EXPECT_NE(formula("Estados de resultados", "B8").find("$C$5:$C$44,\"expense\""), std::string::npos);
}

TEST_F(Builder, ChartWithoutABankAccountKeepsTheEngineBalance) {
    Json project = core::sampleProject("business");
    for (Json& account : project["accounts"]) {
        // After the rename, no account's name mentions bank.
        if (account["code"] == "102.01") account["name"] = "Cuenta de cheques";
    }
    const core::LedgerResult ledger = core::buildLedger(project);
    book_ = buildWorkbook(project, ledger);
    // Without a bank account, the book balance formula is the literal 0, while the cell caches the
    // engine's ledger balance, 109280.
    expectFormula("Conciliación Bancaria", "C9", "0", 109280);
    EXPECT_EQ(ledger.bankReconciliation.ledgerBalance, "109280.00");

    // "bank" in any case also names the bank account.
    project["accounts"][0]["name"] = "Petty BANK";
    build(project);
    // The first account, on row 5 of the ledger sheet, becomes the bank account.
    EXPECT_EQ(formula("Conciliación Bancaria", "C9"), "'Esquemas de mayor'!E5-'Esquemas de mayor'!F5");
}

TEST_F(Builder, FiguresThatDoNotReadAsNumbers) {
    Json project = core::sampleProject("business");
    struct Case {
        Json amount;
        double expected;  // NaN: does not read
    };
    const double nan = std::nan("");
    // Amounts are read after trimming spaces and accept exponents, a leading dot and a sign; an
    // empty or missing amount reads as 0. Trailing letters, a thousands comma or words give NaN;
    // "Infinity" and an overflowing exponent give positive infinity; a JSON number passes through.
    const std::vector<Case> cases = {
        {" 12.5 ", 12.5}, {"1e3", 1000}, {".5", 0.5}, {"-3", -3}, {"", 0},        {Json(), 0},
        {"12abc", nan},   {"1,000", nan}, {"abc", nan}, {"Infinity", HUGE_VAL}, {"1e999", HUGE_VAL}, {7, 7},
    };
    Json& ops = project["operations"];
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Each case copies the fourth sample operation and changes its id, amount, rate and
        // quantity.
        Json op = ops[3];
        op["id"] = "odd-" + std::to_string(i);
        if (cases[i].amount.is_null()) {
            op.erase("amount");
        } else {
            op["amount"] = cases[i].amount;
        }
        // The unreadable rate must show as NaN in column F.
        op["vatRate"] = "sixteen";
        op["quantity"] = "";  // present but empty: no quantity
        ops.push_back(op);
    }
    // The bank amount written in words must show as NaN in the reconciliation.
    project["bankTransactions"][0]["amount"] = "dos mil";
    build(project);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The sample's four operations take rows 5 to 8, so case i lands on row 9 + i.
        const std::string row = std::to_string(9 + i);
        SCOPED_TRACE(cases[i].amount.dump());
        const double value = number("Operaciones", "E" + row);
        if (std::isnan(cases[i].expected)) {
            EXPECT_TRUE(std::isnan(value));
        } else {
            // EXPECT_EQ also covers the infinite cases, since infinity compares equal to itself.
            EXPECT_EQ(value, cases[i].expected);
        }
        EXPECT_TRUE(std::isnan(number("Operaciones", "F" + row)));
        EXPECT_TRUE(cell("Operaciones", "H" + row).isEmpty());
    }
    EXPECT_TRUE(std::isnan(number("Conciliación Bancaria", "C5")));
    // The rejected operations post nothing, so the journal keeps the sample's lines and links.
    expectFormula("Diario", "G8", "'Operaciones'!E5", 6000);
}

TEST_F(Builder, TaxFiguresNotYetComputedShowMissingInformation) {
    Json project = core::sampleProject("business");
    // An empty coefficient leaves the engine without an ISR figure, as the ASSERT confirms.
    project["taxConfig"]["coefficient"] = "";
    const core::LedgerResult ledger = core::buildLedger(project);
    ASSERT_FALSE(ledger.taxes.isr.has_value());
    book_ = buildWorkbook(project, ledger);
    EXPECT_EQ(text("Papeles fiscales", "A10"), "Base ISR");
    // Missing figures are written as text instead of numbers; the VAT figure in B5 is unaffected.
    EXPECT_EQ(text("Papeles fiscales", "B10"), "Falta información");
    EXPECT_EQ(text("Papeles fiscales", "B11"), "Falta información");
    EXPECT_EQ(text("Papeles fiscales", "B12"), "Pendiente de información");
    expectNumber("Papeles fiscales", "B5", 2560);
}

TEST_F(Builder, HostileProjectNamesOnlyReachTheTitleRow) {
    // One name holds characters that sheet names refuse, and the other is 200 characters long.
    for (const std::string& name : {std::string("Ventas [Q1]: a/b\\c*d?e 'f'"), std::string(200, 'x')}) {
        Json project = core::sampleProject("business");
        project["name"] = name;
        build(project);
        for (std::size_t i = 0; i < kNames.size(); ++i) {
            // Tab names never take on the project name.
            EXPECT_EQ(book_.sheets[i].name, kNames[i]);
            // The name appears only in the title, followed by the sheet name.
            EXPECT_EQ(text(kNames[i], "A1"), name + " · " + kNames[i]);
        }
    }
}

TEST_F(Builder, DocumentsAreListedWithoutTheirContent) {
    Json project = core::sampleProject("business");
    // The first document carries base64 content and a uuid; the second has neither.
    project["documents"] = Json::array({
        Json{{"id", "d1"}, {"name", "factura.xml"}, {"mime", "text/xml"}, {"hash", std::string(64, 'a')},
             {"importedAt", "2026-01-05T10:00:00.000Z"}, {"status", "confirmed"}, {"uuid", "ABC-123"},
             {"contentBase64", "PGE+"}},
        Json{{"id", "d2"}, {"name", "estado.pdf"}, {"mime", "application/pdf"}, {"hash", std::string(64, 'b')},
             {"importedAt", "2026-01-06T10:00:00.000Z"}, {"status", "pending"}},
    });
    build(project);
    EXPECT_EQ(text("Documentos", "B5"), "factura.xml");
    EXPECT_EQ(text("Documentos", "D5"), "ABC-123");
    EXPECT_EQ(text("Documentos", "F5"), "confirmed");
    // A missing uuid leaves column D empty.
    EXPECT_TRUE(cell("Documentos", "D6").isEmpty());
    EXPECT_EQ(text("Documentos", "E6"), "2026-01-06T10:00:00.000Z");
    // Index 5 is column F, the last of the six headings, so no column is added for the content.
    EXPECT_EQ(sheet("Documentos").lastUsedColumn(), 5);
}

}  // namespace
}  // namespace cuadrix::workbook
