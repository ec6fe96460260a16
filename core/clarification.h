#pragma once
// The rule-based reader of the project chat: turns a Spanish sentence into a Proposal.
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace cuadrix::core {

// Reads a captured number ("1,234.56", "1.234,56", "1000,5") as a money text above zero.
std::optional<std::string> readAmount(std::string_view text);

// Returns the Proposal record {kind, message, patch | operation | note}.
Json interpretClarification(const Json& project, const std::string& text);

}  // namespace cuadrix::core
