#include "core/aside.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <unistd.h>

namespace cuadrix::core {
namespace {

class AsideThread {
public:
    ~AsideThread() {
        std::thread worker;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            if (owner_ == getpid()) worker = std::move(worker_);
        }
        wake_.notify_all();
        if (worker.joinable()) worker.join();
    }

    // Without a usable thread the work runs here, or, when `orDrop`, is dropped (false).
    bool queue(std::packaged_task<void()>& task, bool orDrop) {
        std::unique_lock lock(mutex_);
        if (!usable()) {
            lock.unlock();
            if (orDrop) return false;
            task();
            return true;
        }
        waiting_.push_back(std::move(task));
        lock.unlock();
        wake_.notify_one();
        return true;
    }

    std::future<void> run(std::function<void()> work) {
        std::packaged_task<void()> task(std::move(work));
        std::future<void> done = task.get_future();
        queue(task, false);
        return done;
    }

private:
    // Starts the thread on first use; a forked child never uses its parent's.
    bool usable() {
        if (stopping_) return false;
        if (owner_ == getpid()) return true;
        if (owner_ != 0) return false;
        try {
            worker_ = std::thread([this] { work(); });
        } catch (...) {
            owner_ = -1;
            return false;
        }
        owner_ = getpid();
        return true;
    }

    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
            if (waiting_.empty()) return;
            std::packaged_task<void()> task = std::move(waiting_.front());
            waiting_.pop_front();
            lock.unlock();
            task();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::packaged_task<void()>> waiting_;
    std::thread worker_;
    pid_t owner_ = 0;
    bool stopping_ = false;
};

AsideThread& asideThread() {
    static AsideThread instance;
    return instance;
}

}  // namespace

std::future<void> runAside(std::function<void()> work) { return asideThread().run(std::move(work)); }

AsideTask::AsideTask(std::function<void()> work) : state_(std::make_shared<State>()) {
    state_->work = std::move(work);
    done_ = state_->done.get_future();
    // The queued call holds the state, not the owner: a work taken back is dropped unseen.
    std::packaged_task<void()> call([state = state_] {
        int queued = 0;
        if (!state->phase.compare_exchange_strong(queued, 1)) return;
        try {
            state->work();
            state->done.set_value();
        } catch (...) {
            state->done.set_exception(std::current_exception());
        }
    });
    // Never run here: the owner may need to go on first (a writer that waits for its input).
    // Without the thread the work stays "queued" for the owner to take back.
    asideThread().queue(call, true);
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
