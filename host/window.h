#pragma once
// `cuadrix app`: one GTK window whose web view shows the embedded screens and answers their
// bridge messages with the host commands and the engine ops.
//
// GTK and WebKit live in a module loaded only by `cuadrix app`: WebKit starts threads while it
// is loaded, which would break the signal handling of the other commands.
#include <string>
#include <string_view>

#include "host/export_writer.h"

namespace cuadrix::engine {
class DeltaStore;
}

namespace cuadrix::host {

inline const std::string kStartupFailed =
    "No se pudo iniciar Cuadrix. Revisa el almacén seguro del sistema y los permisos de la carpeta de datos.";
inline const std::string kWindowModuleMissing =
    "Falta el módulo de la ventana (cuadrix-window.so) junto al programa o no se pudo cargar; reinstala Cuadrix.";
inline constexpr const char* kWindowTitle = "Cuadrix · Contabilidad para México";
inline constexpr int kWindowWidth = 1440, kWindowHeight = 940;
inline constexpr int kWindowMinWidth = 1000, kWindowMinHeight = 680;
// The page's address; its origin is the application's own.
inline constexpr const char* kAppScheme = "cuadrix";
inline constexpr const char* kAppOrigin = "cuadrix://app";
// Beside the executable.
inline constexpr const char* kWindowModuleName = "cuadrix-window.so";
inline constexpr const char* kWindowModuleEntry = "cuadrix_window_main";

// The policy every response of the cuadrix:// scheme carries.
inline std::string windowContentSecurityPolicy() {
    return "default-src 'self'; "
           "script-src 'self' 'wasm-unsafe-eval'; "
           "style-src 'self' 'unsafe-inline'; "
           "img-src 'self' asset: data: blob:; "
           "connect-src 'self' ipc: http://ipc.localhost https: http://127.0.0.1:*; "
           "worker-src 'self' blob:; "
           "font-src 'self' data:; "
           "object-src 'none'; "
           "frame-src 'none'";
}

// What the window asks of the headless host. Only virtual calls cross into the module.
class WindowHost {
public:
    virtual ~WindowHost() = default;
    // Opens the record store and the command surface with the window's save dialog. Throws
    // core::Failure with the user's sentence for the cause; called once, before the window is shown.
    virtual void start(SaveDialog& dialog) = 0;
    // One line of the host's diagnostic log (what a library said), never shown to the user.
    virtual void diagnostic(std::string_view text) noexcept = 0;
    // One bridge message as JSON text to the reply as JSON text; {"ok": …} or {"error": …}.
    // Safe on any thread once start() succeeded; never throws.
    virtual std::string answer(const std::string& message) noexcept = 0;
    // The embedded file for a path without leading slash; false when there is none.
    virtual bool file(std::string_view path, std::string_view& bytes, std::string& mime) = 0;
};

// The module's entry: shows the window until it is closed and returns the exit code.
using WindowMain = int (*)(WindowHost& host, bool selftest);

// The bridge's answer to one message, for the given command surface. Never throws.
//
// A message that begins with kBridgeChangesMark is an engine request that may travel as a
// change of an earlier one, as in browser mode: the mark, a JSON head {"op", "headers"} with
// the browser mode's X-Cuadrix-* request headers, a line break, then the request's text. Its
// answer is a head {"status", "headers"}, a line break and the reply's text; `changes` keeps
// the texts later requests and replies build on.
inline constexpr std::string_view kBridgeChangesMark = "cuadrix-changes\n";
class CommandSurface;
std::string answerBridgeMessage(const CommandSurface& commands, const std::string& message,
                                engine::DeltaStore& changes) noexcept;

// Loads the window module, opens the record store, shows the window and runs until it is
// closed; returns the exit code. When start-up fails, prints the fatal sentence and its cause
// on stderr, shows no window and returns non-zero. With CUADRIX_APP_SELFTEST=1 (the store round
// trip), =ui (the screens on the real bridge) or =smoke (a capture saved, then found on the next
// start) the page drives itself, prints its report on
// stdout and the window closes.
int runDesktopApp();

}  // namespace cuadrix::host
