#pragma once
// The review worker: one request in (the student's workbook, its name, every answer so far and
// the optional model context), one reply out ({result} or {error}). It runs as a fresh child
// process per review (`cuadrix review-worker`), so a pathological workbook can be abandoned.
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "practice/model_context.h"
#include "practice/review_run.h"

namespace cuadrix::practice {

struct ReviewContext {
    std::string instruction;
    std::vector<ContextReference> references;
    std::optional<std::vector<std::string>> acceptedSuggestionIds;
};

struct ReviewRequest {
    std::string data;
    std::string filename;
    Answers answers;
    std::optional<ReviewContext> context;
};

// The request message: {data (Base64), filename, answers, context?}; reference bytes in
// Base64 under `data` as well.
core::Json toJson(const ReviewRequest& request);
// Throws core::Failure with a Spanish sentence naming what is wrong.
ReviewRequest reviewRequestFromJson(const core::Json& json);

// Context first (confirmed model formulas applied), then the review run.
ReviewResult runReviewRequest(const ReviewRequest& request);

// The reply to one request message given as text: {"result": ReviewResult with data} or
// {"error": text}. Never throws.
core::Json workerReply(std::string_view requestText);
// Reads the request from `in` to its end and writes the reply to `out`; the exit status.
int runReviewWorker(std::istream& in, std::ostream& out);

}  // namespace cuadrix::practice
