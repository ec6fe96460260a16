#pragma once
// How a failure reaches the user: as one Spanish sentence. Every entry point (engine ops, host
// commands, the window, browser mode, the command line) runs its work through guarded(); the
// library's own words for a cause (an exception's what(), SQLite's or the system's message)
// go to the diagnostic log and never to the user.
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace cuadrix::core {

// The one exception of Cuadrix: an operation stopped, and what() is the Spanish message
// shown to the user unchanged. detail() is the library's own text of the cause, when there is
// one, for the diagnostic log only.
class Failure : public std::runtime_error {
public:
    explicit Failure(const std::string& message) : std::runtime_error(message), detail_("") {}
    Failure(const std::string& message, const std::string& detail) : std::runtime_error(message), detail_(detail) {}
    const char* detail() const noexcept { return detail_.what(); }

private:
    std::runtime_error detail_;  // copied without allocating, as an exception must be
};

inline constexpr const char* kNoMemoryText =
    "No hubo memoria suficiente para completar la operación. Cierra otros programas e inténtalo de nuevo.";
inline constexpr const char* kUnexpectedText =
    "Ocurrió un error inesperado en Cuadrix. Conserva tus datos e inténtalo de nuevo.";

// The diagnostic log: one line "cuadrix: <where>: <text>" on stderr, for whoever looks into a
// failure. Safe from any thread; never throws.
void logDiagnostic(std::string_view where, std::string_view text) noexcept;
// Sends the lines to `sink` instead of stderr (tests); an empty sink restores stderr. Returns
// the previous sink.
using DiagnosticSink = std::function<void(std::string_view line)>;
DiagnosticSink setDiagnosticSink(DiagnosticSink sink);

// What the user is told about `error`: a Failure's own text, kNoMemoryText when memory ran out,
// `unexpected` for anything else. The library's words (a Failure's detail, another exception's
// what()) are logged under `where`.
std::string userText(std::exception_ptr error, std::string_view where,
                     std::string_view unexpected = kUnexpectedText);

// Runs `work`; whatever stops it becomes `failed(text)` with its userText.
template <typename Work, typename Failed>
auto guarded(std::string_view where, Work&& work, Failed&& failed, std::string_view unexpected = kUnexpectedText)
    -> decltype(work()) {
    try {
        return work();
    } catch (...) {
        return failed(userText(std::current_exception(), where, unexpected));
    }
}

// A system error number (errno) as a short Spanish clause, such as "no queda espacio en el
// disco", for a sentence that names what could not be done.
std::string systemErrorText(int code);

}  // namespace cuadrix::core
