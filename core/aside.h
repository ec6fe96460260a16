#pragma once
// A second thread for the parts of one request that can run beside the rest (reading the far
// half of a large text, writing the journal while the checks run). It lives as long as the
// process, so its memory caches stay warm from one request to the next.
#include <functional>
#include <future>

namespace cuadrix::core {

// Runs `work` on that thread; the future holds its end (or its exception). Runs it inline when
// the thread cannot be used (a forked child, no thread could be started, the process exiting).
// Work handed over must not wait for other work handed over: there is one thread.
std::future<void> runAside(std::function<void()> work);

}  // namespace cuadrix::core
