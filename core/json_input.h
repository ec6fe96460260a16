#pragma once
// The one door for JSON that comes from outside the program (files, stdin, the engine
// channel). It refuses what would later overflow the stack or exhaust memory instead of
// letting a deep or huge value reach the core.
#include <cstddef>
#include <string_view>

#include "core/json.h"

namespace cuadrix::core {

// Longest text accepted inside outside JSON: above the Base64 of the largest importable
// file (80,000,000 bytes), so every legitimate document fits.
inline constexpr std::size_t kMaxJsonTextBytes = 120'000'000;
// Deepest nesting of arrays and objects accepted; records of Cuadrix need fewer than ten.
inline constexpr std::size_t kMaxJsonDepth = 512;

// Contents this large are read by two threads when they hold a large array.
inline constexpr std::size_t kSharedJsonBytes = 1 << 20;

struct JsonLimits {
    std::size_t maxTextBytes = kMaxJsonTextBytes;  // decoded UTF-8 bytes of one text or key
    std::size_t maxDepth = kMaxJsonDepth;          // open arrays and objects at one time
    std::size_t sharedBytes = kSharedJsonBytes;
    // The first thread waits until the share is fixed instead of reading meanwhile, so that
    // the text is always shared when it can be (tests of the shared reading).
    bool alwaysShare = false;
};

// Parses one JSON value (UTF-8, nothing but white space after it). Throws Failure with a
// Spanish message when the text is not JSON, a text inside it is longer than the limit
// or it nests deeper than the limit. The value and every refusal are the same whether the
// text was read by one thread or two.
Json readJson(std::string_view text, const JsonLimits& limits = {});

}  // namespace cuadrix::core
