#include "accounts/loopback.h"

#include <array>
#include <asio.hpp>
#include <list>

#include "core/failure.h"

namespace cuadrix::accounts {
namespace {

using asio::ip::tcp;
using core::Failure;

// Unread bytes at close make the kernel reset the connection, which can swallow the 400
// page; so a refused request is drained for a moment after its answer.
constexpr std::size_t kMaxDrain = 64 * 1024;
// Draining stops at kMaxDrain (65,536 bytes), at this time limit, or when the peer closes,
// whichever comes first.
constexpr auto kDrainTime = std::chrono::seconds(2);

// The message goes into the HTML as given; the only callers pass the fixed texts
// kCallbackAcceptedPage and kCallbackRefusedPage.
std::string page(const std::string& message) {
    return "<!doctype html><html lang=\"es\"><head><meta charset=\"utf-8\"><title>Cuadrix</title></head>"
           "<body style=\"font:18px system-ui;padding:60px;color:#103f36\"><h1>Cuadrix</h1><p>" +
           message + "</p></body></html>";
}

}  // namespace

// The whole head, blank line included, must end within kMaxRequestHead bytes, and the request line
// must start with "GET ". The path must then equal kCallbackPath and state must match exactly. A
// non-empty code or any error field accepts, so "?state=s&error=access_denied" is returned, while
// "?state=s&code=" alone is refused.
std::optional<FormFields> acceptCallback(std::string_view received, std::string_view state) {
    const std::size_t headEnd = received.find("\r\n\r\n");
    if (headEnd == std::string_view::npos || headEnd + 4 > kMaxRequestHead) return std::nullopt;
    const std::string_view firstLine = received.substr(0, received.find("\r\n"));
    if (firstLine.substr(0, 4) != "GET ") return std::nullopt;
    std::string_view target = firstLine.substr(4);
    target = target.substr(0, target.find(' '));
    if (target.empty() || target[0] != '/' || (target.size() > 1 && target[1] == '/')) return std::nullopt;
    const TargetParts parts = resolveRequestTarget(target);
    if (parts.path != kCallbackPath) return std::nullopt;
    FormFields fields = parseForm(parts.query);
    const std::optional<std::string> receivedState = formValue(fields, "state");
    if (!receivedState || *receivedState != state) return std::nullopt;
    const std::optional<std::string> code = formValue(fields, "code");
    if ((code && !code->empty()) || formValue(fields, "error")) return fields;
    return std::nullopt;
}

std::string callbackAnswer(bool accepted) {
    const std::string body = page(accepted ? kCallbackAcceptedPage : kCallbackRefusedPage);
    // The exact Content-Length and "Connection: close" let the browser show the page without
    // waiting for more.
    return std::string("HTTP/1.1 ") + (accepted ? "200 OK" : "400 Bad Request") +
           "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

struct CallbackListener::Impl {
    asio::io_context io;
    tcp::acceptor acceptor{io};
    uint16_t port = 0;
};

namespace {

// One open connection: its socket, what it sent, and the timer that bounds its life.
struct Connection {
    // One buffer serves both head reads and draining. The answer lives in the struct so its bytes
    // outlive the async_write that sends them.
    explicit Connection(asio::io_context& io) : socket(io), timer(io) {}
    tcp::socket socket;
    asio::steady_timer timer;
    std::array<char, kReadPiece> buffer{};
    std::string received;
    std::string answer;
    std::size_t drained = 0;
    // This flag makes close idempotent, and it makes late completions of the connection's reads
    // and timer do nothing.
    bool closed = false;
};
using ConnectionPtr = std::shared_ptr<Connection>;

// One wait: accepts every connection as it comes and serves each on its own, so a silent or
// broken one cannot hold back the browser's callback; the first matching callback ends it.
class Waiter {
public:
    enum class Outcome { pending, accepted, expired, failed };

    Waiter(asio::io_context& io, tcp::acceptor& acceptor, std::string state, std::chrono::milliseconds readLimit)
        : io_(io), acceptor_(acceptor), state_(std::move(state)), readLimit_(readLimit), deadline_(io),
          acceptPause_(io) {}

    // io_.run() returns once finish has cancelled the deadline and the pause timer, closed the
    // acceptor and every connection, and their handlers have run.
    Outcome run(std::chrono::milliseconds limit) {
        deadline_.expires_after(limit);
        deadline_.async_wait([this](const asio::error_code& error) {
            if (!error) finish(Outcome::expired);
        });
        acceptNext();
        io_.run();
        return outcome_;
    }
    FormFields& parameters() { return parameters_; }

private:
    bool done() const { return outcome_ != Outcome::pending; }

    // Only the first outcome sticks, so a timeout racing an accepted callback cannot overwrite it.
    // close removes each connection from open_, so the loop ends.
    void finish(Outcome outcome) {
        if (done()) return;
        outcome_ = outcome;
        asio::error_code ignored;
        deadline_.cancel();
        acceptPause_.cancel();
        acceptor_.close(ignored);
        while (!open_.empty()) close(open_.front());
    }

    // Handlers hold their own shared_ptr, so the Connection stays alive until its cancelled
    // operations have completed even after it leaves open_.
    void close(const ConnectionPtr& connection) {
        if (connection->closed) return;
        connection->closed = true;
        asio::error_code ignored;
        connection->timer.cancel();
        connection->socket.close(ignored);
        open_.remove(connection);
    }

    // Closes the connection when `after` passes; replaces the connection's previous limit.
    void limit(const ConnectionPtr& connection, std::chrono::milliseconds after) {
        // expires_after cancels the wait already pending. Its handler then gets an error and
        // leaves the connection open.
        connection->timer.expires_after(after);
        connection->timer.async_wait([this, connection](const asio::error_code& error) {
            if (!error && !done()) close(connection);
        });
    }

    // Each accept gets a fresh Connection. The next accept is posted as soon as one succeeds, so
    // connections are served side by side.
    void acceptNext() {
        if (done()) return;
        auto connection = std::make_shared<Connection>(io_);
        acceptor_.async_accept(connection->socket, [this, connection](const asio::error_code& error) {
            if (done()) return;
            if (error) {
                // A connection that failed before it was taken, or no descriptor left: the
                // listener stays, and tries again a moment later so as not to spin.
                acceptPause_.expires_after(std::chrono::milliseconds(50));
                acceptPause_.async_wait([this](const asio::error_code& e) {
                    if (!e) acceptNext();
                });
                return;
            }
            // At kMaxConnections the oldest open connection is closed to make room, so new
            // connections are never turned away.
            if (open_.size() >= kMaxConnections) close(open_.front());
            open_.push_back(connection);
            limit(connection, readLimit_);
            readHead(connection);
            acceptNext();
        });
    }

    void readHead(const ConnectionPtr& connection) {
        // want shrinks as the head grows, so received never exceeds kMaxRequestHead. A head that
        // fills it without a blank line is answered and refused by acceptCallback.
        const std::size_t want = std::min(kReadPiece, kMaxRequestHead - connection->received.size());
        connection->socket.async_read_some(
            asio::buffer(connection->buffer.data(), want),
            [this, connection](const asio::error_code& error, std::size_t n) {
                if (done() || connection->closed) return;
                if (error == asio::error::eof) return answer(connection, std::nullopt);  // closed before its head ended
                if (error) return close(connection);  // reset: only this connection ends
                connection->received.append(connection->buffer.data(), n);
                const std::string& received = connection->received;
                if (received.find("\r\n\r\n") != std::string::npos || received.size() >= kMaxRequestHead)
                    return answer(connection, claimed_ ? std::nullopt : acceptCallback(received, state_));
                readHead(connection);
            });
    }

    // A connection with fields gets the 200 page; every other one, including one closed early or
    // one already claimed, gets the 400 page.
    void answer(const ConnectionPtr& connection, std::optional<FormFields> accepted) {
        const bool isCallback = accepted.has_value();
        if (isCallback) {
            // Taken at once: a second matching callback, on any connection, is refused.
            claimed_ = true;
            parameters_ = std::move(*accepted);
        }
        connection->answer = callbackAnswer(isCallback);
        asio::async_write(connection->socket, asio::buffer(connection->answer),
                          [this, connection, isCallback](const asio::error_code&, std::size_t) {
                              if (done()) return;
                              // The callback counts even when its page could not be delivered.
                              if (isCallback) return finish(Outcome::accepted);
                              if (connection->closed) return;
                              asio::error_code ignored;
                              // Half-closing the sending side tells the browser the answer is
                              // complete. The drain timer then replaces the read limit.
                              connection->socket.shutdown(tcp::socket::shutdown_send, ignored);
                              limit(connection, kDrainTime);
                              drain(connection);
                          });
    }

    // Reads are discarded until an error (including the peer's end of stream), kMaxDrain bytes, or
    // the drain timer ends the connection.
    void drain(const ConnectionPtr& connection) {
        connection->socket.async_read_some(asio::buffer(connection->buffer.data(), connection->buffer.size()),
                                           [this, connection](const asio::error_code& error, std::size_t n) {
                                               if (done() || connection->closed) return;
                                               connection->drained += n;
                                               if (!error && connection->drained < kMaxDrain) return drain(connection);
                                               close(connection);
                                           });
    }

    asio::io_context& io_;
    tcp::acceptor& acceptor_;
    std::string state_;
    std::chrono::milliseconds readLimit_;
    asio::steady_timer deadline_;
    asio::steady_timer acceptPause_;
    std::list<ConnectionPtr> open_;
    // Set when a matching head is read, before its answer is written. outcome_ becomes accepted
    // only after the write completes.
    bool claimed_ = false;
    FormFields parameters_;
    Outcome outcome_ = Outcome::pending;
};

}  // namespace

CallbackListener::CallbackListener() : impl_(std::make_unique<Impl>()) {
    asio::error_code error;
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
    impl_->acceptor.open(endpoint.protocol(), error);
    if (!error) impl_->acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error) impl_->acceptor.bind(endpoint, error);
    if (!error) impl_->acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (!error) impl_->port = impl_->acceptor.local_endpoint(error).port();
    if (error) throw Failure(kLoopbackUnavailable);
}

CallbackListener::~CallbackListener() {
    asio::error_code ignored;
    impl_->acceptor.close(ignored);
}

uint16_t CallbackListener::port() const { return impl_->port; }

std::string CallbackListener::redirectUri() const {
    return "http://127.0.0.1:" + std::to_string(impl_->port) + kCallbackPath;
}

bool CallbackListener::isOpen() const { return impl_->acceptor.is_open(); }

FormFields CallbackListener::wait(const std::string& state, std::chrono::milliseconds limit,
                                  std::chrono::milliseconds readLimit) {
    Waiter waiter(impl_->io, impl_->acceptor, state, readLimit);
    Waiter::Outcome outcome;
    // An exception from any handler stops run and counts as failed. That outcome, like any outcome
    // other than accepted or expired, ends in kCallbackUnreadable.
    try {
        outcome = waiter.run(limit);
    } catch (const std::exception&) {
        outcome = Waiter::Outcome::failed;
    }
    asio::error_code ignored;
    // Closing here as well leaves the acceptor closed after any outcome, so isOpen then reports
    // false.
    impl_->acceptor.close(ignored);
    switch (outcome) {
        case Waiter::Outcome::accepted: return std::move(waiter.parameters());
        case Waiter::Outcome::expired: throw Failure(kCallbackExpired);
        default: throw Failure(kCallbackUnreadable);
    }
}

}  // namespace cuadrix::accounts
