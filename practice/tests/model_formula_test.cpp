/*
 * Tests for the model formula checks. parseModelFormula reads a formula into a node tree against
 * the practice book, or refuses it with a reason. checkModelConstants rejects amounts and texts
 * the practice does not contain. verifyModelFormula places the formula in a target cell and walks
 * its dependencies. Each refusal is a core::Failure whose Spanish message the tests compare
 * through failureOf.
 */
#include "practice/model_formula.h"

#include <gtest/gtest.h>

#include "core/failure.h"
#include "package_fixture.h"

namespace cuadrix::practice {
namespace {

using namespace testing;

// Accounts in B5:B9, amounts in C5:C9, a stored error in E2, an out-of-scope formula in E3.
WorkbookPackage practiceBook() {
    // B8 is a number among the account labels. Numeric criteria such as 100 are accepted because
    // the practice holds that value. D5 reads C5, which gives the cycle tests a two-cell loop.
    return openBook({sheet("Diario", {text("A1", "Total"), text("B5", "Bancos"), text("B6", "Caja"),
                                      text("B7", "Clientes"), number("B8", "100"), text("B9", "Proveedores"),
                                      number("C5", "100"), number("C6", "200"), number("C7", "300"),
                                      number("C8", "400"), number("C9", "500"), formula("D5", "C5*2", "200"),
                                      formula("E2", "C5/C6", "#N/A"), formula("E3", "VLOOKUP(C5,B5:C9,2)", "1")}),
                     sheet("Balanza de comprobación", {number("D6", "10")})});
}

// An empty result means the call succeeded. Failures of any type other than core::Failure
// propagate and fail the test.
std::string failureOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const core::Failure& failure) {
        return failure.what();
    }
    return "";
}

std::string parseFailure(const std::string& formula) {
    // A fresh book per formula, so no case can affect another.
    const WorkbookPackage package = practiceBook();
    return failureOf([&] { parseModelFormula(formula, "Diario", package); });
}

const char* const unsupported = "La fórmula contiene un vínculo externo, nombre, rango dinámico o sintaxis no admitida.";
const char* const outOfScope = "La función o nombre de fórmula no está dentro del alcance verificable.";
const char* const badArguments = "Argumentos de fórmula inválidos.";
const char* const rangeScope = "El rango queda fuera del alcance verificable (máximo 50 000 celdas).";
const char* const tooLong = "La fórmula supera el alcance de esta comparación.";
const char* const fixedConstants = "La fórmula del modelo contiene importes o constantes fijas que no se copiarán.";
const char* const foreignText =
    "La fórmula contiene texto del modelo que no coincide con las cuentas o criterios de la práctica.";

TEST(ParseModelFormulaTest, RefusesWithTheReason) {
    const struct {
        std::string formula;
        std::string message;
    } cases[] = {
        {"", "Fórmula incompleta."},
        {"=", "Fórmula incompleta."},
        {"C5+", "Fórmula incompleta."},
        {"SUM(", "Fórmula incompleta."},
        {"(C5", "Paréntesis incompletos."},
        {"SUM(C5", "Paréntesis incompletos."},
        {"SUM(C5 C6)", "Paréntesis incompletos."},
        {")", "No se reconoce una expresión de la fórmula."},
        {"SUM(C5,)", "No se reconoce una expresión de la fórmula."},
        {"C5 C6", "La fórmula contiene una expresión no admitida."},
        {"TRUE FALSE", "La fórmula contiene una expresión no admitida."},
        {"VLOOKUP(C5,B5:C9,2)", outOfScope},
        {"C5+Tasa", outOfScope},
        {"SUM", outOfScope},
        {"TRUE()", outOfScope},
        {"SUM()", badArguments},
        {"ROUND(C5)", badArguments},
        {"NOT(C5,C6)", badArguments},
        {"SUMIFS(C5:C9,B5:B9)", badArguments},
        {"SUMIFS(C5:C9,B5:B9,\"Caja\",B5:B9)", badArguments},
        {"COUNTIFS(B5:B9,\"Caja\",C5:C9)", badArguments},
        {"C5/0", "La fórmula divide entre cero."},
        {"C5/0.00", "La fórmula divide entre cero."},
        {"1e999+C5", "Número de fórmula inválido."},
        {"[1]Diario!C5", unsupported},
        {"C:C", unsupported},
        {"#REF!+C5", unsupported},
        {"C5;C6", unsupported},
        {"\"sin cierre", unsupported},
        {"{1,2}", unsupported},
        {"Mayor!C5", "La fórmula requiere una hoja que falta: Mayor."},
        {"'Hoja ''X'''!C5", "La fórmula requiere una hoja que falta: Hoja 'X'."},
        {"C1:C60000", rangeScope},
        {"C9:C5", rangeScope},
        {"XFE1", rangeScope},
        {"C1048577", rangeScope},
        {"C99999999999999999999", rangeScope},
        {"D50", "Falta la fuente Diario!D50 en la práctica."},
        {"$d$50:$D$60", "Falta la fuente Diario!D50:D60 en la práctica."},
        {"'Balanza de comprobación'!A1", "Falta la fuente Balanza de comprobación!A1 en la práctica."},
        {std::string(8001, '1'), tooLong},
        {std::string(150, '(') + "C5" + std::string(150, ')'), tooLong},
    };
    for (const auto& c : cases) EXPECT_EQ(parseFailure(c.formula), c.message) << c.formula;
}

TEST(ParseModelFormulaTest, ReadsTheSupportedSubset) {
    const std::string accepted[] = {
        "=SUM(C5:C9)",
        "sum(c5:c9)",
        "ROUND(C5,2)",
        "-C5%",
        "+-+C5",
        ".5+C5*1.5E-2",
        "IF(C5>=1,\"a \"\"b\"\"\",\"\")",
        "'Diario'!C5&\"x\"",
        "balanza de comprobación!D6+Diario!$C$5",
        "SUMIFS(C5:C9,B5:B9,\"Bancos\")",
        "COUNTIFS(B5:B9,\"Caja\",C5:C9,\">1\")",
        "AND(TRUE,NOT(FALSE),OR(C5<>C6,C5<=C6))",
        "IFERROR(AVERAGE(C5:C9),MAX(C5,MIN(C6:C7)))",
        "SUMPRODUCT(C5:C9)+COUNT(C5:C9)+COUNTA(B5:B9)+ABS(C5)+ROUNDUP(C5,0)+ROUNDDOWN(C5,1)",
        std::string(60, '(') + "C5" + std::string(60, ')'),
    };
    const WorkbookPackage package = practiceBook();
    for (const auto& formula : accepted)
        EXPECT_EQ(failureOf([&] { parseModelFormula(formula, "Diario", package); }), "") << formula;
}

TEST(ParseModelFormulaTest, PrecedenceAndAssociativity) {
    const WorkbookPackage package = practiceBook();
    auto rootOf = [&](const std::string& formula) {
        const ModelFormula parsed = parseModelFormula(formula, "Diario", package);
        // Nodes live in a flat vector. root and children are indices into it, converted to size_t
        // for indexing.
        return std::pair{parsed.nodes[std::size_t(parsed.root)], parsed};
    };
    {
        // "=" binds loosest, "&" tighter, "+" tighter still, so the root is "=" with the sum and
        // the concatenation as its operands.
        const auto [root, parsed] = rootOf("C5+C6*2=C7&C8");
        EXPECT_EQ(root.text, "=");
        EXPECT_EQ(parsed.nodes[std::size_t(root.children[0])].text, "+");
        EXPECT_EQ(parsed.nodes[std::size_t(root.children[1])].text, "&");
    }
    {
        // "^" groups from the right: 2^(3^C5), so the right child is the inner "^".
        const auto [root, parsed] = rootOf("2^3^C5");
        ASSERT_EQ(root.text, "^");
        EXPECT_EQ(parsed.nodes[std::size_t(root.children[0])].text, "2");
        EXPECT_EQ(parsed.nodes[std::size_t(root.children[1])].text, "^");
    }
    {
        // "-" groups from the left: (C5-C6)-C7, so the left child is the inner "-" and the right
        // child is C7.
        const auto [root, parsed] = rootOf("C5-C6-C7");
        ASSERT_EQ(root.text, "-");
        EXPECT_EQ(parsed.nodes[std::size_t(root.children[0])].text, "-");
        EXPECT_EQ(parsed.nodes[std::size_t(root.children[1])].kind, ModelNodeKind::reference);
    }
    {
        const auto [root, parsed] = rootOf("'Balanza de comprobación'!$d$6:D6");
        EXPECT_EQ(root.kind, ModelNodeKind::reference);
        EXPECT_EQ(root.sheet, "Balanza de comprobación");
        // Columns are numbered from 1, so D is 4. Lowercase and "$" are accepted, and a range is
        // one reference node with its corners and the range flag.
        EXPECT_EQ(root.firstColumn, 4);
        EXPECT_EQ(root.lastRow, 6);
        EXPECT_TRUE(root.range);
    }
}

TEST(ParseModelFormulaTest, LongChainsStayOffTheCallStack) {
    const WorkbookPackage package = practiceBook();
    std::string sum = "C5";
    while (sum.size() < 7990) sum += "+C6";
    // 7990 unary signs are accepted, although 150 parentheses exceed the nesting limit. The depth
    // limit does not apply to operator chains.
    std::string signs = std::string(7990, '-') + "C5";
    for (const auto& formula : {sum, signs}) {
        const ModelFormula parsed = parseModelFormula(formula, "Diario", package);
        EXPECT_GT(parsed.nodes.size(), 2000u);
        EXPECT_EQ(failureOf([&] { checkModelConstants(parsed, package); }), "");
    }
}

TEST(ModelConstantsTest, KeepsAmountsAndForeignTextsOut) {
    const struct {
        std::string formula;
        std::string message;
    } cases[] = {
        {"C5*0.16", fixedConstants},
        {"C5*1+C6*0", ""},
        {"ROUND(C5,2)", ""},
        {"ROUND(C5,10)", ""},
        {"ROUND(C5,11)", fixedConstants},
        {"ROUND(C5,2.5)", fixedConstants},
        {"ROUND(2,C5)", fixedConstants},
        {"SUMIF(B5:B9,\"bancos\",C5:C9)", ""},
        {"SUMIF(B5:B9,\"  BANCOS \",C5:C9)", ""},
        {"SUMIF(B5:B9,\"Caja chica\",C5:C9)", foreignText},
        {"SUMIF(B5:B9,100,C5:C9)", ""},
        {"SUMIF(B5:B9,250,C5:C9)", fixedConstants},
        {"SUMIF(B5:B9,\"Bancos\"&\"\",C5:C9)", foreignText},
        {"SUMIFS(C5:C9,B5:B9,\"Caja\",B5:B9,\"Clientes\")", ""},
        {"SUMIFS(C5:C9,B5:B9,\"Caja\",B5:B9,\"Nómina\")", foreignText},
        {"COUNTIF(B5:B9,\"Proveedores\")", ""},
        {"COUNTIFS(B5:B9,\"Caja\",C5:C9,300)", ""},
        {"COUNTIFS(B5:B9,\"Caja\",C5:C9,301)", fixedConstants},
        {"IF(C5>0,\"Cuadra\",\"\")", foreignText},
        {"SUM(C5:C9,\"\")", ""},
    };
    const WorkbookPackage package = practiceBook();
    for (const auto& c : cases) {
        const ModelFormula parsed = parseModelFormula(c.formula, "Diario", package);
        EXPECT_EQ(failureOf([&] { checkModelConstants(parsed, package); }), c.message) << c.formula;
    }
}

// constants selects whether the constants check runs; it defaults to on.
std::string verifyFailure(WorkbookPackage& package, const std::string& cell, const std::string& formula,
                          bool constants = true) {
    return failureOf([&] { verifyModelFormula(package, "Diario", cell, formula, constants); });
}

TEST(VerifyModelFormulaTest, RefusesWhatCannotBeChecked) {
    WorkbookPackage package = practiceBook();
    const struct {
        std::string cell;
        std::string formula;
        std::string message;
    } cases[] = {
        {"C10", "SUM(C5:C9)", ""},
        {"C10", "SUM(D5,C6)", ""},
        {"C10", "1+1", "El modelo no aporta una fórmula con fuentes del propio libro."},
        {"C10", "C5*0.16", fixedConstants},
        {"C10", "SUM(C5:C10)", "La fórmula produciría o mantendría un ciclo."},
        {"C5", "C5+D5", "La fórmula produciría o mantendría un ciclo."},
        {"C10", "SUM(E1:E2)", "La fuente Diario!E2 tiene un error guardado."},
        {"C10", "E3+C5", outOfScope},
        {"C10", "'Balanza de comprobación'!D6", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(verifyFailure(package, c.cell, c.formula), c.message) << c.formula;
    // Without the constants test a fixed rate is only a formula.
    EXPECT_EQ(verifyFailure(package, "C10", "C5*0.16", false), "");
}

TEST(VerifyModelFormulaTest, RestoresTheCellWhateverTheOutcome) {
    WorkbookPackage package = practiceBook();
    // The reference stays valid because verifyModelFormula only edits cells of the sheet, not the
    // list of sheets.
    const PracticeSheet& diario = package.sheets[0];
    const std::size_t cells = diario.cells.size();
    EXPECT_EQ(verifyFailure(package, "C10", "SUM(C5:C10)"), "La fórmula produciría o mantendría un ciclo.");
    EXPECT_EQ(verifyFailure(package, "C11", "SUM(C5:C9)"), "");
    // A refused call on C10 and an accepted call on C11 both leave no new cell behind.
    EXPECT_EQ(diario.cells.size(), cells);
    EXPECT_EQ(diario.cells.find("C10"), nullptr);
    EXPECT_EQ(verifyFailure(package, "D5", "C5+D5"), "La fórmula produciría o mantendría un ciclo.");
    const CellRecord* d5 = diario.cells.find("D5");
    ASSERT_NE(d5, nullptr);
    // When the target already existed, its formula and cached value come back after a refusal.
    EXPECT_EQ(d5->formula, "C5*2");
    EXPECT_EQ(d5->value, "200");
}

// A running balance: A1 typed, every later row adds the one above.
WorkbookPackage chainBook(int length) {
    std::vector<Cell> cells{number("A1", "1")};
    // Row n reads row n-1, so checking a read of the last row walks the whole chain down to A1.
    for (int row = 2; row <= length; ++row) cells.push_back(formula("A" + std::to_string(row), "A" + std::to_string(row - 1)));
    return openBook({sheet("Diario", cells)});
}

TEST(VerifyModelFormulaTest, DependencyWalkHasItsOwnStackAndLimit) {
    WorkbookPackage within = chainBook(19'000);
    // 19 000 chained cells are walked to the end and accepted; 20 001 exceed the dependency limit.
    // The limit lies between these lengths.
    EXPECT_EQ(verifyFailure(within, "B1", "A19000"), "");
    WorkbookPackage beyond = chainBook(20'001);
    EXPECT_EQ(verifyFailure(beyond, "B1", "A20001"), "Las dependencias superan el alcance verificable.");
}

// Running totals over ever longer ranges: few cells, but the ranges they read add up.
TEST(VerifyModelFormulaTest, RangesReadDuringTheWalkAreBounded) {
    // B1 starts the chain. Each later B row adds the row above and sums A1 through its own row, so
    // the walk reads 1+2+…+n range cells for n rows.
    std::vector<Cell> cells{number("A1", "1"), formula("B1", "SUM(A$1:A1)")};
    for (int row = 2; row <= 2500; ++row) {
        const std::string r = std::to_string(row);
        cells.push_back(number("A" + r, "1"));
        cells.push_back(formula("B" + r, "B" + std::to_string(row - 1) + "+SUM(A$1:A" + r + ")"));
    }
    WorkbookPackage package = openBook({sheet("Diario", cells)});
    // For 2500 rows the ranges add up to 2500·2501/2 = 3 126 250 cell reads, which is refused. For
    // 1500 rows, 1 125 750 reads pass, so the bound on cells read lies between.
    EXPECT_EQ(verifyFailure(package, "C1", "B2500"), "Las dependencias superan el alcance verificable.");
    EXPECT_EQ(verifyFailure(package, "C1", "B1500"), "");
}

}  // namespace
}  // namespace cuadrix::practice
