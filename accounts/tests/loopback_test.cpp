#include "accounts/loopback.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <future>
#include <sstream>
#include <tuple>

#include "accounts/tests/support/fixture.h"
#include "core/failure.h"

namespace cuadrix::accounts {
namespace {

using testing::rawRequest;
using testing::statusOf;

// Builds a complete GET request head with a Host header and the blank line that ends it, which
// acceptCallback needs before it accepts anything.
std::string get(const std::string& target) { return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; }

// Each case pairs raw bytes with a verdict. The path must be exactly /auth/callback: a dot segment
// is resolved, but a trailing slash, other letter case, a percent-encoded letter, a doubled slash
// or an absolute target is refused. The state must match byte for byte after percent decoding, and
// a non-empty code or an error must be present. Extra parameters and a fragment do not matter, and
// the long header case makes the head a little over 16,384 bytes, which is refused.
TEST(CallbackRulesTest, AcceptsOnlyTheCallbackOfThisRequest) {
    const std::string state = "Zm9v-YmFy_";
    struct Case {
        std::string received;
        bool accepted;
    } cases[] = {
        {get("/auth/callback?state=Zm9v-YmFy_&code=abc"), true},
        {get("/auth/callback?code=abc&state=Zm9v-YmFy_&client_id=x"), true},
        {get("/auth/callback?state=Zm9v-YmFy_&error=access_denied"), true},
        {get("/auth/./callback?state=Zm9v-YmFy_&code=abc"), true},
        {get("/auth/callback?state=Zm9v-YmFy_&code=abc#fragmento"), true},
        {get("/auth/callback?state=Zm9v%2DYmFy%5F&code=abc"), true},  // decoded before comparing
        {get("/auth/callback?state=Zm9v-YmFy_&code="), false},
        {get("/auth/callback?state=Zm9v-YmFy_"), false},
        {get("/auth/callback?state=zm9v-ymfy_&code=abc"), false},
        {get("/auth/callback?state=Zm9v-YmFy_x&code=abc"), false},
        {get("/auth/callback?code=abc"), false},
        {get("/auth/callback/?state=Zm9v-YmFy_&code=abc"), false},
        {get("/auth/Callback?state=Zm9v-YmFy_&code=abc"), false},
        {get("/auth/%63allback?state=Zm9v-YmFy_&code=abc"), false},
        {get("//auth/callback?state=Zm9v-YmFy_&code=abc"), false},
        {get("http://127.0.0.1/auth/callback?state=Zm9v-YmFy_&code=abc"), false},
        {get("/favicon.ico"), false},
        {"POST /auth/callback?state=Zm9v-YmFy_&code=abc HTTP/1.1\r\n\r\n", false},
        {"get /auth/callback?state=Zm9v-YmFy_&code=abc HTTP/1.1\r\n\r\n", false},
        {"GET /auth/callback?state=Zm9v-YmFy_&code=abc HTTP/1.1\r\nHost: x\r\n", false},  // head never ended
        {"GET /auth/callback?state=Zm9v-YmFy_&code=abc HTTP/1.1\r\nX: " + std::string(16370, 'a') + "\r\n\r\n", false},
        {"", false},
    };
    // The first 80 bytes of each request label a failing case, which is enough to tell the cases
    // apart without printing the long header.
    for (const Case& c : cases) EXPECT_EQ(acceptCallback(c.received, state).has_value(), c.accepted) << c.received.substr(0, 80);
    // Accepted fields come back form-decoded: '+' becomes a space and %26 an ampersand, so the
    // code reads "a b&c".
    const std::optional<FormFields> fields = acceptCallback(get("/auth/callback?state=Zm9v-YmFy_&code=a+b%26c"), state);
    ASSERT_TRUE(fields);
    EXPECT_EQ(formValue(*fields, "code"), "a b&c");
}

// Both answers must be whole HTTP responses whose Content-Length equals the real body size and
// that ask the browser to close the connection.
TEST(CallbackRulesTest, AnswersAreCompleteHtmlPages) {
    const std::string accepted = callbackAnswer(true);
    const std::string refused = callbackAnswer(false);
    EXPECT_EQ(accepted.rfind("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ", 0), 0u);
    EXPECT_EQ(refused.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u);
    for (const std::string& answer : {accepted, refused}) {
        // The body starts after the first blank line, that is, after the four bytes CR LF CR LF
        // that end the head.
        const std::size_t bodyStart = answer.find("\r\n\r\n") + 4;
        const std::string lengthHeader = "Content-Length: " + std::to_string(answer.size() - bodyStart) + "\r\n";
        EXPECT_NE(answer.find(lengthHeader), std::string::npos);
        EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos);
        EXPECT_EQ(answer.substr(bodyStart, 15), "<!doctype html>");
        EXPECT_NE(answer.find("<html lang=\"es\">"), std::string::npos);
        EXPECT_NE(answer.find("<meta charset=\"utf-8\"><title>Cuadrix</title>"), std::string::npos);
        EXPECT_NE(answer.find("<body style=\"font:18px system-ui;padding:60px;color:#103f36\"><h1>Cuadrix</h1>"), std::string::npos);
    }
    EXPECT_NE(accepted.find("<p>" + kCallbackAcceptedPage + "</p>"), std::string::npos);
    EXPECT_NE(refused.find("<p>" + kCallbackRefusedPage + "</p>"), std::string::npos);
}

// The listening sockets of /proc/net/tcp: "local address:port" in hex → true when listening.
bool listensOnlyOnLoopback(uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    // The first line of the table is a column header and is skipped.
    std::getline(table, line);
    char portHex[8];
    // The table writes the local port as four upper-case hex digits, so port 8080 must be matched
    // as "1F90".
    std::snprintf(portHex, sizeof portHex, "%04X", port);
    bool found = false;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        // Only rows in the listening state for this port count; the part before the colon is the
        // local address as the table writes it.
        if (state != "0A" || local.substr(local.find(':') + 1) != portHex) continue;
        found = true;
        // Any listening row on this port bound to an address other than loopback makes the answer
        // false at once.
        if (local.substr(0, local.find(':')) != "0100007F") return false;
    }
    // When nothing listens on the port the answer is also false, which later checks use to confirm
    // the listener has closed.
    return found;
}

// The browser thread sends six requests one after another. The first four are refused with 400
// without ending the wait: an unrelated path, a stale state, a head that grows too large, and a
// head cut off by its sender. The fifth is accepted and closes the listener.
TEST(CallbackListenerTest, ServesOtherRequestsThenAcceptsOneCallbackAndCloses) {
    CallbackListener listener;
    const uint16_t port = listener.port();
    EXPECT_EQ(listener.redirectUri(), "http://127.0.0.1:" + std::to_string(port) + "/auth/callback");
    EXPECT_TRUE(listensOnlyOnLoopback(port));

    // std::launch::async forces a separate thread, so the requests run while wait blocks the main
    // thread.
    auto browser = std::async(std::launch::async, [port] {
        std::vector<std::string> answers;
        answers.push_back(rawRequest(port, get("/favicon.ico")));
        answers.push_back(rawRequest(port, get("/auth/callback?state=vieja&code=abc")));
        // A 17000-byte header with no end of head: the listener must refuse it by size rather than
        // keep reading.
        answers.push_back(rawRequest(port, "GET /auth/callback?state=s1&code=abc HTTP/1.1\r\nX: " + std::string(17000, 'a')));
        answers.push_back(rawRequest(port, "GET /auth/call"));  // closed before its head ended
        answers.push_back(rawRequest(port, get("/auth/callback?state=s1&code=el-codigo")));
        answers.push_back(rawRequest(port, get("/auth/callback?state=s1&code=otro")));
        return answers;
    });
    // wait returns the fields of the first accepted callback; the later request with code "otro"
    // never reaches it.
    const FormFields fields = listener.wait("s1", std::chrono::seconds(20));
    EXPECT_EQ(formValue(fields, "code"), "el-codigo");
    EXPECT_FALSE(listener.isOpen());
    const std::vector<std::string> answers = browser.get();
    ASSERT_EQ(answers.size(), 6u);
    // All four refused requests got a 400 answer, including the one whose sender stopped in the
    // middle of the head.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(statusOf(answers[i]), 400) << i;
    EXPECT_EQ(statusOf(answers[4]), 200);
    EXPECT_EQ(answers[4], callbackAnswer(true));
    EXPECT_EQ(answers[5], "");  // nobody listens any more
    EXPECT_FALSE(listensOnlyOnLoopback(port));
}

// A raw connection to the listener, for the local processes that are not the browser.
class LocalConnection {
public:
    // Connects at once in the constructor; a failed connect is only recorded in connected_.
    explicit LocalConnection(uint16_t port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        // Every wait below is bounded, so a listener that never answers fails the test instead of hanging it.
        timeval limit{10, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    ~LocalConnection() {
        if (fd_ >= 0) close(fd_);
    }
    bool connected() const { return connected_; }
    // MSG_NOSIGNAL stops a send to a connection the listener already closed from raising SIGPIPE
    // and ending the test process; the result of the send is ignored.
    void send(const std::string& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // True when the listener closed the connection: end of stream or reset, not the time limit.
    bool closedByListener() {
        char byte;
        // Blocks for at most the 10-second receive limit; a timeout gives -1 with another errno,
        // which counts as still open.
        const ssize_t n = recv(fd_, &byte, 1, 0);
        return n == 0 || (n < 0 && errno == ECONNRESET);
    }
    // Closes with a reset instead of an orderly end.
    void reset() {
        // A linger of zero seconds makes close discard unsent data and send a reset.
        linger abort{1, 0};
        setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        close(fd_);
        // Marking the descriptor closed keeps the destructor from closing it a second time.
        fd_ = -1;
    }

private:
    int fd_;
    bool connected_ = false;
};

// One connection more than kMaxConnections must push out the oldest rather than keep the callback
// from being read.
TEST(CallbackListenerTest, SilentConnectionsNeverHoldBackTheCallback) {
    CallbackListener listener;
    const uint16_t port = listener.port();
    auto local = std::async(std::launch::async, [port] {
        // More silent connections than are served at once: the oldest gives way.
        std::vector<std::unique_ptr<LocalConnection>> silent;
        for (std::size_t i = 0; i <= kMaxConnections; ++i) silent.push_back(std::make_unique<LocalConnection>(port));
        // This is checked before the callback is sent, so the front connection was closed to make
        // room and not by the end of the wait.
        const bool oldestDropped = silent.front()->closedByListener();
        const std::string answer = rawRequest(port, get("/auth/callback?state=s1&code=el-codigo"));
        // This is checked after the callback: the listener closes the connections it still holds
        // when it stops.
        const bool othersClosedAtTheEnd = silent.back()->closedByListener();
        return std::make_tuple(oldestDropped, answer, othersClosedAtTheEnd);
    });
    // The silent ones could keep their connections for a minute; the callback does not wait for them.
    const FormFields fields = listener.wait("s1", std::chrono::seconds(10), std::chrono::seconds(60));
    EXPECT_EQ(formValue(fields, "code"), "el-codigo");
    const auto [oldestDropped, answer, othersClosedAtTheEnd] = local.get();
    EXPECT_TRUE(oldestDropped);
    EXPECT_EQ(answer, callbackAnswer(true));
    EXPECT_TRUE(othersClosedAtTheEnd);
}

// The third argument of wait is how long a single connection may go without completing its head,
// here 200 ms.
TEST(CallbackListenerTest, ConnectionSilentPastItsReadLimitIsDropped) {
    CallbackListener listener;
    const uint16_t port = listener.port();
    auto local = std::async(std::launch::async, [port] {
        LocalConnection partial(port);
        partial.send("GET /auth/callback?state=s1&code=lento");  // the head never ends
        // Returns once the listener drops the partial connection after its 200 ms limit, well
        // inside the 10-second receive limit.
        const bool dropped = partial.closedByListener();
        // Only then does the browser come back, while the sign-in still waits.
        return std::make_pair(dropped, rawRequest(port, get("/auth/callback?state=s1&code=el-codigo")));
    });
    // The 20-second wait is much longer than the read limit, so the drop must come from the
    // per-connection limit and not from the wait ending.
    const FormFields fields = listener.wait("s1", std::chrono::seconds(20), std::chrono::milliseconds(200));
    EXPECT_EQ(formValue(fields, "code"), "el-codigo");
    const auto [dropped, answer] = local.get();
    EXPECT_TRUE(dropped);
    EXPECT_EQ(statusOf(answer), 200);
}

// Connections reset with nothing sent, in the middle of a head, or while a refusal is being
// written must each be dropped without throwing out of wait.
TEST(CallbackListenerTest, ResetConnectionsDoNotEndTheWait) {
    CallbackListener listener;
    const uint16_t port = listener.port();
    auto local = std::async(std::launch::async, [port] {
        LocalConnection empty(port);
        empty.reset();
        LocalConnection partial(port);
        partial.send("GET /auth/callback?state=s1");
        partial.reset();
        // A refused request whose sender resets instead of reading the answer.
        LocalConnection refused(port);
        refused.send(get("/favicon.ico") + std::string(1000, 'x'));
        refused.reset();
        // The real callback arrives only after the three resets; its 200 shows the wait survived
        // them.
        return rawRequest(port, get("/auth/callback?state=s1&code=el-codigo"));
    });
    const FormFields fields = listener.wait("s1", std::chrono::seconds(10));
    EXPECT_EQ(formValue(fields, "code"), "el-codigo");
    EXPECT_EQ(statusOf(local.get()), 200);
}

// With only a wrong-state request arriving, wait must throw core::Failure with kCallbackExpired
// once its 400 ms pass, and the port must stop listening.
TEST(CallbackListenerTest, ExpiresWithoutAValidCallbackAndCloses) {
    CallbackListener listener;
    const uint16_t port = listener.port();
    auto stale = std::async(std::launch::async, [port] { return rawRequest(port, get("/auth/callback?state=otra&code=x")); });
    const auto started = std::chrono::steady_clock::now();
    std::string failure;
    try {
        listener.wait("s1", std::chrono::milliseconds(400));
    } catch (const core::Failure& e) {
        failure = e.what();
    }
    EXPECT_EQ(failure, kCallbackExpired);
    // The failure comes no earlier than the full time limit, measured on the steady clock.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(400));
    EXPECT_EQ(statusOf(stale.get()), 400);
    EXPECT_FALSE(listener.isOpen());
    // A correct callback sent after expiry finds no listener and gets an empty answer.
    EXPECT_EQ(rawRequest(port, get("/auth/callback?state=s1&code=x")), "");
}

}  // namespace
}  // namespace cuadrix::accounts
