/*
 * Checks that every value handed to releaseLater has been destroyed by the time waitForReleases
 * returns, counting destructions through one shared atomic.
 */
#include "engine/background_release.h"

#include <gtest/gtest.h>

#include <atomic>
#include <utility>

namespace cuadrix::engine {
namespace {

struct Counted {
    explicit Counted(std::atomic<int>& freed) : freed_(&freed) {}
    // Moving clears the source's pointer, so the moved-from temporary does not count; only the
    // last owner's destruction does.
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
}  // namespace cuadrix::engine
