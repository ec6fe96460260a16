/*
 * Provides the process-wide clock and random source through atomic pointers that start at system
 * implementations and can be swapped by useClock and useRandom; a null argument restores the
 * defaults. The system clock reads wall time in milliseconds and formats it with isoTimestamp,
 * which turns a day count into a civil date. The system random source draws bytes from OpenSSL,
 * and newId shapes 16 of them into a version-4 UUID, falling back to a time-based form when the
 * source fails.
 */
#include "core/environment.h"

#include <openssl/rand.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>

namespace cuadrix::core {
namespace {

class SystemClock final : public Clock {
public:
    std::string nowIso() override {
        auto now = std::chrono::system_clock::now().time_since_epoch();
        return isoTimestamp(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
    }
};

class SystemRandom final : public Random {
public:
    bool fill(uint8_t* bytes, size_t count) override {
        // Only a return of 1 from RAND_bytes counts as success; the count is narrowed to int.
        return RAND_bytes(bytes, static_cast<int>(count)) == 1;
    }
};

SystemClock systemClock;
SystemRandom systemRandom;
// The pointers are atomic so that clock() and random() may be read while another thread swaps
// them. The objects are not owned, so a replacement must outlive its use.
std::atomic<Clock*> currentClock{&systemClock};
std::atomic<Random*> currentRandom{&systemRandom};

// Days from civil date, after Howard Hinnant's algorithm, inverted.
void civilFromDays(int64_t z, int64_t& year, unsigned& month, unsigned& day) {
    z += 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    unsigned doe = static_cast<unsigned>(z - era * 146097);
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    year = static_cast<int64_t>(yoe) + era * 400;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    unsigned mp = (5 * doy + 2) / 153;
    day = doy - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    if (month <= 2) ++year;
}

std::string base36(uint64_t value) {
    const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string out;
    // Builds digits least significant first, inserting each at the front; the do-while makes zero
    // yield "0".
    do { out.insert(out.begin(), digits[value % 36]); value /= 36; } while (value);
    return out;
}

}  // namespace

Clock& clock() { return *currentClock.load(); }
Random& random() { return *currentRandom.load(); }
void useClock(Clock* clock) { currentClock.store(clock ? clock : &systemClock); }
void useRandom(Random* random) { currentRandom.store(random ? random : &systemRandom); }

std::string isoTimestamp(int64_t ms) {
    // Rounds the day count toward negative infinity, so times before the epoch fall on the
    // previous day with a non-negative remainder. For example, -1 ms gives day -1 and a remainder
    // of 86399999, which prints as 23:59:59.999.
    int64_t days = ms >= 0 ? ms / 86400000 : -((-ms + 86399999) / 86400000);
    int64_t rest = ms - days * 86400000;
    int64_t year;
    unsigned month, day;
    civilFromDays(days, year, month, day);
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%03lldZ", static_cast<long long>(year),
                  month, day, static_cast<long long>(rest / 3600000), static_cast<long long>(rest / 60000 % 60),
                  static_cast<long long>(rest / 1000 % 60), static_cast<long long>(rest % 1000));
    return buffer;
}

std::string newId() {
    uint8_t b[16];
    if (random().fill(b, sizeof b)) {
        // Sets the version nibble to 4 and the top two bits of byte 8 to binary 10, as a version-4
        // UUID requires.
        b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
        b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
        char out[37];
        std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                      b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
        return out;
    }
    // No secure source: time in base 36, a hyphen, and base-36 digits of a random fraction.
    static std::mt19937_64 generator{std::random_device{}()};
    auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch()).count();
    // Shifting off 11 bits keeps the top 53 bits of the 64-bit draw.
    return base36(static_cast<uint64_t>(now)) + "-" + base36(generator() >> 11);
}

}  // namespace cuadrix::core
