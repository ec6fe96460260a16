/*
 * Loads the window module from beside the executable, hands it a DesktopHost and answers the
 * page's bridge messages. answerBridgeMessage wraps answerMessage in core::guarded, so any failure
 * becomes an {"error"} reply. answerMessage sends changes-mark texts to answerChanges, "host"
 * messages to the command surface and "engine" messages to the engine. DesktopHost::start must run
 * before answer, because answer dereferences the commands_ that start creates. changes_ is the one
 * DeltaStore that every change request and reply builds on.
 */
#include "host/window.h"

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string_view>

#include "core/failure.h"
#include "core/json.h"
#include "core/json_input.h"
#include "core/json_writer.h"
#include "engine/change_channel.h"
#include "engine/delta_store.h"
#include "engine/engine.h"
#include "host/commands.h"
#include "host/link_opener.h"
#include "host/record_store.h"
#include "host/secret_store.h"
#include "host/serve.h"

namespace cuadrix::host {

namespace {

using core::Json;

// Bad UTF-8 is replaced, as dump's replace mode does; the writer is the faster for large projects.
std::string replyText(const Json& reply) {
    std::string text;
    core::JsonWriter(text, -1).tree(reply);
    return text;
}
std::string errorText(const std::string& message) { return replyText(Json{{"error", message}}); }

// A number the page put in a head's header, or nothing.
std::optional<std::uint64_t> headerNumber(const Json& headers, const char* name) {
    return engine::changeNumber(core::textOf(headers, name));
}

// The head goes out as one JSON line, then a line break, then the body unchanged, so the page can
// split the answer at the first line break.
std::string changesAnswer(int status, const Json& headers, std::string_view body) {
    std::string text = replyText(Json{{"status", status}, {"headers", headers}});
    text += '\n';
    text += body;
    return text;
}

// An engine request of the changes kind (see kBridgeChangesMark); the mark is already checked.
std::string answerChanges(engine::DeltaStore& changes, const std::string& message) {
    // With the 16-character mark, the head is the text from offset 16 up to the next line break,
    // and the request text is everything after that break.
    const std::size_t headStart = kBridgeChangesMark.size();
    const std::size_t headEnd = message.find('\n', headStart);
    // Without a line break there is no head to read, so the answer is a 400 with empty headers.
    if (headEnd == std::string::npos) {
        return changesAnswer(400, Json::object(), errorText("Al mensaje de cambios del puente le falta su texto."));
    }
    Json head;
    try {
        head = core::readJson(std::string_view(message).substr(headStart, headEnd - headStart));
    } catch (const core::Failure& failure) {
        return changesAnswer(400, Json::object(), errorText(failure.what()));
    }
    if (!head.is_object() || !core::hasText(head, "op")) {
        return changesAnswer(400, Json::object(), errorText("Falta el nombre de la operación del motor («op»)."));
    }
    Json headers = Json::object();
    // Headers are optional; a missing or non-object value leaves them empty.
    if (auto found = head.find("headers"); found != head.end() && found->is_object()) headers = std::move(*found);

    engine::ChangeCall call;
    call.op = core::textOf(head, "op");
    call.session = core::textOf(headers, kServeSessionHeader);
    // A missing or unreadable number stays empty, and answerWithChanges decides what that means.
    call.request = headerNumber(headers, kServeRequestHeader);
    call.requestBase = headerNumber(headers, kServeRequestBaseHeader);
    call.replyBase = headerNumber(headers, kServeReplyBaseHeader);
    const engine::ChangeAnswer answer =
        engine::answerWithChanges(changes, call, message.substr(headEnd + 1), kServeBodyLimit);
    Json replyHeaders = Json::object();
    // Error answers carry no reply numbers; a 409 is marked with the base-missing header set to
    // "1".
    if (answer.status != 200) {
        if (answer.status == 409) replyHeaders[kServeBaseMissingHeader] = "1";
        return changesAnswer(answer.status, replyHeaders, errorText(answer.error));
    }
    // Each optional number becomes a header only when the engine produced it.
    if (answer.requestKept) replyHeaders[kServeRequestKeptHeader] = std::to_string(*answer.requestKept);
    if (answer.reply) replyHeaders[kServeReplyHeader] = std::to_string(*answer.reply);
    if (answer.replyDelta) replyHeaders[kServeReplyDeltaHeader] = std::to_string(*answer.replyDelta);
    return changesAnswer(200, replyHeaders, answer.body);
}

// One bridge message; failures are left to answerBridgeMessage.
std::string answerMessage(const CommandSurface& commands, const std::string& text, engine::DeltaStore& changes) {
    // The changes text is not JSON as a whole, so the mark is checked before any parsing.
    if (text.starts_with(kBridgeChangesMark)) return answerChanges(changes, text);
    Json message = core::readJson(text);
    if (!message.is_object()) return errorText("El mensaje del puente debe ser un objeto JSON.");
    const std::string channel = core::textOf(message, "channel");
    // Moved, not copied: a project in the arguments can weigh megabytes.
    Json args;
    if (auto found = message.find("args"); found != message.end()) args = std::move(*found);
    if (channel == "host") {
        if (!core::hasText(message, "cmd")) return errorText("Falta el nombre del comando del anfitrión («cmd»).");
        return replyText(commands.reply(core::textOf(message, "cmd"), args));
    }
    if (channel == "engine") {
        if (!core::hasText(message, "op")) return errorText("Falta el nombre de la operación del motor («op»).");
        Json request = Json::object();
        request["op"] = core::textOf(message, "op");
        request["args"] = std::move(args);
        // The engine gets a fresh {"op", "args"} object, moved rather than copied.
        return engine::replyTextReleasing(std::move(request));
    }
    return errorText("Cuadrix no reconoce el canal «" + channel + "» del puente.");
}

class DesktopHost final : public WindowHost {
public:
    // Whatever stops the start-up reaches the window as a Failure with the user's sentence.
    void start(SaveDialog& dialog) override {
        // The order matters: the store opens with the secrets, and the command surface keeps a
        // reference to the store. Any failure is turned into a Failure that carries only the
        // user's sentence.
        core::guarded(
            "inicio de la ventana",
            [&] {
                secrets_ = systemSecretStore();
                const std::filesystem::path folder = defaultDataFolder();
                store_ = RecordStore::open(folder, *secrets_);
                commands_ = std::make_unique<CommandSurface>(HostServices{*store_, dialog, launcher_, folder});
            },
            [](const std::string& text) { throw core::Failure(text); });
    }

    void diagnostic(std::string_view text) noexcept override { core::logDiagnostic("ventana", text); }

    // Uses the commands_ that start created.
    std::string answer(const std::string& message) noexcept override {
        return answerBridgeMessage(*commands_, message, changes_);
    }

    // The MIME type comes from the embedded file's own path, not from the requested one.
    bool file(std::string_view path, std::string_view& bytes, std::string& mime) override {
        const WebFile* found = findWebFile(path);
        if (!found) return false;
        bytes = found->bytes;
        mime = webMimeType(found->path);
        return true;
    }

private:
    std::unique_ptr<SecretStore> secrets_;
    std::unique_ptr<RecordStore> store_;
    ProcessLauncher launcher_;
    std::unique_ptr<CommandSurface> commands_;
    engine::DeltaStore changes_;
};

std::filesystem::path moduleNextToExecutable() {
    std::error_code error;
    // If the link cannot be read, only the bare module name remains, and dlopen then searches the
    // library path for it.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return (error ? std::filesystem::path() : self.parent_path()) / kWindowModuleName;
}

}  // namespace

std::string answerBridgeMessage(const CommandSurface& commands, const std::string& text,
                                engine::DeltaStore& changes) noexcept {
    // Failures are turned into replies by errorText; anything else gets the fixed sentence.
    return core::guarded("puente", [&] { return answerMessage(commands, text, changes); }, errorText,
                         "Error inesperado en el puente de Cuadrix.");
}

int runDesktopApp() {
    const std::filesystem::path module = moduleNextToExecutable();
    // RTLD_NOW resolves every symbol at load time, so a broken module fails here rather than later
    // inside the window.
    void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    void* entry = handle ? dlsym(handle, kWindowModuleEntry) : nullptr;
    if (!entry) {
        // Logs the loader's reason when there is one; otherwise it logs the module path.
        const char* cause = dlerror();
        core::logDiagnostic("inicio de la ventana", cause ? cause : module.string());
        std::cerr << kStartupFailed << ' ' << kWindowModuleMissing << std::endl;
        return 1;
    }
    const char* selftest = std::getenv("CUADRIX_APP_SELFTEST");
    DesktopHost host;
    // The module stays loaded: WebKit's threads may outlive the window.
    const std::string_view kind = selftest ? selftest : "";
    // The self-test flag is true only for "1", "ui", "smoke" or "save"; any other value, or an
    // unset variable, runs the normal window.
    return reinterpret_cast<WindowMain>(entry)(host, kind == "1" || kind == "ui" || kind == "smoke" || kind == "save");
}

}  // namespace cuadrix::host
