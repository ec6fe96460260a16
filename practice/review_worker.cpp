/*
 * Turns one JSON request text into one JSON reply for a single practice review.
 * reviewRequestFromJson validates the request, with contextFromJson handling the optional model
 * context. runReviewRequest then reviews that context, applies the accepted suggestions to a copy
 * of the workbook bytes and runs reviewPractice on the copy. workerReply wraps the result or turns
 * any exception into an error reply, and runReviewWorker connects it to streams. toJson writes the
 * same request shape that reviewRequestFromJson reads.
 */
#include "practice/review_worker.h"

#include <algorithm>
#include <istream>
#include <new>
#include <ostream>
#include <sstream>

#include "core/base64.h"
#include "core/failure.h"
#include "core/json_input.h"
#include "core/text.h"

namespace cuadrix::practice {

namespace {

using core::Failure;
using core::Json;

constexpr const char* badRequestText =
    "La solicitud de revisión no es válida: se esperaba un objeto con el libro («data») y su nombre («filename»).";
constexpr const char* badAnswersText = "Las respuestas de la revisión deben ser un objeto de textos.";
constexpr const char* badContextText =
    "El contexto de la revisión no es válido: se esperaba una nota, una lista de anexos con nombre y bytes, y una "
    "lista de sugerencias confirmadas.";
constexpr const char* noMemoryText =
    "No hubo memoria suficiente para revisar este libro. Prueba con una copia más pequeña; el original permanece "
    "intacto.";
constexpr const char* unexpectedText = "Ocurrió un error inesperado al revisar este libro. El original permanece intacto.";
constexpr const char* appliedNote =
    " fórmula(s) del modelo confirmadas y aplicadas a la copia de tu práctica. Los datos capturados se conservan.";

// Returns a reference into `object`, so it is valid only while that JSON value lives; callers copy
// it at once. A missing key and a non-string value both fail with the caller's message.
const std::string& textMember(const Json& object, const char* key, const char* failure) {
    const auto member = object.find(key);
    if (member == object.end() || !member->is_string()) throw Failure(failure);
    return member->get_ref<const std::string&>();
}

// Each field may be missing or null and then keeps its default, but a present field of the wrong
// type fails the whole context with one message. acceptedSuggestionIds stays unset when absent,
// and runReviewRequest then applies no suggestion.
ReviewContext contextFromJson(const Json& json) {
    if (!json.is_object()) throw Failure(badContextText);
    ReviewContext context;
    if (const auto instruction = json.find("instruction"); instruction != json.end() && !instruction->is_null()) {
        if (!instruction->is_string()) throw Failure(badContextText);
        context.instruction = instruction->get<std::string>();
    }
    if (const auto references = json.find("references"); references != json.end() && !references->is_null()) {
        if (!references->is_array()) throw Failure(badContextText);
        for (const Json& item : *references) {
            if (!item.is_object()) throw Failure(badContextText);
            ContextReference reference;
            reference.name = textMember(item, "name", badContextText);
            // Reference bytes travel as Base64 and are stored decoded; the optional text is kept
            // as given.
            reference.data = core::fromBase64(textMember(item, "data", badContextText));
            if (const auto text = item.find("text"); text != item.end() && !text->is_null()) {
                if (!text->is_string()) throw Failure(badContextText);
                reference.text = text->get<std::string>();
            }
            context.references.push_back(std::move(reference));
        }
    }
    // Duplicate ids are kept as they come; runReviewRequest only tests membership, so a repeated
    // id has no further effect.
    if (const auto ids = json.find("acceptedSuggestionIds"); ids != json.end() && !ids->is_null()) {
        if (!ids->is_array()) throw Failure(badContextText);
        std::vector<std::string> accepted;
        for (const Json& id : *ids) {
            if (!id.is_string()) throw Failure(badContextText);
            accepted.push_back(id.get<std::string>());
        }
        context.acceptedSuggestionIds = std::move(accepted);
    }
    return context;
}

// Turns an accepted suggestion into a repairable finding so it can join the run's changes. The id
// is overwritten with the suggestion id, so appliedContextIds and the change list name the same
// items. The before value is the original formula when the suggestion has one, else its original
// value.
WorkbookFinding confirmedChange(const ContextSuggestion& s) {
    WorkbookFinding change = cellFinding(finding::CONTEXT_CONFIRMED, "info", s.targetSheet, s.targetCell,
                                         "Fórmula del modelo confirmada: " + s.source, s.explanation);
    change.id = s.id;  // the suggestion the student accepted
    change.repairable = true;
    change.original = s.originalFormula ? *s.originalFormula : s.originalValue;
    change.replacement = s.formula;
    return change;
}

Json errorReply(const std::string& text) {
    Json reply = Json::object();
    reply["error"] = text;
    return reply;
}

}  // namespace

// answers is always written, even when empty, and context only when present. Inside context,
// instruction and references are written even when empty, while acceptedSuggestionIds is left out
// when unset so the reading side also keeps it unset.
Json toJson(const ReviewRequest& request) {
    Json json = Json::object();
    json["data"] = core::toBase64(request.data);
    json["filename"] = request.filename;
    Json answers = Json::object();
    for (const auto& [id, text] : request.answers) answers[id] = text;
    json["answers"] = std::move(answers);
    if (request.context) {
        Json references = Json::array();
        for (const auto& r : request.context->references) {
            Json reference = {{"name", r.name}, {"data", core::toBase64(r.data)}};
            if (r.text) reference["text"] = *r.text;
            references.push_back(std::move(reference));
        }
        Json context = {{"instruction", request.context->instruction}, {"references", std::move(references)}};
        if (request.context->acceptedSuggestionIds) context["acceptedSuggestionIds"] = *request.context->acceptedSuggestionIds;
        json["context"] = std::move(context);
    }
    return json;
}

// data and filename are required strings, and data is decoded from Base64. answers and context may
// be missing or null. A present answers value must be an object whose values are all strings, and
// it fails with its own message.
ReviewRequest reviewRequestFromJson(const Json& json) {
    if (!json.is_object()) throw Failure(badRequestText);
    ReviewRequest request;
    request.data = core::fromBase64(textMember(json, "data", badRequestText));
    request.filename = textMember(json, "filename", badRequestText);
    if (const auto answers = json.find("answers"); answers != json.end() && !answers->is_null()) {
        if (!answers->is_object()) throw Failure(badAnswersText);
        for (const auto& [id, text] : answers->items()) {
            if (!text.is_string()) throw Failure(badAnswersText);
            request.answers[id] = text.get<std::string>();
        }
    }
    if (const auto context = json.find("context"); context != json.end() && !context->is_null())
        request.context = contextFromJson(*context);
    return request;
}

ReviewResult runReviewRequest(const ReviewRequest& request) {
    std::optional<ContextReview> context;
    // The context is reviewed only with a non-blank instruction or at least one reference.
    // Accepted ids sent without either are ignored, because no suggestions exist to match them.
    if (request.context &&
        (!core::trimText(request.context->instruction).empty() || !request.context->references.empty()))
        context = reviewContext(request.data, request.context->references, request.context->instruction);

    // Suggestions are applied to a copy, so request.data keeps the student's bytes. Each accepted
    // suggestion is applied on top of the previous ones, in the order of context->suggestions, not
    // in the order of the accepted ids.
    std::string bytes = request.data;
    std::vector<WorkbookFinding> confirmed;
    std::vector<std::string> applied;
    if (context && request.context->acceptedSuggestionIds) {
        const auto& accepted = *request.context->acceptedSuggestionIds;
        for (const ContextSuggestion& suggestion : context->suggestions) {
            if (std::find(accepted.begin(), accepted.end(), suggestion.id) == accepted.end()) continue;
            bytes = applyContextSuggestion(bytes, suggestion);
            applied.push_back(suggestion.id);
            confirmed.push_back(confirmedChange(suggestion));
        }
    }
    // applied can only be filled inside the branch above, so context is set here. Notes starting
    // with the pending-suggestions prefix are dropped and one count note is added, e.g. two
    // applied suggestions give "2 fórmula(s) del modelo…". The find keeps an identical note from
    // appearing twice.
    if (!applied.empty()) {
        std::erase_if(context->notes, [](const std::string& note) { return note.starts_with(pendingSuggestionsNotePrefix); });
        const std::string note = std::to_string(applied.size()) + appliedNote;
        if (std::find(context->notes.begin(), context->notes.end(), note) == context->notes.end())
            context->notes.push_back(note);
    }

    // The review runs on the modified bytes, so its before and after audits already include the
    // confirmed formulas.
    ReviewResult result = reviewPractice(bytes, request.filename, request.answers);
    if (context) result.context = toJson(*context);
    result.appliedContextIds = std::move(applied);
    // The confirmed changes go ahead of the review's own changes in the result list, in the order
    // they were applied.
    result.changes.insert(result.changes.begin(), confirmed.begin(), confirmed.end());
    return result;
}

// bad_alloc is caught first to give the fixed memory message. Every other exception, including the
// core::Failure texts thrown during validation, goes through core::userText with a generic
// fallback.
Json workerReply(std::string_view requestText) {
    try {
        const ReviewResult result = runReviewRequest(reviewRequestFromJson(core::readJson(requestText)));
        Json reply = Json::object();
        reply["result"] = toJson(result, true);
        return reply;
    } catch (const std::bad_alloc&) {
        return errorReply(noMemoryText);
    } catch (...) {
        return errorReply(core::userText(std::current_exception(), "revisión de Excel", unexpectedText));
    }
}

// Reads all input before answering, so the caller must close its side of the input. The reply is
// dumped compactly, and invalid UTF-8 in strings is replaced instead of throwing. The status is 0
// only when the output stream is still good after the flush.
int runReviewWorker(std::istream& in, std::ostream& out) {
    std::ostringstream request;
    request << in.rdbuf();
    const std::string reply = workerReply(request.str()).dump(-1, ' ', false, Json::error_handler_t::replace);
    out.write(reply.data(), std::streamsize(reply.size()));
    out.flush();
    return out ? 0 : 1;
}

}  // namespace cuadrix::practice
