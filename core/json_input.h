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

struct JsonLimits {
    std::size_t maxTextBytes = kMaxJsonTextBytes;  // decoded UTF-8 bytes of one text or key
    std::size_t maxDepth = kMaxJsonDepth;          // open arrays and objects at one time
};

// Parses one JSON value (UTF-8, nothing but white space after it). Throws Failure with a
// Spanish message when the text is not JSON, a text inside it is longer than the limit
// or it nests deeper than the limit.
Json readJson(std::string_view text, const JsonLimits& limits = {});

}  // namespace cuadrix::core
