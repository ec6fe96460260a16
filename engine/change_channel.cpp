/*
 * Answers an operation call whose arguments may arrive as a delta on an earlier request, and whose
 * reply may go back as a delta on an earlier reply. Both requests and replies are kept in a
 * DeltaStore under per-session slots named by the operation. The request is rebuilt, read into
 * JSON and turned into reply text, and that reply is kept and compared with the base reply the
 * caller names.
 */
#include "engine/change_channel.h"

#include <charconv>
#include <utility>

#include "core/failure.h"
#include "core/json.h"
#include "core/json_input.h"
#include "engine/background_release.h"
#include "engine/delta.h"
#include "engine/engine.h"

namespace cuadrix::engine {

namespace {

using core::Failure;
using core::Json;

ChangeAnswer refused(int status, std::string error) {
    ChangeAnswer answer;
    answer.status = status;
    answer.error = std::move(error);
    return answer;
}

// The answer's body views bytes that owner keeps alive.
template <typename Owner>
void answerFrom(ChangeAnswer& answer, std::shared_ptr<Owner> owner, std::string_view body) {
    answer.body = body;
    answer.owner = std::move(owner);
}

}  // namespace

// Accepts decimal digits only, filling the whole text; empty, signed, padded or out-of-range texts
// give no value.
std::optional<std::uint64_t> changeNumber(std::string_view text) {
    std::uint64_t value = 0;
    const auto read = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || read.ec != std::errc() || read.ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

ChangeAnswer answerWithChanges(DeltaStore& store, const ChangeCall& call, std::string text, std::size_t limit) {
    // Without a valid session name nothing is kept or looked up, and both bases are ignored.
    const bool tracked = validSessionName(call.session);
    const std::string& session = call.session;
    const std::string requestSlot = "request/" + call.op;
    // Plain numbers with a flag each (GCC's release build misreads optionals here).
    const bool hasRequestId = tracked && call.request.has_value();
    const std::uint64_t requestId = call.request.value_or(0);
    const bool hasBase = tracked && call.requestBase.has_value();
    const std::uint64_t base = call.requestBase.value_or(0);

    Json request = Json::object();
    request["op"] = call.op;
    bool parsed = false;
    std::size_t requestBytes = text.size();
    DeltaStore::Handle keptRequest;
    if (hasBase) {
        // A change of an earlier request: applied to the value that request was read into when
        // the store still has it, otherwise to its text, which is then read.
        const auto baseText = store.find(session, requestSlot, base);
        // When the parsed value of the base request is still held, the delta is applied to it
        // directly and the text is not read again. If applying fails, that value is freed in the
        // background and the text path below is tried.
        if (auto value = store.takeValue(session, requestSlot, base)) {
            try {
                applyJsonDelta(*value, text);
                request["args"] = std::move(*value);
                parsed = true;
            } catch (const Failure&) {
                releaseLater(std::move(*value));
            }
        }
        try {
            // Neither the base text nor its value remains, so the change cannot be applied, which
            // gives 409.
            if (!baseText && !parsed) throw Failure(kDeltaMismatch);
            if (baseText) requestBytes = baseText->size() + text.size();
            if (parsed && baseText) {
                // Its text is worked out after the reply, for a later request that needs it.
                keptRequest = std::make_shared<const KeptText>(baseText, std::move(text), limit);
            } else if (!parsed) {
                text = applyJsonDelta(baseText->index(), text, limit);
            }
        } catch (const Failure& failure) {
            return refused(409, failure.what());
        }
    }
    // A body made only of blanks gives a request without args.
    if (!parsed && text.find_first_not_of(" \t\r\n") != std::string::npos) {
        try {
            request["args"] = core::readJson(text);
        } catch (const Failure& failure) {
            return refused(400, failure.what());
        }
    }
    ChangeAnswer answer;
    if (hasRequestId) {
        // A request read from text is kept as that text; one rebuilt from a held value keeps the
        // KeptText made above from the base and the delta.
        if (!parsed) keptRequest = std::make_shared<const KeptText>(std::move(text));
        if (keptRequest) store.keep(session, requestSlot, requestId, keptRequest);
        answer.requestKept = requestId;
    }
    if (!tracked) {
        auto owned = std::make_shared<std::string>(replyTextReleasing(std::move(request)));
        answerFrom(answer, owned, *owned);
        return answer;
    }
    std::string reply = replyText(request);
    if (hasRequestId && request.contains("args")) {
        // Keeping the parsed args lets a later delta on this request skip reading the text, as in
        // the value path at the top.
        store.keepValue(session, requestSlot, requestId, std::move(request["args"]), requestBytes);
    }
    releaseLater(std::move(request));

    const std::string replySlot = "reply/" + call.op;
    const std::uint64_t replyId = store.newId();
    const auto kept = store.keep(session, replySlot, replyId, std::move(reply));
    answer.reply = replyId;
    if (call.replyBase) {
        if (const auto old = store.find(session, replySlot, *call.replyBase)) {
            // Worth it only when well under the whole reply.
            if (auto delta = jsonDelta(old->index(), kept->index(), kept->text().size() / 2)) {
                answer.replyDelta = *call.replyBase;
                auto owned = std::make_shared<std::string>(std::move(*delta));
                answerFrom(answer, owned, *owned);
                return answer;
            }
        }
    }
    answerFrom(answer, kept, kept->text());
    return answer;
}

}  // namespace cuadrix::engine
