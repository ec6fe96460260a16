/*
 * Tests the project lifecycle API: validation by normalizeProject, the defaults and key order from
 * newProject and sampleProject, revision snapshots, closing and reopening, and applying chat
 * proposals. Each test builds a project as Json, changes it, calls one lifecycle function, and
 * compares either the returned copy or the Failure message that failureOf captures. Many tests
 * also check that the argument is left unchanged, so these functions must return new projects
 * rather than edit their input. Expected key lists are not alphabetical, so key-order checks
 * through keysOf and dump() rely on Json keeping insertion order. Timestamps are compared against
 * lastNow() from the fixture's steady environment.
 */
#include "core/lifecycle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "core/environment.h"
#include "core/failure.h"
#include "core/ledger.h"
#include "core/rules.h"
#include "core/snapshot.h"
#include "core/tests/steady_environment.h"

namespace cuadrix::core {
namespace {

// Expected user-facing messages, compared exactly with Failure::what(), so any change of wording
// in the library must be made here too. kIncompatible covers structural and type failures, and
// kRegimeMismatch covers a mode and regime pair that is not admitted.
const std::string kIncompatible =
    "El archivo no es un proyecto Cuadrix compatible. Conserva el original y revisa su formato.";
const std::string kRegimeMismatch =
    "La modalidad y el régimen del archivo no coinciden con una combinación admitida por Cuadrix.";
const std::string kCloseBlocked =
    "Resolver incidencias, documentos/operaciones pendientes y conciliación; confirmar saldos iniciales antes de "
    "cerrar.";
const std::string kCloseRfc = "Capturar y confirmar el RFC antes de cerrar el proyecto profesional.";
const std::string kCloseTaxes =
    "Completar los datos del papel de trabajo fiscal antes de cerrar este proyecto profesional.";
const std::string kReopenReason = "Indicar el motivo de la reapertura.";
const std::string kProjectClosed = "Reabrir el proyecto con motivo antes de aplicar cambios.";

// The fixture adds nothing of its own; tests use its lastNow() to predict createdAt, updatedAt and
// revision "at" values.
class Lifecycle : public testing::SteadyEnvironment {};

// Returns keys in iteration order, so comparing against a literal list checks order as well as
// membership.
std::vector<std::string> keysOf(const Json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

// Returns the Failure message, or an empty string when the action completes. That is why the case
// tables use "" to mean "accepted". Any other exception type escapes and fails the test.
std::string failureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const Failure& failure) {
        return failure.what();
    }
    return "";
}

// Returns revision labels in stored order, oldest first, as the thirty-newest test confirms.
std::vector<std::string> labelsOf(const Json& project) {
    std::vector<std::string> labels;
    for (const Json& revision : project["revisions"]) labels.push_back(revision["label"]);
    return labels;
}

// A complete, confirmed expense that passes the operation rule. Its amount is text because numeric
// amounts are rejected. It serves as a valid operation for chat proposals and as the base for the
// pending-operation close case.
Json operation(const std::string& id) {
    return {{"id", id},        {"date", "2026-01-20"}, {"type", "expense"},        {"description", "Papelería"},
            {"amount", "100"}, {"vatRate", "0.16"},    {"paymentMethod", "cash"}, {"sourceIds", Json::array()},
            {"confirmed", true}};
}

// ---- normalizeProject ----

TEST_F(Lifecycle, NormalizeReturnsAWholeCopyWithUnknownKeys) {
    // The business sample is a known-valid base, so only the additions below can affect the
    // result.
    Json project = sampleProject("business");
    // Unknown top-level keys with nested arrays, objects and a float, which normalization must
    // carry through untouched.
    project["legacyPractice"] = {{"sheets", {"Diario", "Mayor"}}, {"score", 9.5}};
    project["studentPractice"] = {{"upload", "abc"}};
    // A valid confirmed document that carries an extra "origin" field not in the record layout.
    project["documents"].push_back({{"id", "d1"},
                                    {"name", "factura.xml"},
                                    {"mime", "application/xml"},
                                    {"hash", std::string(64, 'a')},
                                    {"importedAt", "2026-01-05T10:00:00.000Z"},
                                    {"status", "confirmed"},
                                    {"reviewNotes", {"Aviso: detalle sugerencia"}},
                                    {"origin", "correo"}});
    // An unknown key inside an operation, to show that extra fields survive at record level too.
    project["operations"][0]["legacyFlag"] = true;
    Json copy = normalizeProject(project);
    EXPECT_EQ(copy, project);
    EXPECT_EQ(copy.dump(), project.dump());  // key order too
}

TEST_F(Lifecycle, NormalizeKeepsOptionalTaxKeysAbsent) {
    // A fresh project has all ten taxConfig keys; three are removed to test the optional ones.
    Json project = newProject("individual");
    for (const char* key : {"priorPeriodConfirmed", "vatRetentions", "retentionsConfirmed"})
        project["taxConfig"].erase(key);
    Json copy = normalizeProject(project);
    // Normalization does not fill the erased optional keys back in, and the seven required keys
    // keep their order.
    EXPECT_EQ(keysOf(copy["taxConfig"]),
              (std::vector<std::string>{"coefficient", "previousIsr", "priorTaxableIncome", "priorDeductions",
                                        "priorRetentions", "openingBalancesConfirmed", "finalInventory"}));
}

TEST_F(Lifecycle, NormalizeRejectsValuesThatAreNotProjects) {
    // The empty object is included, so a JSON object alone is not enough; each of these five
    // values must fail with the incompatibility message.
    for (const Json& value : {Json(nullptr), Json::array(), Json("proyecto"), Json(1), Json::object()}) {
        SCOPED_TRACE(value.dump());
        EXPECT_EQ(failureOf([&] { normalizeProject(value); }), kIncompatible);
    }
}

// Each case applies one change to a fresh business sample and names the message expected; an empty
// message means normalization must succeed and return an equal copy. The two combined cases pin
// the check order: currency is checked before regime, and regime before period.
TEST_F(Lifecycle, NormalizeChecksInOrderAndTheFirstFailureDecides) {
    struct Case {
        const char* name;
        std::function<void(Json&)> change;
        std::string message;  // empty: accepted
    };
    // Some cases pin type-only checks: schemaVersion 1.0 passes because it equals 1 as a number,
    // while "1" as text fails; an amount of "mil" passes because only its type is checked; a
    // fractional usefulLifeMonths passes because any number is accepted.
    const Case cases[] = {
        {"schemaVersion 1.0 is the number 1", [](Json& p) { p["schemaVersion"] = 1.0; }, ""},
        {"schemaVersion 2", [](Json& p) { p["schemaVersion"] = 2; }, kIncompatible},
        {"schemaVersion as text", [](Json& p) { p["schemaVersion"] = "1"; }, kIncompatible},
        {"schemaVersion missing", [](Json& p) { p.erase("schemaVersion"); }, kIncompatible},
        {"unknown mode", [](Json& p) { p["mode"] = "school"; }, kIncompatible},
        {"foreign jurisdiction", [](Json& p) { p["jurisdiction"] = "US"; }, kIncompatible},
        {"foreign currency", [](Json& p) { p["currency"] = "USD"; }, kIncompatible},
        {"business with 612", [](Json& p) { p["regime"] = "612"; }, kRegimeMismatch},
        {"business with school", [](Json& p) { p["regime"] = "school"; }, kRegimeMismatch},
        {"regime missing", [](Json& p) { p.erase("regime"); }, kRegimeMismatch},
        {"bad currency before bad regime",
         [](Json& p) {
             // Both fields are wrong but kIncompatible is expected, so the currency check must run
             // before the regime check.
             p["currency"] = "USD";
             p["regime"] = "612";
         },
         kIncompatible},
        {"bad regime before bad period",
         [](Json& p) {
             // The regime message wins over the invalid period, so the regime check runs earlier.
             p["regime"] = "612";
             p["period"] = "2026-13";
         },
         kRegimeMismatch},
        {"period 2026-13", [](Json& p) { p["period"] = "2026-13"; }, kIncompatible},
        {"rfc as null", [](Json& p) { p["rfc"] = nullptr; }, kIncompatible},
        {"unknown valuation", [](Json& p) { p["valuation"] = "lifo"; }, kIncompatible},
        {"closed as text", [](Json& p) { p["closed"] = "false"; }, kIncompatible},
        {"notes missing", [](Json& p) { p.erase("notes"); }, kIncompatible},
        {"assets as object", [](Json& p) { p["assets"] = Json::object(); }, kIncompatible},
        {"finalInventory missing", [](Json& p) { p["taxConfig"].erase("finalInventory"); }, kIncompatible},
        {"finalInventory as number", [](Json& p) { p["taxConfig"]["finalInventory"] = 0; }, kIncompatible},
        {"openingBalancesConfirmed as text", [](Json& p) { p["taxConfig"]["openingBalancesConfirmed"] = "true"; },
         kIncompatible},
        {"account of unknown type", [](Json& p) { p["accounts"][0]["type"] = "pasivo"; }, kIncompatible},
        {"account without nature", [](Json& p) { p["accounts"][3].erase("nature"); }, kIncompatible},
        {"operation quantity as number", [](Json& p) { p["operations"][0]["quantity"] = 5; }, kIncompatible},
        {"operation taxDeductible null", [](Json& p) { p["operations"][0]["taxDeductible"] = nullptr; },
         kIncompatible},
        {"operation without sourceIds", [](Json& p) { p["operations"][1].erase("sourceIds"); }, kIncompatible},
        {"operation sourceIds with a number", [](Json& p) { p["operations"][1]["sourceIds"] = {1}; },
         kIncompatible},
        {"operation paid by card", [](Json& p) { p["operations"][1]["paymentMethod"] = "card"; }, kIncompatible},
        {"operation of unknown type", [](Json& p) { p["operations"][1]["type"] = "transfer"; }, kIncompatible},
        {"operation amount as number (amounts are the engine's)", [](Json& p) { p["operations"][1]["amount"] = 5; },
         kIncompatible},
        {"operation amount not numeric text", [](Json& p) { p["operations"][1]["amount"] = "mil"; }, ""},
        {"operation that is not an object", [](Json& p) { p["operations"].push_back("op"); }, kIncompatible},
        {"entry of unknown kind", [](Json& p) { p["manualEntries"][0]["kind"] = "closing"; }, kIncompatible},
        {"entry line debit as number", [](Json& p) { p["manualEntries"][0]["lines"][0]["debit"] = 100; },
         kIncompatible},
        {"entry without lines", [](Json& p) { p["manualEntries"][0].erase("lines"); }, kIncompatible},
        {"document of unknown status",
         [](Json& p) {
             // Every required document field is present, so only the status value "done" can cause
             // the rejection.
             p["documents"].push_back({{"id", "d"}, {"name", "n"}, {"mime", "m"}, {"hash", "h"},
                                       {"importedAt", "t"}, {"status", "done"}});
         },
         kIncompatible},
        {"document content as number",
         [](Json& p) {
             // contentBase64 is optional, but when present it must be text.
             p["documents"].push_back({{"id", "d"}, {"name", "n"}, {"mime", "m"}, {"hash", "h"},
                                       {"importedAt", "t"}, {"status", "pending"}, {"contentBase64", 0}});
         },
         kIncompatible},
        {"inventory lot quantity as number", [](Json& p) { p["inventoryInitial"][0]["quantity"] = 100; },
         kIncompatible},
        {"bank amount as number", [](Json& p) { p["bankTransactions"][0]["amount"] = -6960; }, kIncompatible},
        {"asset life as text",
         [](Json& p) {
             // A life given as text is rejected; compare the next case, where a non-integer number
             // is accepted.
             p["assets"].push_back({{"id", "a"}, {"name", "Equipo"}, {"type", "depreciation"}, {"cost", "1000"},
                                    {"residual", "0"}, {"usefulLifeMonths", "60"}, {"startDate", "2026-01-01"},
                                    {"accountCode", "150.01"}, {"expenseAccountCode", ""}});
         },
         kIncompatible},
        {"asset life any number",
         [](Json& p) {
             // 60.5 months is accepted: the rule asks only for a number, not for an integer.
             p["assets"].push_back({{"id", "a"}, {"name", "Equipo"}, {"type", "amortization"}, {"cost", "1000"},
                                    {"residual", "0"}, {"usefulLifeMonths", 60.5}, {"startDate", "2026-01-01"},
                                    {"accountCode", "170.01"}, {"expenseAccountCode", ""}});
         },
         ""},
        {"revision without snapshot",
         [](Json& p) { p["revisions"].push_back({{"id", "r"}, {"at", "t"}, {"label", "l"}}); }, kIncompatible},
        {"chat role system", [](Json& p) { p["chat"][0]["role"] = "system"; }, kIncompatible},
        {"chat proposal accepted",
         [](Json& p) {
             // An accepted proposal may carry a patch with period and valuation, an operation, and
             // a note together.
             p["chat"][0]["proposal"] = {{"kind", "operation"},
                                         {"message", "Registrar"},
                                         {"patch", {{"period", "2026-02"}, {"valuation", "average"}}},
                                         {"operation", operation("x")},
                                         {"note", "Nota"}};
         },
         ""},
        {"chat proposal of unknown kind",
         [](Json& p) { p["chat"][0]["proposal"] = {{"kind", "delete"}, {"message", "m"}}; }, kIncompatible},
        {"chat proposal without message", [](Json& p) { p["chat"][0]["proposal"] = {{"kind", "note"}}; },
         kIncompatible},
        {"chat proposal patch with another key",
         [](Json& p) { p["chat"][0]["proposal"] = {{"kind", "period"}, {"message", "m"}, {"patch", {{"rfc", "X"}}}}; },
         kIncompatible},
        {"chat proposal patch with a bad period",
         [](Json& p) {
             // "2026-1" fails because the month needs two digits; "2026-13" fails separately
             // because the month is out of range.
             p["chat"][0]["proposal"] = {{"kind", "period"}, {"message", "m"}, {"patch", {{"period", "2026-1"}}}};
         },
         kIncompatible},
        {"chat proposal operation failing the operation rule",
         [](Json& p) {
             // A valid operation except that "confirmed" is text, so the proposal must be checked
             // against the same operation rule used for project operations.
             Json bad = operation("x");
             bad["confirmed"] = "sí";
             p["chat"][0]["proposal"] = {{"kind", "operation"}, {"message", "m"}, {"operation", bad}};
         },
         kIncompatible},
        {"note as number", [](Json& p) { p["notes"].push_back(7); }, kIncompatible},
    };
    // Each case starts from a fresh sample, so the changes never accumulate.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json project = sampleProject("business");
        c.change(project);
        // copy stays null when normalization throws, so it is compared only for accepted cases.
        Json copy;
        EXPECT_EQ(failureOf([&] { copy = normalizeProject(project); }), c.message);
        if (c.message.empty()) {
            EXPECT_EQ(copy, project);
        }
    }
}

// ---- newProject ----

TEST_F(Lifecycle, NewProjectHasTheRecordLayoutAndDefaults) {
    // Surrounding spaces in the name must be trimmed, as the name check below shows.
    Json project = newProject("business", "  Ferretería López  ", "2026-03");
    // The full record layout in its required order; createdAt and updatedAt come last.
    EXPECT_EQ(keysOf(project),
              (std::vector<std::string>{"schemaVersion", "id",      "name",       "mode",       "period",
                                        "rfc",           "regime",  "inventorySystem", "valuation", "currency",
                                        "jurisdiction",  "ruleSetId", "accounts", "documents",  "operations",
                                        "manualEntries", "inventoryInitial", "bankTransactions", "assets", "chat",
                                        "revisions",     "notes",   "closed",     "taxConfig",  "createdAt",
                                        "updatedAt"}));
    // schemaVersion must be stored as an integer and written first, so the dump starts with 1
    // rather than 1.0.
    EXPECT_TRUE(project["schemaVersion"].is_number_integer());
    EXPECT_EQ(project.dump().rfind("{\"schemaVersion\":1,", 0), 0u);
    // Only the length of the generated id is checked, not its content.
    EXPECT_EQ(project["id"].get<std::string>().size(), 36u);
    EXPECT_EQ(project["name"], "Ferretería López");
    EXPECT_EQ(project["period"], "2026-03");
    EXPECT_EQ(project["regime"], "601");
    EXPECT_EQ(project["rfc"], "");
    EXPECT_EQ(project["inventorySystem"], "perpetual");
    EXPECT_EQ(project["valuation"], "fifo");
    EXPECT_EQ(project["ruleSetId"], "mx-2026-v1");
    // The chart is equal to baseChart(); a later test checks that it is a separate copy.
    EXPECT_EQ(project["accounts"], baseChart());
    for (const char* key : {"documents", "operations", "manualEntries", "inventoryInitial", "bankTransactions",
                            "assets", "chat", "revisions", "notes"})
        EXPECT_EQ(project[key], Json::array()) << key;
    EXPECT_EQ(project["closed"], false);
    // Unlike the normalization test above, a new project does include the three optional keys,
    // with false or "" defaults, in this order after finalInventory.
    EXPECT_EQ(project["taxConfig"].dump(),
              Json({{"coefficient", ""},
                    {"previousIsr", ""},
                    {"priorTaxableIncome", ""},
                    {"priorDeductions", ""},
                    {"priorRetentions", ""},
                    {"openingBalancesConfirmed", false},
                    {"finalInventory", ""},
                    {"priorPeriodConfirmed", false},
                    {"vatRetentions", ""},
                    {"retentionsConfirmed", false}})
                  .dump());
    // Both timestamps come from one clock reading, so they are equal.
    EXPECT_EQ(project["createdAt"], lastNow());
    EXPECT_EQ(project["updatedAt"], lastNow());
    // A freshly created project must already pass validation without any change.
    EXPECT_EQ(normalizeProject(project), project);
}

// Each name is blank or only whitespace, so each must be replaced by the mode's default name. The
// regime is chosen from the mode, not supplied by the caller.
TEST_F(Lifecycle, NewProjectNamesAndRegimesByMode) {
    struct Case {
        const char* mode;
        const char* name;
        const char* period;
        const char* expectedName;
        const char* regime;
    };
    const Case cases[] = {
        {"student", "   ", "2025-09", "Mi práctica contable", "school"},
        {"business", "", "2026-01", "Mi empresa comercial", "601"},
        {"individual", "\t\n", "2026-12", "Mi actividad profesional", "612"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        Json project = newProject(c.mode, c.name, c.period);
        EXPECT_EQ(project["name"], c.expectedName);
        EXPECT_EQ(project["mode"], c.mode);
        EXPECT_EQ(project["regime"], c.regime);
        EXPECT_EQ(project["period"], c.period);
        EXPECT_EQ(project["ruleSetId"], "mx-2026-v1");  // whatever the period
    }
    // When no period is given, newProject uses 2026-01.
    EXPECT_EQ(newProject("student")["period"], "2026-01");
    // Two calls must produce different ids.
    EXPECT_NE(newProject("student")["id"], newProject("student")["id"]);
    // "school" is a regime value, not a mode, so newProject rejects it.
    EXPECT_FALSE(failureOf([] { newProject("school"); }).empty());
}

TEST_F(Lifecycle, NewProjectChartIsItsOwnCopy) {
    Json first = newProject("business");
    // Adding an account and renaming the first one in one project must not reach baseChart() or
    // the next project.
    first["accounts"].push_back({{"code", "105.02"}, {"name", "Cliente especial"}, {"type", "asset"},
                                 {"nature", "debit"}});
    first["accounts"][0]["name"] = "Caja chica";
    // 24 accounts, the first named "Caja"; both survive the edits above.
    EXPECT_EQ(baseChart().size(), 24u);
    EXPECT_EQ(baseChart()[0]["name"], "Caja");
    Json second = newProject("business");
    EXPECT_EQ(second["accounts"], baseChart());
}

// ---- sampleProject ----

TEST_F(Lifecycle, SampleProjectHoldsTheDemonstrationDataOfEachMode) {
    // Expected demonstration data for each mode. The opening entry balances: 100000.00 bank plus
    // 10000.00 stock gives 110000.00 capital, and the individual sample has 0.00 stock, so its
    // capital is 100000.00.
    struct Case {
        const char* mode;
        const char* name;
        const char* rfc;
        std::vector<std::string> operations;
        std::vector<std::string> bankAmounts;
        const char* openingStock;
        const char* openingCapital;
        bool hasInventory;
    };
    // Student and business samples share the same books and differ only in name and RFC. The
    // individual sample has two service operations and no inventory lot. Its bank amount 23200
    // matches the 20000 service plus 16% VAT, just as -6960 matches the 6000 purchase.
    const Case cases[] = {
        {"student", "Práctica · Comercial del Pacífico", "",
         {"demo-purchase", "demo-sale", "demo-collection", "demo-expense"}, {"-6960", "18560", "-2320"},
         "10000.00", "110000.00", true},
        {"business", "Comercial del Pacífico · Empresa", "AAA010101AAA",
         {"demo-purchase", "demo-sale", "demo-collection", "demo-expense"}, {"-6960", "18560", "-2320"},
         "10000.00", "110000.00", true},
        {"individual", "Servicios profesionales · Persona física", "AAAA010101AAA",
         {"demo-service", "demo-office"}, {"23200", "-3480"}, "0.00", "100000.00", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        Json project = sampleProject(c.mode);
        EXPECT_EQ(project["name"], c.name);
        EXPECT_EQ(project["mode"], c.mode);
        EXPECT_EQ(project["period"], "2026-01");
        EXPECT_EQ(project["rfc"], c.rfc);
        EXPECT_EQ(project["notes"],
                  Json::array({"Proyecto de demostración con datos ficticios. Sustituye estos datos al crear tu "
                               "contabilidad."}));
        // The coefficient and prior amounts are filled in and every confirmation flag is true,
        // which lets the clean samples close in the close tests below.
        EXPECT_EQ(project["taxConfig"].dump(), Json({{"coefficient", ".12"},
                                                     {"previousIsr", "0"},
                                                     {"priorTaxableIncome", "0"},
                                                     {"priorDeductions", "0"},
                                                     {"priorRetentions", "0"},
                                                     {"openingBalancesConfirmed", true},
                                                     {"finalInventory", ""},
                                                     {"priorPeriodConfirmed", true},
                                                     {"vatRetentions", "0"},
                                                     {"retentionsConfirmed", true}})
                                                   .dump());

        // Each sample has exactly one manual entry, the opening entry, with three lines in bank,
        // stock, capital order.
        const Json& opening = project["manualEntries"];
        ASSERT_EQ(opening.size(), 1u);
        EXPECT_EQ(keysOf(opening[0]), (std::vector<std::string>{"id", "date", "concept", "kind", "sourceIds", "lines"}));
        EXPECT_EQ(opening[0]["id"], "demo-opening");
        EXPECT_EQ(opening[0]["concept"], "Asiento de apertura confirmado");
        EXPECT_EQ(opening[0]["lines"],
                  Json::array({{{"id", "opening-bank"}, {"accountCode", "102.01"}, {"debit", "100000.00"},
                                {"credit", "0.00"}},
                               {{"id", "opening-stock"}, {"accountCode", "115.01"}, {"debit", c.openingStock},
                                {"credit", "0.00"}},
                               {{"id", "opening-capital"}, {"accountCode", "301.01"}, {"debit", "0.00"},
                                {"credit", c.openingCapital}}}));

        std::vector<std::string> ids, bankAmounts;
        // Every demo operation is confirmed, tax-deductible and without sources, and its VAT rate
        // is the text ".16".
        for (const Json& op : project["operations"]) {
            ids.push_back(op["id"]);
            EXPECT_EQ(op["vatRate"], ".16");
            EXPECT_EQ(op["confirmed"], true);
            EXPECT_EQ(op["taxDeductible"], true);
            EXPECT_EQ(op["sourceIds"], Json::array());
        }
        EXPECT_EQ(ids, c.operations);
        // Bank movements must have exactly five keys in this order.
        for (const Json& movement : project["bankTransactions"]) {
            bankAmounts.push_back(movement["amount"]);
            EXPECT_EQ(keysOf(movement),
                      (std::vector<std::string>{"id", "date", "description", "amount", "matchedOperationId"}));
        }
        EXPECT_EQ(bankAmounts, c.bankAmounts);
        // Only modes with inventory carry an opening lot.
        EXPECT_EQ(project["inventoryInitial"].size(), c.hasInventory ? 1u : 0u);

        ASSERT_EQ(project["chat"].size(), 1u);
        // A single welcome message from the assistant, stamped with the project's creation time.
        const Json& welcome = project["chat"][0];
        EXPECT_EQ(keysOf(welcome), (std::vector<std::string>{"id", "role", "text", "at"}));
        EXPECT_EQ(welcome["id"], "welcome");
        EXPECT_EQ(welcome["role"], "assistant");
        EXPECT_EQ(welcome["at"], project["createdAt"]);
        EXPECT_EQ(welcome["text"],
                  "Este ejemplo ya contiene apertura, operaciones y movimientos bancarios relacionados. Puedes "
                  "revisar el diario, comparar PEPS con promedio o exportar el Excel. Cada cambio confirmado genera "
                  "una revisión.");
        // The demonstration project must pass validation unchanged.
        EXPECT_EQ(normalizeProject(project), project);
    }
}

// Optional operation fields follow the nine base fields, and taxDeductible stays last whether or
// not product fields come before it.
TEST_F(Lifecycle, SampleRecordsKeepTheirFieldOrder) {
    Json business = sampleProject("business");
    const Json& purchase = business["operations"][0];
    EXPECT_EQ(purchase.dump(),
              Json({{"id", "demo-purchase"},
                    {"date", "2026-01-03"},
                    {"type", "purchase"},
                    {"description", "Compra 50 unidades OMEGA a $120"},
                    {"amount", "6000"},
                    {"vatRate", ".16"},
                    {"paymentMethod", "bank"},
                    {"sourceIds", Json::array()},
                    {"confirmed", true},
                    {"productId", "OMEGA"},
                    {"quantity", "50"},
                    {"unitCost", "120"},
                    {"taxDeductible", true}})
                  .dump());
    // The sale carries productId and quantity but no unitCost.
    EXPECT_EQ(keysOf(business["operations"][1]),
              (std::vector<std::string>{"id", "date", "type", "description", "amount", "vatRate", "paymentMethod",
                                        "sourceIds", "confirmed", "productId", "quantity", "taxDeductible"}));
    // The collection links back to the sale through relatedOperationId.
    EXPECT_EQ(business["operations"][2]["relatedOperationId"], "demo-sale");
    EXPECT_EQ(keysOf(business["operations"][2]).back(), "taxDeductible");
    EXPECT_EQ(business["inventoryInitial"][0].dump(),
              Json({{"id", "opening-product"},
                    {"productId", "OMEGA"},
                    {"date", "2026-01-01"},
                    {"quantity", "100"},
                    {"unitCost", "100"}})
                  .dump());
    // The second bank movement is matched to the collection; the close tests remove such matches
    // to cause BANK_UNMATCHED.
    EXPECT_EQ(business["bankTransactions"][1].dump(),
              Json({{"id", "bank-2"},
                    {"date", "2026-01-12"},
                    {"description", "Cobro cliente"},
                    {"amount", "18560"},
                    {"matchedOperationId", "demo-collection"}})
                  .dump());

    Json individual = sampleProject("individual");
    // A service operation has no product fields, so taxDeductible directly follows confirmed.
    EXPECT_EQ(individual["operations"][0].dump(),
              Json({{"id", "demo-service"},
                    {"date", "2026-01-08"},
                    {"type", "sale"},
                    {"description", "Servicio profesional cobrado"},
                    {"amount", "20000"},
                    {"vatRate", ".16"},
                    {"paymentMethod", "bank"},
                    {"sourceIds", Json::array()},
                    {"confirmed", true},
                    {"taxDeductible", true}})
                  .dump());
    EXPECT_EQ(individual["bankTransactions"][0]["matchedOperationId"], "demo-service");
}

// ---- revisions ----

TEST_F(Lifecycle, AddRevisionSnapshotsTheProjectWithoutItsHistory) {
    Json project = newProject("business", "Tienda");
    // An existing revision stores its snapshot inline as text, while new revisions use the chunk
    // pool.
    project["revisions"].push_back({{"id", "old"}, {"at", "x"}, {"label", "Anterior"}, {"snapshot", "{}"}});
    project["extra"] = "se conserva";
    const Json before = project;

    // addRevision returns a new project: the history grows by one, updatedAt is stamped, and every
    // other key is kept.
    Json result = addRevision(project, "Registrar apertura");
    EXPECT_EQ(project, before);  // argument untouched
    ASSERT_EQ(result["revisions"].size(), 2u);
    const Json& revision = result["revisions"][1];
    EXPECT_EQ(keysOf(revision), (std::vector<std::string>{"id", "at", "label", "snapshot"}));
    EXPECT_EQ(revision["label"], "Registrar apertura");
    EXPECT_EQ(revision["at"], lastNow());
    EXPECT_EQ(result["updatedAt"], lastNow());
    // For this to pass, the fixture's clock must give a new value between newProject and
    // addRevision.
    EXPECT_NE(result["updatedAt"], before["updatedAt"]);

    // The snapshot is the input project with its history emptied in place. Its updatedAt is the
    // old one, so the snapshot is taken before the new stamp is set.
    Json expectedSnapshot = before;
    expectedSnapshot["revisions"] = Json::array();  // same position, emptied
    // snapshotTextOf resolves a revision's stored text using the project passed with it, which
    // holds the pieces under kRevisionChunksKey.
    EXPECT_EQ(snapshotTextOf(result, revision), expectedSnapshot.dump());
    EXPECT_EQ(Json::parse(snapshotTextOf(result, revision))["updatedAt"], before["updatedAt"]);

    // Apart from the history, the chunk pool and updatedAt, the result must equal the input,
    // including the extra key.
    Json withoutHistory = result;
    withoutHistory.erase("revisions");
    withoutHistory.erase(kRevisionChunksKey);
    withoutHistory["updatedAt"] = before["updatedAt"];
    Json beforeWithoutHistory = before;
    beforeWithoutHistory.erase("revisions");
    EXPECT_EQ(withoutHistory, beforeWithoutHistory);

    // Without a history the empty one goes last; a malformed text is written as dump replaces it.
    Json bare = beforeWithoutHistory;
    // Invalid UTF-8 and a float in the data check how the snapshot text is written when a plain
    // dump would fail.
    bare["notes"] = Json::array({"mal\xC3", Json::object({{"n", 1.5}})});
    Json expectedBare = bare;
    expectedBare["revisions"] = Json::array();
    // newRevision(project, label, time) returns a revision whose "chunks" are enough for
    // snapshotTextOf once they sit under kRevisionChunksKey.
    Json taken = newRevision(bare, "x", "t");
    Json pool = {{kRevisionChunksKey, taken["chunks"]}};
    // The replace error handler writes invalid bytes as replacement characters instead of
    // throwing. A project without a history gets an empty one appended as the last key.
    EXPECT_EQ(snapshotTextOf(pool, taken), expectedBare.dump(-1, ' ', false, Json::error_handler_t::replace));
}

TEST_F(Lifecycle, AddRevisionKeepsTheThirtyNewest) {
    Json project = newProject("student");
    // 31 additions with a limit of 30 drop the oldest, so "Cambio 1" is gone and "Cambio 2" comes
    // first.
    for (int i = 1; i <= 31; ++i) project = addRevision(project, "Cambio " + std::to_string(i));
    const Json& revisions = project["revisions"];
    ASSERT_EQ(revisions.size(), 30u);
    EXPECT_EQ(revisions.front()["label"], "Cambio 2");
    EXPECT_EQ(revisions.back()["label"], "Cambio 31");
    for (const Json& revision : revisions) {
        // Every kept revision still resolves from the project's pool after trimming, and none
        // holds a nested history.
        Json snapshot = Json::parse(snapshotTextOf(project, revision));
        EXPECT_EQ(snapshot["revisions"], Json::array()) << revision["label"];
    }
}

TEST_F(Lifecycle, RestoreReturnsAnOpenProjectAndKeepsTheHistory) {
    // Revision 0 captures a closed state that includes an unknown key, which restoring must bring
    // back.
    Json project = sampleProject("student");
    project["closed"] = true;
    project["legacy"] = "del estado cerrado";
    project = addRevision(project, "Cierre 2026-01 · mx-2026-v1");
    const std::string revisionId = project["revisions"][0]["id"];
    // The live project then differs from that revision in closed, name and the extra key, and
    // gains a second revision.
    project["closed"] = false;
    project.erase("legacy");
    project["name"] = "Renombrado";
    project = addRevision(project, "Reapertura: corrección");
    const Json before = project;

    // Restoring takes data from the snapshot but keeps the current history and adds to it.
    Json restored = restoreRevision(project, revisionId);
    EXPECT_EQ(project, before);
    // The snapshot was closed, yet the restored project is open.
    EXPECT_EQ(restored["closed"], false);
    EXPECT_EQ(restored["name"], "Práctica · Comercial del Pacífico");
    EXPECT_EQ(restored["legacy"], "del estado cerrado");
    // Both earlier revisions stay, and restoring appends "Antes de restaurar: " plus the restored
    // label, holding the state just before the restore.
    EXPECT_EQ(labelsOf(restored),
              (std::vector<std::string>{"Cierre 2026-01 · mx-2026-v1", "Reapertura: corrección",
                                        "Antes de restaurar: Cierre 2026-01 · mx-2026-v1"}));
    EXPECT_EQ(restored["updatedAt"], lastNow());
    // The state left behind can itself be restored.
    Json undoSnapshot = Json::parse(snapshotTextOf(restored, restored["revisions"][2]));
    EXPECT_EQ(undoSnapshot["name"], "Renombrado");
    Json closedState = Json::parse(snapshotTextOf(before, before["revisions"][0]));
    // Apart from the chunk pool, the restored keys and their order come from the snapshot.
    Json withoutPools = restored;
    withoutPools.erase(kRevisionChunksKey);
    EXPECT_EQ(keysOf(withoutPools), keysOf(closedState));
}

TEST_F(Lifecycle, RestoreFailsForAMissingOrUnreadableRevision) {
    struct Case {
        const char* name;
        std::string snapshot;
        std::string message;
    };
    // A business project given the individual regime, so a restored snapshot must be validated
    // like a loaded file.
    Json mismatched = newProject("business");
    mismatched["regime"] = "612";
    const Case cases[] = {
        {"not JSON", "{\"schemaVersion\":", kIncompatible},
        {"not a project", "{}", kIncompatible},
        {"mode and regime mismatch", mismatched.dump(), kRegimeMismatch},
    };
    Json project = newProject("business");
    // An unknown revision id has its own message, separate from the validation failures.
    EXPECT_EQ(failureOf([&] { restoreRevision(project, "no-existe"); }), "No se encontró la revisión seleccionada.");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json broken = project;
        // Each broken snapshot is stored inline as text under a known id, so only reading or
        // validating it can fail.
        broken["revisions"].push_back({{"id", "r1"}, {"at", "t"}, {"label", "Vieja"}, {"snapshot", c.snapshot}});
        EXPECT_EQ(failureOf([&] { restoreRevision(broken, "r1"); }), c.message);
    }
}

// ---- closing and reopening ----

Json manualEntry(const char* id, const char* debitAccount, const char* debit, const char* creditAccount,
                 const char* credit) {
    // A two-line diary entry that debits one account and credits another. Passing different
    // amounts, such as 100.00 against 99.99, makes it unbalanced.
    return {{"id", id},
            {"date", "2026-01-20"},
            {"concept", "Ajuste de prueba"},
            {"kind", "diary"},
            {"sourceIds", Json::array()},
            {"lines", Json::array({{{"id", "l1"}, {"accountCode", debitAccount}, {"debit", debit}, {"credit", "0.00"}},
                                   {{"id", "l2"}, {"accountCode", creditAccount}, {"debit", "0.00"},
                                    {"credit", credit}}})}};
}

// Closing checks the books first, then the RFC, then the tax worksheet. The combined cases fix
// that order, and each blocking case names the ledger issue that its change must produce.
TEST_F(Lifecycle, CloseRequiresCleanBooksThenRfcThenTaxWorksheet) {
    struct Case {
        const char* name;
        const char* mode;
        std::function<void(Json&)> change;
        std::string message;   // empty: closes
        const char* evidence;  // a finding the fixture must produce, so the case tests what it says
    };
    // Leaves the sample as it is, for the cases that must close cleanly.
    auto none = [](Json&) {};
    const Case cases[] = {
        {"clean student sample", "student", none, "", nullptr},
        {"clean business sample", "business", none, "", nullptr},
        {"clean individual sample", "individual", none, "", nullptr},
        {"a contrary balance is only a warning", "student",
         [](Json& p) { p["manualEntries"].push_back(manualEntry("m1", "201.01", "100.00", "301.01", "100.00")); }, "",
         "CONTRARY_BALANCE"},
        {"an unmatched bank movement blocks", "student",
         [](Json& p) { p["bankTransactions"][2].erase("matchedOperationId"); }, kCloseBlocked, "BANK_UNMATCHED"},
        {"a pending operation blocks", "student",
         [](Json& p) {
             Json pending = operation("pending");
             pending["confirmed"] = false;
             p["operations"].push_back(pending);
         },
         kCloseBlocked, "OPERATION_PENDING"},
        {"a pending document blocks", "student",
         [](Json& p) {
             p["documents"].push_back({{"id", "d1"}, {"name", "ticket.pdf"}, {"mime", "application/pdf"},
                                       {"hash", std::string(64, 'b')}, {"importedAt", "2026-01-20T10:00:00.000Z"},
                                       {"status", "pending"}});
         },
         kCloseBlocked, "DOCUMENT_PENDING"},
        {"an error finding blocks", "student",
         [](Json& p) { p["manualEntries"].push_back(manualEntry("m1", "601.01", "100.00", "101.01", "99.99")); },
         kCloseBlocked, "UNBALANCED"},
        {"unconfirmed opening balances block", "student",
         [](Json& p) { p["taxConfig"]["openingBalancesConfirmed"] = false; }, kCloseBlocked, "OPENING_UNCONFIRMED"},
        {"professional project without RFC", "individual", [](Json& p) { p["rfc"] = "   "; }, kCloseRfc, nullptr},
        {"incomplete tax worksheet", "business", [](Json& p) { p["taxConfig"]["previousIsr"] = ""; }, kCloseTaxes,
         nullptr},
        {"RFC is checked before the worksheet", "individual",
         [](Json& p) {
             // Both the RFC and the worksheet are missing, and the RFC message wins.
             p["rfc"] = "";
             p["taxConfig"]["previousIsr"] = "";
         },
         kCloseRfc, nullptr},
        {"books are checked before the RFC", "business",
         [](Json& p) {
             // Unmatched bank movements block before the missing RFC is reported.
             p["rfc"] = "";
             p["bankTransactions"][0].erase("matchedOperationId");
         },
         kCloseBlocked, "BANK_UNMATCHED"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json project = sampleProject(c.mode);
        c.change(project);
        // Checks the fixture itself: without the expected ledger issue, the case could be passing
        // for some other reason.
        if (c.evidence) {
            LedgerResult ledger = buildLedger(project);
            bool found = std::any_of(ledger.issues.begin(), ledger.issues.end(),
                                     [&](const Issue& issue) { return issue.code == c.evidence; });
            EXPECT_TRUE(found) << c.evidence;
        }
        const Json before = project;
        Json closed;
        EXPECT_EQ(failureOf([&] { closed = closeProject(project); }), c.message);
        // The input must be unchanged on failure as well as on success.
        EXPECT_EQ(project, before);
        if (!c.message.empty()) continue;
        EXPECT_EQ(closed["closed"], true);
        // A closed project gets one revision labelled "Cierre " plus the period, " · " and the
        // ruleSetId.
        ASSERT_EQ(closed["revisions"].size(), 1u);
        EXPECT_EQ(closed["revisions"][0]["label"], "Cierre 2026-01 · mx-2026-v1");
        // The snapshot records the state before closing, so it is still open.
        EXPECT_EQ(Json::parse(snapshotTextOf(closed, closed["revisions"][0]))["closed"], false);
    }
}

TEST_F(Lifecycle, CloseLabelNamesThePeriodAndPackageOfTheProject) {
    Json project = sampleProject("student");
    project["ruleSetId"] = "mx-2025-v1";  // a student project has no automatic ISR to lose
    // The label takes the project's own ruleSetId, not the current package.
    Json closed = closeProject(project);
    EXPECT_EQ(labelsOf(closed), std::vector<std::string>{"Cierre 2026-01 · mx-2025-v1"});
}

// The reason is trimmed and must then be at least five characters long, counted as characters, not
// bytes. The label is "Reapertura: " followed by the trimmed reason.
TEST_F(Lifecycle, ReopenNeedsAReasonOfFiveCharacters) {
    struct Case {
        const char* reason;
        std::string message;
        const char* label;
    };
    const Case cases[] = {
        {"abcd", kReopenReason, nullptr},
        {"   abcd   ", kReopenReason, nullptr},
        {"", kReopenReason, nullptr},
        {"ñáéí", kReopenReason, nullptr},  // eight bytes, four characters
        {"abcde", "", "Reapertura: abcde"},
        {"  Corregir póliza 3  ", "", "Reapertura: Corregir póliza 3"},
        {"ñáéíó", "", "Reapertura: ñáéíó"},
    };
    // Every case reopens the same closed sample, which is never changed because reopenProject
    // returns a copy.
    Json project = sampleProject("business");
    project["closed"] = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        Json reopened;
        EXPECT_EQ(failureOf([&] { reopened = reopenProject(project, c.reason); }), c.message);
        if (!c.label) continue;
        EXPECT_EQ(reopened["closed"], false);
        EXPECT_EQ(labelsOf(reopened), std::vector<std::string>{c.label});
        // The reopening revision keeps the closed state as it was before reopening.
        EXPECT_EQ(Json::parse(snapshotTextOf(reopened, reopened["revisions"][0]))["closed"], true);
        EXPECT_EQ(reopened["updatedAt"], lastNow());
    }
}

// ---- chat proposals ----

TEST_F(Lifecycle, ApplyProposalToAClosedProjectFails) {
    Json project = sampleProject("business");
    project["closed"] = true;
    // Even a clarification, which otherwise changes nothing, is refused while the project is
    // closed.
    for (const char* kind : {"note", "clarification", "period"}) {
        SCOPED_TRACE(kind);
        Json proposal = {{"kind", kind}, {"message", "m"}, {"note", "Revisar flete"}};
        EXPECT_EQ(failureOf([&] { applyProposal(project, proposal); }), kProjectClosed);
    }
}

TEST_F(Lifecycle, ApplyProposalRecordsARevisionAndCopiesOnlyItsChange) {
    Json project = sampleProject("business");
    const Json before = project;

    Json clarification = {{"kind", "clarification"}, {"message", "¿Qué fecha?"}};
    // A clarification returns the project as it is: no revision and no new timestamp.
    EXPECT_EQ(applyProposal(project, clarification), project);

    // The patch also carries rfc, but a period proposal takes only the period key.
    Json period = {{"kind", "period"},
                   {"message", "Cambiar periodo"},
                   {"patch", {{"period", "2025-11"}, {"rfc", "XXX"}}}};
    Json changed = applyProposal(project, period);
    EXPECT_EQ(changed["period"], "2025-11");
    // Changing the period does not change ruleSetId.
    EXPECT_EQ(changed["ruleSetId"], "mx-2026-v1");
    EXPECT_EQ(changed["rfc"], "AAA010101AAA");
    // The revision label is "Chat: " followed by the proposal kind.
    EXPECT_EQ(labelsOf(changed), std::vector<std::string>{"Chat: period"});
    EXPECT_EQ(changed["updatedAt"], lastNow());
    // Existing key order is kept, and the chunk pool key is added after all existing keys.
    std::vector<std::string> keys = keysOf(project);
    keys.push_back(kRevisionChunksKey);  // the pieces of the new revision's snapshot
    EXPECT_EQ(keysOf(changed), keys);

    Json method = {{"kind", "method"},
                   {"message", "Cambiar método"},
                   {"patch", {{"inventorySystem", "analytical"}, {"valuation", "average"}}}};
    // Applied to the previous result, so the history keeps growing and the earlier period change
    // stays.
    changed = applyProposal(changed, method);
    EXPECT_EQ(changed["inventorySystem"], "analytical");
    EXPECT_EQ(changed["valuation"], "average");
    EXPECT_EQ(changed["period"], "2025-11");
    EXPECT_EQ(labelsOf(changed), (std::vector<std::string>{"Chat: period", "Chat: method"}));

    Json withOperation = {{"kind", "operation"}, {"message", "Registrar gasto"}, {"operation", operation("chat-1")}};
    // An operation proposal appends a copy of its operation at the end and leaves the notes alone.
    changed = applyProposal(project, withOperation);
    EXPECT_EQ(changed["operations"].size(), project["operations"].size() + 1);
    EXPECT_EQ(changed["operations"].back(), operation("chat-1"));
    EXPECT_EQ(changed["notes"], project["notes"]);

    Json note = {{"kind", "note"}, {"message", "Guardar nota"}, {"note", "Pedir factura del flete"}};
    // A note proposal appends its text; the sample's one note makes two.
    changed = applyProposal(project, note);
    EXPECT_EQ(changed["notes"].back(), "Pedir factura del flete");
    EXPECT_EQ(changed["notes"].size(), 2u);
    EXPECT_EQ(changed["operations"], project["operations"]);
    EXPECT_EQ(labelsOf(changed), std::vector<std::string>{"Chat: note"});

    // None of the calls above changed the original project.
    EXPECT_EQ(project, before);
}

}  // namespace
}  // namespace cuadrix::core
