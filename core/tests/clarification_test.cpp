/*
 * Tests `interpretClarification`, which reads one chat line against a project and answers with a
 * JSON object of kind clarification, period, method, note or operation, and `readAmount`, which
 * turns number text written with Mexican or European separators into a two-decimal string. The
 * fixture installs a random source of zero bytes so proposed operations get a known id, and starts
 * every test from the same March 2026 business project. Most expectations compare serialized
 * answers, so an extra or changed field fails. The errors tests add manual entries so the question
 * runs the ledger over balanced and unbalanced entries.
 */
#include "core/clarification.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/environment.h"

namespace cuadrix::core {
namespace {

// The id that every proposed operation carries while `ZeroRandom` is installed, compared as part
// of whole expected answers.
const std::string kFixedId = "00000000-0000-4000-8000-000000000000";

// Answer texts must match `interpretClarification` character for character, because tests compare
// serialized answers; `kFallback` is the reply to text it does not recognize.
const std::string kAskWhat = "Escribe qué dato quieres agregar o corregir.";
const std::string kFallback =
    "Puedo ayudarte gratis a cambiar el periodo o método, guardar una nota y proponer un gasto, venta de servicio o "
    "aportación con importe e IVA explícitos. Para mercancías, cobros o pagos usa el formulario y relaciona la "
    "operación original. También puedes adjuntar el documento y confirmar sus datos.";
const std::string kAmountUnreadable =
    "No pude confirmar el importe. Usa, por ejemplo: «Agrega gasto por $1,000 sin IVA pagado por banco».";
const std::string kRateMissing =
    "Indica la tasa de IVA o escribe «sin IVA». Ejemplo: «Agrega gasto por $1,000 más IVA 16% pagado por banco». No "
    "asumiré una tasa por tu ubicación.";
const std::string kGoods =
    "La operación incluye mercancías. Usa el formulario de operación para confirmar producto, cantidad, base sin IVA "
    "y forma de pago; así puedo calcular el inventario sin inventar datos.";
const std::string kRateInvalid =
    "La tasa de IVA no es válida. Captura un porcentaje entre 0 y 100 y revisa el tratamiento que corresponda.";
const std::string kNoErrors =
    "No encontré errores bloqueantes en los datos registrados. Revisa también advertencias, documentos pendientes y "
    "cobertura; el cuadre por sí solo no certifica el trabajo.";
// Appended after each unbalanced finding, separated from it by one space.
const std::string kUnbalancedSuggestion = "Corregir la operación y sus documentos; no agregar una cuenta de cuadre.";

// Zero bytes give a fixed version-4 UUID, so proposed operations have a known id.
class ZeroRandom : public Random {
public:
    // Always reports success, so the id builder never meets a failed random source.
    bool fill(uint8_t* bytes, size_t count) override {
        std::memset(bytes, 0, count);
        return true;
    }
};

Json account(const char* code, const char* name, const char* type, const char* nature) {
    return Json{{"code", code}, {"name", name}, {"type", type}, {"nature", nature}};
}

// A journal line with debit and credit as decimal text, the form the project's manual entries hold
// them in.
Json line(const std::string& id, const char* code, const char* debit, const char* credit) {
    return Json{{"id", id}, {"accountCode", code}, {"debit", debit}, {"credit", credit}};
}

// A small business project for March 2026 with the accounts the entries below use.
Json baseProject() {
    // The empty strings in `taxConfig` and the unconfirmed opening balances give the warning that
    // the errors tests expect to be left out of the list.
    Json project = Json::object();
    project["schemaVersion"] = 1;
    project["id"] = "p-1";
    project["name"] = "Prueba";
    project["mode"] = "business";
    project["period"] = "2026-03";
    project["rfc"] = "";
    project["regime"] = "601";
    project["inventorySystem"] = "perpetual";
    project["valuation"] = "fifo";
    project["currency"] = "MXN";
    project["jurisdiction"] = "MX";
    project["ruleSetId"] = "mx-2026-v1";
    project["accounts"] = Json::array({account("102.01", "Bancos", "asset", "debit"),
                                       account("301.01", "Capital social", "equity", "credit"),
                                       account("601.01", "Gastos generales", "expense", "debit")});
    for (const char* key : {"documents", "operations", "manualEntries", "inventoryInitial", "bankTransactions",
                            "assets", "chat", "revisions", "notes"})
        project[key] = Json::array();
    project["closed"] = false;
    project["taxConfig"] = Json{{"coefficient", ""},
                                {"previousIsr", ""},
                                {"priorTaxableIncome", ""},
                                {"priorDeductions", ""},
                                {"priorRetentions", ""},
                                {"openingBalancesConfirmed", false},
                                {"finalInventory", ""}};
    project["createdAt"] = "2026-03-01T00:00:00.000Z";
    project["updatedAt"] = "2026-03-01T00:00:00.000Z";
    return project;
}

// A balanced opening of 1000 between bank and capital, so the ledger has something to check and
// the empty-project answer is avoided.
Json openingEntry() {
    return Json{{"id", "apertura"},
                {"date", "2026-03-01"},
                {"concept", "Apertura"},
                {"kind", "opening"},
                {"sourceIds", Json::array()},
                {"lines", Json::array({line("apertura:0", "102.01", "1000.00", "0.00"),
                                       line("apertura:1", "301.01", "0.00", "1000.00")})}};
}

// Debit 100 against credit 99: rejected by the ledger as unbalanced.
Json unbalancedEntry(const std::string& conceptText) {
    // The entry id equals its concept, so each finding names the entry by the text passed in.
    return Json{{"id", conceptText},
                {"date", "2026-03-15"},
                {"concept", conceptText},
                {"kind", "adjustment"},
                {"sourceIds", Json::array()},
                {"lines", Json::array({line(conceptText + ":0", "601.01", "100.00", "0.00"),
                                       line(conceptText + ":1", "102.01", "0.00", "99.00")})}};
}

// Builds the exact finding expected for `unbalancedEntry`, e.g. "Asiento descuadrado: A1: debe
// 100.00, haber 99.00 " followed by the suggestion.
std::string unbalancedFinding(const std::string& conceptText) {
    return "Asiento descuadrado: " + conceptText + ": debe 100.00, haber 99.00 " + kUnbalancedSuggestion;
}

class ClarificationTest : public ::testing::Test {
protected:
    // Each test installs the zero source and removes it afterwards, so no later code keeps a
    // pointer to this fixture's member.
    void SetUp() override { useRandom(&random_); }
    void TearDown() override { useRandom(nullptr); }

    Json read(const std::string& text) const { return interpretClarification(project_, text); }

    ZeroRandom random_;
    Json project_ = baseProject();
};

// An empty `expected` means `readAmount` must refuse the text.
struct AmountCase {
    const char* text;
    std::optional<std::string> expected;
};

// The cases trace the separator rules. When both marks are present, the later one is the decimal
// mark. A comma followed by exactly three digits is a thousands mark, and a lone point is decimal.
// Results are rounded half-up to cents. Text that is zero, negative or not wholly numeric is
// refused.
TEST(ReadAmount, ReadsSeparatorsAsWrittenInMexicoAndEurope) {
    const std::vector<AmountCase> cases = {
        {"1,234.56", "1234.56"},        // comma thousands, point decimals
        {"1.234,56", "1234.56"},        // point thousands, comma decimals
        {"1.234.567,8", "1234567.80"},  // every point goes, the comma becomes the point
        {"1000,5", "1000.50"},          // a comma and one digit at the end is a decimal comma
        {"1,50", "1.50"},
        {"1,000", "1000.00"},           // three digits after the comma: thousands
        {"12,345,678", "12345678.00"},
        {"1000.", "1000.00"},           // trailing point allowed
        {"1.000", "1.00"},              // a lone point is a decimal point
        {"0.005", "0.01"},              // half-up to cents
        {"0.0049", "0.00"},             // above zero before rounding, so it still reads
        {" 1 000,25 ", "1000.25"},      // blanks are removed anywhere
        {"1\u00a0000", "1000.00"},      // also no-break spaces
        {"0", std::nullopt},
        {"0,00", std::nullopt},
        {"-5", std::nullopt},
        {"", std::nullopt},
        {".", std::nullopt},
        {"1.2.3", std::nullopt},
        {"1,000,5", std::nullopt},      // becomes 1.000,5, which is not a number
        {"abc", std::nullopt},
        {"12abc", std::nullopt},
    };
    for (const AmountCase& c : cases) EXPECT_EQ(readAmount(c.text), c.expected) << "input: \"" << c.text << '"';
}

TEST_F(ClarificationTest, EmptyOrBlankTextAsksWhatToAdd) {
    // Unicode blanks such as the no-break and em space count as blank, like ASCII whitespace.
    for (const char* text : {"", "   ", " \t\n ", "\u00a0\u2003"})
        EXPECT_EQ(read(text).dump(), Json({{"kind", "clarification"}, {"message", kAskWhat}}).dump())
            << "input: \"" << text << '"';
}

// The message names both the current period and the proposed one, and the patch carries only
// `period`.
TEST_F(ClarificationTest, PeriodProposalCarriesCurrentAndNewPeriod) {
    Json expected = Json::object();
    expected["kind"] = "period";
    expected["message"] =
        "Propongo cambiar el periodo de 2026-03 a 2026-01. Las fechas de documentos y operaciones se conservarán; "
        "señalaré las que queden fuera. Confirma antes de aplicar.";
    expected["patch"] = Json{{"period", "2026-01"}};
    EXPECT_EQ(read("El periodo es enero de 2026").dump(), expected.dump());
}

// Month names in any case, with or without "de", and year-month with a hyphen or slash all give a
// period. A month name outranks a full date, and a period is proposed even when an operation
// follows it.
TEST_F(ClarificationTest, PeriodForms) {
    struct Case {
        const char* text;
        const char* period;
    };
    const std::vector<Case> cases = {
        {"El periodo es enero de 2026", "2026-01"},
        {"cambia a 2026/3", "2026-03"},
        {"setiembre 2026", "2026-09"},
        {"SEPTIEMBRE   de   2027", "2027-09"},
        {"Diciembre 2025", "2025-12"},
        {"cambia a 2026-10", "2026-10"},
        {"Registra el pago del 2026-01-05", "2026-01"},                   // a full date proposes its month
        {"La factura del 2026-01-05 corresponde a marzo 2026", "2026-03"}, // the month name wins
        {"Enero 2026: gasto por $100 sin IVA", "2026-01"},                // before any operation
    };
    for (const Case& c : cases) {
        Json answer = read(c.text);
        EXPECT_EQ(answer["kind"], "period") << c.text;
        EXPECT_EQ(answer["patch"].dump(), Json({{"period", c.period}}).dump()) << c.text;
    }
}

// Each near miss falls through to the general fallback instead of yielding a partial period.
TEST_F(ClarificationTest, TextsThatLookLikePeriodsButAreNot) {
    // Month 13, a year outside 20xx, a year glued to more digits, a month name inside a word.
    for (const char* text : {"cambia a 2026-13", "enero de 1999", "enero 20261", "eneros 2026", "2026/003"})
        EXPECT_EQ(read(text).dump(), Json({{"kind", "clarification"}, {"message", kFallback}}).dump()) << text;
}

// The priority traced by the cases is: analytical first, then a valuation word (PEPS or fifo for
// FIFO, promedio or promediado for average), then bare perpetual. A method word is recognized
// before a note prefix.
TEST_F(ClarificationTest, MethodProposals) {
    const Json analytical = {{"inventorySystem", "analytical"}};
    const Json fifo = {{"inventorySystem", "perpetual"}, {"valuation", "fifo"}};
    const Json average = {{"inventorySystem", "perpetual"}, {"valuation", "average"}};
    const Json perpetual = {{"inventorySystem", "perpetual"}};
    const std::string analyticalMessage =
        "Propongo usar método analítico. Se conservarán las operaciones y será necesario confirmar el inventario final "
        "para calcular el costo de ventas. Confirma el cambio.";
    const std::string fifoMessage =
        "Propongo inventarios perpetuos con PEPS. Se recalcularán capas, costo de ventas y reportes. Confirma el "
        "cambio.";
    const std::string averageMessage =
        "Propongo inventarios perpetuos con promedio móvil. Se recalculará el costo después de cada entrada. Confirma "
        "el cambio.";
    const std::string perpetualMessage =
        "Propongo usar inventarios perpetuos, conservando el método de valuación actual. Confirma el cambio.";
    struct Case {
        const char* text;
        const Json& patch;
        const std::string& message;
    };
    const std::vector<Case> cases = {
        {"Usar método analítico", analytical, analyticalMessage},
        {"ANALITICA", analytical, analyticalMessage},
        {"Cambiar a PEPS", fifo, fifoMessage},
        {"quiero fifo", fifo, fifoMessage},
        {"usa promedio", average, averageMessage},
        {"costo promediado", average, averageMessage},
        {"inventarios perpetuos", perpetual, perpetualMessage},
        {"sistema perpetuo", perpetual, perpetualMessage},
        {"pasar de perpetuo PEPS a analítico", analytical, analyticalMessage},  // analytical is tried first
        {"perpetuo con promedio", average, averageMessage},                      // valuation beats bare system
        {"Nota: usaremos PEPS", fifo, fifoMessage},                              // method before note
    };
    // Each answer must hold only kind, message and patch.
    for (const Case& c : cases) {
        Json expected = Json::object();
        expected["kind"] = "method";
        expected["message"] = c.message;
        expected["patch"] = c.patch;
        EXPECT_EQ(read(c.text).dump(), expected.dump()) << c.text;
    }
    // Whole words only.
    for (const char* text : {"perpetuamente", "promedios", "analiticos", "pepsi"})
        EXPECT_EQ(read(text)["message"], kFallback) << text;
}

// A note needs a prefix word such as Nota, Instrucción or Aclaración at the start, in any case or
// accent form, followed by a colon. The note is the original text after the first colon, with
// leading blanks dropped and trailing ones kept.
TEST_F(ClarificationTest, NoteKeepsTheOriginalTextAfterTheFirstColon) {
    struct Case {
        const char* text;
        const char* note;
    };
    const std::vector<Case> cases = {
        {"Nota: el cliente pagará en febrero", "el cliente pagará en febrero"},
        {"  INSTRUCCIÓN :  Pagar a Peña: 50% ", "Pagar a Peña: 50% "},  // first colon only; trailing blanks stay
        {"Aclaracio\u0301n:\u00a0 revisar el saldo", "revisar el saldo"},  // decomposed accent before the colon
        {"nota:", ""},
    };
    const std::string message =
        "Guardaré esta información como nota del proyecto. No modificaré asientos ni cifras hasta convertirla en "
        "datos confirmados.";
    for (const Case& c : cases) {
        Json expected = Json::object();
        expected["kind"] = "note";
        expected["message"] = message;
        expected["note"] = c.note;
        EXPECT_EQ(read(c.text).dump(), expected.dump()) << c.text;
    }
    // Not at the start, no colon, or another word.
    for (const char* text : {"una nota: algo", "nota sin dos puntos", "Notas: algo"})
        EXPECT_EQ(read(text)["kind"], "clarification") << text;
}

// The proposed expense takes the first day of the period as its date and the project's expense
// account 601.01. It uses the trimmed text as description, the base amount, and the rate as a
// fraction, and it is marked confirmed.
TEST_F(ClarificationTest, ExpenseExampleBuildsTheWholeOperation) {
    Json operation = Json::object();
    operation["id"] = kFixedId;
    operation["date"] = "2026-03-01";
    operation["type"] = "expense";
    operation["description"] = "Agrega gasto por $1,000 más IVA 16% pagado por banco";
    operation["amount"] = "1000.00";
    operation["vatRate"] = "0.16";
    operation["paymentMethod"] = "bank";
    operation["sourceIds"] = Json::array();
    operation["confirmed"] = true;
    operation["accountCode"] = "601.01";
    Json expected = Json::object();
    expected["kind"] = "operation";
    expected["message"] =
        "Propongo registrar un gasto con base sin IVA $1000.00, IVA 16%, fecha 2026-03-01 y medio banco. Confirma o "
        "completa los datos en Operaciones. La deducibilidad fiscal sigue pendiente.";
    expected["operation"] = operation;
    EXPECT_EQ(read("  Agrega gasto por $1,000 más IVA 16% pagado por banco \n").dump(), expected.dump());
}

// With IVA incluido, the base is the total divided by 1 plus the rate: 11600 at 16% gives 10000,
// and 1000 gives 862.068..., rounded half-up to 862.07. A contribution always gets rate 0, bank is
// the default medium, and tasa cero outranks a stated rate.
TEST_F(ClarificationTest, SimpleOperations) {
    struct Case {
        const char* text;
        const char* type;
        const char* amount;
        const char* rate;
        const char* method;
        const char* messageStart;
    };
    const std::vector<Case> cases = {
        {"Renta de $11,600 con IVA incluido 16% en efectivo", "expense", "10000.00", "0.16", "cash",
         "Propongo registrar un gasto con base sin IVA $10000.00, IVA 16%, fecha 2026-03-01 y medio efectivo."},
        {"Aportación de capital por 50000", "contribution", "50000.00", "0", "bank",
         "Propongo registrar una aportación con base sin IVA $50000.00, IVA 0%, fecha 2026-03-01 y medio banco."},
        {"Aporte de socios por $5,000 con IVA 16%", "contribution", "5000.00", "0", "bank",  // always rate 0
         "Propongo registrar una aportación con base sin IVA $5000.00, IVA 0%"},
        {"Venta de servicio por $2,320 IVA incluido al 16% a crédito", "sale", "2000.00", "0.16", "credit",
         "Propongo registrar una venta/servicio con base sin IVA $2000.00, IVA 16%, fecha 2026-03-01 y medio "
         "crédito."},
        {"Honorarios por 1000 con 8% de IVA, pago en caja", "expense", "1000.00", "0.08", "cash",
         "Propongo registrar un gasto con base sin IVA $1000.00, IVA 8%"},
        {"Servicio cobrado por $1.500,50 tasa 0", "sale", "1500.50", "0", "bank",
         "Propongo registrar una venta/servicio con base sin IVA $1500.50, IVA 0%"},
        {"Gasto por $100 con IVA 16% tasa cero", "expense", "100.00", "0", "bank",  // zero rate wins
         "Propongo registrar un gasto con base sin IVA $100.00, IVA 0%"},
        {"Gasto de $1000 con IVA del 10,5%", "expense", "1000.00", "0.105", "bank",
         "Propongo registrar un gasto con base sin IVA $1000.00, IVA 10.5%"},
        {"Gasto por $1,000 IVA incluido del 16%", "expense", "862.07", "0.16", "bank",  // 1000 / 1.16 half-up
         "Propongo registrar un gasto con base sin IVA $862.07, IVA 16%"},
        {"Servicio pagado de $ 300 sin IVA, efectivo", "expense", "300.00", "0", "cash",
         "Propongo registrar un gasto con base sin IVA $300.00, IVA 0%"},
        {"Renta del local de la venta por $500 sin iva", "expense", "500.00", "0", "bank",  // expense before sale
         "Propongo registrar un gasto"},
        {"Gasto por $100 sin IVA a crédito, no en efectivo", "expense", "100.00", "0", "credit",  // credit first
         "Propongo registrar un gasto con base sin IVA $100.00, IVA 0%, fecha 2026-03-01 y medio crédito."},
        {"venta por $100 sin iva, cobrado en efectivos", "sale", "100.00", "0", "cash",  // a word beginning efectivo
         "Propongo registrar una venta/servicio"},
    };
    // Only expenses carry an account code, and no proposal sets `taxDeductible`, so deductibility
    // stays to be confirmed.
    for (const Case& c : cases) {
        Json answer = read(c.text);
        ASSERT_EQ(answer["kind"], "operation") << c.text << ": " << answer["message"];
        const Json& operation = answer["operation"];
        EXPECT_EQ(operation["type"], c.type) << c.text;
        EXPECT_EQ(operation["amount"], c.amount) << c.text;
        EXPECT_EQ(operation["vatRate"], c.rate) << c.text;
        EXPECT_EQ(operation["paymentMethod"], c.method) << c.text;
        EXPECT_EQ(operation["description"], c.text);
        EXPECT_EQ(operation.contains("accountCode"), std::string(c.type) == "expense") << c.text;
        EXPECT_FALSE(operation.contains("taxDeductible")) << c.text;
        EXPECT_EQ(answer["message"].get<std::string>().rfind(c.messageStart, 0), 0u)
            << c.text << ": " << answer["message"];
    }
}

// The checks run in this order. A missing rate asks for the rate, and a zero or unreadable amount
// asks for the amount. A unit of goods anywhere refuses the proposal before the rate value is
// judged.
TEST_F(ClarificationTest, OperationsThatNeedMoreData) {
    struct Case {
        const char* text;
        const std::string& message;
    };
    const std::vector<Case> cases = {
        {"Agrega gasto por $1,000", kRateMissing},
        {"Agrega gasto por $1,000 con IVA", kRateMissing},
        {"Gasto por $0 sin IVA", kAmountUnreadable},
        {"gasto por $1,000,5 sin IVA", kAmountUnreadable},
        {"gasto por 1.2.3 sin IVA", kAmountUnreadable},
        {"Venta de 10 piezas por $500 más IVA 16%", kGoods},  // amount 10, then goods
        {"Venta por $500 de 5 kg sin iva", kGoods},
        {"Gasto de 3 unidadesx por $10 sin iva", kGoods},  // a word beginning with unidades
        {"Venta por $500 con IVA 160%", kRateInvalid},
        {"Venta por $500 con IVA 100.01%", kRateInvalid},
        {"Venta por $500 con IVA 160% de 10 piezas", kGoods},  // goods are checked before the rate value
        {"Venta por $500 sin iva, 10 kilos", kGoods},
    };
    for (const Case& c : cases)
        EXPECT_EQ(read(c.text).dump(), Json({{"kind", "clarification"}, {"message", c.message}}).dump()) << c.text;
}

// A rate of exactly 100 is in range. Rates are written as fractions without trailing zeros, so
// 100% becomes "1" and 16% becomes "0.16".
TEST_F(ClarificationTest, RateOfExactly100PercentIsAccepted) {
    Json answer = read("Venta por $500 con IVA 100%");
    ASSERT_EQ(answer["kind"], "operation");
    EXPECT_EQ(answer["operation"]["vatRate"], "1");
}

// Each text lacks either a recognized singular type or a number introduced by $, por or de, so
// none becomes an operation.
TEST_F(ClarificationTest, TextsWithoutTypeOrIntroducedNumberFallBack) {
    for (const char* text : {
             "gasto por mil pesos sin IVA",      // no number after $, por or de
             "Gastos por $100 sin iva",          // plurals are not types
             "Ventas por $100 sin iva",
             "capitales por 100",
             "gasto 100 sin iva",                // bare number
             "compra por $100 sin iva",          // not a type this reader proposes
             "hola",
         })
        EXPECT_EQ(read(text).dump(), Json({{"kind", "clarification"}, {"message", kFallback}}).dump()) << text;
}

TEST_F(ClarificationTest, LongTextsAreReadWithoutBacktrackingBlowUp) {
    const std::string blanks(1 << 20, ' ');
    // The first "iva" is followed by a megabyte of blanks and no percentage; the rate is later on.
    // Backtracking over those blanks is quadratic and would not finish within the test timeout.
    Json answer = read("gasto por $100 iva" + blanks + "pendiente, tasa 16% iva");
    ASSERT_EQ(answer["kind"], "operation") << answer["message"];
    EXPECT_EQ(answer["operation"]["vatRate"], "0.16");

    // The period reader must likewise pass over a month name left without a year and find the
    // later "febrero de 2026".
    EXPECT_EQ(read("enero" + blanks + "de" + blanks + "x, febrero de 2026")["patch"]["period"], "2026-02");
    // A million nines must end as an unreadable amount, not as an operation.
    EXPECT_EQ(read("gasto por $" + std::string(1 << 20, '9') + " sin iva")["message"], kAmountUnreadable);
}

// The errors question runs the ledger and lists its blocking findings.
class ErrorsQuestionTest : public ClarificationTest {};

// Findings are joined by a blank line, in the order of the manual entries.
TEST_F(ErrorsQuestionTest, ListsErrorFindingsSkippingWarnings) {
    // Unconfirmed opening balances give a warning first; it is not listed.
    project_["manualEntries"] = Json::array({openingEntry(), unbalancedEntry("Ajuste A"), unbalancedEntry("Ajuste B")});
    EXPECT_EQ(read("¿Por qué no cuadra?").dump(),
              Json({{"kind", "clarification"},
                    {"message", unbalancedFinding("Ajuste A") + "\n\n" + unbalancedFinding("Ajuste B")}})
                  .dump());
}

// Only the first three of the four findings are listed.
TEST_F(ErrorsQuestionTest, ListsAtMostThreeErrors) {
    project_["manualEntries"] = Json::array({openingEntry(), unbalancedEntry("A1"), unbalancedEntry("A2"),
                                             unbalancedEntry("A3"), unbalancedEntry("A4")});
    EXPECT_EQ(read("revisa")["message"],
              unbalancedFinding("A1") + "\n\n" + unbalancedFinding("A2") + "\n\n" + unbalancedFinding("A3"));
}

// With no entries at all, the answer explains that an empty report proves nothing instead of
// claiming there are no errors.
TEST_F(ErrorsQuestionTest, EmptyProjectExplainsThatNothingWasChecked) {
    EXPECT_EQ(read("¿Hay errores?")["message"],
              "No hay operaciones para comprobar: Un reporte vacío no demuestra que una contabilidad esté completa. "
              "Agregar apertura y operaciones o importar sus documentos.");
}

// Every trigger word, in any case and even inside an operation request, leads to the errors check
// rather than to a proposal.
TEST_F(ErrorsQuestionTest, WithoutErrorsSaysSoForEveryTriggerWord) {
    project_["manualEntries"] = Json::array({openingEntry()});
    for (const char* text : {"¿Por qué no cuadra?", "Explica el balance", "revisar", "¿Algún problema?",
                             "hay un ERROR?", "errores", "Revisa el gasto por $100 sin IVA"})
        EXPECT_EQ(read(text).dump(), Json({{"kind", "clarification"}, {"message", kNoErrors}}).dump()) << text;
}

}  // namespace
}  // namespace cuadrix::core
