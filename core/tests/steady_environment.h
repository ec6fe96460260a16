#pragma once
// Tests of the lifecycle operations: a clock one second later at each reading and identifiers
// that are distinct and repeatable, in place while the test runs.
#include <gtest/gtest.h>

#include <string>

#include "core/environment.h"

namespace cuadrix::core::testing {

class SteppingClock final : public Clock {
public:
    std::string nowIso() override { return last = isoTimestamp(1767261600000 + 1000 * readings++); }
    std::string last;
    long long readings = 0;
};

class CountingRandom final : public Random {
public:
    bool fill(uint8_t* bytes, size_t count) override {
        ++calls;
        for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(calls * 31 + i);
        return true;
    }
    int calls = 0;
};

class SteadyEnvironment : public ::testing::Test {
protected:
    void SetUp() override {
        useClock(&clock_);
        useRandom(&random_);
    }
    void TearDown() override {
        useClock(nullptr);
        useRandom(nullptr);
    }
    const std::string& lastNow() const { return clock_.last; }

private:
    SteppingClock clock_;
    CountingRandom random_;
};

}  // namespace cuadrix::core::testing
