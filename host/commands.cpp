/*
 * Maps command names sent by the page to handlers through one static table. CommandSurface::run
 * finds the entry, checks that the arguments are an object and that each declared argument is
 * present with its declared type, then calls the handler with the host services and the shared
 * AccountCommands. reply wraps run so the caller gets a JSON object holding either "ok" or
 * "error". AccountCommands adapts the record store and the launcher to the accounts::Records and
 * accounts::Browser interfaces that accounts::Accounts calls back into. names and runsAsTask read
 * the same table, so a command added there appears in all of them.
 */
#include "host/commands.h"

#include <functional>
#include <optional>
#include <utility>

#include "accounts/accounts.h"
#include "core/environment.h"
#include "core/failure.h"
#include "core/snapshot.h"
#include "host/diagnostic_log.h"

namespace cuadrix::host {

// The record store and the launcher as the account features see them.
class AccountCommands final : private accounts::Records, private accounts::Browser {
public:
    // The accounts object gets *this as both its record store and its browser; store_ and
    // launcher_ are declared above accounts, so they are already bound when the Accounts
    // constructor runs.
    AccountCommands(const HostServices& services, accounts::AccountsConfig config)
        : store_(services.store), launcher_(services.launcher), accounts(std::move(config), *this, *this) {}

private:
    // These overrides are private, so only code holding the Records or Browser base, the accounts
    // object, reaches them; each one forwards straight to the store or the launcher.
    std::optional<Json> load(std::string_view kind, std::string_view id) override { return store_.loadRecord(kind, id); }
    void save(std::string_view kind, std::string_view id, const Json& value) override { store_.saveRecord(kind, id, value); }
    void remove(std::string_view kind, std::string_view id) override { store_.deleteRecord(kind, id); }
    void open(const std::string& address) override { launcher_.open(address); }

    // References bound to whatever services.store and services.launcher name at construction;
    // those objects must outlive this one.
    RecordStore& store_;
    Launcher& launcher_;

public:
    accounts::Accounts accounts;
};

namespace {

using core::Failure;

// The argument types that run checks before a handler runs; any accepts every value, so its
// handler must check the shape itself.
enum class ArgType { text, boolean, byteArray, array, any };

struct Argument {
    const char* name;
    ArgType type;
};

using Handler = std::function<Json(const HostServices&, AccountCommands&, const Json& args)>;

struct Command {
    const char* name;
    std::vector<Argument> arguments;
    bool runsAsTask;
    Handler handler;
};

std::string quoted(const std::string& text) { return "«" + text + "»"; }

const char* typeWords(ArgType type) {
    switch (type) {
        case ArgType::text: return "un texto";
        case ArgType::boolean: return "verdadero o falso";
        case ArgType::byteArray: return "una lista de bytes (enteros de 0 a 255)";
        case ArgType::array: return "una lista";
        case ArgType::any: return "un valor JSON";
    }
    return "";
}

bool hasType(const Json& value, ArgType type) {
    switch (type) {
        case ArgType::text: return value.is_string();
        case ArgType::boolean: return value.is_boolean();
        case ArgType::byteArray:  // elements are checked while decoding, after the size limit
        case ArgType::array: return value.is_array();
        case ArgType::any: return true;
    }
    return false;
}

// For save_export's data this throws «El argumento «data» del comando «save_export» debe ser una
// lista de bytes (enteros de 0 a 255).», so the handler and the table share one wording.
[[noreturn]] void refuseArgument(const std::string& command, const Argument& argument) {
    throw Failure("El argumento " + quoted(argument.name) + " del comando " + quoted(command) + " debe ser " +
                  typeWords(argument.type) + ".");
}

// Each stored record is completed with completeStoredProject before being added, in the order
// forEachRecord yields them; an empty store gives an empty array.
Json projectsLoad(const HostServices& host, AccountCommands&, const Json&) {
    Json projects = Json::array();
    host.store.forEachRecord(kProjectKind, [&](const std::string&, Json&& value) {
        core::completeStoredProject(value);
        projects.push_back(std::move(value));
    });
    return projects;
}

// The project must be one this edition can read; the store keeps it exactly as received.
Json projectSave(const HostServices& host, AccountCommands&, const Json& args) {
    // Only an object with jurisdiction exactly "MX" and an integer schemaVersion of 1 passes; a
    // schemaVersion of 1.0 or "1" is refused because it is not an integer.
    const Json& project = args.at("project");
    bool compatible = project.is_object() && project.contains("jurisdiction") &&
                      project["jurisdiction"].is_string() && project["jurisdiction"].get_ref<const std::string&>() == "MX" &&
                      project.contains("schemaVersion") && project["schemaVersion"].is_number_integer() &&
                      project["schemaVersion"] == 1;
    if (!compatible) throw Failure(kProjectIncompatible);
    const Json* id = project.contains("id") ? &project["id"] : nullptr;
    // The id must be a non-empty string, since it becomes the record's key in the store.
    if (!id || !id->is_string() || id->get_ref<const std::string&>().empty()) throw Failure(kProjectWithoutId);
    host.store.saveRecord(kProjectKind, id->get_ref<const std::string&>(), project, core::writeStoredProject);
    return nullptr;
}

Json projectDelete(const HostServices& host, AccountCommands&, const Json& args) {
    host.store.deleteRecord(kProjectKind, args.at("id").get_ref<const std::string&>());
    return nullptr;
}

Json saveExportCommand(const HostServices& host, AccountCommands&, const Json& args) {
    const Json& data = args.at("data");
    // The length is checked before reserving, so an oversized list is refused without allocating;
    // then each element must be an integer from 0 to 255, so 256, -1 or 3.5 is refused with the
    // byte-list sentence.
    if (data.size() > kExportSizeLimit) throw Failure(kExportTooLarge);
    std::vector<uint8_t> bytes;
    bytes.reserve(data.size());
    for (const Json& element : data) {
        if (!element.is_number_integer() || element.get<int64_t>() < 0 || element.get<int64_t>() > 255)
            refuseArgument("save_export", {"data", ArgType::byteArray});
        bytes.push_back(static_cast<uint8_t>(element.get<int64_t>()));
    }
    return saveExport(bytes, args.at("name").get_ref<const std::string&>(), host.saveDialog);
}

Json openExternalCommand(const HostServices& host, AccountCommands&, const Json& args) {
    openExternal(args.at("url").get_ref<const std::string&>(), host.launcher);
    return nullptr;
}

// run has already checked that clientConfig and title are texts and sheets is a list, so these
// reads do not throw on type.
Json googleExportCommand(const HostServices&, AccountCommands& account, const Json& args) {
    return account.accounts.googleExport(args.at("clientConfig").get<std::string>(), args.at("title").get<std::string>(),
                                         args.at("sheets"));
}

Json chatgptStatusCommand(const HostServices&, AccountCommands& account, const Json&) {
    return account.accounts.chatgptStatus();
}

Json chatgptConnectCommand(const HostServices&, AccountCommands& account, const Json& args) {
    return account.accounts.chatgptConnect(args.at("newAccount").get<bool>());
}

Json chatgptDisconnectCommand(const HostServices&, AccountCommands& account, const Json&) {
    account.accounts.chatgptDisconnect();
    return nullptr;
}

Json chatgptAskCommand(const HostServices&, AccountCommands& account, const Json& args) {
    return account.accounts.chatgptAsk(args.at("text").get<std::string>(), args.at("context").get<std::string>());
}

// Observations the screens keep for later (the import's), appended to the log in the data folder.
Json diagnosticLogCommand(const HostServices& host, AccountCommands&, const Json& args) {
    // The log has nowhere to go without a data folder; every line must be a text, and the entry is
    // stamped with the clock's current ISO time.
    if (host.dataFolder.empty()) throw Failure("Esta ventana no tiene carpeta de datos para el registro de diagnóstico.");
    std::vector<std::string> lines;
    for (const Json& line : args.at("lines")) {
        if (!line.is_string())
            throw Failure("El argumento «lines» del comando «diagnostic_log» debe ser una lista de textos.");
        lines.push_back(line.get<std::string>());
    }
    appendDiagnosticLog(host.dataFolder, core::clock().nowIso(), args.at("heading").get<std::string>(), lines);
    return nullptr;
}

// Built once on first use; the order here is the order names returns, and runsAsTask marks the
// commands the host runs as tasks.
const std::vector<Command>& table() {
    static const std::vector<Command> commands = {
        {"projects_load", {}, false, projectsLoad},
        {"project_save", {{"project", ArgType::any}}, false, projectSave},
        {"project_delete", {{"id", ArgType::text}}, false, projectDelete},
        {"save_export", {{"data", ArgType::byteArray}, {"name", ArgType::text}}, true, saveExportCommand},
        {"open_external", {{"url", ArgType::text}}, false, openExternalCommand},
        {"google_export",
         {{"clientConfig", ArgType::text}, {"title", ArgType::text}, {"sheets", ArgType::array}},
         true,
         googleExportCommand},
        {"chatgpt_status", {}, false, chatgptStatusCommand},
        {"chatgpt_connect", {{"newAccount", ArgType::boolean}}, true, chatgptConnectCommand},
        {"chatgpt_disconnect", {}, true, chatgptDisconnectCommand},
        {"chatgpt_ask", {{"text", ArgType::text}, {"context", ArgType::text}}, true, chatgptAskCommand},
        {"diagnostic_log", {{"heading", ArgType::text}, {"lines", ArgType::array}}, false, diagnosticLogCommand},
    };
    return commands;
}

// Linear search over the table; the first entry with that name wins, and an unknown name gives
// nullptr.
const Command* find(const std::string& name) {
    for (const Command& command : table())
        if (name == command.name) return &command;
    return nullptr;
}

}  // namespace

CommandSurface::CommandSurface(HostServices services, accounts::AccountsConfig accounts)
    : services_(services), accounts_(std::make_shared<AccountCommands>(services_, std::move(accounts))) {}

// For example chatgpt_status sent with null arguments passes, while project_delete sent with null
// is refused because it declares id. Keys that the command does not declare are not refused.
Json CommandSurface::run(const std::string& name, const Json& args) const {
    const Command* command = find(name);
    if (!command) throw Failure("Cuadrix no reconoce el comando " + quoted(name) + ".");
    // A command without arguments may be sent with none at all.
    if (!args.is_object() && !(command->arguments.empty() && args.is_null()))
        throw Failure("Los argumentos del comando " + quoted(name) + " deben ser un objeto.");
    for (const Argument& argument : command->arguments) {
        if (!args.contains(argument.name))
            throw Failure("Falta el argumento " + quoted(argument.name) + " del comando " + quoted(name) + ".");
        if (!hasType(args[argument.name], argument.type)) refuseArgument(name, argument);
    }
    return command->handler(services_, *accounts_, args);
}

// core::guarded runs the lambda under the label «comando name»; a result comes back as {"ok":
// value}, a refusal text becomes {"error": text}, and the last sentence is the message used for an
// unexpected error.
Json CommandSurface::reply(const std::string& command, const Json& args) const noexcept {
    return core::guarded(
        "comando " + command, [&] { return Json{{"ok", run(command, args)}}; },
        [](const std::string& text) { return Json{{"error", text}}; },
        "Error inesperado en el comando " + quoted(command) + ".");
}

std::vector<std::string> CommandSurface::names() {
    std::vector<std::string> result;
    for (const Command& command : table()) result.push_back(command.name);
    return result;
}

// An unknown name gives false rather than a failure.
bool CommandSurface::runsAsTask(const std::string& name) {
    const Command* command = find(name);
    return command && command->runsAsTask;
}

}  // namespace cuadrix::host
