#pragma once
// One engine request whose text and reply may travel as changes of earlier ones (see delta.h),
// the same for every transport: browser mode carries the numbers in HTTP headers, the desktop
// bridge in a small head before the text.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/delta_store.h"

namespace cuadrix::engine {

struct ChangeCall {
    std::string op;
    // Without a valid session name the request is answered whole and nothing is kept.
    std::string session;
    // The caller's number for this request; only then is its text kept as a base.
    std::optional<std::uint64_t> request;
    // The text is a change of this earlier request of the session.
    std::optional<std::uint64_t> requestBase;
    // The caller still has this reply: the answer may be a change of it.
    std::optional<std::uint64_t> replyBase;
};

struct ChangeAnswer {
    // 200 with the engine's reply (itself {"ok"} or {"error"}); 400 when the text is not JSON;
    // 409 when the base is unknown or the change does not fit it (send it whole again).
    int status = 200;
    // For 400 and 409: the Spanish cause.
    std::string error;
    std::optional<std::uint64_t> requestKept, reply, replyDelta;
    // The body, alive as long as its owner.
    std::shared_ptr<const void> owner;
    std::string_view body;
};

// A request or reply number as a transport carries it (decimal digits only), or nothing.
std::optional<std::uint64_t> changeNumber(std::string_view text);

// `limit` caps the text a change may produce.
ChangeAnswer answerWithChanges(DeltaStore& store, const ChangeCall& call, std::string text, std::size_t limit);

}  // namespace cuadrix::engine
