#include "engine/engine.h"


#include <optional>
#include <utility>
#include <vector>

#include "core/clarification.h"
#include "core/confirmation.h"
#include "core/environment.h"
#include "core/base64.h"
#include "core/failure.h"
#include "core/json_input.h"
#include "core/json_writer.h"
#include "core/ledger.h"
#include "core/lifecycle.h"
#include "core/rules.h"
#include "core/text.h"
#include "core/utf8.h"
#include "intake/import_file.h"
#include "intake/import_merge.h"
#include "practice/formula_audit.h"
#include "practice/review_launcher.h"
#include "practice/review_run.h"
#include "workbook/backup_file.h"
#include "workbook/google_grid.h"
#include "workbook/workbook_builder.h"
#include "workbook/xlsx_writer.h"
#include "engine/background_release.h"
#include "engine/ledger_reply.h"

namespace cuadrix::engine {
namespace {

using core::Failure;

const char* const kUnexpected =
    "Ocurrió un error inesperado en el motor de Cuadrix. Conserva tus datos e inténtalo de nuevo.";
const char* const kBadRequest =
    "La solicitud al motor de Cuadrix debe ser un objeto JSON con el nombre de la operación en «op» y sus "
    "argumentos en «args».";

// An op name as it may be quoted back: at most 60 bytes, never cut inside a character.
std::string shown(const std::string& name) {
    if (name.size() <= 60) return name;
    return name.substr(0, core::characterStart(name, 60)) + "…";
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

const char* const kTotalsShape =
    "La operación amountTotals recibe en «groups» una lista de grupos, cada uno una lista de renglones con "
    "«debit» y «credit»; cada importe es un texto o una lista de textos que se multiplican.";

// One side of a line: a decimal text, or texts whose product it is (units × unit cost); absent,
// null, empty or unreadable texts count as 0.
core::Decimal lineAmount(const Json& line, const char* side) {
    auto it = line.find(side);
    if (it == line.end() || it->is_null()) return core::Decimal();
    auto read = [](const Json& text) {
        if (!text.is_string()) throw Failure(kTotalsShape);
        return core::Decimal::parse(core::trimText(text.get_ref<const std::string&>())).value_or(core::Decimal());
    };
    if (!it->is_array()) return read(*it);
    core::Decimal product(1);
    for (const Json& factor : *it) product = product * read(factor);
    return it->empty() ? core::Decimal() : product;
}

// The debit and credit totals of each group of lines and their difference, exact, for figures
// the screens show that the ledger does not carry: an entry being typed, a manual entry's
// total, an opening lot's value and the overview's subtotals.
Json amountTotalsJson(const Args& a) {
    const Json& groups = a.any("groups");
    if (!groups.is_array()) throw Failure(kTotalsShape);
    Json result = Json::array();
    for (const Json& group : groups) {
        if (!group.is_array()) throw Failure(kTotalsShape);
        core::Decimal debit, credit;
        for (const Json& line : group) {
            if (!line.is_object()) throw Failure(kTotalsShape);
            debit += lineAmount(line, "debit");
            credit += lineAmount(line, "credit");
        }
        Json totals = {{"debit", debit.toPlain()}, {"credit", credit.toPlain()}};
        totals["difference"] = (debit - credit).toPlain();
        result.push_back(std::move(totals));
    }
    return result;
}

// The name an exported file is saved under (one rule for the screens and the CLI) and the
// media type a browser download of it carries.
Json exportNameJson(const Args& a) {
    const std::string name = workbook::sanitizeExportName(a.text("name"));
    Json result = Json::object();
    result["name"] = name;
    result["mediaType"] = workbook::exportMediaType(name);
    return result;
}

// The arguments of the host command google_export: the workbook of the project as grid data.
Json googleExportJson(const Args& a) {
    const Json& project = a.object("project");
    const std::string& clientConfig = a.text("clientConfig");
    // Refused before the workbook is built.
    if (core::trimText(clientConfig).empty()) throw Failure(std::string(workbook::kEmptyClientConfig));
    return workbook::googleExportArguments(project, workbook::buildWorkbook(project, core::buildLedger(project)),
                                           clientConfig);
}

Json backupFileJson(const Args& a) {
    workbook::BackupFile backup = workbook::backupFile(a.object("project"));
    Json result = Json::object();
    result["name"] = std::move(backup.name);
    result["text"] = std::move(backup.text);
    return result;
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

// Which of the named operations the ledger posts once confirmed, and why it refuses the others.
Json confirmOperationsJson(const Args& a) {
    const Json& list = a.any("ids");
    std::vector<std::string> ids;
    if (list.is_array())
        for (const Json& id : list)
            if (id.is_string()) ids.push_back(id.get<std::string>());
    if (!list.is_array() || ids.size() != list.size())
        throw Failure("El argumento «ids» de la operación confirmOperations debe ser una lista de textos.");
    return core::toJson(core::checkConfirmation(a.object("project"), ids));
}

// The first step of a selection read in steps (see intake::importStep).
Json beginImportJson(const Args& a) {
    const Json& omitted = a.any("omittedBytes");
    if (!omitted.is_number_integer() || omitted.get<long long>() < 0)
        throw Failure("El argumento «omittedBytes» de la operación beginImport debe ser un número entero.");
    intake::ImportStart start = intake::beginImport(a.object("project"), omitted.get<std::size_t>());
    Json reply = Json::object();
    reply["view"] = std::move(start.view);
    reply["selection"] = std::move(start.selection);
    reply["revisionLabel"] = intake::kImportRevisionLabel;
    reply["observationsHeading"] = intake::kObservationsHeading;
    return reply;
}

// The next files of a selection. A file too large to import may come as its name and size alone,
// one the page could not read as its name and the reason ("unreadable").
Json importStepJson(const Args& a) {
    const Json& list = a.any("files");
    if (!list.is_array()) throw Failure("El argumento «files» de la operación importStep debe ser una lista.");
    std::vector<intake::StepFile> files;
    static const Json kNoFields = Json::object();
    for (const Json& item : list) {
        Args file("importStep", item.is_object() ? item : kNoFields);
        intake::StepFile step;
        step.input.name = file.text("fileName");
        step.input.mime = file.optionalText("mime").value_or("");
        if (auto bytes = file.optionalText("bytes")) {
            step.input.bytes = core::fromBase64(*bytes);
        } else if (auto unreadable = file.optionalText("unreadable")) {
            step.refusal = *unreadable;
        } else if (file.number("size") > static_cast<double>(intake::kMaxFileBytes)) {
            step.refusal = intake::kFileTooLarge;
        } else {
            throw Failure("Falta el argumento «bytes» de la operación importStep.");
        }
        files.push_back(std::move(step));
    }
    return intake::importStep(a.object("view"), a.object("selection"), files);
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
    {"confirmOperations", confirmOperationsJson},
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
    {"amountTotals", amountTotalsJson},
    {"sanitizeExportName", exportNameJson},
    {"foldText", [](const Args& a) { return Json(core::foldText(a.text("text"))); }},
    {"importFile", importFileJson},
    {"importFiles", importFilesJson},
    {"beginImport", beginImportJson},
    {"importStep", importStepJson},
    {"buildWorkbook", workbookSummaryJson},
    {"writeWorkbook", workbookBytesJson},
    {"googleExportArguments", googleExportJson},
    {"backupFile", backupFileJson},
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

Json errorReply(const std::string& message) {
    Json reply = Json::object();
    reply["error"] = message;
    return reply;
}

std::string errorText(const std::string& message) {
    return errorReply(message).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Runs `work`; whatever stops it becomes `failed(message)` with its Spanish text.
template <typename Work, typename Failed>
auto guarded(Work&& work, Failed&& failed) -> decltype(work()) {
    return core::guarded("motor", std::forward<Work>(work), std::forward<Failed>(failed), kUnexpected);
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
