#include "engine/background_release.h"

#include "core/worker_thread.h"

namespace cuadrix::engine {
namespace {

constexpr std::size_t kMaxWaiting = 4;

// Freeing can always wait: it runs only when nothing else wants the processor, so it never
// slows the next request (or, in browser mode, the page) on a small machine.
core::WorkerThread& releaser() {
    static core::WorkerThread thread(true);
    return thread;
}

}  // namespace

void releaseInBackground(std::unique_ptr<Releasable> value) {
    if (!value) return;
    // Freed where the thread drops the call; here when it is not queued.
    std::shared_ptr<Releasable> held = std::move(value);
    releaser().queue([held] {}, kMaxWaiting);
}

void waitForReleases() { releaser().waitIdle(); }

}  // namespace cuadrix::engine
