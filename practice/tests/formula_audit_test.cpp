/*
 * Tests for the workbook formula audit: the text helpers that rename localized SUM calls and
 * locate deleted references, the findings `analyzeWorkbook` reports with their ids, texts, counts
 * and JSON records, and the repairs built on them. Workbooks are assembled from the fixture's
 * `sheet`, `number`, `text` and `formula` cells, turned into bytes by `workbookBytes` or opened
 * with `openBook`. Repair tests check both the returned changes and the package mutated in place,
 * then re-read it with `finishPackage` to confirm the findings disappear. The guards
 * `validateUserReference` and `isSafeFormula` are checked against a shared answer book whose D10
 * holds a deleted reference.
 */
#include "practice/formula_audit.h"

#include <gtest/gtest.h>

#include "core/ledger.h"
#include "core/lifecycle.h"
#include "package_fixture.h"
#include "workbook/xlsx_writer.h"

namespace cuadrix::practice {
namespace {

using namespace testing;

// Only a standalone SUMA call is renamed, case-insensitively and keeping any space before the
// parenthesis; text inside string literals or quoted sheet names, SUMAR.SI, and names that merely
// contain SUMA (MISUMA, X.SUMA) stay as written.
TEST(FormulaTextTest, LocalizedSumIsWrittenInItsStandardName) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"SUMA(B2:B9)", "SUM(B2:B9)"},
        {"+suma (B2:B9)*2", "+SUM (B2:B9)*2"},
        {"\"SUMA(\"&SUMA(A1:A2)", "\"SUMA(\"&SUM(A1:A2)"},
        {"'SUMA(x'!A1+SUMAR.SI(A1:A2,1)", "'SUMA(x'!A1+SUMAR.SI(A1:A2,1)"},
        {"MISUMA(A1)+X.SUMA(A1)", "MISUMA(A1)+X.SUMA(A1)"},
    };
    for (const auto& [formula, expected] : cases) EXPECT_EQ(localizeToStandard(formula), expected) << formula;
}

// Spans are begin/end offsets with the end excluded, and they take in a sheet prefix and any cell
// or range glued after the marker: in "#ref!A1+#REF!$B$2:$C$9" the second span starts at 8 and
// runs 14 characters to 22, and "'Mi hoja'!#REF!B2" runs from 13 for 17 characters to 30. A marker
// inside a string literal yields no span.
TEST(FormulaTextTest, DeletedReferenceSpans) {
    using Spans = std::vector<std::pair<std::size_t, std::size_t>>;
    const std::vector<std::pair<std::string, Spans>> cases = {
        {"SUM(#REF!,D9)", {{4, 9}}},
        {"#ref!A1+#REF!$B$2:$C$9", {{0, 7}, {8, 22}}},
        {"Diario!#REF!+'Mi hoja'!#REF!B2", {{0, 12}, {13, 30}}},
        {"\"#REF!\"&A1", {}},
    };
    for (const auto& [formula, spans] : cases) EXPECT_EQ(brokenReferenceSpans(formula), spans) << formula;
    // Only the first span is replaced, prefix included, so "Diario!#REF!" becomes the answer while
    // the later "#REF!" is kept.
    EXPECT_EQ(replaceFirstBrokenReference("SUM(Diario!#REF!,#REF!)", "'Diario'!D8"), "SUM('Diario'!D8,#REF!)");
}

// Finding ids in the order the audit reports them, so comparisons check order as well as content.
std::vector<std::string> ids(const WorkbookAudit& audit) {
    std::vector<std::string> out;
    for (const auto& f : audit.findings) out.push_back(f.id);
    return out;
}

// First finding carrying `id`, or null when none does; used to show a repaired fault is gone.
const WorkbookFinding* findingOf(const WorkbookAudit& audit, const std::string& id) {
    for (const auto& f : audit.findings)
        if (f.id == id) return &f;
    return nullptr;
}

// Ids read CODE:sheet:cell, with an empty cell for sheet-wide findings. The cases show the limits:
// a zero typed beside a check label is flagged but a zero computed by a formula is not, a report
// with one nonzero cent is not empty, a period conflict is reported once at the first sheet's
// cell, and a sum of its own first row is a self reference rather than a self sum.
TEST(AnalyzeWorkbookTest, FindsEachFault) {
    struct Case {
        const char* what;
        std::vector<SheetContent> sheets;
        std::vector<std::string> ids;
    };
    const std::vector<Case> cases = {
        {"stored SUMA", {sheet("Diario", {number("B2", "5"), formula("B9", "SUMA(B2:B8)")})}, {"LOCALIZED_FORMULA:Diario:B9"}},
        {"self-including subtotal",
         {sheet("Diario", {number("B2", "5"), number("B3", "6"), formula("B10", "SUM(B2:B10)")})},
         {"SELF_SUM:Diario:B10", "CIRCULAR_REFERENCE:Diario:B10"}},
        {"sum from its own first row", {sheet("Diario", {formula("B2", "SUM(B2:B10)"), number("B3", "1")})},
         {"SELF_REFERENCE:Diario:B2", "CIRCULAR_REFERENCE:Diario:B2"}},
        {"deleted reference", {sheet("Diario", {formula("C1", "SUM(#REF!,D9)", "#REF!")})},
         {"BROKEN_REFERENCE:Diario:C1", "CACHED_ERROR:Diario:C1"}},
        {"typed zero beside Diferencia", {sheet("Balanza", {text("A5", "Diferencia"), number("C5", "0"), text("A6", "Total"), number("C6", "0")})},
         {"HARDCODED_CHECK:Balanza:C5", "EMPTY_REPORT:Balanza:"}},
        {"zero from a formula", {sheet("Hoja", {text("A5", "Comprobación"), formula("B5", "A1-A2", "0")})}, {}},
        {"period conflict",
         {sheet("Diario", {text("A1", "Póliza de ENERO 2025")}), sheet("Mayor", {text("A1", "enero de 2026"), text("A2", "enero del 2025")})},
         {"PERIOD_CONFLICT:Diario:A1"}},
        {"balance with a cent", {sheet("Balance general", {number("B2", "0"), number("B3", "0.01")})}, {}},
        {"two-cell cycle", {sheet("Hoja", {formula("A1", "B1+1"), formula("B1", "A1*2"), formula("C1", "A1")})},
         {"CIRCULAR_REFERENCE:Hoja:A1", "CIRCULAR_REFERENCE:Hoja:B1"}},
        {"VAT on the gross total",
         {sheet("Ingresos", {number("J4", "1,000"), number("K4", "160"), number("L4", "1160")}),
          sheet("Ingreso", {formula("B2", "+Ingresos!$L$4"), formula("C2", "B2 * 16%")})},
         {"VAT_ON_GROSS:Ingreso:B2"}},
    };
    for (const auto& c : cases) {
        const WorkbookAudit audit = analyzeWorkbook(workbookBytes(c.sheets), "practica.xlsx");
        EXPECT_EQ(ids(audit), c.ids) << c.what;
    }
}

// Diario is built from raw sheet XML so that a shared-string cell E1 can be added whose value
// indexes entry 0 of the shared strings, an error text; the external-link part adds one book-wide
// finding.
TEST(AnalyzeWorkbookTest, FindingTextsAndReplacements) {
    const std::string strings =
        "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><si><t>#N/A</t></si></sst>";
    const std::string data = sheetDataXml({number("B2", "5"), number("B3", "7"), formula("B10", "SUMA(B2:B10)"),
                                           formula("D1", "A1", "#DIV/0!")}) ;
    std::string withShared = data;
    // The cell is inserted just before the last closing row tag; its address comes from its own r
    // attribute.
    withShared.insert(withShared.rfind("</row>"), "<c r=\"E1\" t=\"s\"><v>0</v></c>");
    const std::vector<SheetContent> sheets = {
        {"Diario", withShared, ""},
        sheet("Ingresos", {number("J4", "100"), number("K4", "16"), number("L4", "116")}),
        sheet("Ingreso", {formula("B2", "Ingresos!$L4"), formula("C2", "B2*0.16")}),
        sheet("Estado de resultados", {number("B2", "0"), text("B3", "Total")}),
    };
    WorkbookPackage package = readWorkbookPackage(
        workbookBytes(sheets, "", {{"xl/sharedStrings.xml", strings}, {"xl/externalLinks/externalLink1.xml", "<externalLink/>"}}));
    const WorkbookAudit audit = analyzeWorkbook(package, "p.xlsx");
    struct Expect {
        std::string id, message;
        std::optional<std::string> replacement;
    };
    // Expected findings in their exact reported order; the book-wide one is filed under sheet
    // "Libro" with no cell.
    const std::vector<Expect> expected = {
        {"CACHED_ERROR:Diario:D1", "Resultado guardado #DIV/0!.", std::nullopt},
        {"LOCALIZED_FORMULA:Diario:B10", "La función SUMA está guardada con nombre localizado dentro del archivo.", "SUM(B2:B10)"},
        {"SELF_SUM:Diario:B10", "La suma incluye su propia celda y puede incluir el saldo derivado.", "SUM(B2:B9)"},
        {"CACHED_ERROR:Diario:E1", "Resultado guardado #N/A como texto.", std::nullopt},
        {"CIRCULAR_REFERENCE:Diario:B10", "La fórmula participa en una dependencia circular.", std::nullopt},
        {"VAT_ON_GROSS:Ingreso:B2", "Se usa el total con IVA como base de ventas y se vuelve a calcular IVA.", "Ingresos!$J4"},
        {"EMPTY_REPORT:Estado de resultados:", "El reporte contiene únicamente importes cero o resultados sin completar.", std::nullopt},
        {"EXTERNAL_LINKS:Libro:", "Hay 1 partes de vínculos externos.", std::nullopt},
    };
    ASSERT_EQ(ids(audit).size(), expected.size()) << ::testing::PrintToString(ids(audit));
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(audit.findings[i].id, expected[i].id);
        EXPECT_EQ(audit.findings[i].title, expected[i].message);
        EXPECT_EQ(audit.findings[i].replacement, expected[i].replacement) << expected[i].id;
    }
    EXPECT_EQ(audit.findings[1].original, "SUMA(B2:B10)");
    EXPECT_FALSE(audit.findings[0].original);
    EXPECT_EQ(audit.findings[3].suggestion, "Verificar el origen: un texto de error no constituye un importe válido.");
    // Six errors and two warnings make up the eight findings; the three repairable ones are
    // exactly those carrying a replacement. The four formulas are B10 and D1 on Diario plus B2 and
    // C2 on Ingreso, and Diario's five populated cells are B2, B3, B10, D1 and E1.
    EXPECT_EQ(audit.stats.errors, 6);
    EXPECT_EQ(audit.stats.warnings, 2);
    EXPECT_EQ(audit.stats.repairable, 3);
    EXPECT_EQ(audit.formulaCount, 4);
    EXPECT_EQ(toJson(audit)["sheets"][0], (core::Json{{"name", "Diario"}, {"formulas", 2}, {"populated", 5}}));
    // A finding's record: the title is written as its message, the formulas only when it has them.
    EXPECT_EQ(toJson(audit.findings[1]).dump(),
              R"j({"id":"LOCALIZED_FORMULA:Diario:B10","code":"LOCALIZED_FORMULA","severity":"error","sheet":"Diario",)j"
              R"j("cell":"B10","message":"La función SUMA está guardada con nombre localizado dentro del archivo.",)j"
              R"j("suggestion":"Guardar la función OOXML como SUM; Excel mostrará el nombre de su idioma.",)j"
              R"j("repairable":true,"original":"SUMA(B2:B10)","replacement":"SUM(B2:B10)"})j");
    // A finding without original or replacement omits both keys, and the remaining keys keep this
    // order.
    std::vector<std::string> keys;
    const core::Json plain = toJson(audit.findings[0]);
    for (const auto& member : plain.items()) keys.push_back(member.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "code", "severity", "sheet", "cell", "message", "suggestion", "repairable"}));

    // The certain repairs: SUMA → SUM first, then the subtotal stops before itself.
    const auto changes = applyAutomaticRepairs(package, audit.findings);
    // The three changes are the SUM rename, the self-sum fix and the VAT base; the second is
    // applied on top of the first, which is why its replacement already reads SUM.
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[0].replacement, "SUM(B2:B10)");
    EXPECT_EQ(changes[1].replacement, "SUM(B2:B9)");
    EXPECT_EQ(package.sheets[0].cells.find("B10")->formula, "SUM(B2:B9)");
    EXPECT_EQ(package.sheets[2].cells.find("B2")->formula, "Ingresos!$J4");
    const WorkbookAudit after = analyzeWorkbook(readWorkbookPackage(finishPackage(package)), "p.xlsx");
    EXPECT_EQ(findingOf(after, "SELF_SUM:Diario:B10"), nullptr);
    EXPECT_EQ(findingOf(after, "LOCALIZED_FORMULA:Diario:B10"), nullptr);
}

// Each C cell adds the previous one, 20,000 deep; C20001 sums all of column B, which holds no
// formulas, so there is no cycle and, with no other fault, no finding at all.
TEST(AnalyzeWorkbookTest, LongRunningBalanceChainDoesNotExhaustTheStack) {
    std::vector<Cell> cells = {number("B1", "1"), formula("C1", "B1")};
    for (int row = 2; row <= 20'000; ++row)
        cells.push_back(formula("C" + std::to_string(row), "C" + std::to_string(row - 1) + "+B" + std::to_string(row)));
    cells.push_back(formula("C20001", "C20000+SUM(B:B)"));
    WorkbookPackage package = readWorkbookPackage(workbookBytes({sheet("Mayor", cells)}));
    EXPECT_TRUE(analyzeWorkbook(package, "largo.xlsx").findings.empty());

    // The first cell reading the last closes one cycle through the whole chain.
    std::vector<Cell> cyclic = cells;
    // C1 now reads C20001, closing one cycle through all 20,001 formula cells; each is reported,
    // starting at C1 and then walking back from C20001.
    cyclic[1] = formula("C1", "B1+C20001");
    const WorkbookAudit audit = analyzeWorkbook(workbookBytes({sheet("Mayor", cyclic)}), "ciclo.xlsx");
    ASSERT_EQ(audit.findings.size(), 20'001u);
    EXPECT_EQ(audit.findings[0].id, "CIRCULAR_REFERENCE:Mayor:C1");
    EXPECT_EQ(audit.findings[1].id, "CIRCULAR_REFERENCE:Mayor:C20001");
    EXPECT_EQ(audit.findings[2].id, "CIRCULAR_REFERENCE:Mayor:C20000");
    // The guard gives up on a web larger than its limit instead of walking it.
    EXPECT_FALSE(isSafeFormula(package, "Mayor", "D1", "C20000"));
    EXPECT_TRUE(isSafeFormula(package, "Mayor", "D1", "C100"));
    EXPECT_EQ(package.sheets[0].cells.find("D1"), nullptr);
}

// D10 holds a deleted reference with a cached #REF!, E1 reads D10, F1 holds two deleted
// references, G1 stores an error text that H1 reads, and a sheet name with an apostrophe tests
// quoting.
WorkbookPackage answerBook() {
    return openBook({sheet("Diario", {number("D8", "100"), number("D9", "50"), formula("D10", "SUM(#REF!,D9)", "#REF!"),
                                      formula("E1", "D10*2"), formula("F1", "#REF!+#REF!"), number("G1", "#DIV/0!"),
                                      formula("H1", "G1")}),
                     sheet("O'Hara", {number("A1", "3")})});
}

// Accepted answers come back trimmed, without a leading '=', with the sheet name in its stored
// spelling, quoted, with apostrophes doubled, and with cell letters uppercased. Each rejected case
// carries its reason beside it; the last three reject a reference without a sheet, trailing
// arithmetic and a row number with a leading zero.
TEST(ValidateUserReferenceTest, AcceptsOnlyReferencesInsideTheBook) {
    const WorkbookPackage package = answerBook();
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {" =diario!d8 ", "'Diario'!D8"},
        {"Diario!$D$8:$D$9", "'Diario'!$D$8:$D$9"},
        {"'o''hara'!a1", "'O''Hara'!A1"},
        {"Diario!Z1:Z9", std::nullopt},      // only empty cells
        {"Mayor!A1", std::nullopt},          // no such sheet
        {"Diario!D10", std::nullopt},        // the target itself
        {"Diario!D1:D20", std::nullopt},     // includes the target
        {"Diario!E1", std::nullopt},         // reaches the target through its formula
        {"Diario!D9:D8", std::nullopt},      // reversed
        {"Diario!A1:Z5000", std::nullopt},   // more than 50,000 cells
        {"D8", std::nullopt},
        {"Diario!D8+1", std::nullopt},
        {"Diario!D08", std::nullopt},
    };
    for (const auto& [answer, expected] : cases)
        EXPECT_EQ(validateUserReference(answer, package, "Diario!D10"), expected) << answer;
}

// Against target D10, E1 is unsafe because it reads D10, H1 because it reaches G1's error text, F1
// and "#REF!" for their deleted references, and the whole D column because it includes D10 itself.
TEST(IsSafeFormulaTest, RefusesCyclesErrorsAndDeletedReferences) {
    WorkbookPackage package = answerBook();
    const std::vector<std::pair<std::string, bool>> cases = {
        {"D8+D9", true}, {"E1", false}, {"H1", false}, {"F1+1", false}, {"#REF!", false}, {"SUM(Diario!D:D)", false},
    };
    for (const auto& [formula, safe] : cases) {
        EXPECT_EQ(isSafeFormula(package, "Diario", "D10", formula), safe) << formula;
        // The check must leave the target's formula exactly as it was, whatever the outcome.
        EXPECT_EQ(package.sheets[0].cells.find("D10")->formula, "SUM(#REF!,D9)") << formula;
    }
}

// Answers are keyed by finding id and fill the first deleted reference of that finding's cell; an
// answer naming only empty cells or the target itself is refused, as is any answer for a cell with
// two deleted references.
TEST(RepairBrokenReferencesTest, AnswersRepairOnlyWhatTheyName) {
    struct Case {
        std::string id, answer;
        std::optional<std::string> formula;  // of D10 afterwards when repaired
    };
    const std::vector<Case> cases = {
        {"BROKEN_REFERENCE:Diario:D10", "Diario!D8", "SUM('Diario'!D8,D9)"},
        {"BROKEN_REFERENCE:Diario:D10", "Diario!Z9", std::nullopt},
        {"BROKEN_REFERENCE:Diario:D10", "Diario!D10", std::nullopt},
        {"BROKEN_REFERENCE:Diario:F1", "Diario!D8", std::nullopt},  // two deleted references
    };
    for (const auto& c : cases) {
        WorkbookPackage package = answerBook();
        const WorkbookAudit audit = analyzeWorkbook(package, "p.xlsx");
        const auto result = repairBrokenReferences(package, audit.findings, {{c.id, c.answer}});
        if (c.formula) {
            ASSERT_EQ(result.changes.size(), 1u) << c.answer;
            EXPECT_EQ(result.changes[0].replacement, *c.formula);
            EXPECT_TRUE(result.changes[0].repairable);
            EXPECT_EQ(package.sheets[0].cells.find("D10")->formula, *c.formula);
            ASSERT_EQ(result.connections.size(), 1u);
            EXPECT_EQ(result.connections[0].target, "Diario!D10");
            // The connection keeps the answer as typed, not the quoted form written into the
            // formula.
            EXPECT_EQ(result.connections[0].source, c.answer);
        } else {
            EXPECT_TRUE(result.changes.empty()) << c.id << " " << c.answer;
            EXPECT_EQ(package.sheets[0].cells.find("D10")->formula, "SUM(#REF!,D9)");
        }
    }
}

// A sample project exported by the workbook writer may still draw other findings, but none for
// deleted references, cycles or localized function names.
TEST(AnalyzeWorkbookTest, ExportedWorkbookAuditsWithoutFormulaFaults) {
    const core::Json project = core::sampleProject("business");
    const WorkbookAudit audit = analyzeWorkbook(workbook::writeWorkbook(project, core::buildLedger(project)), "export.xlsx");
    EXPECT_GT(audit.formulaCount, 0);
    for (const auto& f : audit.findings) {
        EXPECT_NE(f.code, finding::BROKEN_REFERENCE) << f.id;
        EXPECT_NE(f.code, finding::CIRCULAR_REFERENCE) << f.id;
        EXPECT_NE(f.code, finding::LOCALIZED_FORMULA) << f.id;
    }
}

}  // namespace
}  // namespace cuadrix::practice
