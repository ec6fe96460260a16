/*
 * Runs one review in a child process and turns its reply into JSON or a student-facing Failure.
 * runPracticeReview serializes the request, builds a Worker that spawns the program with a socket
 * as its stdin and a pipe as its stdout, then exchange interleaves sending and reading with poll
 * until the child closes its output. waitUntil then reaps the child before the same deadline. On
 * every throw after spawning, the Worker destructor kills and reaps the child, so no process
 * outlives the call.
 */
#include "practice/review_launcher.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <thread>

#include "core/failure.h"
#include "core/json_input.h"

// Passed to posix_spawn so the worker inherits this process's environment.
extern char** environ;

namespace cuadrix::practice {

namespace {

using core::Failure;
using core::Json;
using Clock = std::chrono::steady_clock;

constexpr const char* noResultText = "No se pudo revisar este libro.";
constexpr const char* startText = "No se pudo iniciar la revisión de Excel. Vuelve a abrir Cuadrix e inténtalo otra vez.";
constexpr const char* receiveText =
    "No se pudo recibir la revisión de Excel. Vuelve a intentarlo; el original permanece intacto.";
constexpr const char* timeoutText =
    "La revisión tardó más de lo esperado. Prueba con una copia más pequeña del libro. El original permanece intacto.";
constexpr const char* prepareText =
    "No se pudo preparar la revisión de Excel. Vuelve a intentarlo; el original permanece intacto.";

// Largest reply read: the Base64 of the largest workbook and its audits fit well below.
constexpr std::size_t replyLimit = 1'000'000'000;

// Owns one descriptor and closes it on destruction; after close the value is -1, so closing twice
// does nothing.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { close(); }
    int get() const { return fd_; }
    void reset(int fd) {
        close();
        fd_ = fd;
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// A descriptor above the standard three, so that dup2 onto 0 or 1 always clears close-on-exec.
int aboveStandard(int fd) {
    if (fd > 2) return fd;
    // F_DUPFD_CLOEXEC gives the lowest free descriptor of at least 3; on failure the result is -1
    // and the original is still closed, which the constructor's check turns into startText.
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

// The child process; killed and reaped when it goes out of scope before being waited for.
class Worker {
public:
    Worker(const LaunchOptions& options) {
        int request[2];
        int reply[2];
        // The request travels over a socket so that a worker that stops reading gives EPIPE
        // to send(MSG_NOSIGNAL) instead of a SIGPIPE to this whole process.
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, request) != 0) throw Failure(startText);
        // The parent keeps request[0] and reply[0]; the child ends are locals, so the parent's
        // copies close when the constructor ends and read sees end of file once the child closes
        // its stdout.
        toChild_.reset(request[0]);
        Descriptor childIn(aboveStandard(request[1]));
        if (pipe2(reply, O_CLOEXEC) != 0) throw Failure(startText);
        fromChild_.reset(reply[0]);
        Descriptor childOut(aboveStandard(reply[1]));
        // Catches any -1 left by aboveStandard.
        if (toChild_.get() < 0 || fromChild_.get() < 0 || childIn.get() < 0 || childOut.get() < 0)
            throw Failure(startText);

        // argv[0] is "cuadrix", then the configured arguments; pointers refer into these strings,
        // which live until posix_spawn returns.
        std::vector<std::string> argv{"cuadrix"};
        argv.insert(argv.end(), options.arguments.begin(), options.arguments.end());
        std::vector<char*> pointers;
        for (auto& a : argv) pointers.push_back(a.data());
        pointers.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // dup2 clears close-on-exec on the targets, so only 0 and 1 reach the worker; stderr is
        // inherited as is.
        posix_spawn_file_actions_adddup2(&actions, childIn.get(), 0);
        posix_spawn_file_actions_adddup2(&actions, childOut.get(), 1);
        // posix_spawn returns its error code instead of setting errno.
        const int error = posix_spawn(&pid_, options.executable.c_str(), &actions, nullptr, pointers.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0) {
            // Cleared so the destructor does not signal a process that was never started.
            pid_ = -1;
            throw Failure(startText);
        }
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    ~Worker() {
        // A pid of -1 means never spawned or already reaped by waitUntil.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);  // a failure to kill a process that already ended is of no interest
        int status = 0;
        // Retried on EINTR so the killed child is always collected.
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }

    Descriptor& toChild() { return toChild_; }
    Descriptor& fromChild() { return fromChild_; }

    // The exit status, or nothing when the deadline passes first.
    std::optional<int> waitUntil(Clock::time_point deadline) {
        while (true) {
            int status = 0;
            // WNOHANG with a 5 ms sleep lets the loop honour the deadline without blocking in
            // waitpid.
            const pid_t done = waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                pid_ = -1;
                return status;
            }
            if (done < 0 && errno != EINTR) {
                // Cleared on a waitpid error, so the destructor does not signal a pid that may no
                // longer be this child.
                pid_ = -1;
                return -1;
            }
            // On timeout pid_ stays set, so the destructor kills the still-running child.
            if (Clock::now() >= deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

private:
    pid_t pid_ = -1;
    Descriptor toChild_;
    Descriptor fromChild_;
};

// Rounds up by one millisecond so poll does not wake just before the deadline and spin; for
// example 2.7 ms left truncates to 2 and waits 3. The cap keeps the value within int.
int millisecondsUntil(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return left > 1'000'000 ? 1'000'000 : int(left) + 1;
}

// Sends the request and collects the reply until the worker closes its output.
std::string exchange(Worker& worker, const std::string& message, Clock::time_point deadline) {
    std::string reply;
    std::size_t written = 0;
    // With nothing to send, the socket is closed at once so the worker sees end of input.
    if (message.empty()) worker.toChild().close();
    char buffer[1 << 16];
    while (true) {
        if (Clock::now() >= deadline) throw Failure(timeoutText);
        pollfd fds[2];
        nfds_t count = 0;
        // The reply is always entry 0; the request is entry 1 only while it is still open.
        fds[count++] = {worker.fromChild().get(), POLLIN, 0};
        const bool sending = worker.toChild().get() >= 0;
        if (sending) fds[count++] = {worker.toChild().get(), POLLOUT, 0};
        const int ready = poll(fds, count, millisecondsUntil(deadline));
        if (ready < 0) {
            if (errno == EINTR) continue;
            throw Failure(receiveText);
        }
        // POLLERR and POLLHUP also trigger a send, whose failure then closes the socket instead of
        // polling it forever.
        if (sending && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const std::size_t chunk = std::min<std::size_t>(message.size() - written, 1 << 16);
            // Non-blocking chunks of at most 64 KiB keep the loop draining the reply, so a worker
            // that writes before it has read everything cannot stall both sides.
            const ssize_t sent = send(worker.toChild().get(), message.data() + written, chunk, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent > 0) written += std::size_t(sent);
            // A worker that stopped reading answers for itself through its reply or its exit.
            if ((sent < 0 && errno != EAGAIN && errno != EINTR) || written == message.size()) worker.toChild().close();
        }
        if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
            const ssize_t got = read(worker.fromChild().get(), buffer, sizeof buffer);
            // End of file: the worker closed its stdout, and the reply is complete.
            if (got == 0) return reply;
            if (got < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                throw Failure(receiveText);
            }
            // Checked before appending, so the reply never grows past replyLimit.
            if (reply.size() + std::size_t(got) > replyLimit) throw Failure(receiveText);
            reply.append(buffer, std::size_t(got));
        }
    }
}

}  // namespace

Json runPracticeReview(const ReviewRequest& request, const LaunchOptions& options) {
    std::string message;
    try {
        // error_handler_t::replace replaces invalid UTF-8 in strings instead of throwing; any
        // other exception becomes prepareText with its detail.
        message = toJson(request).dump(-1, ' ', false, Json::error_handler_t::replace);
    } catch (const std::exception& e) {
        throw Failure(prepareText, e.what());
    }
    // One deadline, fixed before spawning, covers the spawn, the exchange and the wait.
    const Clock::time_point deadline = Clock::now() + options.timeout;
    Worker worker(options);
    const std::string replyText = exchange(worker, message, deadline);
    // The worker may still be running after closing its output, so it is waited for before the
    // same deadline.
    const std::optional<int> status = worker.waitUntil(deadline);
    if (!status) throw Failure(timeoutText);
    // A signal or a nonzero exit counts as a failed start, whatever the reply said.
    if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) throw Failure(startText);

    Json reply;
    try {
        reply = core::readJson(replyText);
    } catch (const Failure&) {
        throw Failure(receiveText);
    }
    // Only a result object with a string data is returned; otherwise a non-empty string error
    // becomes the student's message, and anything else gives noResultText.
    if (reply.is_object()) {
        const auto result = reply.find("result");
        if (result != reply.end() && result->is_object()) {
            const auto data = result->find("data");
            if (data != result->end() && data->is_string()) return std::move(*result);
        }
        const auto error = reply.find("error");
        if (error != reply.end() && error->is_string() && !error->get_ref<const std::string&>().empty())
            throw Failure(error->get<std::string>());
    }
    throw Failure(noResultText);
}

}  // namespace cuadrix::practice
