#pragma once
// Browser mode: a loopback-only HTTP server with the embedded screens and the engine ops
// (POST /api/engine/<op>), guarded by a per-launch token, the page's own origin and its own
// host name.
#include <atomic>
#include <cstddef>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "core/json_input.h"
#include "core/lifecycle.h"

namespace cuadrix::host {

inline constexpr int kServeDefaultPort = 8765;
// A request carries at most the largest project Cuadrix writes and one file of the largest size
// that can be imported (Base64), so no project that was written is ever refused here.
inline constexpr std::size_t kServeBodyLimit = core::kMaxProjectBytes + core::kMaxJsonTextBytes + 8'000'000;
inline constexpr const char* kServeTokenHeader = "X-Cuadrix-Token";

// Engine requests and replies sent as changes of earlier ones (engine/delta.h). A page names its
// session and numbers its requests; the server numbers its replies. A request may be a change of
// one of the session's earlier requests of the same op, and asks for its reply as a change of an
// earlier reply it still holds. A request whose base is no longer kept gets 409 and the
// base-missing header: the page sends it whole.
inline constexpr const char* kServeSessionHeader = "X-Cuadrix-Session";
inline constexpr const char* kServeRequestHeader = "X-Cuadrix-Request";
inline constexpr const char* kServeRequestBaseHeader = "X-Cuadrix-Request-Base";
inline constexpr const char* kServeReplyBaseHeader = "X-Cuadrix-Reply-Base";
inline constexpr const char* kServeRequestKeptHeader = "X-Cuadrix-Request-Kept";
inline constexpr const char* kServeReplyHeader = "X-Cuadrix-Reply";
inline constexpr const char* kServeReplyDeltaHeader = "X-Cuadrix-Reply-Delta";
inline constexpr const char* kServeBaseMissingHeader = "X-Cuadrix-Base-Missing";

inline constexpr const char* kServeTokenRefused =
    "Solicitud rechazada: falta el código de acceso de esta sesión o no es válido. Abre Cuadrix con la dirección que "
    "mostró «cuadrix serve».";
inline constexpr const char* kServeOriginRefused =
    "Solicitud rechazada: proviene de otra página. Solo la página que sirve Cuadrix puede usar el motor.";
inline constexpr const char* kServeHostRefused =
    "Solicitud rechazada: llegó con un nombre de servidor que no es el de Cuadrix. Abre Cuadrix con la dirección que "
    "mostró «cuadrix serve» (http://127.0.0.1:…).";
inline constexpr const char* kServeBodyTooLarge =
    "Solicitud rechazada: el contenido supera el límite de 384 MB. Divide la importación en partes más pequeñas.";
inline constexpr const char* kServeBadBody = "El cuerpo de la solicitud no es JSON válido: ";
inline constexpr const char* kServeNotFound = "No existe ese recurso en Cuadrix.";
inline constexpr const char* kServeUnexpected =
    "Ocurrió un error inesperado en el servidor del modo navegador. Conserva tus datos e inténtalo de nuevo.";

struct ServeOptions {
    int port = kServeDefaultPort;  // 0 picks a free one
    std::size_t bodyLimit = kServeBodyLimit;
};

// The content security policy every response carries, for the server on that port.
std::string serveContentSecurityPolicy(int port);

// One file of the embedded front end; the path has no leading slash ("index.html").
struct WebFile {
    std::string_view path;
    std::string_view bytes;
};
// nullptr when no such file is embedded.
const WebFile* findWebFile(std::string_view path);
// Every embedded file, in path order.
std::span<const WebFile> webFiles();
// The Content-Type for a file name, by its extension.
std::string webMimeType(std::string_view path);

class WebServer {
public:
    // Binds 127.0.0.1 and draws a fresh token; throws core::Failure when either fails.
    explicit WebServer(const ServeOptions& options);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    int port() const { return port_; }
    const std::string& token() const { return token_; }
    // http://127.0.0.1:PORT/?t=TOKEN
    std::string address() const;

    // Answers requests on the pool's worker threads until stop(); call once.
    void run();
    // Safe from any thread but a request handler, before, during or after run(); returns
    // once run() has stopped listening (or at once if run() was never entered).
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int port_ = 0;
    std::string token_;
    std::atomic<bool> started_{false};
    std::atomic<bool> finished_{false};
    std::atomic<bool> stopRequested_{false};
};

// `cuadrix serve`: prints the address as the first line of out, serves until SIGINT or
// SIGTERM and returns the exit code.
int serveUntilSignal(const ServeOptions& options, std::ostream& out);

}  // namespace cuadrix::host
