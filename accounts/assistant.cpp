/*
 * Implements the ChatGPT connection and the assistant question. Status reads the stored connection
 * only. Connect runs the browser sign-in, saves the credential and picks the first listed model.
 * Ask loads and refreshes the credential, checks its scope, settles on a model and streams a
 * responses request. The HTTPS client hands each received piece to a ResponseStreamReader, which
 * splits the pieces into lines, parses the "data: " events and gathers the text deltas until the
 * completion event.
 */
#include "accounts/assistant.h"

#include "accounts/authorization.h"
#include "accounts/service_error.h"
#include "accounts/vault.h"
#include "core/failure.h"
#include "core/json_input.h"
#include "core/text.h"
#include "core/utf8.h"

namespace cuadrix::accounts {
namespace {

using core::Failure;

std::string bearer(const std::string& token) { return "Authorization: Bearer " + token; }

bool isBlank(std::string_view text) {
    // Invalid UTF-8 is not white space; trimText keeps such bytes.
    return core::trimText(text).empty();
}

// The model list is filled only by connect; status passes an empty one because it makes no
// request.
Json statusJson(bool connected, const Json& email, const Json& model, const std::vector<ModelOption>& models) {
    Json list = Json::array();
    for (const ModelOption& option : models) list.push_back(Json{{"slug", option.slug}, {"display_name", option.displayName}});
    return Json{{"connected", connected}, {"email", email}, {"model", model}, {"models", list}};
}

}  // namespace

// A piece can end in the middle of a line, so only the complete lines are handled; the tail waits
// in pending_. For example, the pieces "data: a\nda" and "ta: b\n" yield the lines "data: a" and
// then "data: b". The size limit is checked once per piece, after all of its events.
void ResponseStreamReader::feed(std::string_view piece) {
    pending_.append(piece);
    std::size_t start = 0;
    for (std::size_t end; (end = pending_.find('\n', start)) != std::string::npos; start = end + 1)
        line(std::string_view(pending_).substr(start, end - start), kStreamInvalidText);
    pending_.erase(0, start);
    if (answer_.size() > kMaxAnswerBytes) throw Failure(kAnswerTooLarge);
}

// A last line with no newline is still parsed, but a UTF-8 error in it reports
// kStreamIncompleteLine. Without a response.completed event the answer is rejected even when text
// arrived.
std::string ResponseStreamReader::finish() {
    if (!pending_.empty()) {
        std::string last = std::move(pending_);
        pending_.clear();
        line(last, kStreamIncompleteLine);
        if (answer_.size() > kMaxAnswerBytes) throw Failure(kAnswerTooLarge);
    }
    if (!completed_) throw Failure(kStreamIncomplete);
    if (isBlank(answer_)) throw Failure(kAnswerEmpty);
    return answer_;
}

// The UTF-8 check runs on the raw line before the trailing carriage return is removed. Only lines
// that start with "data: ", space included, reach event(); "event:" lines and other lines are
// ignored.
void ResponseStreamReader::line(std::string_view text, const std::string& invalidText) {
    if (!core::isWellFormedUtf8(text)) throw Failure(invalidText);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (text.substr(0, 6) == "data: ") event(text.substr(6));
}

// A data value that does not parse as JSON stops the whole answer with kEventIncomplete instead of
// being skipped.
void ResponseStreamReader::event(std::string_view data) {
    if (data == "[DONE]" || isBlank(data)) return;
    Json value;
    try {
        value = core::readJson(data);
    } catch (const std::exception&) {
        throw Failure(kEventIncomplete);
    }
    const std::string& type = core::textOf(value, "type");
    if (type == "response.output_text.delta") {
        // A delta that is missing or is not a string adds nothing.
        if (value.contains("delta") && value["delta"].is_string()) answer_ += value["delta"].get_ref<const std::string&>();
    } else if (type == "response.completed") {
        completed_ = true;
    } else if (type == "error" || type == "response.failed" || type == "response.incomplete") {
        // The error inside "response" wins, then a top-level "error", then the default code. The
        // chosen error is wrapped as a 400 reply so it reads like any other service failure.
        Json error = Json{{"code", "incomplete_response"}};
        if (value.contains("response") && value["response"].is_object() && value["response"].contains("error") &&
            !value["response"]["error"].is_null())
            error = value["response"]["error"];
        else if (value.contains("error") && !value["error"].is_null())
            error = value["error"];
        throw Failure(serviceErrorText(400, Json{{"error", error}}));
    }
}

// Sends a GET to /v1/models with the access token. An entry is kept only when it is an object with
// a text slug and a visibility equal to "list". A missing display name becomes kDefaultModelName.
// The service's order is kept, so callers treat front() as the default model.
std::vector<ModelOption> listModels(const Services& services, const std::string& accessToken) {
    HttpsReply reply;
    try {
        reply = services.http.send({.method = "GET",
                                    .url = "https://" + services.config.hosts.openaiApi + "/v1/models",
                                    .headers = {bearer(accessToken), "Accept: application/json"},
                                    .body = {}});
    } catch (const TransportError& error) {
        throw Failure(kModelsUnreachable, error.what());
    }
    const Json body = replyJson(reply);
    if (!isSuccess(reply)) throw Failure(serviceErrorText(reply.status, body));
    if (!body.is_object() || !body.contains("models") || !body["models"].is_array()) throw Failure(kModelCatalogInvalid);
    std::vector<ModelOption> models;
    for (const Json& entry : body["models"]) {
        if (!entry.is_object() || !core::hasText(entry, "slug") || !core::hasText(entry, "visibility") ||
            entry["visibility"] != "list")
            continue;
        models.push_back({entry["slug"], core::hasText(entry, "display_name") ? entry["display_name"].get<std::string>()
                                                                               : kDefaultModelName});
    }
    return models;
}

// store is false and stream is true. The question and the context travel together as one user
// input_text message under two Spanish headings.
Json responsesBody(const std::string& model, const std::string& question, const std::string& context) {
    const std::string input = "Pregunta:\n" + question + "\n\nInformación seleccionada por el usuario:\n" + context;
    return Json{{"model", model},
                {"store", false},
                {"stream", true},
                {"instructions", kAssistantInstructions},
                {"input", Json::array({Json{{"role", "user"},
                                            {"content", Json::array({Json{{"type", "input_text"}, {"text", input}}})}}})}};
}

Json chatgptStatus(Records& records) {
    const std::optional<StoredCredential> stored = loadConnection(records, kOpenAi);
    if (!stored) return statusJson(false, nullptr, nullptr, {});
    // An empty stored model is reported as null, the same as no model.
    const Json model = stored->model && !stored->model->empty() ? Json(*stored->model) : Json();
    // A stored connection counts as connected only while its access token is non-empty.
    return statusJson(!stored->accessToken.empty(), stored->email, model, {});
}

Json chatgptConnect(const Services& services, bool newAccount) {
    std::optional<StoredCredential> provisional;
    const std::optional<Json> pending = services.records.load(kSettingsKind, kPendingRegistrationSetting);
    // A pending registration left by an earlier sign-in that did not finish supplies the client
    // identifier to reuse.
    if (pending && pending->is_object() && core::hasText(*pending, "clientId")) {
        provisional = StoredCredential();
        provisional->clientId = (*pending)["clientId"].get<std::string>();
    }
    std::optional<StoredCredential> existing = provisional;
    // For a new account the stored connection is ignored, so only the pending registration can be
    // passed to the sign-in.
    if (!newAccount) {
        std::optional<StoredCredential> stored = loadConnection(services.records, kOpenAi);
        if (stored) existing = std::move(stored);
    }
    StoredCredential credential =
        authorize(services, {.provider = openAiProvider(services.config.hosts), .clientId = {}, .clientSecret = {},
                             .existing = existing});
    // This first save keeps the new tokens even when the model list below throws; the second save
    // adds the chosen model.
    storeConnection(services.records, kOpenAi, credential);
    const std::vector<ModelOption> models = listModels(services, credential.accessToken);
    if (models.empty()) throw Failure(kNoModelForIntegration);
    credential.model = models.front().slug;
    storeConnection(services.records, kOpenAi, credential);
    // The pending registration is removed only after both saves succeed.
    services.records.remove(kSettingsKind, kPendingRegistrationSetting);
    return statusJson(true, credential.email, *credential.model, models);
}

void checkQuestion(const std::string& text, const std::string& context) {
    // The limits count bytes, not characters. A question made only of white space is rejected with
    // the same message as an oversized one.
    if (isBlank(text) || text.size() > kMaxQuestionBytes || context.size() > kMaxContextBytes)
        throw Failure(kQuestionTooLarge);
}

std::string chatgptAsk(const Services& services, const std::string& text, const std::string& context) {
    checkQuestion(text, context);
    std::optional<StoredCredential> stored = loadConnection(services.records, kOpenAi);
    if (!stored) throw Failure(kConnectFirst);
    StoredCredential credential = ensureFresh(services, kOpenAi, std::move(*stored));
    if (!hasScope(credential.scopes, kChatGptScope)) throw Failure(kScopeNotGranted);
    const std::vector<ModelOption> models = listModels(services, credential.accessToken);
    if (models.empty()) throw Failure(kNoModels);
    std::string model = models.front().slug;
    bool listed = false;
    // The stored model is kept only while the account still lists it. Otherwise the first listed
    // model replaces it and is saved: a stored "x" with the list [a, b] gives a, and a is written
    // back.
    if (credential.model)
        for (const ModelOption& option : models) listed = listed || option.slug == *credential.model;
    if (listed) {
        model = *credential.model;
    } else {
        credential.model = model;
        storeConnection(services.records, kOpenAi, credential);
    }

    ResponseStreamReader reader;
    HttpsReply reply;
    try {
        reply = services.http.stream(
            {.method = "POST",
             .url = "https://" + services.config.hosts.openaiApi + "/v1/responses",
             .headers = {bearer(credential.accessToken), "Content-Type: application/json", "Accept: text/event-stream"},
             .body = responsesBody(model, text, context).dump(-1, ' ', false, Json::error_handler_t::replace)},
            [&](std::string_view piece) { reader.feed(piece); });
    } catch (const TransportError& error) {
        // A Failure thrown by the reader inside the callback passes through unchanged. Only
        // transport errors are mapped here: once the reply has started they count as an
        // interrupted stream, before that as an unreachable service.
        throw Failure(error.replyStarted() ? kStreamInterrupted : kChatGptUnreachable, error.what());
    }
    // A reply outside 2xx is not streamed to the reader; its body is collected, so it can be read
    // here as JSON.
    if (!isSuccess(reply)) throw Failure(serviceErrorText(reply.status, replyJson(reply)));
    return reader.finish();
}

}  // namespace cuadrix::accounts
