#include "core/aside.h"

#include "core/worker_thread.h"

namespace cuadrix::core {
namespace {

WorkerThread& asideThread() {
    static WorkerThread thread(false);
    return thread;
}

}  // namespace

AsideTask::AsideTask(std::function<void()> work) : state_(std::make_shared<State>()) {
    state_->work = std::move(work);
    done_ = state_->done.get_future();
    // The queued call holds the state, not the owner: a work taken back is dropped unseen.
    // Never run here: the owner may need to go on first (a writer that waits for its input).
    // Without the thread the work stays "queued" for the owner to take back.
    asideThread().queue([state = state_] {
        int queued = 0;
        if (!state->phase.compare_exchange_strong(queued, 1)) return;
        try {
            state->work();
            state->done.set_value();
        } catch (...) {
            state->done.set_exception(std::current_exception());
        }
    });
}

AsideTask::~AsideTask() {
    if (!takeBack() && done_.valid()) done_.wait();
}

bool AsideTask::takeBack() {
    int queued = 0;
    return state_->phase.compare_exchange_strong(queued, 2) || state_->phase.load() == 2;
}

void AsideTask::wait() {
    if (state_->phase.load() == 2 || !done_.valid()) return;
    done_.get();
}

}  // namespace cuadrix::core
