#pragma once
// A second thread for the part of one request that can run beside the rest: the JSON reader
// (json_input.cpp) reads the far half of a large text on it. It lives as long as the process,
// so its memory caches stay warm from one request to the next. Work handed over must not wait
// for other work handed over: there is one thread.
#include <atomic>
#include <functional>
#include <future>
#include <memory>

namespace cuadrix::core {

// Work for that thread that its owner can take back while it has not started, to do it (or
// drop it) without waiting behind another request's work. The owner either takes it back or
// waits for it before anything the work refers to goes away; the destructor waits if needed.
class AsideTask {
public:
    // Queues `work`; when no thread can take it, it stays queued for takeBack.
    explicit AsideTask(std::function<void()> work);
    AsideTask(const AsideTask&) = delete;
    AsideTask& operator=(const AsideTask&) = delete;
    ~AsideTask();

    // True when the work had not started: it never will. False when it runs or ran.
    bool takeBack();
    // Waits for a started work and passes on its exception; nothing to do after takeBack.
    void wait();

private:
    struct State {
        std::atomic<int> phase{0};  // 0 queued, 1 started, 2 taken back
        std::function<void()> work;
        std::promise<void> done;
    };
    std::shared_ptr<State> state_;
    std::future<void> done_;
};

}  // namespace cuadrix::core
