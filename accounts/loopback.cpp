#include "accounts/loopback.h"

#include <array>
#include <asio.hpp>

#include "core/failure.h"

namespace cuadrix::accounts {
namespace {

using asio::ip::tcp;
using core::Failure;

// Unread bytes at close make the kernel reset the connection, which can swallow the 400
// page; so a refused request is drained for a moment after its answer.
constexpr std::size_t kMaxDrain = 64 * 1024;
constexpr auto kDrainTime = std::chrono::seconds(2);

std::string page(const std::string& message) {
    return "<!doctype html><html lang=\"es\"><head><meta charset=\"utf-8\"><title>Cuadrix</title></head>"
           "<body style=\"font:18px system-ui;padding:60px;color:#103f36\"><h1>Cuadrix</h1><p>" +
           message + "</p></body></html>";
}

}  // namespace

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

// One wait: accept, read the head, answer, and either finish or accept the next one.
class Waiter {
public:
    enum class Outcome { pending, accepted, expired, failed };

    Waiter(asio::io_context& io, tcp::acceptor& acceptor, std::string state)
        : acceptor_(acceptor), state_(std::move(state)), deadline_(io), drainTimer_(io), socket_(io) {}

    Outcome run(asio::io_context& io, std::chrono::milliseconds limit) {
        deadline_.expires_after(limit);
        deadline_.async_wait([this](const asio::error_code& error) {
            if (!error) finish(Outcome::expired);
        });
        acceptNext();
        io.run();
        return outcome_;
    }
    FormFields& parameters() { return parameters_; }

private:
    bool done() const { return outcome_ != Outcome::pending; }

    void finish(Outcome outcome) {
        if (done()) return;
        outcome_ = outcome;
        asio::error_code ignored;
        deadline_.cancel();
        drainTimer_.cancel();
        acceptor_.close(ignored);
        socket_.close(ignored);
    }

    void acceptNext() {
        if (done()) return;
        asio::error_code ignored;
        socket_.close(ignored);
        received_.clear();
        ++connection_;
        acceptor_.async_accept(socket_, [this](const asio::error_code& error) {
            if (done()) return;
            if (error) return finish(Outcome::failed);
            readHead();
        });
    }

    void readHead() {
        const std::size_t want = std::min(kReadPiece, kMaxRequestHead - received_.size());
        socket_.async_read_some(asio::buffer(buffer_.data(), want), [this](const asio::error_code& error, std::size_t n) {
            if (done()) return;
            if (error == asio::error::eof) return answer(std::nullopt);  // closed before its head ended
            if (error) return finish(Outcome::failed);
            received_.append(buffer_.data(), n);
            if (received_.find("\r\n\r\n") != std::string::npos || received_.size() >= kMaxRequestHead)
                return answer(acceptCallback(received_, state_));
            readHead();
        });
    }

    void answer(std::optional<FormFields> accepted) {
        answer_ = callbackAnswer(accepted.has_value());
        asio::async_write(socket_, asio::buffer(answer_),
                          [this, accepted = std::move(accepted)](const asio::error_code&, std::size_t) mutable {
                              if (done()) return;
                              asio::error_code ignored;
                              socket_.shutdown(tcp::socket::shutdown_send, ignored);
                              if (accepted) {
                                  parameters_ = std::move(*accepted);
                                  return finish(Outcome::accepted);
                              }
                              drained_ = 0;
                              drainTimer_.expires_after(kDrainTime);
                              // The timer may fire after the drain ended and the next connection began.
                              drainTimer_.async_wait([this, connection = connection_](const asio::error_code& error) {
                                  if (!error && !done() && connection == connection_) {
                                      asio::error_code ignoredClose;
                                      socket_.close(ignoredClose);
                                  }
                              });
                              drain();
                          });
    }

    void drain() {
        socket_.async_read_some(asio::buffer(buffer_.data(), buffer_.size()),
                                [this](const asio::error_code& error, std::size_t n) {
                                    if (done()) return;
                                    drained_ += n;
                                    if (!error && drained_ < kMaxDrain) return drain();
                                    drainTimer_.cancel();
                                    acceptNext();
                                });
    }

    tcp::acceptor& acceptor_;
    std::string state_;
    asio::steady_timer deadline_;
    asio::steady_timer drainTimer_;
    tcp::socket socket_;
    std::array<char, kReadPiece> buffer_{};
    std::string received_;
    std::string answer_;
    std::size_t drained_ = 0;
    uint64_t connection_ = 0;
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

FormFields CallbackListener::wait(const std::string& state, std::chrono::milliseconds limit) {
    Waiter waiter(impl_->io, impl_->acceptor, state);
    Waiter::Outcome outcome;
    try {
        outcome = waiter.run(impl_->io, limit);
    } catch (const std::exception&) {
        outcome = Waiter::Outcome::failed;
    }
    asio::error_code ignored;
    impl_->acceptor.close(ignored);
    switch (outcome) {
        case Waiter::Outcome::accepted: return std::move(waiter.parameters());
        case Waiter::Outcome::expired: throw Failure(kCallbackExpired);
        default: throw Failure(kCallbackUnreadable);
    }
}

}  // namespace cuadrix::accounts
