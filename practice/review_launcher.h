#pragma once
// Runs one practice review in a fresh worker process (`cuadrix review-worker`): the request
// goes to its stdin, the reply comes from its stdout, and the process is killed when the
// review settles or runs out of time. Used by the engine op and the desktop host.
#include <chrono>
#include <string>
#include <vector>

#include "core/json.h"
#include "practice/review_worker.h"

namespace cuadrix::practice {

struct LaunchOptions {
    // The running program itself, whatever its path.
    std::string executable = "/proc/self/exe";
    std::vector<std::string> arguments = {"review-worker"};
    std::chrono::milliseconds timeout = std::chrono::seconds(120);
};

// The worker's ReviewResult as JSON (with `data` in Base64). Settles once: a failure of the
// worker, of the exchange or of the review itself is thrown as core::Failure with the text the
// student sees, and the worker is gone when this returns or throws.
core::Json runPracticeReview(const ReviewRequest& request, const LaunchOptions& options = {});

}  // namespace cuadrix::practice
