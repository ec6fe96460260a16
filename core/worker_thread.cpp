/*
 * Runs queued functions one at a time on a single thread, with all shared state under one mutex.
 * queue starts the thread on first use through usable and wakes it, and run executes each work
 * with the lock released. waitIdle waits on quiet_ for an empty queue with nothing running, and
 * the destructor lets run empty the queue before it returns.
 */
#include "core/worker_thread.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

namespace cuadrix::core {

WorkerThread::~WorkerThread() {
    std::thread thread;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Only the process that started the thread joins it; a forked child has no such thread.
        if (owner_ == getpid()) thread = std::move(thread_);
    }
    wake_.notify_all();
    if (thread.joinable()) thread.join();
}

bool WorkerThread::queue(std::function<void()> work, std::size_t limit) {
    std::unique_lock lock(mutex_);
    if (!usable() || waiting_.size() >= limit) return false;
    waiting_.push_back(std::move(work));
    lock.unlock();
    wake_.notify_one();
    return true;
}

void WorkerThread::waitIdle() {
    std::unique_lock lock(mutex_);
    quiet_.wait(lock, [&] { return waiting_.empty() && !busy_; });
}

// Starts the thread on first use; a forked child never uses its parent's.
bool WorkerThread::usable() {
    if (stopping_) return false;
    if (owner_ == getpid()) return true;
    if (owner_ != 0) return false;
    try {
        thread_ = std::thread([this] { run(); });
    } catch (...) {
        // An owner of -1 matches no process, so a failed start is never tried again.
        owner_ = -1;
        return false;
    }
    owner_ = getpid();
    return true;
}

void WorkerThread::run() {
    if (idle_) {
        sched_param none{};
        pthread_setschedparam(pthread_self(), SCHED_IDLE, &none);
    }
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
        // This point is reached only when stopping_ is set and nothing is queued, so every work
        // queued before the stop has run.
        if (waiting_.empty()) return;
        std::function<void()> work = std::move(waiting_.front());
        waiting_.pop_front();
        busy_ = true;
        lock.unlock();
        work();
        // Destroys the function and what it captured here, on the thread, before busy_ is cleared
        // and waitIdle can return.
        work = nullptr;
        lock.lock();
        busy_ = false;
        if (waiting_.empty()) quiet_.notify_all();
    }
}

}  // namespace cuadrix::core
