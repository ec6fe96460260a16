// Runs `cuadrix serve` as a user would: reads the address, calls the engine, stops it with a signal.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "core/json.h"

// Passed to posix_spawn so the child inherits the test's environment.
extern char** environ;

namespace {

using cuadrix::core::Json;

// A running `cuadrix serve`, its stdout on a pipe.
class ServeProcess {
public:
    // Spawns the binary with stdout on a pipe. If pipe() fails, pid_ and out_ stay -1; if the
    // spawn fails, only pid_ is set to -1. The argv pointers point into `all`, which stays alive
    // until posix_spawn returns.
    explicit ServeProcess(const std::vector<std::string>& args) {
        int fds[2];
        if (pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        // The child closes both pipe ends after dup2, so its only write end is stdout.
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
        std::vector<std::string> all = {CUADRIX_BINARY};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& arg : all) argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, CUADRIX_BINARY, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent closes its write end so that a read returns end of file once the child exits.
        close(fds[1]);
        out_ = fds[0];
    }
    // A child that was never reaped is killed with SIGKILL and waited for, so a failed assertion
    // leaves no server running.
    ~ServeProcess() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }

    // The first line of stdout, waiting at most the timeout; "" on end of file or timeout.
    std::string firstLine(std::chrono::milliseconds timeout) {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd fd{out_, POLLIN, 0};
            if (poll(&fd, 1, 100) <= 0) continue;
            char c;
            if (read(out_, &c, 1) != 1) break;
            if (c == '\n') return line;
            line += c;
        }
        return "";
    }

    // The exit code, or minus the signal that killed it; -1000 when it did not end in time.
    int waitExit(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        int status = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                // Marks the child reaped so the destructor does not signal a reused pid.
                reaped_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
            }
            usleep(20000);
        }
        return -1000;
    }

    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    // Set only by waitExit.
    bool reaped_ = false;
};

TEST(CliServe, PrintsTheAddressAnswersAndStopsOnSignal) {
    // Each signal gets a fresh server, since the first one ends the process.
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        // Port 0 lets the system choose a free port, which the first printed line reveals.
        ServeProcess serve({"serve", "--port", "0"});
        ASSERT_GT(serve.pid(), 0);
        const std::string line = serve.firstLine(std::chrono::seconds(60));
        std::smatch match;
        // The address must be loopback, with a 32-character hex token in the query.
        ASSERT_TRUE(std::regex_match(line, match, std::regex(R"(http://127\.0\.0\.1:(\d+)/\?t=([0-9a-f]{32}))")))
            << line;
        const int port = std::stoi(match[1]);
        const std::string token = match[2];

        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(60);
        httplib::Result page = client.Get(("/?t=" + token).c_str());
        ASSERT_TRUE(page);
        EXPECT_EQ(page->status, 200);
        EXPECT_NE(page->get_header_value("Content-Security-Policy").find("http://127.0.0.1:" + std::to_string(port)),
                  std::string::npos);
        EXPECT_NE(page->get_header_value("Content-Security-Policy").find("frame-ancestors 'none'"), std::string::npos);
        // Another site's name pointed at 127.0.0.1 gets nothing.
        httplib::Result rebound = client.Get(("/?t=" + token).c_str(), {{"Host", "cuadrix.example:" + std::to_string(port)}});
        ASSERT_TRUE(rebound);
        EXPECT_EQ(rebound->status, 403);

        // API calls carry the token in X-Cuadrix-Token; the call without it below is refused with
        // 403.
        httplib::Result reply = client.Post("/api/engine/foldText", {{"X-Cuadrix-Token", token}},
                                            R"({"text":"Ñandú"})", "application/json");
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200);
        const Json body = Json::parse(reply->body);
        EXPECT_TRUE(body.contains("ok")) << reply->body;

        httplib::Result refused = client.Post("/api/engine/newId", "{}", "application/json");
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 403);

        ASSERT_EQ(kill(serve.pid(), signal), 0);
        // Both SIGINT and SIGTERM must end the server with exit code 0.
        EXPECT_EQ(serve.waitExit(std::chrono::seconds(30)), 0);
        // After exit the port no longer answers, so the request gives a false result.
        EXPECT_FALSE(httplib::Client("127.0.0.1", port).Get("/"));
    }
}

TEST(CliServe, BadPortsAreUsageErrors) {
    // 70000 is above 65535, -1 is negative and "ochenta" is not a number. Each must exit 2 without
    // printing an address.
    for (const char* port : {"70000", "-1", "ochenta"}) {
        SCOPED_TRACE(port);
        ServeProcess serve({"serve", "--port", port});
        ASSERT_GT(serve.pid(), 0);
        EXPECT_EQ(serve.firstLine(std::chrono::seconds(30)), "");
        EXPECT_EQ(serve.waitExit(std::chrono::seconds(30)), 2);
    }
}

TEST(CliServe, BusyPortFailsWithoutAnAddress) {
    ServeProcess first({"serve", "--port", "0"});
    const std::string line = first.firstLine(std::chrono::seconds(60));
    std::smatch match;
    // Takes the port from the first server's address line and asks the second server for the same
    // one.
    ASSERT_TRUE(std::regex_search(line, match, std::regex(R"(:(\d+)/)"))) << line;
    ServeProcess second({"serve", "--port", match[1].str()});
    EXPECT_EQ(second.firstLine(std::chrono::seconds(30)), "");
    // The busy port is exit 1, not a usage error, and no address line is printed.
    EXPECT_EQ(second.waitExit(std::chrono::seconds(30)), 1);
    kill(first.pid(), SIGINT);
    EXPECT_EQ(first.waitExit(std::chrono::seconds(30)), 0);
}

}  // namespace
