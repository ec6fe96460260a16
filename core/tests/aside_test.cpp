#include "core/aside.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace cuadrix::core {
namespace {

// Tasks run on one other thread, in the order they were queued; a failure reaches wait().
TEST(AsideTask, RunsOnAnotherThreadInOrderAndPassesFailuresOn) {
    std::vector<int> order;
    std::thread::id where;
    {
        AsideTask first([&] {
            where = std::this_thread::get_id();
            order.push_back(1);
        });
        AsideTask second([&] { order.push_back(2); });
        first.wait();
        second.wait();
    }
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_NE(where, std::this_thread::get_id());
    AsideTask failing([] { throw std::runtime_error("falla"); });
    EXPECT_THROW(failing.wait(), std::runtime_error);
    // The thread keeps serving after a failure.
    bool ran = false;
    AsideTask after([&] { ran = true; });
    after.wait();
    EXPECT_TRUE(ran);
}

// Work queued behind other work can be taken back and never runs; started work is waited for.
TEST(AsideTask, TakenBackUnstartedOrWaitedFor) {
    std::promise<void> gate;
    AsideTask busy([opened = gate.get_future().share()] { opened.wait(); });
    bool ran = false;
    {
        AsideTask queued([&] { ran = true; });
        EXPECT_TRUE(queued.takeBack());
        EXPECT_TRUE(queued.takeBack());  // asking again changes nothing
        queued.wait();                   // nothing to wait for
    }
    gate.set_value();
    busy.wait();
    AsideTask later([] {});
    later.wait();  // the dropped call has passed the thread by now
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

}  // namespace
}  // namespace cuadrix::core
