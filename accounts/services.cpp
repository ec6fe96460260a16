/*
 * Helpers shared by the account features: a pause that tests can replace, the current Unix time
 * derived from the process clock's ISO text, JSON reading of replies, a 2xx check and UTF-8-safe
 * truncation.
 */
#include "accounts/services.h"

#include <thread>

#include "core/environment.h"
#include "core/failure.h"
#include "core/json_input.h"
#include "core/utf8.h"

namespace cuadrix::accounts {
namespace {

int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Counting years from March puts February 29 at a year's end. For 1970-01-01 this gives
    // y=1969, era=4, yoe=369, doy=306 and doe=135080, and 4*146097+135080-719468 = 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

int digits(const std::string& text, std::size_t at, std::size_t count) {
    int value = 0;
    // Reads a fixed-width decimal field and stops at the end of the text, so a short string yields
    // a smaller number.
    for (std::size_t i = at; i < at + count && i < text.size(); ++i) value = value * 10 + (text[i] - '0');
    return value;
}

}  // namespace

void Services::pause(std::chrono::milliseconds duration) const {
    if (config.pause) config.pause(duration);
    else std::this_thread::sleep_for(duration);
}

// The clock speaks ISO 8601 UTC ("2026-01-31T18:04:05.123Z"); the tokens speak Unix seconds.
int64_t unixNow() {
    // For "2026-01-31T18:04:05.123Z" the fields are 2026, 1, 31, 18, 4 and 5; the fraction and the
    // "Z" are ignored, so the result is truncated to whole seconds.
    const std::string iso = core::clock().nowIso();
    const int64_t days = daysFromCivil(digits(iso, 0, 4), static_cast<unsigned>(digits(iso, 5, 2)),
                                       static_cast<unsigned>(digits(iso, 8, 2)));
    return days * 86400 + digits(iso, 11, 2) * 3600 + digits(iso, 14, 2) * 60 + digits(iso, 17, 2);
}

Json replyJson(const HttpsReply& reply) {
    try {
        return core::readJson(reply.body);
    } catch (const std::exception&) {
        // The parser's own message is dropped; callers see only the fixed text.
        throw core::Failure(kInvalidServiceReply);
    }
}

bool isSuccess(const HttpsReply& reply) { return reply.status >= 200 && reply.status <= 299; }

std::string firstCharacters(const std::string& text, std::size_t count) {
    return std::string(core::firstCharacters(text, count));
}

}  // namespace cuadrix::accounts
