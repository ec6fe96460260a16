/*
 * Tests the local web server that serves the embedded page and answers engine calls over HTTP on
 * loopback. The Serving fixture starts a WebServer on a free port, runs it on a background thread,
 * and stops and joins it in TearDown; tests reach it through httplib clients or through requests
 * written by hand on raw sockets. The checks cover the fixed defaults and content-security policy,
 * embedded file serving and MIME types, the Host, token and Origin guards on engine calls, request
 * and reply deltas within a session, body caps, and that slow, idle or numerous connections do not
 * starve the page.
 */
#include "host/serve.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/failure.h"
#include "core/json.h"
#include "engine/delta.h"
#include "engine/engine.h"

namespace cuadrix::host {
namespace {

using core::Json;

// Above a sample project, far below the real cap.
constexpr std::size_t kTestLimit = 64 * 1024;

// A server on a free port answering on its own thread for the length of one test.
class Serving : public ::testing::Test {
protected:
    // The cap is taken in the constructor because SetUp reads it; ServingLarge passes a larger one
    // this way.
    explicit Serving(std::size_t bodyLimit = kTestLimit) : bodyLimit_(bodyLimit) {}

    void SetUp() override {
        ServeOptions options;
        // Port 0 lets the system choose a free port, read back through port(), so tests do not
        // collide on a fixed number.
        options.port = 0;
        options.bodyLimit = bodyLimit_;
        server_ = std::make_unique<WebServer>(options);
        // run() blocks until stop(), which is why it gets its own thread; TearDown has to stop the
        // server before joining, or the join would not return.
        thread_ = std::thread([this] { server_->run(); });
    }
    void TearDown() override {
        server_->stop();
        thread_.join();
    }

    std::string origin() const { return "http://127.0.0.1:" + std::to_string(server_->port()); }
    // A fresh client is built on each call; the long read timeout leaves room for big bodies under
    // load.
    httplib::Client client() const {
        httplib::Client c("127.0.0.1", server_->port());
        c.set_connection_timeout(5);
        c.set_read_timeout(60);
        return c;
    }
    httplib::Headers withToken() const { return {{kServeTokenHeader, server_->token()}}; }

    // Each op is a POST to /api/engine/<op> with a JSON body.
    httplib::Result post(const std::string& op, const std::string& body, const httplib::Headers& headers) {
        return client().Post(("/api/engine/" + op).c_str(), headers, body, "application/json");
    }

    // Json::parse throws on a body that is not JSON, so the test fails at that point.
    static Json bodyOf(const httplib::Result& result) { return Json::parse(result->body); }

    // Every response, refusals and 404s included, must carry the policy worked out for this port.
    void expectPolicy(const httplib::Result& result) const {
        ASSERT_TRUE(result);
        EXPECT_EQ(result->get_header_value("Content-Security-Policy"), serveContentSecurityPolicy(server_->port()));
    }

    // A connected socket that has sent nothing yet.
    int openSocket() const {
        // Returns -1 when socket() or connect() fails, so callers assert that the result is not
        // negative.
        const int sock = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(server_->port()));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (sock >= 0 && connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(sock);
            return -1;
        }
        return sock;
    }

    const std::size_t bodyLimit_;
    std::unique_ptr<WebServer> server_;
    std::thread thread_;
};

// Room for bodies of a megabyte.
class ServingLarge : public Serving {
protected:
    // Two MiB leaves room for a one-megabyte string plus its JSON wrapper.
    ServingLarge() : Serving(2 * 1024 * 1024) {}
};

TEST(ServeSetup, DefaultsAddressAndPolicy) {
    ServeOptions defaults;
    // The default port is 8765, while port 0 gives each server its own port. The token is 32
    // lowercase hex digits and differs between servers.
    EXPECT_EQ(defaults.port, 8765);
    // Room for the largest project Cuadrix writes and one file of the largest importable size.
    EXPECT_EQ(defaults.bodyLimit, kServeBodyLimit);
    EXPECT_GE(kServeBodyLimit, core::kMaxProjectBytes + core::kMaxJsonTextBytes);

    ServeOptions options;
    options.port = 0;
    WebServer first(options);
    WebServer second(options);
    EXPECT_GT(first.port(), 0);
    EXPECT_NE(first.port(), second.port());
    EXPECT_TRUE(std::regex_match(first.token(), std::regex("[0-9a-f]{32}"))) << first.token();
    EXPECT_NE(first.token(), second.token());
    // address() is the page URL with the token carried in the t query parameter.
    EXPECT_EQ(first.address(), "http://127.0.0.1:" + std::to_string(first.port()) + "/?t=" + first.token());

    // The port passed in shows up in connect-src, which lets the page call back to this server.
    const std::string policy = serveContentSecurityPolicy(4321);
    EXPECT_EQ(policy,
              "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; "
              "img-src 'self' asset: data: blob:; connect-src 'self' http://127.0.0.1:4321 ipc: "
              "http://ipc.localhost https: http://127.0.0.1:*; worker-src 'self' blob:; font-src 'self' data:; "
              "object-src 'none'; frame-src 'none'; frame-ancestors 'none'");
}

TEST(ServeSetup, BusyPortAndBadPortAreRefusedInSpanish) {
    ServeOptions options;
    options.port = 0;
    WebServer first(options);
    // A port that is already bound must throw core::Failure, and its text names the port. -1 and
    // 65536 lie outside 0 to 65535 and are refused at construction.
    options.port = first.port();
    try {
        WebServer second(options);
        FAIL() << "a second server bound the same port";
    } catch (const core::Failure& failure) {
        EXPECT_NE(std::string(failure.what()).find("No se pudo abrir el puerto " + std::to_string(first.port())),
                  std::string::npos)
            << failure.what();
    }
    for (int port : {-1, 65536}) {
        options.port = port;
        EXPECT_THROW(WebServer{options}, core::Failure) << port;
    }
}

TEST(ServeSetup, StopBeforeRunMakesRunReturn) {
    ServeOptions options;
    options.port = 0;
    WebServer server(options);
    // A stop() issued before run() must be remembered, so that run() returns at once. Afterwards
    // nothing answers on the port, so the GET fails.
    server.stop();
    server.run();  // would block forever if the early stop were lost
    httplib::Client c("127.0.0.1", server.port());
    c.set_connection_timeout(1);
    c.set_read_timeout(1);
    EXPECT_FALSE(c.Get("/"));
}

TEST(ServeSetup, EmbeddedPageIsSelfContained) {
    for (const char* name : {"index.html", "assets/app.js", "assets/app.css"}) {
        const WebFile* file = findWebFile(name);
        ASSERT_NE(file, nullptr) << name;
        EXPECT_FALSE(file->bytes.empty()) << name;
    }
    // Nothing fetched from elsewhere: no remote address in the page or the style sheet, and
    // no script module imported from one (the script may name addresses it only shows).
    for (const char* name : {"index.html", "assets/app.css"}) {
        const std::string_view bytes = findWebFile(name)->bytes;
        EXPECT_EQ(bytes.find("http://"), std::string_view::npos) << name;
        EXPECT_EQ(bytes.find("https://"), std::string_view::npos) << name;
    }
    const std::string_view script = findWebFile("assets/app.js")->bytes;
    for (const char* remote : {"import(\"http", "from\"http", "from \"http", "import\"http", "import \"http"}) {
        EXPECT_EQ(script.find(remote), std::string_view::npos) << remote;
    }
    // Lookups match exact paths only: an unknown name or a bare folder prefix returns nullptr.
    EXPECT_EQ(findWebFile("nada.html"), nullptr);
    EXPECT_EQ(findWebFile("assets"), nullptr);

    // Under the policy an inline script or handler would not run.
    const std::string html(findWebFile("index.html")->bytes);
    std::size_t scripts = 0;
    // Each opening script tag must carry src and be followed directly by its closing tag. Exactly
    // one such tag exists.
    for (std::size_t at = html.find("<script"); at != std::string::npos; at = html.find("<script", at + 1)) {
        ++scripts;
        const std::size_t end = html.find('>', at);
        EXPECT_NE(html.substr(at, end - at).find(" src="), std::string::npos) << "inline script at " << at;
        // The 9 is the length of "</script>", which must start right after the opening tag's '>'.
        EXPECT_EQ(html.compare(end + 1, 9, "</script>"), 0) << "script with a body at " << at;
    }
    EXPECT_EQ(scripts, 1u);
    EXPECT_EQ(html.find(" onload="), std::string::npos);
    EXPECT_EQ(html.find(" onclick="), std::string::npos);
    // Relative addresses, so the same files load from cuadrix://app/ and from http://127.0.0.1.
    EXPECT_NE(html.find("src=\"./assets/app.js\""), std::string::npos) << html;

    // Every embedded file is served with a type other than the fallback.
    for (const WebFile& file : webFiles()) {
        EXPECT_NE(webMimeType(file.path), "application/octet-stream") << file.path;
    }

    // The type is chosen by extension. .gz maps to application/gzip, and a name with no extension
    // falls back to octet-stream.
    struct Case {
        const char* path;
        const char* mime;
    } cases[] = {
        {"index.html", "text/html; charset=utf-8"}, {"assets/app.js", "text/javascript; charset=utf-8"},
        {"assets/app.css", "text/css; charset=utf-8"},  {"ocr/spa.traineddata.gz", "application/gzip"},
        {"modelo.wasm", "application/wasm"},        {"sin-extension", "application/octet-stream"},
    };
    for (const Case& c : cases) EXPECT_EQ(webMimeType(c.path), c.mime) << c.path;
}

TEST_F(Serving, ServesTheEmbeddedFilesUnderThePolicy) {
    // A query string is ignored when looking up a file, and a trailing slash gives 404 rather than
    // a listing. Paths with ".." reach no file; an empty contains text matches any body, so those
    // cases check only the status and type.
    struct Case {
        const char* path;
        int status;
        const char* mime;
        const char* contains;
    } cases[] = {
        {"/", 200, "text/html; charset=utf-8", "<script type=\"module\" crossorigin src=\"./assets/app.js\"></script>"},
        {"/index.html", 200, "text/html; charset=utf-8", "Cuadrix · Contabilidad para México"},
        {"/assets/app.js", 200, "text/javascript; charset=utf-8", "X-Cuadrix-Token"},
        {"/assets/app.css", 200, "text/css; charset=utf-8", "font-family"},
        {"/assets/app.js?t=0123", 200, "text/javascript; charset=utf-8", "X-Cuadrix-Token"},
        {"/no-existe.js", 404, "application/json; charset=utf-8", kServeNotFound},
        {"/assets/", 404, "application/json; charset=utf-8", kServeNotFound},
        {"/assets/../index.html", 404, "application/json; charset=utf-8", ""},
        {"/../CMakeLists.txt", 404, "application/json; charset=utf-8", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        httplib::Result result = client().Get(c.path);
        ASSERT_NO_FATAL_FAILURE(expectPolicy(result));
        EXPECT_EQ(result->status, c.status);
        EXPECT_EQ(result->get_header_value("Content-Type"), c.mime);
        EXPECT_NE(result->body.find(c.contains), std::string::npos) << result->body;
        // Every reply, not-found ones included, carries no-referrer.
        EXPECT_EQ(result->get_header_value("Referrer-Policy"), "no-referrer");
    }
    // Files are served as the exact embedded bytes.
    EXPECT_EQ(client().Get("/")->body, std::string(findWebFile("index.html")->bytes));
    EXPECT_EQ(client().Get("/assets/app.js")->body, std::string(findWebFile("assets/app.js")->bytes));

    // Sent as embedded even when the browser offers compression (it costs more than it saves here).
    const std::string script(findWebFile("assets/app.js")->bytes);
    // Even when the client offers compression, the reply has no Content-Encoding, and its length
    // equals the embedded size.
    httplib::Result packed = client().Get("/assets/app.js", {{"Accept-Encoding", "gzip, deflate, br, zstd"}});
    ASSERT_TRUE(packed);
    EXPECT_FALSE(packed->has_header("Content-Encoding"));
    EXPECT_EQ(packed->get_header_value("Content-Length"), std::to_string(script.size()));
    EXPECT_EQ(packed->body, script);
}

TEST_F(Serving, GuardsTheEngineWithTokenAndOrigin) {
    const std::string token = server_->token();
    std::string wrong = token;
    // The last hex digit is flipped between 0 and 1, making a token of the right length that
    // differs in one character.
    wrong[31] = wrong[31] == '0' ? '1' : '0';
    struct Case {
        const char* name;
        httplib::Headers headers;
        const char* refusal;  // nullptr when the op runs
    } cases[] = {
        {"token, no Origin", {{kServeTokenHeader, token}}, nullptr},
        {"token, own Origin", {{kServeTokenHeader, token}, {"Origin", origin()}}, nullptr},
        {"no token", {}, kServeTokenRefused},
        {"no token, own Origin", {{"Origin", origin()}}, kServeTokenRefused},
        {"empty token", {{kServeTokenHeader, ""}}, kServeTokenRefused},
        {"wrong last digit", {{kServeTokenHeader, wrong}}, kServeTokenRefused},
        {"prefix of the token", {{kServeTokenHeader, token.substr(0, 16)}}, kServeTokenRefused},
        {"token plus more", {{kServeTokenHeader, token + "0"}}, kServeTokenRefused},
        {"other first character", {{kServeTokenHeader, "X" + token.substr(1)}}, kServeTokenRefused},
        {"foreign Origin", {{kServeTokenHeader, token}, {"Origin", "https://example.com"}}, kServeOriginRefused},
        {"null Origin", {{kServeTokenHeader, token}, {"Origin", "null"}}, kServeOriginRefused},
        {"other port", {{kServeTokenHeader, token}, {"Origin", "http://127.0.0.1:1"}}, kServeOriginRefused},
        {"localhost name", {{kServeTokenHeader, token}, {"Origin", "http://localhost:" + std::to_string(server_->port())}},
         kServeOriginRefused},
        {"foreign Origin, no token", {{"Origin", "https://example.com"}}, kServeOriginRefused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        httplib::Result result = post("newId", "{}", c.headers);
        ASSERT_NO_FATAL_FAILURE(expectPolicy(result));
        const Json reply = bodyOf(result);
        // A successful newId answers 200 with a 36-character id made of hex digits and dashes.
        if (c.refusal == nullptr) {
            EXPECT_EQ(result->status, 200);
            ASSERT_TRUE(reply.contains("ok")) << reply.dump();
            EXPECT_TRUE(std::regex_match(reply["ok"].get<std::string>(), std::regex("[0-9a-f-]{36}")));
        } else {
            // Refusals are 403 with a JSON body holding only the refusal text.
            EXPECT_EQ(result->status, 403);
            EXPECT_EQ(reply, Json({{"error", c.refusal}}));
            EXPECT_EQ(result->get_header_value("Content-Type"), "application/json; charset=utf-8");
        }
    }
}

TEST_F(Serving, OnlyItsOwnHostNamesAreServed) {
    const std::string port = std::to_string(server_->port());
    struct Case {
        std::string host;  // "" sends no Host header
        bool served;
    } cases[] = {
        {"127.0.0.1:" + port, true},
        {"localhost:" + port, true},
        {"LocalHost:" + port, true},
        {"127.0.0.1", false},
        {"localhost", false},
        {"127.0.0.1:1" + port, false},
        {"cuadrix.example:" + port, false},
        {"localhost.example:" + port, false},
        {"127.0.0.2:" + port, false},
        {"[::1]:" + port, false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        // Written by hand: httplib's client always adds its own Host header.
        const int sock = openSocket();
        ASSERT_GE(sock, 0);
        std::string request = "POST /api/engine/newId HTTP/1.1\r\n";
        if (!c.host.empty()) request += "Host: " + c.host + "\r\n";
        request += std::string(kServeTokenHeader) + ": " + server_->token() +
                   "\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
        // MSG_NOSIGNAL keeps a server-side close from raising SIGPIPE in the test.
        ASSERT_EQ(send(sock, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
        std::string reply;
        char buffer[4096];
        // Connection: close lets this loop read until the server closes, which gathers the whole
        // reply.
        for (ssize_t n; (n = recv(sock, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, static_cast<std::size_t>(n));
        close(sock);
        const std::size_t split = reply.find("\r\n\r\n");
        ASSERT_NE(split, std::string::npos) << reply;
        const std::string head = reply.substr(0, split);
        const Json body = Json::parse(reply.substr(split + 4));
        if (c.served) {
            EXPECT_EQ(head.rfind("HTTP/1.1 200 ", 0), 0u) << head;
            EXPECT_TRUE(body.contains("ok")) << body.dump();
        } else {
            EXPECT_EQ(head.rfind("HTTP/1.1 403 ", 0), 0u) << head;
            EXPECT_EQ(body, Json({{"error", kServeHostRefused}}));
        }
        // Host refusals still carry the policy header.
        EXPECT_NE(head.find("frame-ancestors 'none'"), std::string::npos) << head;
    }

    // The page itself is refused under another name too.
    httplib::Client rebound("127.0.0.1", server_->port());
    // Refusal by Host applies to the page itself as well as to engine calls.
    httplib::Result page = rebound.Get("/", {{"Host", "cuadrix.example:" + port}});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 403);
    EXPECT_EQ(bodyOf(page), Json({{"error", kServeHostRefused}}));
}

TEST_F(Serving, EngineRepliesAsTheChannel) {
    // Op errors come back in the body with status 200, just as engine replies on the channel. Only
    // a body that is not exactly one JSON value gets 400; an empty or whitespace-only body is
    // accepted.
    struct Case {
        const char* op;
        std::string body;
        int status;
        const char* errorStart;  // nullptr for an ok reply
    } cases[] = {
        {"newId", "", 200, nullptr},
        {"newId", "  \n", 200, nullptr},
        {"foldText", R"({"text":"Ñandú"})", 200, nullptr},
        {"noExiste", "{}", 200, "La operación «noExiste» no existe"},
        {"newId", "[1]", 200, "Los argumentos («args») de la operación newId deben ser un objeto JSON."},
        {"newId", "{no es json", 400, kServeBadBody},
        {"newId", "{}{}", 400, kServeBadBody},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.op + (" " + c.body));
        httplib::Result result = post(c.op, c.body, withToken());
        ASSERT_NO_FATAL_FAILURE(expectPolicy(result));
        EXPECT_EQ(result->status, c.status);
        const Json reply = bodyOf(result);
        ASSERT_TRUE(reply.is_object());
        ASSERT_EQ(reply.size(), 1u) << reply.dump();
        if (c.errorStart == nullptr) {
            EXPECT_TRUE(reply.contains("ok")) << reply.dump();
        } else {
            ASSERT_TRUE(reply.contains("error")) << reply.dump();
            // rfind(..., 0) returning 0 checks that the error text starts with the expected
            // prefix.
            EXPECT_EQ(reply["error"].get<std::string>().rfind(c.errorStart, 0), 0u) << reply.dump();
        }
    }
    // Other methods on the engine path are not ops.
    EXPECT_EQ(client().Get("/api/engine/newId", withToken())->status, 404);
}

TEST_F(Serving, SampleLedgerMatchesTheEngine) {
    httplib::Result sample = post("sampleProject", R"({"mode":"business"})", withToken());
    ASSERT_TRUE(sample);
    const Json project = bodyOf(sample).at("ok");
    httplib::Result ledger = post("buildLedger", Json{{"project", project}}.dump(), withToken());
    ASSERT_TRUE(ledger);
    // The HTTP reply must equal engine::handleRequest called directly with the same op and args.
    const Json direct = engine::handleRequest(Json{{"op", "buildLedger"}, {"args", {{"project", project}}}});
    EXPECT_EQ(bodyOf(ledger), direct);
    EXPECT_FALSE(direct.at("ok").at("incomeStatement").at("revenue").get<std::string>().empty());
}

TEST_F(Serving, LedgersTravelAsChangesWithinASession) {
    Json project = bodyOf(post("sampleProject", R"({"mode":"business"})", withToken())).at("ok");
    const std::string first = Json{{"project", project}}.dump();
    // Dropping the last operation leaves a second project close to the first, so the delta between
    // them is small.
    project["operations"].erase(project["operations"].size() - 1);
    const std::string second = Json{{"project", project}}.dump();
    // Every request in this session carries the token and the session name "pagina-1", plus
    // whatever is passed in.
    auto headers = [&](std::initializer_list<std::pair<const char*, std::string>> more) {
        httplib::Headers all = withToken();
        all.emplace(kServeSessionHeader, "pagina-1");
        for (const auto& [name, value] : more) all.emplace(name, value);
        return all;
    };

    // Request 1 is sent whole under an id. The server confirms it kept the request and names the
    // reply so it can serve as a later base, and a first reply is never a delta.
    httplib::Result whole = post("buildLedger", first, headers({{kServeRequestHeader, "1"}}));
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->get_header_value(kServeRequestKeptHeader), "1");
    const std::string replyId = whole->get_header_value(kServeReplyHeader);
    ASSERT_FALSE(replyId.empty());
    EXPECT_FALSE(whole->has_header(kServeReplyDeltaHeader));
    EXPECT_EQ(bodyOf(whole), engine::handleRequest(Json{{"op", "buildLedger"}, {"args", Json::parse(first)}}));

    // The second request as a change of the first; its reply as a change of the first reply.
    const std::string change = *engine::jsonDelta(engine::TextIndex(first), engine::TextIndex(second), SIZE_MAX);
    ASSERT_LT(change.size(), second.size() / 4);
    httplib::Result changed = post("buildLedger", change,
                                   headers({{kServeRequestHeader, "2"}, {kServeRequestBaseHeader, "1"},
                                            {kServeReplyBaseHeader, replyId}}));
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->status, 200);
    EXPECT_EQ(changed->get_header_value(kServeRequestKeptHeader), "2");
    // The reply comes back as a delta against the named earlier reply. The client rebuilds it with
    // applyJsonDelta and compares the result with a direct engine call.
    EXPECT_EQ(changed->get_header_value(kServeReplyDeltaHeader), replyId);
    EXPECT_LT(changed->body.size(), whole->body.size() / 2);
    const std::string rebuilt = engine::applyJsonDelta(engine::TextIndex(whole->body), changed->body, SIZE_MAX);
    EXPECT_EQ(Json::parse(rebuilt), engine::handleRequest(Json{{"op", "buildLedger"}, {"args", Json::parse(second)}}));

    // A base the server does not hold, or a change that does not fit it: 409, sent whole again.
    for (const auto& [base, body] : {std::pair<std::string, std::string>{"77", change}, {"2", "[2,[[0,0,1]]]"}}) {
        httplib::Result refused = post("buildLedger", body, headers({{kServeRequestBaseHeader, base}}));
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 409);
        EXPECT_EQ(refused->get_header_value(kServeBaseMissingHeader), "1");
        EXPECT_EQ(bodyOf(refused).at("error"), engine::kDeltaMismatch);
    }
    // The refused change cost the server the value request 2 was read into; its text, worked out
    // from request 1 and the change, still serves as a base.
    const std::string third = Json{{"project", Json::parse(first).at("project")}}.dump();
    httplib::Result fromText =
        post("buildLedger", *engine::jsonDelta(engine::TextIndex(second), engine::TextIndex(third), SIZE_MAX),
             headers({{kServeRequestHeader, "4"}, {kServeRequestBaseHeader, "2"}}));
    ASSERT_TRUE(fromText);
    EXPECT_EQ(fromText->status, 200);
    // Since the project equals the first one, the ledger equals the first whole reply.
    EXPECT_EQ(bodyOf(fromText), bodyOf(whole));

    // Without a valid session name nothing is kept.
    httplib::Headers unnamed = withToken();
    unnamed.emplace(kServeSessionHeader, "no válida");
    unnamed.emplace(kServeRequestHeader, "3");
    httplib::Result plain = post("buildLedger", first, unnamed);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->has_header(kServeReplyHeader));
    EXPECT_FALSE(plain->has_header(kServeRequestKeptHeader));
}

TEST_F(Serving, BodiesOverTheCapAreRefused) {
    // Exactly at the cap is still accepted.
    std::string atCap = R"({"x":")";
    // Worked size: the prefix {"x":" is 6 characters and the closing "} is 2, so the padding makes
    // the body exactly kTestLimit.
    atCap += std::string(kTestLimit - atCap.size() - 2, 'a') + "\"}";
    ASSERT_EQ(atCap.size(), kTestLimit);
    httplib::Result accepted = post("newId", atCap, withToken());
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->status, 200);
    EXPECT_TRUE(bodyOf(accepted).contains("ok"));

    std::string over = atCap;
    // Inserting one byte at offset 6, inside the string, puts the body one byte over the cap.
    over.insert(6, "a");
    httplib::Result declared = post("newId", over, withToken());
    ASSERT_NO_FATAL_FAILURE(expectPolicy(declared));
    EXPECT_EQ(declared->status, 413);
    EXPECT_EQ(bodyOf(declared), Json({{"error", kServeBodyTooLarge}}));

    // A chunked body declares no length; the cap holds while reading.
    std::size_t sent = 0;
    httplib::Result chunked = client().Post(
        "/api/engine/newId", withToken(),
        [&](size_t, httplib::DataSink& sink) {
            if (sent >= 4 * kTestLimit) {
                sink.done();
                return true;
            }
            const std::string piece(256, ' ');
            sent += piece.size();
            return sink.write(piece.data(), piece.size());
        },
        "application/json");
    ASSERT_NO_FATAL_FAILURE(expectPolicy(chunked));
    EXPECT_EQ(chunked->status, 413);
    EXPECT_EQ(bodyOf(chunked), Json({{"error", kServeBodyTooLarge}}));

    // The server still answers afterwards.
    EXPECT_EQ(post("newId", "{}", withToken())->status, 200);
}

TEST_F(Serving, ConcurrentCallsAllAnswer) {
    // Six callers hit the server at once, and each records its status, or -1 when no reply came.
    std::vector<std::thread> callers;
    std::vector<int> statuses(6, 0);
    for (std::size_t i = 0; i < statuses.size(); ++i) {
        callers.emplace_back([&, i] {
            httplib::Result result = post("sampleProject", R"({"mode":"student"})", withToken());
            statuses[i] = result ? result->status : -1;
        });
    }
    for (std::thread& caller : callers) caller.join();
    for (int status : statuses) EXPECT_EQ(status, 200);
}

TEST_F(Serving, ASlowCallDoesNotHoldUpOthers) {
    // A caller that sends half of its body keeps one worker busy reading.
    const int slow = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(slow, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(server_->port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(slow, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string partial = "POST /api/engine/newId HTTP/1.1\r\nHost: 127.0.0.1:" +
                                std::to_string(server_->port()) + "\r\nX-Cuadrix-Token: " +
                                server_->token() + "\r\nContent-Length: 100\r\n\r\n{\"a\":";
    ASSERT_EQ(send(slow, partial.data(), partial.size(), 0), static_cast<ssize_t>(partial.size()));

    httplib::Client quick("127.0.0.1", server_->port());
    quick.set_read_timeout(3);
    httplib::Result result = quick.Post("/api/engine/newId", withToken(), "{}", "application/json");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    close(slow);
}

TEST_F(Serving, IdleAndSlowConnectionsDoNotHoldUpThePage) {
    // Sixteen sockets that never send, and sixteen that send a request one byte at a time and
    // so are never timed out: more than httplib's own pool of eight workers.
    std::vector<int> idle, slow;
    // Each round opens one idle and one dribbling socket; 16 of each.
    for (int i = 0; i < 16; ++i) {
        idle.push_back(openSocket());
        slow.push_back(openSocket());
        ASSERT_GE(idle.back(), 0);
        ASSERT_GE(slow.back(), 0);
    }
    std::atomic<bool> done{false};
    std::thread dribbler([&] {
        // The request line and headers arrive one byte per 100 ms, and after them 'x' keeps
        // extending the last header line, so the request never completes.
        const std::string request = "POST /api/engine/newId HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Relleno: ";
        for (std::size_t at = 0; !done && at < 400; ++at) {  // at most 400 × 100 ms
            const char byte = at < request.size() ? request[at] : 'x';
            for (int sock : slow) send(sock, &byte, 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the workers have taken them

    // The page's requests still answer, each within the client's own short wait.
    std::vector<std::string> outcomes;
    for (int i = 0; i < 3; ++i) {
        httplib::Client page("127.0.0.1", server_->port());
        page.set_connection_timeout(3);
        page.set_read_timeout(3);
        page.set_write_timeout(3);
        httplib::Result result = page.Post("/api/engine/newId", withToken(), "{}", "application/json");
        // Outcomes are recorded as text, so a failure shows the httplib error or the status.
        if (!result) outcomes.push_back(httplib::to_string(result.error()));
        else outcomes.push_back(std::to_string(result->status) + (bodyOf(result).contains("ok") ? " ok" : " error"));
    }
    // Setting done stops the dribbler before the sockets are closed.
    done = true;
    dribbler.join();
    for (int sock : idle) close(sock);
    for (int sock : slow) close(sock);
    EXPECT_EQ(outcomes, std::vector<std::string>(3, "200 ok"));
}

TEST_F(ServingLarge, TwoHundredConcurrentMegabyteRequestsAllAnswer) {
    // newId ignores the padding; each body is a megabyte read through the whole server path.
    const std::string body = R"({"relleno":")" + std::string(1024 * 1024, 'a') + R"("})";
    constexpr std::size_t kCallers = 200;
    std::vector<std::string> outcomes(kCallers);
    // Each caller bumps ready, then waits up to 20,000 × 100 µs (two seconds) for the rest, so all
    // of them connect together.
    std::atomic<std::size_t> ready{0};
    std::vector<std::thread> callers;
    for (std::size_t i = 0; i < kCallers; ++i) {
        callers.emplace_back([&, i] {
            httplib::Client c("127.0.0.1", server_->port());
            c.set_connection_timeout(60);
            c.set_read_timeout(120);
            c.set_write_timeout(120);
            // Every caller connects at once, as a burst of requests does.
            ++ready;
            for (int spin = 0; ready < kCallers && spin < 20'000; ++spin) std::this_thread::sleep_for(std::chrono::microseconds(100));
            httplib::Result result = c.Post("/api/engine/newId", withToken(), body, "application/json");
            // An empty outcome marks success; otherwise it holds the httplib error or the reply
            // body.
            if (!result) outcomes[i] = httplib::to_string(result.error());
            else if (result->status != 200 || !Json::parse(result->body).contains("ok")) outcomes[i] = result->body;
        });
    }
    for (std::thread& caller : callers) caller.join();
    std::size_t answered = 0;
    for (std::size_t i = 0; i < kCallers; ++i) {
        if (outcomes[i].empty()) ++answered;
        else ADD_FAILURE() << "caller " << i << ": " << outcomes[i].substr(0, 200);
    }
    EXPECT_EQ(answered, kCallers);
}

TEST_F(Serving, ListensOnlyOnLoopbackAddress) {
    EXPECT_TRUE(client().Get("/"));
    // Every 127/8 address is local; a server bound to all interfaces would answer here too.
    httplib::Client other("127.0.0.2", server_->port());
    other.set_connection_timeout(2);
    httplib::Result result = other.Get("/");
    EXPECT_FALSE(result);
    EXPECT_EQ(result.error(), httplib::Error::Connection);
}

}  // namespace
}  // namespace cuadrix::host
