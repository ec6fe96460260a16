#pragma once
// Hands an outside address to the desktop (default browser or mail program) after checking
// it is an absolute http, https or mailto address.
#include <optional>
#include <string>
#include <string_view>

namespace cuadrix::host {

inline const std::string kInvalidLink = "Enlace inválido.";
inline const std::string kLinkSchemeRefused = "Tipo de enlace no permitido.";

// The platform program that opens an address.
class Launcher {
public:
    virtual ~Launcher() = default;
    // Runs the program with the address as its one argument and waits for it; throws
    // core::Failure naming the program when it cannot start or exits unsuccessfully.
    virtual void open(const std::string& address) = 0;
};

// Starts `program` (looked up in PATH) directly, without a shell. xdg-open takes no "--"
// marker; none is needed because a valid address never begins with "-".
class ProcessLauncher final : public Launcher {
public:
    explicit ProcessLauncher(std::string program = "xdg-open") : program_(std::move(program)) {}
    void open(const std::string& address) override;

private:
    std::string program_;
};

// The scheme, lower-cased, when `text` parses as an absolute URL by the WHATWG rules;
// nothing otherwise.
std::optional<std::string> absoluteUrlScheme(std::string_view text);

// Checks the address and hands it, exactly as received, to the launcher. Throws core::Failure.
void openExternal(const std::string& url, Launcher& launcher);

}  // namespace cuadrix::host
