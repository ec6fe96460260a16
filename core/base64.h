#pragma once
// Standard Base64 (RFC 4648, "+/" alphabet): bytes of files and workbooks travel as text in JSON.
#include <optional>
#include <string>
#include <string_view>

namespace cuadrix::core {

inline constexpr const char* kNotBase64 = "Los bytes del archivo no están en Base64 válido.";

// With padding.
std::string toBase64(std::string_view bytes);
// Padding may be left out; anything else that is not Base64 throws Failure(kNotBase64).
std::string fromBase64(std::string_view text);
// Only the padded, canonical form (the bits the padding leaves over are zero), for values that
// must read back exactly as they were written; nullopt otherwise.
std::optional<std::string> fromCanonicalBase64(std::string_view text);

}  // namespace cuadrix::core
