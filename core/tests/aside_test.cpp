#include "core/aside.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "core/background_release.h"

namespace cuadrix::core {
namespace {

TEST(RunAside, RunsOnAnotherThreadInOrderAndPassesFailuresOn) {
    std::vector<int> order;
    std::thread::id where;
    std::future<void> first = runAside([&] {
        where = std::this_thread::get_id();
        order.push_back(1);
    });
    std::future<void> second = runAside([&] { order.push_back(2); });
    first.get();
    second.get();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_NE(where, std::this_thread::get_id());
    std::future<void> failing = runAside([] { throw std::runtime_error("falla"); });
    EXPECT_THROW(failing.get(), std::runtime_error);
    // The thread keeps serving after a failure.
    bool ran = false;
    runAside([&] { ran = true; }).get();
    EXPECT_TRUE(ran);
}

// Work queued behind other work can be taken back and never runs; started work is waited for.
TEST(AsideTask, TakenBackUnstartedOrWaitedFor) {
    std::promise<void> gate;
    std::future<void> busy = runAside([opened = gate.get_future().share()] { opened.wait(); });
    bool ran = false;
    {
        AsideTask queued([&] { ran = true; });
        EXPECT_TRUE(queued.takeBack());
        EXPECT_TRUE(queued.takeBack());  // asking again changes nothing
        queued.wait();                   // nothing to wait for
    }
    gate.set_value();
    busy.get();
    runAside([] {}).get();  // the dropped call has passed the thread by now
    EXPECT_FALSE(ran);

    std::atomic<bool> started{false};
    AsideTask failing([&] {
        started = true;
        throw std::runtime_error("falla");
    });
    while (!started) std::this_thread::yield();
    EXPECT_FALSE(failing.takeBack());
    EXPECT_THROW(failing.wait(), std::runtime_error);
}

struct Counted {
    explicit Counted(std::atomic<int>& freed) : freed_(&freed) {}
    Counted(Counted&& other) noexcept : freed_(std::exchange(other.freed_, nullptr)) {}
    ~Counted() {
        if (freed_) ++*freed_;
    }
    std::atomic<int>* freed_;
};

TEST(ReleaseLater, FreesEverythingHandedOver) {
    std::atomic<int> freed{0};
    for (int i = 0; i < 50; ++i) releaseLater(Counted(freed));
    waitForReleases();
    EXPECT_EQ(freed.load(), 50);
    releaseInBackground(nullptr);  // nothing to free is not a fault
    waitForReleases();
    EXPECT_EQ(freed.load(), 50);
}

}  // namespace
}  // namespace cuadrix::core
