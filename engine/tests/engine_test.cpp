/*
 * Tests the engine's request dispatcher. Each test builds a JSON request holding an op name and an
 * args object and passes it through handleRequest or one of its text variants. The reply is then
 * compared with a direct call of the matching core or workbook function, or with an exact Spanish
 * error message. The fixture installs a fixed clock and a fixed byte source before every test and
 * removes them afterwards, so timestamps and generated identifiers agree between the engine call
 * and the direct call. Every reply is expected to be an object with exactly one key, "ok" or
 * "error", and the ok and error helpers check that shape.
 */
#include "engine/engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/base64.h"
#include "core/clarification.h"
#include "core/environment.h"
#include "core/ledger.h"
#include "core/lifecycle.h"
#include "core/rules.h"
#include "workbook/backup_file.h"
#include "workbook/google_grid.h"
#include "workbook/workbook_builder.h"
#include "workbook/xlsx_writer.h"

namespace cuadrix::engine {
namespace {

// Expected text for any request that is not an object with a string "op". RequestsAsText also
// expects it when the text parses to a top-level array such as "[1]".
const std::string kBadRequest =
    "La solicitud al motor de Cuadrix debe ser un objeto JSON con el nombre de la operación en «op» y sus "
    "argumentos en «args».";

// Time and identifiers fixed, so a reply can be compared with a direct call of the core.
class FixedClock final : public core::Clock {
public:
    // One constant instant for every call; the backup test checks that "exportedAt" carries
    // exactly this text.
    std::string nowIso() override { return "2026-01-31T18:04:05.123Z"; }
};

// Fills from index 0 on every call, so each identifier drawn from it is the same. That is why
// TextHelpers can compare the engine's newId with a later core::newId().
class FixedRandom final : public core::Random {
public:
    bool fill(uint8_t* bytes, size_t count) override {
        // Byte i is i * 7 + 1 truncated to 8 bits: 1, 8, 15, and so on; byte 37 gives 260, which
        // wraps to 4.
        for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
        return true;
    }
};

class Engine : public ::testing::Test {
protected:
    // Installed before any engine call, so every op and every direct core call in a test read the
    // same time and the same bytes.
    void SetUp() override {
        core::useClock(&clock_);
        core::useRandom(&random_);
    }
    // Reset to null because clock_ and random_ are members destroyed with the fixture; leaving
    // them installed would leave the core pointing at dead objects for later tests.
    void TearDown() override {
        core::useClock(nullptr);
        core::useRandom(nullptr);
    }

    // args defaults to an empty object, which ops without arguments such as baseChart and newId
    // accept.
    static Json call(const std::string& op, const Json& args = Json::object()) {
        Json request = Json::object();
        request["op"] = op;
        request["args"] = args;
        return handleRequest(request);
    }

    // The result of an "ok" reply; an error reply fails the test with its text.
    static Json ok(const std::string& op, const Json& args = Json::object()) {
        Json reply = call(op, args);
        // A reply with both keys, or with extra keys, fails here. EXPECT rather than ASSERT lets
        // the test go on, and value() then gives a null Json when "ok" is absent.
        EXPECT_EQ(reply.size(), 1u) << reply.dump();
        EXPECT_TRUE(reply.contains("ok")) << reply.dump();
        return reply.value("ok", Json());
    }

    // The text of an "error" reply, or a marker when the reply is something else.
    static std::string error(const Json& reply) {
        // Anything other than a one-key object with a string "error" gives the marker, which never
        // equals an expected message, so the comparison fails and shows the whole reply.
        if (reply.size() != 1 || !reply.contains("error") || !reply["error"].is_string()) {
            return "(no es un error: " + reply.dump() + ")";
        }
        return reply["error"].get<std::string>();
    }

private:
    FixedClock clock_;
    FixedRandom random_;
};

TEST_F(Engine, RefusesMalformedRequests) {
    struct Case {
        Json request;
        std::string message;
    };
    // Non-object requests, null, a missing op and a non-string op all give the generic message. Op
    // names match case-sensitively, so "buildledger" is unknown. That case has no args, so the
    // unknown name is reported before args are looked at. Args that are present but are an array
    // or a string are refused by name.
    const Case cases[] = {
        {Json::array({"buildLedger"}), kBadRequest},
        {Json(nullptr), kBadRequest},
        {Json::parse(R"({"args":{}})"), kBadRequest},
        {Json::parse(R"({"op":5})"), kBadRequest},
        {Json::parse(R"({"op":"borrarTodo","args":{}})"), "La operación «borrarTodo» no existe en el motor de Cuadrix."},
        {Json::parse(R"({"op":"buildledger"})"), "La operación «buildledger» no existe en el motor de Cuadrix."},
        {Json::parse(R"({"op":"baseChart","args":[]})"),
         "Los argumentos («args») de la operación baseChart deben ser un objeto JSON."},
        {Json::parse(R"({"op":"foldText","args":"hola"})"),
         "Los argumentos («args») de la operación foldText deben ser un objeto JSON."},
    };
    for (const Case& c : cases) {
        // Attaches the request's dump to any failure raised inside this iteration.
        SCOPED_TRACE(c.request.dump());
        EXPECT_EQ(error(handleRequest(c.request)), c.message);
    }

    // An unknown name is quoted back shortened, never cut inside a character.
    std::string longName = std::string(59, 'x') + "ñ" + std::string(1000, 'y');
    // 59 x's, then ñ (two bytes in UTF-8), then 1000 y's. The expected quote stops after the x's
    // and adds an ellipsis, so the kept prefix ends on a character boundary rather than holding
    // half of ñ.
    Json request = Json::object();
    request["op"] = longName;
    EXPECT_EQ(error(handleRequest(request)),
              "La operación «" + std::string(59, 'x') + "…» no existe en el motor de Cuadrix.");
}

TEST_F(Engine, NamesTheMissingOrMistypedArgument) {
    const Json project = core::sampleProject("business");
    struct Case {
        std::string op;
        Json args;
        std::string message;
    };
    // Each case differs from a valid call in one argument. "Falta" marks an absent argument, and
    // the other text marks a wrong type. Numbers are not read from text ("2" for month is
    // refused). An unknown key such as "texto" is ignored, so "text" is still missing. A null
    // "text" counts as a wrong type here, while newProject treats a null name or period as absent.
    const Case cases[] = {
        {"buildLedger", Json::object(), "Falta el argumento «project» de la operación buildLedger."},
        {"buildLedger", {{"project", "proyecto"}}, "El argumento «project» de la operación buildLedger debe ser un objeto."},
        {"normalizeProject", Json::object(), "Falta el argumento «project» de la operación normalizeProject."},
        {"newProject", {{"name", "Tienda"}}, "Falta el argumento «mode» de la operación newProject."},
        {"newProject", {{"mode", "business"}, {"name", 5}}, "El argumento «name» de la operación newProject debe ser un texto."},
        {"newProject", {{"mode", "business"}, {"period", Json::array()}},
         "El argumento «period» de la operación newProject debe ser un texto."},
        {"sampleProject", {{"mode", true}}, "El argumento «mode» de la operación sampleProject debe ser un texto."},
        {"addRevision", {{"project", project}}, "Falta el argumento «label» de la operación addRevision."},
        {"restoreRevision", {{"project", project}, {"revisionId", 3}},
         "El argumento «revisionId» de la operación restoreRevision debe ser un texto."},
        {"closeProject", {{"project", Json::array()}}, "El argumento «project» de la operación closeProject debe ser un objeto."},
        {"reopenProject", {{"project", project}}, "Falta el argumento «reason» de la operación reopenProject."},
        {"applyProposal", {{"project", project}}, "Falta el argumento «proposal» de la operación applyProposal."},
        {"applyProposal", {{"project", project}, {"proposal", "nota"}},
         "El argumento «proposal» de la operación applyProposal debe ser un objeto."},
        {"interpretClarification", {{"project", project}, {"text", nullptr}},
         "El argumento «text» de la operación interpretClarification debe ser un texto."},
        {"isrTariff", Json::object(), "Falta el argumento «month» de la operación isrTariff."},
        {"isrTariff", {{"month", "2"}}, "El argumento «month» de la operación isrTariff debe ser un número."},
        {"isrForBase", {{"base", 17000}, {"month", 2}}, "El argumento «base» de la operación isrForBase debe ser un texto."},
        {"isrForBase", {{"base", "17000"}}, "Falta el argumento «month» de la operación isrForBase."},
        {"readAmount", {{"texto", "5"}}, "Falta el argumento «text» de la operación readAmount."},
        {"foldText", {{"text", Json::object()}}, "El argumento «text» de la operación foldText debe ser un texto."},
    };
    for (const Case& c : cases) {
        // Cut to 200 characters because args may hold the whole sample project.
        SCOPED_TRACE(c.op + " " + c.args.dump().substr(0, 200));
        EXPECT_EQ(error(call(c.op, c.args)), c.message);
    }
}

TEST_F(Engine, ReferenceDataAndTaxTariff) {
    // The reply must equal core::baseChart() and hold 24 entries.
    EXPECT_EQ(ok("baseChart"), core::baseChart());
    EXPECT_EQ(ok("baseChart").size(), 24u);

    // The ruleSet reply wraps two core values, under "package" and "sources".
    Json rules = ok("ruleSet");
    EXPECT_EQ(rules["package"], core::ruleSet());
    EXPECT_EQ(rules["sources"], core::ruleSources());

    // Month 2 gives 11 brackets. The first one matches the core's own conversion, and the last has
    // a null upper bound.
    Json tariff = ok("isrTariff", {{"month", 2}});
    ASSERT_EQ(tariff.size(), 11u);
    EXPECT_EQ(tariff[0], core::toJson(core::isrTariff(2)[0]));
    EXPECT_EQ(tariff[1]["lower"], "1689.19");
    EXPECT_EQ(tariff[10]["upper"], nullptr);

    // base goes in as text and the tax comes back as text with two decimals. The same base of
    // 17000 gives 1761.22 for month 1 and 1131.63 for month 2, and 2.0 is accepted as month 2.
    EXPECT_EQ(ok("isrForBase", {{"base", "17000"}, {"month", 1}}), "1761.22");
    EXPECT_EQ(ok("isrForBase", {{"base", "17000"}, {"month", 2.0}}), "1131.63");
    EXPECT_EQ(ok("isrForBase", {{"base", "100000"}, {"month", 12}}), "6572.16");

    // The month reaches the core as a number, fractions included.
    const std::string badMonth = "El mes fiscal debe estar entre 1 y 12.";
    // 1.5 passes the engine's number check and is refused by the core with the range message, the
    // same one as 0, 13 and -1.
    EXPECT_EQ(error(call("isrTariff", {{"month", 1.5}})), badMonth);
    EXPECT_EQ(error(call("isrTariff", {{"month", 0}})), badMonth);
    EXPECT_EQ(error(call("isrForBase", {{"base", "100"}, {"month", 13}})), badMonth);
    EXPECT_EQ(error(call("isrForBase", {{"base", "100"}, {"month", -1}})), badMonth);
}

// Issue 18: the capture form showed subtotal × (1 + rate) rounded once (0.0149 at 16 % gave 0.02)
// while the entry carries the base and the VAT each rounded to cents (0.01).
TEST_F(Engine, OperationAmountsAreTheFiguresOfTheEntry) {
    // Worked cases: 0.0149 gives a base of 0.01, VAT of 0.00 and a total of 0.01. 10.005 at .08
    // gives 10.01 + 0.80 = 10.81. "1,234.5" is read with a thousands comma, and a rate of "0"
    // gives no VAT. An empty or unreadable amount or rate gives an ok null, not an error.
    struct Case {
        const char* amount;
        const char* rate;
        Json expected;
    } cases[] = {
        {"0.0149", ".16", {{"base", "0.01"}, {"vat", "0.00"}, {"total", "0.01"}}},
        {"1000", "0.16", {{"base", "1000.00"}, {"vat", "160.00"}, {"total", "1160.00"}}},
        {"10.005", ".08", {{"base", "10.01"}, {"vat", "0.80"}, {"total", "10.81"}}},
        {"1,234.5", "0", {{"base", "1234.50"}, {"vat", "0.00"}, {"total", "1234.50"}}},
        {"", ".16", nullptr},
        {"mil", ".16", nullptr},
        {"5", "dieciséis", nullptr},
    };
    // The amount is printed on failure to tell the cases apart.
    for (const Case& c : cases)
        EXPECT_EQ(ok("operationAmounts", {{"amount", c.amount}, {"vatRate", c.rate}}), c.expected) << c.amount;

    // The same figure as the posted entry's payment line.
    Json project = core::sampleProject("business");
    // A copy of a sample operation gets a new id, so its entry can be found alone, and the tiny
    // amount.
    Json expense = project["operations"][3];
    expense["id"] = "tiny";
    expense["amount"] = "0.0149";
    project["operations"].push_back(expense);
    const core::LedgerResult ledger = core::buildLedger(project);
    auto entry = std::find_if(ledger.entries.begin(), ledger.entries.end(),
                              [](const core::JournalEntry& e) { return e.operationId == "tiny"; });
    ASSERT_NE(entry, ledger.entries.end());
    core::Decimal credits;
    // The credits of that entry added together must equal the total the form shows, 0.01.
    for (const core::EntryLine& line : entry->lines) credits += line.creditValue;
    EXPECT_EQ(credits.toFixed(2), ok("operationAmounts", {{"amount", "0.0149"}, {"vatRate", ".16"}})["total"]);
}

// The screens' own figures (an entry being typed, a lot's value, the overview's subtotals) are
// the engine's exact decimals, never the page's floating point.
TEST_F(Engine, AmountTotalsAreExactDecimals) {
    // Group 1: debits 0.1 + 0.2 = 0.3, and the empty credit counts as 0, so credits are 0.299 and
    // the difference is 0.001. Group 2: padding is trimmed, giving 4000.005 + 1999.99 = 5999.995,
    // while "mil", null and missing amounts add nothing. Group 3: lists multiply, 3 × 0.075 =
    // 0.225 and 2 × 0.1125 = 0.225, and an empty list adds nothing. Group 4 keeps 20 integer
    // digits exactly. Group 5 prints -5.00 as "-5". The empty group gives zeros.
    const Json groups = Json::parse(R"([
        [{"debit": "0.1", "credit": ""}, {"debit": "0.2", "credit": "0.299"}],
        [{"debit": " 4000.005 "}, {"debit": "1999.99", "credit": "mil"}, {"credit": null}],
        [{"debit": ["3", "0.075"]}, {"credit": ["2", "0.1125"]}, {"debit": []}],
        [{"debit": "12345678901234567890.12"}, {"debit": "0.01", "credit": "12345678901234567890.13"}],
        [{"debit": "-5", "credit": "-5.00"}],
        []
    ])");
    const Json expected = Json::parse(R"([
        {"debit": "0.3", "credit": "0.299", "difference": "0.001"},
        {"debit": "5999.995", "credit": "0", "difference": "5999.995"},
        {"debit": "0.225", "credit": "0.225", "difference": "0"},
        {"debit": "12345678901234567890.13", "credit": "12345678901234567890.13", "difference": "0"},
        {"debit": "-5", "credit": "-5", "difference": "0"},
        {"debit": "0", "credit": "0", "difference": "0"}
    ])");
    EXPECT_EQ(ok("amountTotals", {{"groups", groups}}), expected);

    const std::string shape =
        "La operación amountTotals recibe en «groups» una lista de grupos, cada uno una lista de renglones con "
        "«debit» y «credit»; cada importe es un texto o una lista de textos que se multiplican.";
    // These are refused with the one shape message: groups not a list, a group not a list, a row
    // not an object, a numeric amount, and a number inside a factor list.
    for (const char* bad : {R"({"groups": {}})", R"({"groups": [{}]})", R"({"groups": [["100"]]})",
                            R"({"groups": [[{"debit": 100}]]})", R"({"groups": [[{"debit": ["3", 2]}]]})"})
        EXPECT_EQ(error(call("amountTotals", Json::parse(bad))), shape) << bad;
    // A missing "groups" gets the generic missing-argument message, not the shape message.
    EXPECT_EQ(error(call("amountTotals")), "Falta el argumento «groups» de la operación amountTotals.");
}

// The trial balance's "Sumas" as the reports show them: each amount column of the sample's
// rows added by amountTotals.
TEST_F(Engine, AmountTotalsAddTheTrialBalanceColumns) {
    // The ledger comes from the engine, and its trialBalance rows give one group of movements and
    // one of balances.
    const Json ledger = ok("buildLedger", {{"project", core::sampleProject("business")}});
    Json movements = Json::array(), balances = Json::array();
    core::Decimal debits;
    for (const Json& row : ledger["trialBalance"]) {
        movements.push_back({{"debit", row["debit"]}, {"credit", row["credit"]}});
        balances.push_back({{"debit", row["balanceDebit"]}, {"credit", row["balanceCredit"]}});
        // The debit column is added independently with core::Decimal; the dereference relies on
        // each row's debit parsing.
        debits += *core::Decimal::parse(row["debit"].get<std::string>());
    }
    const Json totals = ok("amountTotals", {{"groups", Json::array({movements, balances})}});
    ASSERT_EQ(totals.size(), 2u);
    // toPlain is the form amountTotals prints, so the texts compare directly.
    EXPECT_EQ(totals[0]["debit"], debits.toPlain());
    EXPECT_EQ(totals[0]["difference"], "0");  // a balanced ledger
    EXPECT_EQ(totals[1]["difference"], "0");
}

// The screens save every file under the name this op gives, as the CLI names its copies.
TEST_F(Engine, SanitizeExportNameGivesTheNameAndItsMediaType) {
    // Case by case: the folder prefix is dropped, ':' and '?' become '_', and the extension keeps
    // its case while still giving the spreadsheet type. A bare device name such as CON gets a
    // leading underscore. A name of only dots and spaces falls back to a default with a generic
    // media type. A 150-character stem is cut to 100, keeping ".pdf".
    struct Case {
        std::string proposed;
        std::string name;
        std::string mediaType;
    } cases[] = {
        {"Comercial del Pacífico__Cuadrix.xlsx", "Comercial del Pacífico__Cuadrix.xlsx",
         "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"informes/Reporte: enero?.XLSX", "Reporte_ enero_.XLSX",
         "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"Taller_ Norte.cuadrix", "Taller_ Norte.cuadrix", "application/json"},
        {"CON.csv", "_CON.csv", "text/csv;charset=utf-8"},
        {". . .", "Cuadrix-exportacion", "application/octet-stream"},
        {std::string(150, 'b') + ".pdf", std::string(100, 'b') + ".pdf", "application/pdf"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ok("sanitizeExportName", {{"name", c.proposed}}), Json({{"name", c.name}, {"mediaType", c.mediaType}}))
            << c.proposed;
        // The engine's name must match the workbook library's function for the same input.
        EXPECT_EQ(c.name, workbook::sanitizeExportName(c.proposed));
    }
    EXPECT_EQ(error(call("sanitizeExportName", {{"name", nullptr}})),
              "El argumento «name» de la operación sanitizeExportName debe ser un texto.");
}

TEST_F(Engine, GoogleExportArgumentsAndBackupFile) {
    const Json project = core::sampleProject("business");
    // The clientConfig is trimmed of its leading space and trailing newline before use, as the
    // direct call with the bare value shows.
    const Json arguments =
        ok("googleExportArguments", {{"project", project}, {"clientConfig", " 1-a.apps.googleusercontent.com\n"}});
    EXPECT_EQ(arguments, workbook::googleExportArguments(
                             project, workbook::buildWorkbook(project, core::buildLedger(project)),
                             "1-a.apps.googleusercontent.com"));
    EXPECT_EQ(arguments["title"], "Comercial del Pacífico · Empresa · 2026-01 · Cuadrix");
    // The sample's workbook has 16 sheets.
    EXPECT_EQ(arguments["sheets"].size(), 16u);
    // An empty configuration is refused before the workbook is built, even for a project that
    // would not make one.
    EXPECT_EQ(error(call("googleExportArguments", {{"project", Json::object()}, {"clientConfig", " \t"}})),
              std::string(workbook::kEmptyClientConfig));

    // A name with '/' and ':' gives a backup file name where each becomes '_', with the .cuadrix
    // extension.
    Json named = project;
    named["name"] = "Taller / Norte: 2026";
    const Json backup = ok("backupFile", {{"project", named}});
    const workbook::BackupFile direct = workbook::backupFile(named);
    EXPECT_EQ(backup, Json({{"name", direct.name}, {"text", direct.text}}));
    EXPECT_EQ(backup["name"], "Taller _ Norte_ 2026.cuadrix");
    // The backup text is JSON whose "project" equals the input unchanged.
    const Json read = Json::parse(backup["text"].get<std::string>());
    EXPECT_EQ(read["format"], "Cuadrix");
    EXPECT_EQ(read["exportedAt"], "2026-01-31T18:04:05.123Z");
    EXPECT_EQ(read["project"], named);
}

TEST_F(Engine, TextHelpers) {
    // A thousands comma gives "1234.56". The comma-decimal form is compared with the core's own
    // reading, and text with no figure gives null.
    EXPECT_EQ(ok("readAmount", {{"text", "1,234.56"}}), "1234.56");
    EXPECT_EQ(ok("readAmount", {{"text", "1.234,56"}}), core::readAmount("1.234,56").value());
    EXPECT_EQ(ok("readAmount", {{"text", "sin cifra"}}), nullptr);
    // foldText trims, lowercases and drops accents.
    EXPECT_EQ(ok("foldText", {{"text", "  Depreciación ÁRBOL "}}), "depreciacion arbol");

    Json id = ok("newId");
    ASSERT_TRUE(id.is_string());
    // The identifier is text of 36 characters.
    EXPECT_EQ(id.get<std::string>().size(), 36u);
    EXPECT_EQ(id, core::newId());
}

TEST_F(Engine, ProjectCreation) {
    EXPECT_EQ(ok("sampleProject", {{"mode", "business"}}), core::sampleProject("business"));
    EXPECT_EQ(ok("newProject", {{"mode", "individual"}}), core::newProject("individual"));

    // The core trims the name; the engine passes it on untouched, as the direct call with the
    // padded text shows.
    Json named = ok("newProject", {{"mode", "student"}, {"name", "  Práctica 3 "}, {"period", "2025-09"}});
    EXPECT_EQ(named, core::newProject("student", "  Práctica 3 ", "2025-09"));
    EXPECT_EQ(named["name"], "Práctica 3");
    EXPECT_EQ(named["period"], "2025-09");

    // null stands for an optional argument that was not given
    Json defaults = ok("newProject", {{"mode", "student"}, {"name", nullptr}, {"period", nullptr}});
    EXPECT_EQ(defaults["name"], "Mi práctica contable");
    EXPECT_EQ(defaults["period"], "2026-01");

    // An unknown mode is refused by the core with the list of accepted modalities.
    EXPECT_EQ(error(call("sampleProject", {{"mode", "escuela"}})),
              "La modalidad del proyecto debe ser práctica, empresa o persona física.");
}

TEST_F(Engine, NormalizeAndBuildLedger) {
    const Json sample = core::sampleProject("business");
    // The sample comes back unchanged from normalisation.
    EXPECT_EQ(ok("normalizeProject", {{"project", sample}}), sample);

    const std::string incompatible =
        "El archivo no es un proyecto Cuadrix compatible. Conserva el original y revisa su formato.";
    // null and an array are refused with the same incompatible-file message.
    EXPECT_EQ(error(call("normalizeProject", {{"project", nullptr}})), incompatible);
    EXPECT_EQ(error(call("normalizeProject", {{"project", Json::array()}})), incompatible);
    Json mismatched = sample;
    // A regime that does not match the business mode is refused.
    mismatched["regime"] = "612";
    EXPECT_EQ(error(call("normalizeProject", {{"project", mismatched}})),
              "La modalidad y el régimen del archivo no coinciden con una combinación admitida por Cuadrix.");

    Json ledger = ok("buildLedger", {{"project", sample}});
    EXPECT_EQ(ledger, core::toJson(core::buildLedger(sample)));
    EXPECT_EQ(ledger["incomeStatement"]["revenue"], "16000.00");

    // Data the normaliser would refuse still gives a ledger: problems become findings.
    Json broken = sample;
    // A numeric quantity and an operation replaced by a string are not refused; the ledger reports
    // them under "issues". Even an empty object yields the same ledger as the core.
    broken["operations"][0]["quantity"] = 5;
    broken["operations"][1] = "no es una operación";
    Json brokenLedger = ok("buildLedger", {{"project", broken}});
    EXPECT_TRUE(brokenLedger.contains("issues"));
    EXPECT_EQ(ok("buildLedger", {{"project", Json::object()}}), core::toJson(core::buildLedger(Json::object())));
}

TEST_F(Engine, LifecycleOperations) {
    const Json sample = core::sampleProject("business");

    // addRevision appends exactly one revision to the sample.
    Json revised = ok("addRevision", {{"project", sample}, {"label", "Antes de importar documentos"}});
    EXPECT_EQ(revised, core::addRevision(sample, "Antes de importar documentos"));
    ASSERT_EQ(revised["revisions"].size(), 1u);

    // newRevision is that revision alone (same clock, same identifier source), with the pieces
    // the caller's pool lacks.
    Json alone = ok("newRevision", {{"project", sample}, {"label", "Antes de importar documentos"}});
    // The chunks returned by newRevision equal the project's revisionChunks. Once they are
    // removed, the rest equals the stored revision, since the clock and bytes are the same.
    EXPECT_EQ(alone["chunks"], revised["revisionChunks"]);
    alone.erase("chunks");
    EXPECT_EQ(alone, revised["revisions"][0]);

    const std::string revisionId = revised["revisions"][0]["id"];
    EXPECT_EQ(ok("restoreRevision", {{"project", revised}, {"revisionId", revisionId}}),
              core::restoreRevision(revised, revisionId));
    // An id that matches no revision gives an error rather than an unchanged project.
    EXPECT_EQ(error(call("restoreRevision", {{"project", revised}, {"revisionId", "otra"}})),
              "No se encontró la revisión seleccionada.");

    Json closed = ok("closeProject", {{"project", sample}});
    EXPECT_EQ(closed, core::closeProject(sample));
    EXPECT_EQ(closed["closed"], true);

    // "  abc  " is refused as a reason, and "Ajuste de inventario" is accepted.
    EXPECT_EQ(error(call("reopenProject", {{"project", closed}, {"reason", "  abc  "}})),
              "Indicar el motivo de la reapertura.");
    Json reopened = ok("reopenProject", {{"project", closed}, {"reason", "Ajuste de inventario"}});
    EXPECT_EQ(reopened, core::reopenProject(closed, "Ajuste de inventario"));
    EXPECT_EQ(reopened["closed"], false);

    // The proposal read from the text feeds applyProposal and switches valuation to "average". A
    // closed project refuses it until reopened.
    Json proposal = ok("interpretClarification", {{"project", sample}, {"text", "Cambiar a promedio"}});
    EXPECT_EQ(proposal, core::interpretClarification(sample, "Cambiar a promedio"));
    Json applied = ok("applyProposal", {{"project", sample}, {"proposal", proposal}});
    EXPECT_EQ(applied, core::applyProposal(sample, proposal));
    EXPECT_EQ(applied["valuation"], "average");
    EXPECT_EQ(error(call("applyProposal", {{"project", closed}, {"proposal", proposal}})),
              "Reabrir el proyecto con motivo antes de aplicar cambios.");
}

TEST_F(Engine, WorkbookOpsBuildTheLedgerThemselves) {
    const Json project = core::sampleProject("business");
    // Only the project is passed in; the summary lists the 16 sheet names in order.
    const Json summary = ok("buildWorkbook", {{"project", project}});
    ASSERT_EQ(summary["sheets"].size(), 16u);
    EXPECT_EQ(summary["sheets"][0], "Ingreso");
    EXPECT_EQ(summary["sheets"][4], "Balaza de comprobación");
    EXPECT_EQ(summary["sheets"][15], "Revisión Cuadrix");

    const Json written = ok("writeWorkbook", {{"project", project}});
    ASSERT_TRUE(written["bytes"].is_string());
    // The bytes travel as base64 text, and decoded they equal the direct writer's output.
    EXPECT_EQ(core::fromBase64(written["bytes"].get<std::string>()),
              workbook::writeWorkbook(project, core::buildLedger(project)));

    EXPECT_EQ(error(call("writeWorkbook", Json::object())), "Falta el argumento «project» de la operación writeWorkbook.");
    EXPECT_EQ(error(call("buildWorkbook", {{"project", 5}})),
              "El argumento «project» de la operación buildWorkbook debe ser un objeto.");
}

TEST_F(Engine, RequestsAsText) {
    // handleRequestText parses the text, handles it and returns the reply as text.
    Json reply = Json::parse(handleRequestText(R"({"op":"isrForBase","args":{"base":"20000","month":1}})"));
    EXPECT_EQ(reply, Json::parse(R"({"ok":"2383.65"})"));

    // Written compact, as one line.
    EXPECT_EQ(handleRequestText(R"({"op":"foldText","args":{"text":"Él"}})"), R"({"ok":"el"})");
    // handleRequestJson returns the reply as a Json. The missing args here count as an empty
    // object.
    EXPECT_EQ(handleRequestJson(R"({"op":"baseChart"})")["ok"], core::baseChart());

    struct Case {
        std::string text;
        std::string start;
    };
    // Empty text, truncated text and nesting past 512 levels fail at parsing. Valid JSON that is
    // not an object gets kBadRequest.
    const Case cases[] = {
        {"", "El contenido no es JSON válido: no contiene ningún dato."},
        {R"({"op":"newId")", "El contenido no es JSON válido: el contenido termina antes de cerrar todos sus elementos"},
        {std::string(100'000, '['), "El contenido tiene más de 512 niveles de elementos anidados"},
        {"[1]", kBadRequest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        Json textReply = Json::parse(handleRequestText(c.text));
        // Compared as a prefix, so only the start of each message is fixed.
        EXPECT_EQ(error(textReply).rfind(c.start, 0), 0u) << textReply.dump();
    }
}

// The reply text is the reply's dump, whether the op writes its result itself or not.
TEST_F(Engine, ReplyTextIsTheDumpOfTheReply) {
    Json business = core::sampleProject("business");
    // The control byte must be escaped and the lone \xC3 replaced, as the replace handler does in
    // the dump.
    business["name"] = "Texto \"raro\" \x01 ñ \xC3";  // malformed UTF-8 is replaced alike
    // Covers ok replies, including ledgers, and error replies for a bad argument, a missing args,
    // an unknown op and a non-object request.
    const Json requests[] = {
        {{"op", "buildLedger"}, {"args", {{"project", business}}}},
        {{"op", "buildLedger"}, {"args", {{"project", core::sampleProject("individual")}}}},
        {{"op", "normalizeProject"}, {"args", {{"project", business}}}},
        {{"op", "isrTariff"}, {"args", {{"month", 3}}}},
        {{"op", "buildLedger"}, {"args", {{"project", 5}}}},
        {{"op", "buildLedger"}},
        {{"op", "noExiste"}},
        Json::array(),
    };
    for (const Json& request : requests)
        EXPECT_EQ(replyText(request), handleRequest(request).dump(-1, ' ', false, Json::error_handler_t::replace))
            << request.dump().substr(0, 80);
}

}  // namespace
}  // namespace cuadrix::engine
