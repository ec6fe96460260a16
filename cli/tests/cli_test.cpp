// Runs the built cuadrix executable and checks its output, messages and exit codes.
#include <algorithm>
#include <cstdlib>

#include "cli/tests/cli_fixture.h"

namespace {

using cuadrix::core::Json;
using namespace cuadrix::cli::testing;

// The refusal both ledger and export print for content that parses but is not a valid project.
const std::string kIncompatible =
    "El archivo no es un proyecto Cuadrix compatible. Conserva el original y revisa su formato.\n";

class Cli : public CliFixture {
protected:
    // Parses the stdout of `sample <mode>`.
    Json sample(const std::string& mode) const { return runJson({"sample", mode}); }

    Json ledgerOf(const Json& project, const std::string& name = "proyecto.json") const {
        // Writes the project pretty-printed under the given temporary name and returns the parsed
        // ledger.
        return runJson({"ledger", writeTemp(name, project.dump(2)).string()});
    }
};

TEST_F(Cli, SampleProjectsBookAsExpected) {
    Json business = sample("business");
    EXPECT_EQ(business["mode"], "business");
    EXPECT_EQ(business["name"], "Comercial del Pacífico · Empresa");

    Json ledger = ledgerOf(business);
    // Profit is 2000 below revenue minus cost of sales, 16000 - 8000 = 8000, so other lines reduce
    // it between the two.
    EXPECT_EQ(ledger["incomeStatement"]["revenue"], "16000.00");
    EXPECT_EQ(ledger["incomeStatement"]["costOfSales"], "8000.00");
    EXPECT_EQ(ledger["incomeStatement"]["profit"], "6000.00");
    EXPECT_EQ(ledger["balanceSheet"]["assets"], "118560.00");
    EXPECT_EQ(ledger["bankReconciliation"]["ledgerBalance"], "109280.00");
    EXPECT_EQ(ledger["bankReconciliation"]["statementBalance"], "109280.00");
    EXPECT_EQ(ledger["issues"], Json::array());

    Json average = business;
    // Switching only the valuation method changes cost of sales and the unit cost of the sale row.
    average["valuation"] = "average";
    Json averageLedger = ledgerOf(average);
    // 80 units out at 106.666625 each gives 8533.33. Unit costs keep six decimals while totals
    // show two.
    EXPECT_EQ(averageLedger["incomeStatement"]["costOfSales"], "8533.33");
    EXPECT_EQ(averageLedger["issues"], Json::array());
    int saleRows = 0;
    for (const Json& row : averageLedger["inventory"]) {
        if (row["operationId"] != "demo-sale") continue;
        ++saleRows;
        EXPECT_EQ(row["unitCost"], "106.666625");
        EXPECT_EQ(row["outgoing"], "80");
    }
    // The average ledger must have exactly one inventory row for demo-sale.
    EXPECT_EQ(saleRows, 1);

    Json individual = ledgerOf(sample("individual"));
    EXPECT_EQ(individual["taxes"]["status"], "draft");
    // 1761.22 is the same figure the engine's isrForBase gives for a base of 17000 in month 1.
    EXPECT_EQ(individual["taxes"]["isr"], "1761.22");
    EXPECT_EQ(individual["issues"], Json::array());
}

TEST_F(Cli, LedgerReadsFilesStdinAndBackupsAlike) {
    Result sampled = run({"sample", "student"});
    ASSERT_EQ(sampled.exitCode, 0) << sampled.err;
    fs::path project = writeTemp("practica.json", sampled.out);

    Result first = run({"ledger", project.string()});
    Result second = run({"ledger", project.string()});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    EXPECT_EQ(first.err, "");
    // Two runs on the same file must match byte for byte, so the output cannot depend on time or
    // ordering.
    EXPECT_EQ(first.out, second.out);  // byte for byte
    // The output is exactly a two-space-indented dump plus a newline.
    EXPECT_EQ(first.out, Json::parse(first.out).dump(2) + "\n");

    // "-" reads the project from stdin.
    Result fromStdin = run({"ledger", "-"}, sampled.out);
    EXPECT_EQ(fromStdin.exitCode, 0) << fromStdin.err;
    EXPECT_EQ(fromStdin.out, first.out);

    Json backup = Json::object();
    backup["format"] = "Cuadrix";
    backup["version"] = 1;
    backup["exportedAt"] = "2026-02-01T10:00:00.000Z";
    backup["project"] = Json::parse(sampled.out);
    // A backup wrapping the same project, under a name with an accented letter, gives the same
    // ledger.
    Result fromBackup = run({"ledger", writeTemp("Práctica.cuadrix", backup.dump(2)).string()});
    EXPECT_EQ(fromBackup.exitCode, 0) << fromBackup.err;
    EXPECT_EQ(fromBackup.out, first.out);
}

TEST_F(Cli, LedgerRefusesBadInputWithAMessage) {
    Json withNumber = sample("business");
    // Quantities elsewhere are text ("80"), so a number here is refused as incompatible rather
    // than as bad JSON.
    withNumber["operations"][0]["quantity"] = 5;
    // A backup whose project is an array instead of an object.
    Json badBackup = Json::parse(R"({"format":"Cuadrix","version":1,"project":[1,2]})");

    struct Case {
        std::string name;
        std::string content;
        std::string message;  // the whole of stderr, or its start when it ends with ": "
    };
    const Case cases[] = {
        {"empty", "", "El contenido no es JSON válido: no contiene ningún dato. Conserva el original y revisa su formato.\n"},
        {"not JSON", "Proyecto: Comercial del Pacífico\n", "El contenido no es JSON válido: "},
        {"cut short", withNumber.dump(2).substr(0, 500), "El contenido no es JSON válido: "},
        {"array", "[1, 2, 3]", kIncompatible},
        {"number where a text belongs", withNumber.dump(), kIncompatible},
        {"backup without a project", badBackup.dump(), kIncompatible},
        {"regime of another mode", R"({"schemaVersion":1,"mode":"business","jurisdiction":"MX","currency":"MXN","regime":"612"})",
         "La modalidad y el régimen del archivo no coinciden con una combinación admitida por Cuadrix.\n"},
        {"deep nesting", std::string(100'000, '[') + std::string(100'000, ']'),
         "El contenido tiene más de 512 niveles de elementos anidados, por lo que Cuadrix no lo puede leer. "
         "Conserva el original y revisa su formato.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result result = run({"ledger", writeTemp("entrada.json", c.content).string()});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.out, "");
        // Prefix cases end with parser detail, so only their start and the fixed closing sentence
        // are checked.
        if (c.message.ends_with(": ")) {
            EXPECT_EQ(result.err.rfind(c.message, 0), 0u) << result.err;
            EXPECT_TRUE(result.err.ends_with(". Conserva el original y revisa su formato.\n")) << result.err;
        } else {
            EXPECT_EQ(result.err, c.message);
        }
    }
}

TEST_F(Cli, LedgerRefusesAHugeText) {
    Json project = sample("business");
    project["name"] = "";
    std::string text = project.dump();
    const std::string marker = "\"name\":\"\"";
    std::size_t at = text.find(marker);
    ASSERT_NE(at, std::string::npos);
    // at + marker.size() - 1 points at the closing quote of "name", so the 200,000,000 A's land
    // inside the string. That is above the 120,000,000-byte limit.
    text.insert(at + marker.size() - 1, std::string(200'000'000, 'A'));
    fs::path path = writeTemp("enorme.json", text);
    // Frees the roughly 200 MB string before the child process runs.
    text = std::string();

    Result result = run({"ledger", path.string()});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "Un texto dentro del contenido supera el límite de 120,000,000 bytes, por lo que Cuadrix no lo puede "
              "leer. Conserva el original y revisa su formato.\n");
}

TEST_F(Cli, UnreadableInputs) {
    Result missing = run({"ledger", file("no-existe.json").string()});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err,
              "No se encontró el archivo «" + file("no-existe.json").string() + "». Revisa la ruta e inténtalo de nuevo.\n");

    // file("") names the test folder itself, so the input is a directory.
    Result folder = run({"ledger", file("").string()});
    EXPECT_EQ(folder.exitCode, 1);
    EXPECT_EQ(folder.out, "");
    EXPECT_NE(folder.err.find("es una carpeta"), std::string::npos) << folder.err;
}

TEST_F(Cli, ExportWritesTheWorkbookOfAProjectOrBackup) {
    const Json project = sample("business");
    const fs::path out = file("libro.xlsx");
    Json summary = runJson({"export", writeTemp("proyecto.json", project.dump(2)).string(), "-o", out.string()});
    const std::string bytes = readFile(out);
    // "PK\x03\x04" is the zip local-file header that an xlsx starts with.
    EXPECT_EQ(bytes.rfind("PK\x03\x04", 0), 0u);
    EXPECT_EQ(summary["output"], out.string());
    EXPECT_EQ(summary["bytes"], bytes.size());
    // Entry names are stored plainly in zip headers, so a raw search finds a sixteenth sheet.
    EXPECT_NE(bytes.find("xl/worksheets/sheet16.xml"), std::string::npos);

    Json backup = Json::object();
    backup["format"] = "Cuadrix";
    backup["version"] = 1;
    // The backup has no exportedAt, and export still accepts it.
    backup["project"] = project;
    const fs::path fromBackup = file("respaldo.xlsx");
    runJson({"export", writeTemp("Comercial.cuadrix", backup.dump(2)).string(), "--output", fromBackup.string()});
    EXPECT_GT(fs::file_size(fromBackup), 10'000u);
}

TEST_F(Cli, ExportRefusals) {
    Result bad = run({"export", writeTemp("array.json", "[1]").string(), "-o", file("x.xlsx").string()});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err, kIncompatible);
    EXPECT_FALSE(fs::exists(file("x.xlsx")));

    const fs::path project = writeTemp("p.json", sample("student").dump());
    // Naming a folder as the output fails with the write message, and exit 1 rather than 2.
    Result folder = run({"export", project.string(), "-o", file("").string()});
    EXPECT_EQ(folder.exitCode, 1);
    EXPECT_EQ(folder.out, "");
    EXPECT_EQ(folder.err, "No se pudo escribir el archivo «" + file("").string() +
                              "». Revisa la carpeta y el espacio disponible.\n");

    EXPECT_EQ(run({"export", project.string()}).exitCode, 2);  // no output named
}

TEST_F(Cli, WrongUsageExitsWithTwo) {
    // The cases are: no command, an unknown one, sample without a mode, with an unknown mode and
    // with two modes, ledger without a file and with two, an unknown option, a non-numeric port,
    // and --version.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"borrar"},
        {"sample"},
        {"sample", "escuela"},
        {"sample", "business", "individual"},
        {"ledger"},
        {"ledger", "a.json", "b.json"},
        {"ledger", "--formato", "a.json"},
        {"serve", "--port", "ochenta"},
        {"--version"},
    };
    for (const auto& args : cases) {
        std::string shown;
        for (const auto& arg : args) shown += arg + " ";
        SCOPED_TRACE(shown);
        Result result = run(args);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.out, "");
        // Each usage error starts with "Uso incorrecto: " and then includes the general usage
        // text.
        EXPECT_EQ(result.err.rfind("Uso incorrecto: ", 0), 0u) << result.err;
        EXPECT_NE(result.err.find("Uso: cuadrix <comando>"), std::string::npos) << result.err;
    }

    Result help = run({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out.rfind("Uso: cuadrix <comando>", 0), 0u) << help.out;
    // --help after a command prints the same general help.
    EXPECT_EQ(run({"ledger", "--help"}).out, help.out);
}

TEST_F(Cli, EngineAnswersOneRequest) {
    Result ok = run({"engine"}, R"({"op":"isrForBase","args":{"base":"17000","month":1}})");
    EXPECT_EQ(ok.exitCode, 0) << ok.err;
    EXPECT_EQ(ok.err, "");
    // Engine replies are pretty-printed with a trailing newline, and the ok value here is the tax
    // as text.
    EXPECT_EQ(ok.out, "{\n  \"ok\": \"1761.22\"\n}\n");

    Json project = sample("individual");
    Json request = Json::object();
    request["op"] = "buildLedger";
    request["args"] = Json::object();
    request["args"]["project"] = project;
    Json reply = runJson({"engine"}, request.dump());
    // buildLedger through the engine returns the same JSON as the ledger command.
    EXPECT_EQ(reply["ok"], ledgerOf(project));

    struct Case {
        std::string input;
        std::string message;
    };
    const Case cases[] = {
        {R"({"op":"isrTariff","args":{"month":1.5}})", "El mes fiscal debe estar entre 1 y 12."},
        {R"({"op":"buildLedger","args":{}})", "Falta el argumento «project» de la operación buildLedger."},
        {"", "El contenido no es JSON válido: no contiene ningún dato. Conserva el original y revisa su formato."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        Result failed = run({"engine"}, c.input);
        EXPECT_EQ(failed.exitCode, 1);
        Json expected = Json::object();
        expected["error"] = c.message;
        EXPECT_EQ(Json::parse(failed.out), expected);
        // A failure is reported twice: as JSON on stdout and as plain text on stderr.
        EXPECT_EQ(failed.err, c.message + "\n");
    }
}

// Without a display the window cannot start: the fatal sentence, a cause, no data folder.
TEST_F(Cli, AppWithoutDisplayFailsBeforeTouchingTheStore) {
    const fs::path data = file("datos");
    ::setenv("DISPLAY", ":987654", 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    Result desktop = run({"app"});
    EXPECT_EQ(desktop.exitCode, 1);
    EXPECT_EQ(desktop.out, "");
    const std::string sentence =
        "No se pudo iniciar Cuadrix. Revisa el almacén seguro del sistema y los permisos de la carpeta de datos. ";
    ASSERT_TRUE(desktop.err.starts_with(sentence)) << desktop.err;
    EXPECT_GT(desktop.err.size(), sentence.size() + 1) << "the cause must follow the sentence";
    // The desktop entry must not be written, so the failure happens before any store or data
    // setup.
    EXPECT_FALSE(fs::exists(data / "mx.cuadrix.desktop"));
}

// The loader's own (English) words go to the diagnostic line; the user's sentence is Spanish
// and comes last.
TEST_F(Cli, AppWithoutItsWindowModuleTellsTheUserInSpanish) {
    const fs::path alone = file("cuadrix");  // a copy with no window module beside it
    std::error_code error;
    // A hard link keeps the binary's own folder out of reach. If linking fails, for example across
    // file systems, a plain copy is made instead.
    fs::create_hard_link(CUADRIX_BINARY, alone, error);
    if (error) fs::copy_file(CUADRIX_BINARY, alone);
    // The third argument runs this copy instead of the built binary, so the window module is
    // missing beside it.
    Result desktop = run({"app"}, "", alone);
    EXPECT_EQ(desktop.exitCode, 1);
    EXPECT_EQ(desktop.out, "");
    const std::string sentence =
        "No se pudo iniciar Cuadrix. Revisa el almacén seguro del sistema y los permisos de la carpeta de datos. "
        "Falta el módulo de la ventana (cuadrix-window.so) junto al programa o no se pudo cargar; reinstala Cuadrix.\n";
    ASSERT_TRUE(desktop.err.ends_with(sentence)) << desktop.err;
    // Everything before the Spanish sentence is the diagnostic log.
    const std::string log = desktop.err.substr(0, desktop.err.size() - sentence.size());
    EXPECT_EQ(log.rfind("cuadrix: inicio de la ventana: ", 0), 0u) << log;
    // "cannot open shared object file" is the dynamic loader's text, passed through unchanged.
    EXPECT_NE(log.find("cannot open shared object file"), std::string::npos) << log;
    // The loader's message must take exactly one line.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

}  // namespace
