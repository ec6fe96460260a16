#include "engine/engine.h"


#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "core/clarification.h"
#include "core/environment.h"
#include "core/base64.h"
#include "core/failure.h"
#include "core/json_input.h"
#include "core/json_writer.h"
#include "core/ledger.h"
#include "core/lifecycle.h"
#include "core/rules.h"
#include "core/text.h"
#include "intake/import_file.h"
#include "intake/import_merge.h"
#include "practice/formula_audit.h"
#include "practice/review_launcher.h"
#include "practice/review_run.h"
#include "workbook/workbook_builder.h"
#include "workbook/xlsx_writer.h"
#include "engine/background_release.h"
#include "engine/ledger_reply.h"

namespace cuadrix::engine {
namespace {

using core::Failure;

const char* const kUnexpected =
    "Ocurrió un error inesperado en el motor de Cuadrix. Conserva tus datos e inténtalo de nuevo.";
const char* const kNoMemory =
    "No hubo memoria suficiente para completar la operación. Cierra otros programas e inténtalo de nuevo.";
const char* const kBadRequest =
    "La solicitud al motor de Cuadrix debe ser un objeto JSON con el nombre de la operación en «op» y sus "
    "argumentos en «args».";

// An op name as it may be quoted back: at most 60 bytes, never cut inside a character.
std::string shown(const std::string& name) {
    if (name.size() <= 60) return name;
    std::size_t end = 60;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    return name.substr(0, end) + "…";
}

// The arguments of one op; every accessor names the argument and the op when it refuses.
class Args {
public:
    Args(std::string_view op, const Json& args) : op_(op), args_(args) {}

    const Json& any(const char* name) const {
        auto it = args_.find(name);
        if (it == args_.end()) {
            throw Failure("Falta el argumento «" + std::string(name) + "» de la operación " + std::string(op_) + ".");
        }
        return *it;
    }

    const Json& object(const char* name) const {
        const Json& value = any(name);
        if (!value.is_object()) throw wrongType(name, "un objeto");
        return value;
    }

    const std::string& text(const char* name) const {
        const Json& value = any(name);
        if (!value.is_string()) throw wrongType(name, "un texto");
        return value.get_ref<const std::string&>();
    }

    // Absent and null both mean "not given".
    std::optional<std::string> optionalText(const char* name) const {
        auto it = args_.find(name);
        if (it == args_.end() || it->is_null()) return std::nullopt;
        if (!it->is_string()) throw wrongType(name, "un texto");
        return it->get<std::string>();
    }

    // Absent and null both mean "not given".
    std::optional<Json> optionalObject(const char* name) const {
        auto it = args_.find(name);
        if (it == args_.end() || it->is_null()) return std::nullopt;
        if (!it->is_object()) throw wrongType(name, "un objeto");
        return *it;
    }

    double number(const char* name) const {
        const Json& value = any(name);
        if (!value.is_number()) throw wrongType(name, "un número");
        return value.get<double>();
    }

private:
    Failure wrongType(const char* name, const char* kind) const {
        return Failure("El argumento «" + std::string(name) + "» de la operación " + std::string(op_) + " debe ser " +
                       kind + ".");
    }

    std::string_view op_;
    const Json& args_;
};

Json tariffJson(double month) {
    Json rows = Json::array();
    for (const core::TariffRow& row : core::isrTariff(month)) rows.push_back(core::toJson(row));
    return rows;
}

Json ruleSetJson() {
    Json result = Json::object();
    result["package"] = core::ruleSet();
    result["sources"] = core::ruleSources();
    return result;
}

Json newProjectJson(const Args& a) {
    return core::newProject(a.text("mode"), a.optionalText("name").value_or(""),
                            a.optionalText("period").value_or("2026-01"));
}

Json amountJson(const Args& a) {
    std::optional<std::string> amount = core::readAmount(a.text("text"));
    return amount ? Json(*amount) : Json(nullptr);
}

// An operation's base, VAT and total as its entry will carry them, for the capture form (the
// amount as typed there); null while the amount or the rate cannot be read.
Json operationAmountsJson(const Args& a) {
    const auto typed = core::readAmount(a.text("amount"));
    const auto amount = typed ? core::amountValue(*typed) : std::nullopt;
    const auto rate = core::amountValue(a.text("vatRate"));
    if (!amount || !rate) return nullptr;
    const core::OperationAmounts amounts = core::operationAmounts(*amount, *rate);
    return {{"base", amounts.base.toFixed(2)}, {"vat", amounts.vat.toFixed(2)}, {"total", amounts.total.toFixed(2)}};
}

// The sheet names only: the whole workbook object is large and the screens walk it here.
Json workbookSummaryJson(const Args& a) {
    const Json& project = a.object("project");
    const workbook::Workbook book = workbook::buildWorkbook(project, core::buildLedger(project));
    Json sheets = Json::array();
    for (const workbook::Sheet& sheet : book.sheets) sheets.push_back(sheet.name);
    Json result = Json::object();
    result["sheets"] = std::move(sheets);
    return result;
}

Json workbookBytesJson(const Args& a) {
    const Json& project = a.object("project");
    Json result = Json::object();
    result["bytes"] = core::toBase64(workbook::writeWorkbook(project, core::buildLedger(project)));
    return result;
}

// One evidence file: its ImportResult against the given project.
Json importFileJson(const Args& a) {
    return intake::importFile(intake::FileInput{a.text("fileName"), a.optionalText("mime").value_or(""),
                                                core::fromBase64(a.text("bytes"))},
                              a.object("project"));
}

// A selection of files merged into the project as the documents screen does.
Json importFilesJson(const Args& a) {
    const Json& list = a.any("files");
    if (!list.is_array()) throw Failure("El argumento «files» de la operación importFiles debe ser una lista.");
    std::vector<intake::FileInput> files;
    static const Json kNoFields = Json::object();
    for (const Json& item : list) {
        Args file("importFiles", item.is_object() ? item : kNoFields);
        files.push_back({file.text("fileName"), file.optionalText("mime").value_or(""), core::fromBase64(file.text("bytes"))});
    }
    return intake::importOutcomeJson(intake::importFiles(a.object("project"), files));
}

// The worker's request from the op's args: bytes and reference bytes travel as `data` there.
practice::ReviewRequest practiceReviewRequest(const Args& a) {
    Json request = Json::object();
    request["data"] = a.text("bytes");
    request["filename"] = a.text("fileName");
    if (auto answers = a.optionalObject("answers")) request["answers"] = *answers;
    if (auto context = a.optionalObject("context")) {
        Json copy = *context;
        if (auto references = copy.find("references"); references != copy.end() && references->is_array()) {
            for (Json& reference : *references) {
                if (!reference.is_object() || !reference.contains("bytes")) continue;
                reference["data"] = std::move(reference["bytes"]);
                reference.erase("bytes");
            }
        }
        request["context"] = std::move(copy);
    }
    return practice::reviewRequestFromJson(request);
}

struct Op {
    std::string_view name;
    Json (*run)(const Args&);
    // Appends the op's result as compact JSON text, for the large results; the text equals
    // run's result as dump writes it.
    void (*write)(const Args&, std::string& out) = nullptr;
};

// The one table of the channel: decode the args, call the core, encode the result.
const Op kOps[] = {
    {"buildLedger", [](const Args& a) { return core::toJson(core::buildLedger(a.object("project"))); },
     [](const Args& a, std::string& out) { writeLedgerReply(a.object("project"), out); }},
    {"normalizeProject", [](const Args& a) { return core::normalizeProject(a.any("project")); }},
    {"newProject", newProjectJson},
    {"sampleProject", [](const Args& a) { return core::sampleProject(a.text("mode")); }},
    {"addRevision", [](const Args& a) { return core::addRevision(a.object("project"), a.text("label")); }},
    // The Revision alone, for screens that append it to the project they hold.
    {"newRevision",
     [](const Args& a) { return core::newRevision(a.object("project"), a.text("label"), core::clock().nowIso()); }},
    {"restoreRevision",
     [](const Args& a) { return core::restoreRevision(a.object("project"), a.text("revisionId")); }},
    {"closeProject", [](const Args& a) { return core::closeProject(a.object("project")); }},
    {"reopenProject", [](const Args& a) { return core::reopenProject(a.object("project"), a.text("reason")); }},
    {"applyProposal", [](const Args& a) { return core::applyProposal(a.object("project"), a.object("proposal")); }},
    {"interpretClarification",
     [](const Args& a) { return core::interpretClarification(a.object("project"), a.text("text")); }},
    {"newId", [](const Args&) { return Json(core::newId()); }},
    {"isrTariff", [](const Args& a) { return tariffJson(a.number("month")); }},
    {"isrForBase", [](const Args& a) { return Json(core::isrForBase(a.text("base"), a.number("month"))); }},
    {"baseChart", [](const Args&) { return core::baseChart(); }},
    {"ruleSet", [](const Args&) { return ruleSetJson(); }},
    {"readAmount", amountJson},
    {"operationAmounts", operationAmountsJson},
    {"foldText", [](const Args& a) { return Json(core::foldText(a.text("text"))); }},
    {"importFile", importFileJson},
    {"importFiles", importFilesJson},
    {"buildWorkbook", workbookSummaryJson},
    {"writeWorkbook", workbookBytesJson},
    {"analyzeWorkbook",
     [](const Args& a) {
         return practice::toJson(practice::analyzeWorkbook(core::fromBase64(a.text("bytes")), a.text("fileName")));
     }},
    {"repairWorkbook",
     [](const Args& a) {
         return practice::toJson(practice::repairWorkbook(core::fromBase64(a.text("bytes")), a.text("fileName")), true);
     }},
    // A fresh worker process per review, killed after 120 s.
    {"runPracticeReview", [](const Args& a) { return practice::runPracticeReview(practiceReviewRequest(a)); }},
};

// The op a request names and its arguments; refuses a request that is not one.
std::pair<const Op*, const Json*> resolve(const Json& request) {
    if (!request.is_object()) throw Failure(kBadRequest);
    auto opMember = request.find("op");
    if (opMember == request.end() || !opMember->is_string()) throw Failure(kBadRequest);
    const std::string& name = opMember->get_ref<const std::string&>();

    const Op* op = nullptr;
    for (const Op& candidate : kOps) {
        if (candidate.name == name) op = &candidate;
    }
    if (op == nullptr) throw Failure("La operación «" + shown(name) + "» no existe en el motor de Cuadrix.");

    static const Json kNoArgs = Json::object();
    auto argsMember = request.find("args");
    if (argsMember == request.end() || argsMember->is_null()) return {op, &kNoArgs};
    if (!argsMember->is_object()) {
        throw Failure("Los argumentos («args») de la operación " + name + " deben ser un objeto JSON.");
    }
    return {op, &*argsMember};
}

Json run(const Json& request) {
    auto [op, args] = resolve(request);
    return op->run(Args(op->name, *args));
}

Json errorReply(const char* message) {
    Json reply = Json::object();
    reply["error"] = message;
    return reply;
}

std::string errorText(const char* message) {
    return errorReply(message).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Runs `work`; whatever stops it becomes `failed(message)` with its Spanish text.
template <typename Work, typename Failed>
auto guarded(Work&& work, Failed&& failed) -> decltype(work()) {
    try {
        return work();
    } catch (const Failure& failure) {
        return failed(failure.what());
    } catch (const std::bad_alloc&) {
        return failed(kNoMemory);
    } catch (...) {
        return failed(kUnexpected);
    }
}

}  // namespace

Json handleRequest(const Json& request) {
    return guarded(
        [&] {
            Json reply = Json::object();
            reply["ok"] = run(request);
            return reply;
        },
        errorReply);
}

Json handleRequestJson(std::string_view requestText) {
    // A text that is not JSON is answered with the reader's refusal (never a null reply).
    Json request;
    Json refused = guarded(
        [&] {
            request = core::readJson(requestText);
            return Json();
        },
        errorReply);
    return refused.is_null() ? handleRequest(request) : refused;
}

std::string replyText(const Json& request) {
    return guarded(
        [&] {
            std::string text;
            auto [op, args] = resolve(request);
            if (op->write) {
                text += "{\"ok\":";
                op->write(Args(op->name, *args), text);
                text += '}';
                return text;
            }
            Json reply = Json::object();
            reply["ok"] = op->run(Args(op->name, *args));
            // Replacing bad UTF-8 keeps writing from throwing on a text a library produced.
            core::JsonWriter(text, -1).tree(reply);
            return text;
        },
        errorText);
}

std::string replyTextReleasing(Json&& request) {
    std::string text = replyText(request);
    releaseLater(std::move(request));
    return text;
}

std::string handleRequestText(std::string_view requestText) {
    Json request;
    std::string refused = guarded(
        [&] {
            request = core::readJson(requestText);
            return std::string();
        },
        errorText);
    return refused.empty() ? replyTextReleasing(std::move(request)) : refused;
}

}  // namespace cuadrix::engine
