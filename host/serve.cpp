#include "host/serve.h"

#include <httplib.h>
#include <openssl/crypto.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "core/environment.h"
#include "core/failure.h"
#include "core/json.h"
#include "engine/change_channel.h"
#include "engine/delta_store.h"

namespace cuadrix::host {
namespace detail {
// Written by the build from the screens' Vite output (host/embed_web.cmake); paths such as
// "assets/app.js" are relative to the page's root.
std::span<const WebFile> embeddedWebFiles();
}  // namespace detail

namespace {

using core::Failure;
using core::Json;

const char* const kJsonType = "application/json; charset=utf-8";

// Each connection holds a worker while httplib reads it, idle or not, so the pool grows with the
// connections instead of being eight threads that a few idle sockets could all take.
constexpr std::size_t kMaxWorkers = 128;
// A request's next bytes and a kept-alive connection's next request are waited for this long;
// on the loopback a page never pauses that long, so only idle or stalled callers meet it.
constexpr time_t kReadTimeoutSeconds = 2;
constexpr time_t kKeepAliveSeconds = 2;
constexpr std::size_t kKeepAliveRequests = 100;

// httplib's pool is a fixed number of threads; this one starts a thread whenever a connection
// would otherwise wait, up to a cap, and keeps it for later connections.
class GrowingPool final : public httplib::TaskQueue {
public:
    explicit GrowingPool(std::size_t maxThreads) : maxThreads_(maxThreads) {}

    void enqueue(std::function<void()> job) override {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        if (idle_ < jobs_.size() && threads_.size() < maxThreads_) {
            try {
                threads_.emplace_back([this] { work(); });
                return;
            } catch (const std::system_error&) {
                // No thread to spare: the job waits for a running one.
            }
        }
        wake_.notify_one();
    }

    void shutdown() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        // The listening loop has ended, so no thread is added from here on.
        for (std::thread& thread : threads_) thread.join();
    }

private:
    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            wake_.wait(lock, [this] { return !jobs_.empty() || stopping_; });
            --idle_;
            if (jobs_.empty()) return;
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
    }

    const std::size_t maxThreads_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

// httplib listens with a backlog of five, so a burst of connections from the page (or anyone
// else) overflows the queue and is refused; the listening socket is widened after binding.
class LoopbackServer final : public httplib::Server {
public:
    bool widenBacklog() { return ::listen(svr_sock_, SOMAXCONN) == 0; }
};

std::string loopbackOrigin(int port) { return "http://127.0.0.1:" + std::to_string(port); }

std::string freshToken() {
    uint8_t bytes[16];
    if (!core::random().fill(bytes, sizeof bytes)) {
        throw Failure("No se pudo generar el código de acceso de la sesión: falló la fuente de números aleatorios.");
    }
    static const char kHex[] = "0123456789abcdef";
    std::string token;
    for (uint8_t byte : bytes) {
        token += kHex[byte >> 4];
        token += kHex[byte & 0x0F];
    }
    return token;
}

bool sameToken(const std::string& given, const std::string& expected) {
    // The length is public; the contents are compared in constant time.
    return given.size() == expected.size() && CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

// Browsers send the name they resolved; a page of another site whose name was made to point at
// 127.0.0.1 (DNS rebinding) sends its own name and is refused.
bool ownHost(const httplib::Request& req, int port) {
    if (!req.has_header("Host")) return false;
    std::string host = req.get_header_value("Host");
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
    const std::string suffix = ":" + std::to_string(port);
    for (const char* name : {"127.0.0.1", "localhost"}) {
        if (host == name + suffix || (port == 80 && host == name)) return true;
    }
    return false;
}

void replyJson(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace), kJsonType);
}

void replyError(httplib::Response& res, int status, const std::string& message) {
    replyJson(res, status, Json{{"error", message}});
}

// A number the page put in a header, or nothing.
std::optional<std::uint64_t> headerNumber(const httplib::Request& req, const char* name) {
    if (!req.has_header(name)) return std::nullopt;
    return engine::changeNumber(req.get_header_value(name));
}

// Sends text that stays alive with the reply, without a copy (a ledger is megabytes).
template <typename Owner>
void replyFrom(httplib::Response& res, std::shared_ptr<Owner> owner, std::string_view text) {
    res.set_content_provider(text.size(), kJsonType,
                             [owner, text](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 return sink.write(text.data() + offset, length);
                             });
}

}  // namespace

std::string serveContentSecurityPolicy(int port) {
    const std::string self = loopbackOrigin(port);
    return "default-src 'self'; "
           "script-src 'self' 'wasm-unsafe-eval'; "
           "style-src 'self' 'unsafe-inline'; "
           "img-src 'self' asset: data: blob:; "
           "connect-src 'self' " + self + " ipc: http://ipc.localhost https: http://127.0.0.1:*; "
           "worker-src 'self' blob:; "
           "font-src 'self' data:; "
           "object-src 'none'; "
           "frame-src 'none'; "
           "frame-ancestors 'none'";
}

std::span<const WebFile> webFiles() { return detail::embeddedWebFiles(); }

const WebFile* findWebFile(std::string_view path) {
    for (const WebFile& file : detail::embeddedWebFiles()) {
        if (file.path == path) return &file;
    }
    return nullptr;
}

std::string webMimeType(std::string_view path) {
    struct Type {
        std::string_view extension, mime;
    };
    static const Type kTypes[] = {
        {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
        {".json", "application/json; charset=utf-8"}, {".svg", "image/svg+xml"},
        {".png", "image/png"}, {".ico", "image/x-icon"}, {".wasm", "application/wasm"},
        {".woff2", "font/woff2"}, {".gz", "application/gzip"}, {".webp", "image/webp"},
        {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".txt", "text/plain; charset=utf-8"},
    };
    for (const Type& type : kTypes) {
        if (path.ends_with(type.extension)) return std::string(type.mime);
    }
    return "application/octet-stream";
}

struct WebServer::Impl {
    LoopbackServer server;
    engine::DeltaStore deltas;
};

WebServer::WebServer(const ServeOptions& options) : impl_(std::make_unique<Impl>()) {
    if (options.port < 0 || options.port > 65535) {
        throw Failure("El puerto " + std::to_string(options.port) + " no es válido: usa un número de 0 a 65535.");
    }
    token_ = freshToken();
    LoopbackServer& server = impl_->server;
    // httplib's default adds SO_REUSEPORT, which would let a second server share the port and
    // take half of the page's requests; SO_REUSEADDR alone still allows a quick restart.
    server.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    if (options.port == 0) {
        port_ = server.bind_to_any_port("127.0.0.1");
        if (port_ <= 0) throw Failure("No se pudo abrir un puerto libre en 127.0.0.1 para el modo navegador.");
    } else {
        if (!server.bind_to_port("127.0.0.1", options.port)) {
            throw Failure("No se pudo abrir el puerto " + std::to_string(options.port) +
                          " en 127.0.0.1; quizá otro programa ya lo usa. Prueba con --port 0.");
        }
        port_ = options.port;
    }
    if (!server.widenBacklog()) {
        throw Failure("No se pudo preparar el puerto " + std::to_string(port_) + " en 127.0.0.1 para el modo navegador.");
    }
    server.new_task_queue = [] { return new GrowingPool(kMaxWorkers); };
    server.set_read_timeout(kReadTimeoutSeconds);
    server.set_keep_alive_timeout(kKeepAliveSeconds);
    server.set_keep_alive_max_count(kKeepAliveRequests);

    server.set_default_headers({
        {"Content-Security-Policy", serveContentSecurityPolicy(port_)},
        {"X-Content-Type-Options", "nosniff"},
        // The address carries the token; it must not leak to other sites.
        {"Referrer-Policy", "no-referrer"},
        {"Cache-Control", "no-store"},
    });

    const std::string origin = loopbackOrigin(port_);
    // Runs before the body is read, so a refused caller cannot make us read hundreds of megabytes.
    server.set_pre_routing_handler([this, origin](const httplib::Request& req, httplib::Response& res) {
        if (!ownHost(req, port_)) {
            replyError(res, 403, kServeHostRefused);
            return httplib::Server::HandlerResponse::Handled;
        }
        if (!req.path.starts_with("/api/")) return httplib::Server::HandlerResponse::Unhandled;
        if (req.has_header("Origin") && req.get_header_value("Origin") != origin) {
            replyError(res, 403, kServeOriginRefused);
            return httplib::Server::HandlerResponse::Handled;
        }
        if (!req.has_header(kServeTokenHeader) || !sameToken(req.get_header_value(kServeTokenHeader), token_)) {
            replyError(res, 403, kServeTokenRefused);
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    const std::size_t limit = options.bodyLimit;
    server.set_payload_max_length(limit);
    server.Post(R"(/api/engine/([^/]+))", [limit, impl = impl_.get()](const httplib::Request& req,
                                                                       httplib::Response& res,
                                                                       const httplib::ContentReader& reader) {
        std::string body;
        // One allocation for a declared length instead of growing through the whole project.
        const std::string declaredText = req.get_header_value("Content-Length");
        std::size_t declared = 0;
        std::from_chars(declaredText.data(), declaredText.data() + declaredText.size(), declared);
        if (declared <= limit) body.reserve(declared);
        bool tooLarge = false;
        // Our own cap as well: httplib checks only a declared Content-Length, not chunked bodies.
        // The excess is read and dropped, so the client gets its 413 instead of a reset.
        const bool read = reader([&](const char* data, size_t length) {
            if (tooLarge || body.size() + length > limit) {
                tooLarge = true;
                body.clear();
                return true;
            }
            body.append(data, length);
            return true;
        });
        if (tooLarge || res.status == 413) {
            res.set_header("Connection", "close");
            return replyError(res, 413, kServeBodyTooLarge);
        }
        if (!read) return replyError(res, 400, "No se pudo leer el cuerpo de la solicitud.");

        engine::ChangeCall call;
        call.op = req.matches[1].str();
        call.session = req.get_header_value(kServeSessionHeader);
        call.request = headerNumber(req, kServeRequestHeader);
        call.requestBase = headerNumber(req, kServeRequestBaseHeader);
        call.replyBase = headerNumber(req, kServeReplyBaseHeader);
        engine::ChangeAnswer answer = engine::answerWithChanges(impl->deltas, call, std::move(body), limit);
        if (answer.status == 409) res.set_header(kServeBaseMissingHeader, "1");
        if (answer.status == 400) return replyError(res, 400, std::string(kServeBadBody) + answer.error);
        if (answer.status != 200) return replyError(res, answer.status, answer.error);
        if (answer.requestKept) res.set_header(kServeRequestKeptHeader, std::to_string(*answer.requestKept));
        if (answer.reply) res.set_header(kServeReplyHeader, std::to_string(*answer.reply));
        if (answer.replyDelta) res.set_header(kServeReplyDeltaHeader, std::to_string(*answer.replyDelta));
        res.status = 200;
        replyFrom(res, std::move(answer.owner), answer.body);
    });

    server.Get(R"(/.*)", [](const httplib::Request& req, httplib::Response& res) {
        std::string_view path = req.path;
        path.remove_prefix(1);
        if (path.empty()) path = "index.html";
        const WebFile* file = findWebFile(path);
        if (file == nullptr) return replyError(res, 404, kServeNotFound);
        res.status = 200;
        // Sent as they are embedded: httplib would otherwise compress every text file on every
        // request (Chromium asks for Brotli, which takes seconds for the script in a test
        // build), which on the loopback only delays the first paint.
        const std::string_view bytes = file->bytes;
        res.set_content_provider(bytes.size(), webMimeType(file->path),
                                 [bytes](size_t offset, size_t length, httplib::DataSink& sink) {
                                     if (offset > bytes.size()) return false;
                                     return sink.write(bytes.data() + offset, std::min(length, bytes.size() - offset));
                                 });
    });

    // An exception that escapes a handler gets the user's sentence, not httplib's header with
    // the exception's own text.
    server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr error) {
        replyError(res, 500, core::userText(error, "modo navegador", kServeUnexpected));
    });

    // httplib's own refusals (413 of a declared length, malformed requests) in Spanish too.
    server.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        std::string message = "La solicitud HTTP no es válida.";
        if (res.status == 404) message = kServeNotFound;
        if (res.status == 405) message = "Ese método HTTP no se admite en esta dirección.";
        if (res.status == 413) message = kServeBodyTooLarge;
        replyError(res, res.status, message);
        return httplib::Server::HandlerResponse::Handled;
    }));
}

WebServer::~WebServer() { stop(); }

std::string WebServer::address() const { return loopbackOrigin(port_) + "/?t=" + token_; }

void WebServer::run() {
    started_ = true;
    if (!stopRequested_) impl_->server.listen_after_bind();
    finished_ = true;
}

void WebServer::stop() {
    stopRequested_ = true;
    // httplib's stop() is lost if it comes before listening has begun, so repeat it until run() returns.
    while (started_ && !finished_) {
        impl_->server.stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

int serveUntilSignal(const ServeOptions& options, std::ostream& out) {
    // Blocked here, so the server's threads inherit the mask and only the watcher takes them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &signals, &previous);
    struct RestoreMask {
        sigset_t mask;
        ~RestoreMask() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
    } restore{previous};
    signal(SIGPIPE, SIG_IGN);

    WebServer server(options);
    out << server.address() << '\n' << std::flush;
    std::cerr << "Cuadrix en modo navegador: abre la dirección anterior. Ctrl-C para detener.\n";

    std::atomic<bool> signalled{false};
    std::thread watcher([&] {
        int number = 0;
        sigwait(&signals, &number);
        signalled = true;
        server.stop();
    });
    server.run();
    const bool bySignal = signalled;
    if (!bySignal) pthread_kill(watcher.native_handle(), SIGTERM);  // wakes the watcher
    watcher.join();
    if (!bySignal) {
        std::cerr << "El servidor del modo navegador se detuvo de forma inesperada.\n";
        return 1;
    }
    return 0;
}

}  // namespace cuadrix::host
