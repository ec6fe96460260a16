#pragma once
// The host commands the screens may send over the desktop bridge, in one table that runs
// without a window: the bridge, the tests and any later transport call it the same way.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "accounts/services.h"
#include "core/json.h"
#include "host/export_writer.h"
#include "host/link_opener.h"
#include "host/record_store.h"

namespace cuadrix::host {

using core::Json;

inline const std::string kProjectIncompatible = "Proyecto incompatible con Cuadrix México.";
inline const std::string kProjectWithoutId = "El proyecto no tiene identificador.";

// State shared by the commands; created at start-up and alive as long as the surface.
struct HostServices {
    RecordStore& store;
    SaveDialog& saveDialog;
    Launcher& launcher;
    // Where the diagnostic log is written; empty: the log command is refused.
    std::filesystem::path dataFolder = {};
};

// The account commands over the same store and launcher, behind the process's account lock.
class AccountCommands;

class CommandSurface {
public:
    // `accounts` names the outside services (the real ones unless a test points elsewhere).
    explicit CommandSurface(HostServices services, accounts::AccountsConfig accounts = {});

    // Runs one command: the JSON result, or core::Failure with the Spanish text to show.
    // Unknown names and missing or mistyped arguments are refused before the command runs.
    Json run(const std::string& command, const Json& args) const;
    // The same as a reply: {"ok": result} or {"error": text}. Never throws.
    Json reply(const std::string& command, const Json& args) const noexcept;

    // The names, in the order of the table.
    static std::vector<std::string> names();
    // True for the commands that may wait on a dialog, a browser or the network, which the
    // window runs on worker threads instead of the thread that received the request.
    static bool runsAsTask(const std::string& command);

private:
    HostServices services_;
    std::shared_ptr<AccountCommands> accounts_;
};

}  // namespace cuadrix::host
