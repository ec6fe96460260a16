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

    std::future<void> run(std::function<void()> work) {
        std::packaged_task<void()> task(std::move(work));
        std::future<void> done = task.get_future();
        std::unique_lock lock(mutex_);
        if (!usable()) {
            lock.unlock();
            task();
            return done;
        }
        waiting_.push_back(std::move(task));
        lock.unlock();
        wake_.notify_one();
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

}  // namespace cuadrix::core
