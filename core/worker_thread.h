#pragma once
// One thread that runs queued work in order, started on first use and joined, after running
// what is still queued, when the process ends: the aside thread of the JSON reader (aside.h)
// and, in the engine, the freeing thread and the change store's indexer.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include <sys/types.h>

namespace cuadrix::core {

class WorkerThread {
public:
    // `idle`: the thread runs only when nothing else wants the processor.
    explicit WorkerThread(bool idle) : idle_(idle) {}
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;
    ~WorkerThread();

    // Queues `work`; false, with nothing queued, when the thread cannot be used (a forked child,
    // no thread could be started, the process ending) or `limit` works already wait. The work
    // (and what it holds) is destroyed on the thread, after it ran.
    bool queue(std::function<void()> work, std::size_t limit = SIZE_MAX);
    // Returns once nothing is queued or running.
    void waitIdle();

private:
    bool usable();
    void run();

    const bool idle_;
    std::mutex mutex_;
    std::condition_variable wake_, quiet_;
    std::deque<std::function<void()>> waiting_;
    std::thread thread_;
    pid_t owner_ = 0;
    bool busy_ = false;
    bool stopping_ = false;
};

}  // namespace cuadrix::core
