// Every entry point a user reaches, against every kind of failure: the user reads one Spanish
// sentence and the library's own words go to the diagnostic log.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "core/environment.h"
#include "core/failure.h"
#include "core/json_input.h"
#include "core/tests/failure_kinds.h"
#include "engine/delta_store.h"
#include "engine/engine.h"
#include "host/commands.h"
#include "host/serve.h"
#include "host/tests/store_fixture.h"
#include "host/window.h"

namespace cuadrix::host {
namespace {

using core::Json;
using core::testing::CapturedLog;
using core::testing::FailureKind;
using core::testing::kFailureKinds;
using core::testing::kLibraryText;
using core::testing::throwKind;

// The one sentence every engine entry point shows for an unexpected failure.
const std::string kEngineUnexpected =
    "Ocurrió un error inesperado en el motor de Cuadrix. Conserva tus datos e inténtalo de nuevo.";

// Each reading of the clock, each draw of random bytes and each launch fails the chosen way.
class FailingClock final : public core::Clock {
public:
    std::string nowIso() override { throwKind(kind); }
    // Set by each entry point just before it runs, so one fake serves every failure kind.
    FailureKind kind = FailureKind::failure;
};

class FailingRandom final : public core::Random {
public:
    bool fill(uint8_t*, size_t) override { throwKind(kind); }
    FailureKind kind = FailureKind::failure;
};

class FailingLauncher final : public Launcher {
public:
    void open(const std::string&) override { throwKind(kind); }
    FailureKind kind = FailureKind::failure;
};

// Declines every request, so no command here ever writes an export.
class NoDialog final : public SaveDialog {
public:
    std::optional<std::filesystem::path> choose(const SaveRequest&) override { return std::nullopt; }
};

// One POST on the loopback, as the page sends it; the reply's body.
std::string post(int port, const std::string& path, const std::string& token, const std::string& body) {
    // The 30-second receive timeout bounds each recv, so a silent server cannot hang the test. A
    // failed connect returns a marker text instead of a body.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval wait{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return "(sin conexión)";
    }
    // The token header is the one the server checks. Connection: close makes the server end the
    // reply, which is what stops the receive loop.
    const std::string request = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
                                kServeTokenHeader + ": " + token +
                                "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    // Loops over partial sends. MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE.
    for (std::size_t sent = 0; sent < request.size();) {
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    std::string reply;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    // The body is whatever follows the first blank line; without one, the whole reply is returned.
    const std::size_t split = reply.find("\r\n\r\n");
    return split == std::string::npos ? reply : reply.substr(split + 4);
}

// Returns the "error" string when there is one; otherwise the whole reply is dumped, so an
// unexpected success shows up in the mismatch.
std::string errorOf(const Json& reply) {
    return reply.contains("error") && reply["error"].is_string() ? reply["error"].get<std::string>() : reply.dump();
}
std::string errorOf(const std::string& replyText) { return errorOf(Json::parse(replyText)); }

// Each test gets a fresh store and a WebServer running on its own thread. Port 0 is requested and
// the real port is read back through server->port(). TearDown removes the failing clock and random
// source before stopping and joining the server.
class FailurePolicy : public testing::StoreTest {
protected:
    void SetUp() override {
        store = open();
        ServeOptions options;
        options.port = 0;
        server = std::make_unique<WebServer>(options);
        serving = std::thread([this] { server->run(); });
    }
    void TearDown() override {
        core::useClock(nullptr);
        core::useRandom(nullptr);
        server->stop();
        serving.join();
    }

    std::unique_ptr<RecordStore> store;
    NoDialog dialog;
    FailingLauncher launcher;
    FailingClock clock;
    FailingRandom random;
    std::unique_ptr<WebServer> server;
    std::thread serving;
};

// The engine op that reads the clock, and the host command that launches a program.
const Json kNewRevision = {{"op", "newRevision"}, {"args", {{"project", Json::object()}, {"label", "Cambio"}}}};
// A well-formed https address, so open_external gets past the address check and fails in the
// launcher.
const Json kOpenLink = {{"url", "https://example.com"}};

// Every entry point is run against every failure kind, each pair with its own captured log. The
// clock and random source are reset right after each call, before the checks, so a failing fake
// cannot affect them or the next pair. The final check proves no failed project_save stored
// anything.
TEST_F(FailurePolicy, EveryEntryPointTellsEveryKindOfFailureInSpanishAndLogsTheLibraryText) {
    const CommandSurface commands({*store, dialog, launcher});
    engine::DeltaStore changes;
    struct EntryPoint {
        const char* name;
        std::string unexpected;
        // Sets the failure up through `kind` and returns what the user is shown.
        std::function<std::string(FailureKind)> shown;
    };
    const EntryPoint entries[] = {
        {"engine op", kEngineUnexpected,
         [&](FailureKind kind) {
             clock.kind = kind;
             core::useClock(&clock);
             return errorOf(engine::handleRequest(kNewRevision));
         }},
        {"engine op as text", kEngineUnexpected,
         [&](FailureKind kind) {
             clock.kind = kind;
             core::useClock(&clock);
             return errorOf(engine::handleRequestText(kNewRevision.dump()));
         }},
        {"host command", "Error inesperado en el comando «open_external».",
         [&](FailureKind kind) {
             launcher.kind = kind;
             return errorOf(commands.reply("open_external", kOpenLink));
         }},
        {"host command through the record store", "Error inesperado en el comando «project_save».",
         [&](FailureKind kind) {
             random.kind = kind;
             core::useRandom(&random);
             return errorOf(commands.reply("project_save", {{"project", testing::project("p")}}));
         }},
        {"window bridge, host channel", "Error inesperado en el comando «open_external».",
         [&](FailureKind kind) {
             launcher.kind = kind;
             const Json message = {{"channel", "host"}, {"cmd", "open_external"}, {"args", kOpenLink}};
             return errorOf(answerBridgeMessage(commands, message.dump(), changes));
         }},
        {"window bridge, engine channel", kEngineUnexpected,
         [&](FailureKind kind) {
             clock.kind = kind;
             core::useClock(&clock);
             const Json message = {{"channel", "engine"}, {"op", "newRevision"}, {"args", kNewRevision["args"]}};
             return errorOf(answerBridgeMessage(commands, message.dump(), changes));
         }},
        {"window bridge, engine request as changes", kEngineUnexpected,
         [&](FailureKind kind) {
             clock.kind = kind;
             core::useClock(&clock);
             // The bridge message is the changes mark with a JSON header line, a newline, then the
             // arguments. The reply has the same shape, so only the text after its first newline
             // is parsed as the error.
             const std::string whole = answerBridgeMessage(
                 commands, std::string(kBridgeChangesMark) + R"({"op":"newRevision","headers":{}})" + "\n" +
                               kNewRevision["args"].dump(),
                 changes);
             return errorOf(whole.substr(whole.find('\n') + 1));
         }},
        {"browser mode", kEngineUnexpected,
         [&](FailureKind kind) {
             clock.kind = kind;
             core::useClock(&clock);
             return errorOf(post(server->port(), "/api/engine/newRevision", server->token(),
                                 kNewRevision["args"].dump()));
         }},
    };
    for (const EntryPoint& entry : entries) {
        for (const auto& [kind, kindName] : kFailureKinds) {
            SCOPED_TRACE(std::string(entry.name) + " × " + kindName);
            CapturedLog log;
            const std::string shown = entry.shown(kind);
            core::useClock(nullptr);
            core::useRandom(nullptr);
            core::testing::expectSpanishAndLogged(shown, kind, entry.unexpected, log);
        }
    }
    EXPECT_TRUE(store->listRecords(kProjectKind).empty());  // no failed save left anything
}

// The record store's database failing under a command: Spanish for the user, SQLite for the log.
TEST_F(FailurePolicy, DatabaseErrorsReachTheUserInSpanish) {
    const CommandSurface commands({*store, dialog, launcher});
    // A record is saved first so project_delete has a target. Then the table is dropped under the
    // open store, so each command meets "no such table".
    store->saveRecord(kProjectKind, "a", testing::project("a"));
    testing::RawDatabase(databaseFile()).exec("DROP TABLE records");
    const struct {
        const char* command;
        Json args;
    } cases[] = {
        {"projects_load", nullptr},
        {"project_save", {{"project", testing::project("b")}}},
        {"project_delete", {{"id", "a"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        CapturedLog log;
        // The reply is exactly the Spanish database sentence. The log holds one line with the
        // command name and SQLite's own text.
        EXPECT_EQ(commands.reply(c.command, c.args), (Json{{"error", kDatabaseFailed}}));
        EXPECT_EQ(log.lines(), std::vector<std::string>{"cuadrix: comando " + std::string(c.command) +
                                                        ": no such table: records"});
    }
}

// A store that cannot be opened stops the window's start with a Spanish sentence only.
TEST_F(FailurePolicy, AStoreFileThatIsNotADatabaseStopsTheStartInSpanish) {
    // The store is closed first so its file can be overwritten with 4096 bytes that are not a
    // database.
    store.reset();
    std::ofstream(databaseFile(), std::ios::binary | std::ios::trunc) << std::string(4096, 'x');
    CapturedLog log;
    // guarded runs the start under the label "inicio de la ventana"; the last lambda passes the
    // Spanish sentence through unchanged as the shown text.
    const std::string shown = core::guarded(
        "inicio de la ventana", [&]() -> std::string { open(); return ""; },
        [](const std::string& text) { return text; });
    EXPECT_EQ(shown, kDatabaseDamaged);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"cuadrix: inicio de la ventana: file is not a database"});
}

}  // namespace
}  // namespace cuadrix::host
