#pragma once
// Time and randomness enter the core only through these two interfaces, so that tests
// can fix them and every other operation stays a pure function of its arguments.
#include <cstddef>
#include <cstdint>
#include <string>

namespace cuadrix::core {

class Clock {
public:
    virtual ~Clock() = default;
    // ISO 8601 UTC with milliseconds: 2026-01-31T18:04:05.123Z
    virtual std::string nowIso() = 0;
};

class Random {
public:
    virtual ~Random() = default;
    // Fills the buffer with cryptographically random bytes; false when the source failed.
    virtual bool fill(uint8_t* bytes, size_t count) = 0;
};

Clock& clock();
Random& random();
// Replace the process-wide clock or random source (tests); nullptr restores the system ones.
void useClock(Clock* clock);
void useRandom(Random* random);

// Formats milliseconds since the Unix epoch as an ISO 8601 UTC timestamp.
std::string isoTimestamp(int64_t millisecondsSinceEpoch);

// A random version-4 UUID; if the random source fails, time and a pseudo-random fraction in base 36.
std::string newId();

}  // namespace cuadrix::core
