/*
 * Tests the host command surface over a real record store: the command table, project saving and
 * loading, argument refusals with their exact messages, the window bridge, export saving, the
 * diagnostic log, link checks and the account commands. Each test builds its CommandSurface from
 * the fixture's store with a scripted dialog and a recording launcher. Because those two keep
 * every request, a test can show that a refused command never reached the dialog, the launcher or
 * the store. The bridge tests send raw messages through answerBridgeMessage with one DeltaStore
 * shared by all of them. Engine requests go either as plain JSON or in the changes form, which is
 * a head line followed by a text.
 */
#include "host/commands.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/json_input.h"
#include "core/lifecycle.h"
#include "core/snapshot.h"
#include "engine/delta.h"
#include "engine/delta_store.h"
#include "engine/engine.h"
#include "host/serve.h"
#include "host/window.h"
#include "host/diagnostic_log.h"
#include "host/tests/store_fixture.h"

namespace cuadrix::host {
namespace {

using core::Json;
using testing::failureOf;
using testing::project;

// Stands in for the save dialog: it records each request and returns the preset answer, where an
// empty answer plays a cancelled dialog.
class ScriptedDialog final : public SaveDialog {
public:
    std::optional<std::filesystem::path> choose(const SaveRequest& request) override {
        requests.push_back(request);
        return answer;
    }
    // Empty until a test sets it, so a save_export before that sees a cancel and returns false.
    std::optional<std::filesystem::path> answer;
    std::vector<SaveRequest> requests;
};

// Launches nothing; the address list lets tests check that refused links never got this far.
class RecordingLauncher final : public Launcher {
public:
    void open(const std::string& address) override { opened.push_back(address); }
    std::vector<std::string> opened;
};

// SetUp opens a fresh store for each test before any command runs, so tests never see each other's
// projects.
class CommandsTest : public testing::StoreTest {
protected:
    void SetUp() override { store = open(); }
    // A new surface is built for each call, so commands share state only through the store, the
    // dialog and the launcher.
    Json run(const std::string& command, const Json& args = Json::object()) { return surface().run(command, args); }
    // Gives back the text of the failure the command throws; the tests compare it with exact
    // messages.
    std::string failure(const std::string& command, const Json& args) {
        return failureOf([&] { run(command, args); });
    }
    // This form names no data folder, which is why diagnostic_log fails on it in
    // DiagnosticLogAppendsToTheDataFolder.
    CommandSurface surface() { return CommandSurface({*store, dialog, launcher}); }
    // Reads ids through projects_load rather than from the store, so it checks what the page
    // itself would be given.
    std::vector<std::string> storedIds() {
        std::vector<std::string> ids;
        for (const Json& p : run("projects_load")) ids.push_back(p["id"]);
        return ids;
    }

    std::unique_ptr<RecordStore> store;
    ScriptedDialog dialog;
    RecordingLauncher launcher;
};

// Eleven names in a fixed order, since the vectors are compared whole; the two loops below sort
// the same eleven into five tasks and six direct commands.
TEST_F(CommandsTest, TableHasTheTenCommandsAndTheDiagnosticLog) {
    EXPECT_EQ(CommandSurface::names(),
              (std::vector<std::string>{"projects_load", "project_save", "project_delete", "save_export",
                                        "open_external", "google_export", "chatgpt_status", "chatgpt_connect",
                                        "chatgpt_disconnect", "chatgpt_ask", "diagnostic_log"}));
    for (const char* task : {"save_export", "google_export", "chatgpt_connect", "chatgpt_disconnect", "chatgpt_ask"})
        EXPECT_TRUE(CommandSurface::runsAsTask(task)) << task;
    for (const char* direct :
         {"projects_load", "project_save", "project_delete", "open_external", "chatgpt_status", "diagnostic_log"})
        EXPECT_FALSE(CommandSurface::runsAsTask(direct)) << direct;
}

// Null arguments are accepted for projects_load, an unknown key such as extra survives the round
// trip, and deleting an id that was never stored still returns null.
TEST_F(CommandsTest, ProjectsRoundTripThroughTheCommands) {
    EXPECT_EQ(run("projects_load", nullptr), Json::array());
    Json a = project("a", {{"nombre", "Ferretería Núñez"}, {"extra", {{"desconocido", true}}}});
    EXPECT_EQ(run("project_save", {{"project", a}}), nullptr);
    EXPECT_EQ(run("project_save", {{"project", project("b")}}), nullptr);
    Json loaded = run("projects_load");
    ASSERT_EQ(loaded.size(), 2u);
    // The listing order is not fixed, so the entry whose id is a is picked out before comparing.
    EXPECT_EQ(loaded[0]["id"] == "a" ? loaded[0] : loaded[1], a);
    EXPECT_EQ(run("project_delete", {{"id", "a"}}), nullptr);
    EXPECT_EQ(run("project_delete", {{"id", "nunca-existió"}}), nullptr);
    EXPECT_EQ(storedIds(), std::vector<std::string>{"b"});
}

// The store keeps the chunks of the revisions that the project itself holds as ids alone; the
// listing gives the project back whole.
TEST_F(CommandsTest, RevisionsAreStoredByWhatChangedAndListedWhole) {
    Json project = core::newProject("business", "Tienda");
    // 300 operations make each revision large enough that sharing its unchanged chunks matters.
    for (int i = 0; i < 300; ++i)
        project["operations"].push_back({{"id", "op-" + std::to_string(i)}, {"date", "2026-01-15"}, {"type", "expense"},
                                         {"description", "Gasto " + std::to_string(i)}, {"amount", "10.00"}});
    // Each of the five revisions changes only one operation (indices 0, 50, …, 200), so most
    // chunks repeat from one revision to the next.
    for (int i = 0; i < 5; ++i) {
        project = core::addRevision(project, "Cambio");
        project["operations"][i * 50]["description"] = "Cambiado";
    }
    run("project_save", {{"project", project}});
    EXPECT_EQ(run("projects_load"), Json::array({project}));

    const Json stored = store->listRecords(kProjectKind).front();
    std::size_t idsAlone = 0;
    // An entry with a single member holds only an id, so at least one chunk has to be stored that
    // way.
    for (const Json& entry : stored[core::kRevisionChunksKey]) idsAlone += entry.size() == 1;
    EXPECT_GT(idsAlone, 0u);
    // The stored record is smaller than the project's full text, which can only hold if repeated
    // chunks are not written out again.
    EXPECT_LT(stored.dump().size(), project.dump().size());
}

// Lowercase mx and other codes are refused, as is a missing jurisdiction; schemaVersion must be
// the integer 2 is refused, text and absence too; only an object is taken; and an id that is
// missing, empty, numeric or null gets its own message.
TEST_F(CommandsTest, ProjectSaveRefusesWhatThisEditionCannotRead) {
    Json noJurisdiction = project("a");
    noJurisdiction.erase("jurisdiction");
    Json noVersion = project("a");
    noVersion.erase("schemaVersion");
    Json noId = project("a");
    noId.erase("id");
    struct Case {
        Json value;
        std::string failure;
    } cases[] = {
        {project("a", {{"jurisdiction", "mx"}}), kProjectIncompatible},
        {project("a", {{"jurisdiction", "CO"}}), kProjectIncompatible},
        {noJurisdiction, kProjectIncompatible},
        {project("a", {{"schemaVersion", 2}}), kProjectIncompatible},
        {project("a", {{"schemaVersion", "1"}}), kProjectIncompatible},
        {noVersion, kProjectIncompatible},
        {Json::array({project("a")}), kProjectIncompatible},
        {"proyecto", kProjectIncompatible},
        {nullptr, kProjectIncompatible},
        {42, kProjectIncompatible},
        {noId, kProjectWithoutId},
        {project(""), kProjectWithoutId},
        {project("a", {{"id", 7}}), kProjectWithoutId},
        {project("a", {{"id", nullptr}}), kProjectWithoutId},
    };
    // The failing value is streamed on a mismatch, so the case that broke can be seen.
    for (const Case& c : cases) EXPECT_EQ(failure("project_save", {{"project", c.value}}), c.failure) << c.value;
    // Read from text, as the bridge delivers it: 1.0 and 1e0 are not the integer 1.
    for (const char* version : {"1.0", "1e0", "1.5", "-1"}) {
        // Built from text so the parser chooses the number type: 1.0 and 1e0 arrive as floating
        // point, not as the integer 1.
        Json args = core::readJson(std::string(R"({"project":{"id":"a","jurisdiction":"MX","schemaVersion":)") +
                                   version + "}}");
        EXPECT_EQ(failure("project_save", args), kProjectIncompatible) << version;
    }
    // Not one of the refused cases left a project behind.
    EXPECT_TRUE(storedIds().empty());
}

TEST_F(CommandsTest, HugeTextInAProjectIsRefusedAndNothingStored) {
    // A single 300-million-character document pushes the project past its size limit.
    Json huge = project("a", {{"documents", Json::array({{{"name", "a.pdf"}, {"contents", std::string(300'000'000, 'A')}}})}});
    std::string text = failure("project_save", {{"project", huge}});
    // Only part of the message is matched, and at most 200 characters are printed on failure to
    // keep the output short.
    EXPECT_NE(text.find("supera el límite"), std::string::npos) << text.substr(0, 200);
    EXPECT_TRUE(storedIds().empty());
}

TEST_F(CommandsTest, BridgeRefusesUnknownCommandsAndBadArguments) {
    // Saved straight into the store so the test can show afterwards that no refusal deleted it.
    store->saveRecord(kProjectKind, "a", project("a"));
    struct Case {
        std::string command;
        Json args;
        std::string failure;
    } cases[] = {
        {"projects_delete_all", Json::object(), "Cuadrix no reconoce el comando «projects_delete_all»."},
        {"Projects_Load", Json::object(), "Cuadrix no reconoce el comando «Projects_Load»."},
        {"project_delete", Json::object(), "Falta el argumento «id» del comando «project_delete»."},
        {"project_delete", {{"id", 5}}, "El argumento «id» del comando «project_delete» debe ser un texto."},
        {"project_delete", nullptr, "Los argumentos del comando «project_delete» deben ser un objeto."},
        {"project_delete", Json::array({"a"}), "Los argumentos del comando «project_delete» deben ser un objeto."},
        {"project_save", Json::object(), "Falta el argumento «project» del comando «project_save»."},
        {"open_external", {{"url", nullptr}}, "El argumento «url» del comando «open_external» debe ser un texto."},
        {"save_export", {{"data", "AAEC"}, {"name", "a.xlsx"}},
         "El argumento «data» del comando «save_export» debe ser una lista de bytes (enteros de 0 a 255)."},
        {"save_export", {{"data", {1, 256}}, {"name", "a.xlsx"}},
         "El argumento «data» del comando «save_export» debe ser una lista de bytes (enteros de 0 a 255)."},
        {"save_export", {{"data", {-1}}, {"name", "a.xlsx"}},
         "El argumento «data» del comando «save_export» debe ser una lista de bytes (enteros de 0 a 255)."},
        {"save_export", {{"data", {1.5}}, {"name", "a.xlsx"}},
         "El argumento «data» del comando «save_export» debe ser una lista de bytes (enteros de 0 a 255)."},
        {"save_export", {{"data", Json::array()}}, "Falta el argumento «name» del comando «save_export»."},
        {"chatgpt_connect", {{"newAccount", "sí"}},
         "El argumento «newAccount» del comando «chatgpt_connect» debe ser verdadero o falso."},
        {"google_export", {{"clientConfig", "x"}, {"title", "t"}, {"sheets", "x"}},
         "El argumento «sheets» del comando «google_export» debe ser una lista."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failure(c.command, c.args), c.failure) << c.command << " " << c.args;
        // reply() hands back the same text as {"error": …} instead of throwing, which is how the
        // bridge answers the page.
        EXPECT_EQ(surface().reply(c.command, c.args), (Json{{"error", c.failure}}));
    }
    // Refusals happen before any work: the store still holds only a, and neither the dialog nor
    // the launcher was used.
    EXPECT_EQ(storedIds(), std::vector<std::string>{"a"});
    EXPECT_TRUE(dialog.requests.empty());
    EXPECT_TRUE(launcher.opened.empty());
}

// The window's bridge: one JSON message to one JSON reply, host commands and engine ops alike.
TEST_F(CommandsTest, BridgeMessagesRouteToTheirChannel) {
    // One DeltaStore serves every message, as the window keeps a single one for all its requests.
    const CommandSurface commands = surface();
    engine::DeltaStore changes;
    auto answer = [&](const std::string& message) {
        return Json::parse(answerBridgeMessage(commands, message, changes));
    };
    const std::string saved = Json{{"channel", "host"}, {"cmd", "project_save"}, {"args", {{"project", project("b")}}}}.dump();
    // Host replies wrap the result in ok, even when the result is null.
    EXPECT_EQ(answer(saved), (Json{{"ok", nullptr}}));
    EXPECT_EQ(answer(R"({"channel":"host","cmd":"projects_load"})")["ok"][0]["id"], "b");
    // Engine ops are named by op; base goes as text, and a number in its place is refused further
    // down.
    EXPECT_EQ(answer(R"({"channel":"engine","op":"isrForBase","args":{"base":"17000","month":2}})")["ok"].is_string(), true);

    const struct {
        std::string message;
        std::string error;
    } refused[] = {
        {"[1]", "El mensaje del puente debe ser un objeto JSON."},
        {R"({"channel":"host"})", "Falta el nombre del comando del anfitrión («cmd»)."},
        {R"({"channel":"host","cmd":7})", "Falta el nombre del comando del anfitrión («cmd»)."},
        {R"({"channel":"engine","args":{}})", "Falta el nombre de la operación del motor («op»)."},
        {R"({"channel":"archivos","cmd":"projects_load"})", "Cuadrix no reconoce el canal «archivos» del puente."},
        {R"({"cmd":"projects_load"})", "Cuadrix no reconoce el canal «» del puente."},
        {R"({"channel":"host","cmd":"borrar_todo"})", "Cuadrix no reconoce el comando «borrar_todo»."},
        {R"({"channel":"host","cmd":"project_delete","args":{"id":5}})",
         "El argumento «id» del comando «project_delete» debe ser un texto."},
        {R"({"channel":"engine","op":"isrForBase","args":{"base":17000,"month":2}})",
         "El argumento «base» de la operación isrForBase debe ser un texto."},
    };
    // A message without a channel is reported with an empty channel name.
    for (const auto& c : refused) EXPECT_EQ(answer(c.message), (Json{{"error", c.error}})) << c.message;
    const Json notJson = answer("{\"channel\":");
    ASSERT_TRUE(notJson.contains("error"));
    // rfind from position 0 tests only the prefix, since the parser's own detail follows it.
    EXPECT_EQ(notJson["error"].get<std::string>().rfind("El contenido no es JSON válido", 0), 0u) << notJson;
    EXPECT_EQ(storedIds(), std::vector<std::string>{"b"});
}

// Engine requests of the changes kind: a head and a text each way, as in browser mode.
TEST_F(CommandsTest, BridgeCarriesEngineRequestsAsChanges) {
    const CommandSurface commands = surface();
    engine::DeltaStore changes;
    struct Answer {
        Json head;
        std::string body;
    };
    // A message is the changes mark, a one-line JSON head holding op and headers, a newline, then
    // the text; the reply is split the same way at its first newline.
    auto send = [&](const Json& headers, const std::string& text) {
        const std::string head = Json{{"op", "buildLedger"}, {"headers", headers}}.dump();
        const std::string whole = answerBridgeMessage(commands, std::string(kBridgeChangesMark) + head + "\n" + text, changes);
        const std::size_t split = whole.find('\n');
        EXPECT_NE(split, std::string::npos) << whole;
        return Answer{Json::parse(whole.substr(0, split)), whole.substr(split + 1)};
    };
    // Removing the last operation makes the second request a small change of the first, so a delta
    // is worth sending.
    Json project = engine::handleRequest(Json{{"op", "sampleProject"}, {"args", {{"mode", "business"}}}}).at("ok");
    const std::string first = Json{{"project", project}}.dump();
    project["operations"].erase(project["operations"].size() - 1);
    const std::string second = Json{{"project", project}}.dump();

    // Request 1 is sent whole; the server keeps it (Kept is 1) and names its reply so a later
    // request can use it as a base.
    const Answer whole = send({{kServeSessionHeader, "ventana"}, {kServeRequestHeader, "1"}}, first);
    EXPECT_EQ(whole.head["status"], 200);
    EXPECT_EQ(whole.head["headers"][kServeRequestKeptHeader], "1");
    EXPECT_EQ(Json::parse(whole.body), engine::handleRequest(Json{{"op", "buildLedger"}, {"args", Json::parse(first)}}));

    const std::string replyId = whole.head["headers"][kServeReplyHeader];
    // Request 2 is a delta of request 1 and asks for its reply as a delta of the first reply;
    // SIZE_MAX lifts the size cap on the delta.
    const Answer changed = send({{kServeSessionHeader, "ventana"}, {kServeRequestHeader, "2"},
                                 {kServeRequestBaseHeader, "1"}, {kServeReplyBaseHeader, replyId}},
                                *engine::jsonDelta(engine::TextIndex(first), engine::TextIndex(second), SIZE_MAX));
    EXPECT_EQ(changed.head["status"], 200);
    // The header names the reply the body changes, so applying the body to whole.body must give
    // the full reply to the second project.
    EXPECT_EQ(changed.head["headers"][kServeReplyDeltaHeader], replyId);
    EXPECT_EQ(Json::parse(engine::applyJsonDelta(engine::TextIndex(whole.body), changed.body, SIZE_MAX)),
              engine::handleRequest(Json{{"op", "buildLedger"}, {"args", Json::parse(second)}}));

    // Request 9 was never sent in this session, so the reply is 409 with the base-missing header
    // and the mismatch error.
    const Answer missing = send({{kServeSessionHeader, "ventana"}, {kServeRequestBaseHeader, "9"}}, "[0,{}]");
    EXPECT_EQ(missing.head, (Json{{"status", 409}, {"headers", {{kServeBaseMissingHeader, "1"}}}}));
    EXPECT_EQ(Json::parse(missing.body), (Json{{"error", engine::kDeltaMismatch}}));

    // A head that cannot be read, or none at all, is refused with the same shape.
    for (const std::string bad : {"{\"op\":", "[1]", "sin salto de línea"}) {
        // The sin case has no newline at all; the other two carry a text but a head that cannot be
        // parsed or is not an object. Every one gets 400 with an error body.
        const std::string reply = answerBridgeMessage(commands, std::string(kBridgeChangesMark) + bad +
                                                                    (bad.starts_with("sin") ? "" : "\n{}"), changes);
        const std::size_t split = reply.find('\n');
        ASSERT_NE(split, std::string::npos) << reply;
        EXPECT_EQ(Json::parse(reply.substr(0, split))["status"], 400) << bad;
        EXPECT_TRUE(Json::parse(reply.substr(split + 1)).contains("error")) << bad;
    }
}

TEST_F(CommandsTest, SaveExportWritesOrReportsCancel) {
    // No dialog answer yet, so the export counts as cancelled and returns false.
    EXPECT_EQ(run("save_export", {{"data", {1, 2}}, {"name", "a.xlsx"}}), false);
    dialog.answer = temp.path() / "Reporte.xlsx";
    EXPECT_EQ(run("save_export", {{"data", {0, 80, 75, 255}}, {"name", "informes/Reporte.xlsx"}}), true);
    ASSERT_EQ(dialog.requests.size(), 2u);
    // The suggested name drops the folder part of informes/Reporte.xlsx.
    EXPECT_EQ(dialog.requests[1].suggestedName, "Reporte.xlsx");
    std::ifstream in(*dialog.answer, std::ios::binary);
    // The length of 4 is needed because the expected bytes contain a zero; the file holds exactly
    // the integers that were sent.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string("\0PK\xFF", 4));
    // Empty data with an empty name still writes a file, and it is zero bytes long.
    EXPECT_EQ(run("save_export", {{"data", Json::array()}, {"name", ""}}), true);
    EXPECT_EQ(std::filesystem::file_size(*dialog.answer), 0u);
}

TEST_F(CommandsTest, DiagnosticLogAppendsToTheDataFolder) {
    // The test never creates this folder itself before the first log entry.
    const std::filesystem::path folder = temp.path() / "datos";
    CommandSurface withFolder({*store, dialog, launcher, folder});
    auto logText = [&] {
        std::ifstream in(folder / kDiagnosticLogFileName, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    withFolder.run("diagnostic_log", {{"heading", "Observaciones de importación"},
                                      {"lines", {"roto.xml: El XML contiene declaraciones externas no admitidas."}}});
    // A line break inside a text cannot start an entry of its own.
    withFolder.run("diagnostic_log", {{"heading", "Observaciones de importación"},
                                      {"lines", {"nota.json: uno\n== falso · encabezado", "segunda"}}});
    const std::string text = logText();
    // Each run opens with a line that starts "== " and ends in the heading, and every line below
    // it starts "- ".
    EXPECT_NE(text.find(" · Observaciones de importación\n- roto.xml: El XML contiene declaraciones externas no "
                        "admitidas.\n== "),
              std::string::npos)
        << text;
    // The line break inside the text became a space, so "==" stays mid-line and cannot pass for a
    // heading.
    EXPECT_NE(text.find("- nota.json: uno == falso · encabezado\n- segunda\n"), std::string::npos) << text;
    EXPECT_EQ(text.rfind("== ", 0), 0u);
    // Only the owner may read and write the log.
    EXPECT_EQ(std::filesystem::status(folder / kDiagnosticLogFileName).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // A full log gives way to a new one; the previous is kept once.
    std::filesystem::resize_file(folder / kDiagnosticLogFileName, kDiagnosticLogBytes);
    withFolder.run("diagnostic_log", {{"heading", "Nuevo"}, {"lines", Json::array()}});
    // The old log is kept once as .1, unchanged at the full size.
    EXPECT_EQ(std::filesystem::file_size(folder / (std::string(kDiagnosticLogFileName) + ".1")), kDiagnosticLogBytes);
    // The heading is found near the start, not after the old bytes, so the new entry opened a file
    // of its own.
    EXPECT_EQ(logText().find(" · Nuevo\n"), 27u);

    // The surface from surface() has no data folder, so the log is refused.
    EXPECT_EQ(failure("diagnostic_log", {{"heading", "x"}, {"lines", Json::array()}}),
              "Esta ventana no tiene carpeta de datos para el registro de diagnóstico.");
    EXPECT_EQ(failureOf([&] { withFolder.run("diagnostic_log", {{"heading", "x"}, {"lines", {1}}}); }),
              "El argumento «lines» del comando «diagnostic_log» debe ser una lista de textos.");
}

TEST_F(CommandsTest, OpenExternalChecksBeforeLaunching) {
    // The scheme is checked without regard to case, and the launcher receives the address as
    // written.
    EXPECT_EQ(run("open_external", {{"url", "HTTPS://Example.com"}}), nullptr);
    EXPECT_EQ(failure("open_external", {{"url", "file:///etc/passwd"}}), kLinkSchemeRefused);
    EXPECT_EQ(failure("open_external", {{"url", "no es un enlace"}}), kInvalidLink);
    // Only the accepted link reached the launcher; both refusals came before launching.
    EXPECT_EQ(launcher.opened, std::vector<std::string>{"HTTPS://Example.com"});
}

TEST_F(CommandsTest, AccountCommandsUseTheRecordStore) {
    // The shape of the status when nothing is stored, which chatgpt_status also returns for null
    // arguments.
    const Json disconnected = {{"connected", false}, {"email", nullptr}, {"model", nullptr}, {"models", Json::array()}};
    EXPECT_EQ(run("chatgpt_status", nullptr), disconnected);
    EXPECT_EQ(run("chatgpt_disconnect"), nullptr);  // nothing stored: nothing to do

    // A connection as the vault stores it, encrypted like every record.
    const std::string id = "openai:cliente-1:usuario-1";
    // Written straight into the store under the kinds the commands read, with no browser or
    // provider involved.
    store->saveRecord("credential", id,
                      {{"clientId", "cliente-1"}, {"subject", "usuario-1"}, {"email", "ana@ejemplo.mx"},
                       {"accessToken", "acceso"}, {"refreshToken", ""}, {"idToken", "x.y.z"}, {"expiresAt", 4102444800},
                       {"scopes", "chatgpt.tokens.use.direct"}, {"clientSecret", nullptr}, {"model", "gpt-5"}});
    // The settings record points at the credential id, which is how status finds the active
    // connection.
    store->saveRecord("settings", "active-openai", id);
    EXPECT_EQ(run("chatgpt_status"),
              (Json{{"connected", true}, {"email", "ana@ejemplo.mx"}, {"model", "gpt-5"}, {"models", Json::array()}}));
    // Without a refresh token there is nothing to revoke remotely; the tokens leave this computer.
    EXPECT_EQ(run("chatgpt_disconnect"), nullptr);
    EXPECT_EQ(run("chatgpt_status")["connected"], false);
    // The credential record stays, but its tokens are emptied.
    EXPECT_EQ((*store->loadRecord("credential", id))["accessToken"], "");

    // Refusals that come before any browser or network.
    EXPECT_EQ(surface().reply("chatgpt_ask", {{"text", std::string(20001, 'a')}, {"context", "{}"}}),
              (Json{{"error", "La pregunta o su contexto exceden el tamaño admitido."}}));
    // A client config of the web kind is refused; the message asks for the installed kind.
    EXPECT_EQ(surface().reply("google_export", {{"clientConfig", R"({"web":{"client_id":"1-a.apps.googleusercontent.com"}})"},
                                               {"title", "Libro"},
                                               {"sheets", Json::array()}}),
              (Json{{"error", "Usa credenciales OAuth de tipo aplicación de escritorio (installed)."}}));
    // None of these refusals opened a browser.
    EXPECT_TRUE(launcher.opened.empty());
}

}  // namespace
}  // namespace cuadrix::host
