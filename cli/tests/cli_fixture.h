/*
 * Runs the built cuadrix executable in a test the way a user would, with files for its standard
 * streams. SetUp gives each test a fresh folder under the temporary directory, and TearDown
 * removes it. run writes the given input to a file and spawns the program with stdin, stdout and
 * stderr opened on files in that folder. It then waits for the program, reads both output files
 * back into a Result, and fails the test if stderr mentions a sanitizer. runJson adds checks for
 * exit code 0 and an empty stderr, then parses stdout as JSON.
 */
#pragma once
// Runs the built cuadrix executable as a user would, in a folder of its own per test.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/json.h"

// The parent's environment, passed to posix_spawn unchanged.
extern char** environ;

namespace cuadrix::cli::testing {

namespace fs = std::filesystem;

struct Result {
    int exitCode = -1;  // negative: killed by that signal
    std::string out;
    std::string err;
};

// A missing or unreadable file gives an empty string.
inline std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    EXPECT_TRUE(out.good()) << path;
}

class CliFixture : public ::testing::Test {
protected:
    void SetUp() override {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id keeps test binaries running at the same time out of each other's folders.
        dir_ = fs::temp_directory_path() / ("cuadrix-" + std::string(test->test_suite_name()) + "-" +
                                            std::to_string(getpid()) + "-" + test->name());
        // Clears anything left by an earlier run that got the same name.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path file(const std::string& name) const { return dir_ / name; }
    fs::path writeTemp(const std::string& name, const std::string& bytes) const {
        writeFile(file(name), bytes);
        return file(name);
    }

    // Runs cuadrix (or a copy of it at `program`) with the arguments and the given standard
    // input; no shell in between.
    Result run(const std::vector<std::string>& args, const std::string& input = "",
               const fs::path& program = CUADRIX_BINARY) const {
        // Input goes through a file, so the test never has to feed a pipe while waiting for the
        // child.
        writeFile(file("stdin"), input);
        std::vector<std::string> all{program.string()};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // execve-style calls need non-const char*, so `all` must stay alive and unchanged until
        // posix_spawn returns.
        for (std::string& arg : all) argv.push_back(arg.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, file("stdin").c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, file("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, file("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = 0;
        // posix_spawn takes argv[0] as the path itself and does not search PATH.
        int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        Result result;
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start " << program;
            return result;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // A normal exit gives its status. A kill by signal 9 gives -9, which keeps it apart from
        // any real exit code.
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        result.out = readFile(file("stdout"));
        result.err = readFile(file("stderr"));
        // Any sanitizer report on stderr fails the test, even when the exit code looks right.
        EXPECT_EQ(result.err.find("Sanitizer"), std::string::npos) << result.err;
        return result;
    }

    // A successful run's JSON output.
    core::Json runJson(const std::vector<std::string>& args, const std::string& input = "") const {
        Result result = run(args, input);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.err, "");
        // stdout is parsed even after a failed expectation, so a non-JSON output also throws a
        // parse error here.
        return core::Json::parse(result.out);
    }

private:
    fs::path dir_;
};

}  // namespace cuadrix::cli::testing
