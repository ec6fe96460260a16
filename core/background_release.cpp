/*
 * Hands objects over to a single background thread that destroys them at idle priority, so freeing
 * large values does not hold up the caller. The thread starts on the first release and belongs to
 * the process that started it. When it cannot be used (stopping, failed start, a forked child) or
 * four values already wait, the caller frees the value itself. waitForReleases blocks until the
 * queue is empty and nothing is being destroyed.
 */
#include "core/background_release.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

namespace cuadrix::core {
namespace {

// The cap keeps memory held by pending releases bounded: past four, the caller pays for the free
// itself rather than piling work behind an idle-priority thread.
constexpr std::size_t kMaxWaiting = 4;

class Releaser {
public:
    ~Releaser() {
        std::thread worker;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            // Only the process that started the worker joins it; the join happens outside the lock
            // because the worker must take the mutex to see stopping_ and exit.
            if (owner_ == getpid()) worker = std::move(worker_);
        }
        wake_.notify_all();
        if (worker.joinable()) worker.join();
    }

    void release(std::unique_ptr<Releasable> value) {
        std::unique_lock lock(mutex_);
        // The value is freed after unlocking so a long destructor does not block other callers or
        // the worker.
        if (!usable(lock) || waiting_.size() >= kMaxWaiting) {
            lock.unlock();
            value.reset();
            return;
        }
        waiting_.push_back(std::move(value));
        lock.unlock();
        wake_.notify_one();
    }

    void wait() {
        std::unique_lock lock(mutex_);
        // busy_ covers the moment when the queue is already empty but the last value is still
        // being destroyed.
        idle_.wait(lock, [&] { return waiting_.empty() && !busy_; });
    }

private:
    // Starts the worker on first use; a forked child never uses its parent's.
    bool usable(std::unique_lock<std::mutex>&) {
        if (stopping_) return false;
        if (owner_ == getpid()) return true;
        // A nonzero owner that is not this process means either a forked child or -1 after a
        // failed start; neither ever tries to start a thread again.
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
        // Freeing can always wait: it runs only when nothing else wants the processor, so it
        // never slows the next request (or, in browser mode, the page) on a small machine.
        sched_param idle{};
        pthread_setschedparam(pthread_self(), SCHED_IDLE, &idle);
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
            // Values still queued when stopping are drained first; the thread returns only once
            // the queue is empty.
            if (waiting_.empty()) return;
            std::unique_ptr<Releasable> value = std::move(waiting_.front());
            waiting_.pop_front();
            busy_ = true;
            lock.unlock();
            // Destroyed without the lock so release can keep queuing meanwhile.
            value.reset();
            lock.lock();
            busy_ = false;
            if (waiting_.empty()) idle_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_, idle_;
    std::deque<std::unique_ptr<Releasable>> waiting_;
    std::thread worker_;
    pid_t owner_ = 0;
    bool busy_ = false;
    bool stopping_ = false;
};

Releaser& releaser() {
    static Releaser instance;
    return instance;
}

}  // namespace

void releaseInBackground(std::unique_ptr<Releasable> value) {
    if (value) releaser().release(std::move(value));
}

void waitForReleases() { releaser().wait(); }

}  // namespace cuadrix::core
