#pragma once
// The one-shot return address of a browser sign-in: a TCP listener on 127.0.0.1 that
// answers every request, accepts exactly one matching callback and then closes.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "accounts/url.h"

namespace cuadrix::accounts {

inline const std::string kLoopbackUnavailable = "No se pudo abrir el retorno local de autorización.";
inline const std::string kCallbackExpired =
    "La conexión venció después de cuatro minutos. Puedes volver a intentarlo.";
inline const std::string kCallbackUnreadable = "No se pudo recibir la autorización.";
inline const std::string kCallbackAcceptedPage = "Puedes volver a Cuadrix. Estamos comprobando la conexión.";
inline const std::string kCallbackRefusedPage = "Esta respuesta no pertenece a la solicitud de Cuadrix.";

inline constexpr std::size_t kMaxRequestHead = 16384;
inline constexpr std::size_t kReadPiece = 2048;
// A browser sends its request as soon as it connects; a connection silent for longer is dropped.
inline constexpr std::chrono::milliseconds kConnectionReadLimit = std::chrono::seconds(10);
// Connections served at once; a new one beyond them closes the oldest.
inline constexpr std::size_t kMaxConnections = 32;
inline constexpr const char* kCallbackPath = "/auth/callback";

// The callback's query parameters when `received` (the bytes read from one connection, at
// most kMaxRequestHead) is a request for the callback path carrying `state` and either a
// non-empty code or an error; nothing otherwise.
std::optional<FormFields> acceptCallback(std::string_view received, std::string_view state);

// The complete HTTP answer for an accepted (200) or refused (400) request.
std::string callbackAnswer(bool accepted);

class CallbackListener {
public:
    // Binds 127.0.0.1 on a port the system chooses. Throws core::Failure(kLoopbackUnavailable).
    CallbackListener();
    ~CallbackListener();
    CallbackListener(const CallbackListener&) = delete;
    CallbackListener& operator=(const CallbackListener&) = delete;

    uint16_t port() const;
    std::string redirectUri() const;
    // Serves every connection at once, each with `readLimit` to send its request head, until
    // the callback for `state` arrives or `limit` passes; what one connection does (idle,
    // reset, malformed) never ends the wait. Closes the listener in every outcome.
    // Throws core::Failure.
    FormFields wait(const std::string& state, std::chrono::milliseconds limit,
                    std::chrono::milliseconds readLimit = kConnectionReadLimit);
    bool isOpen() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace cuadrix::accounts
