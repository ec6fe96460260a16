#pragma once
// Records are kept as JSON with keys in the order written and unknown keys kept.
#include <string>

#include <nlohmann/json.hpp>

namespace cuadrix::core {

using Json = nlohmann::ordered_json;

// The member as text, or empty when it is absent or not a text.
const std::string& textOf(const Json& object, const char* key);
// True only when the member is the boolean true.
bool isTrue(const Json& object, const char* key);
// True when the member exists and holds a text.
bool hasText(const Json& object, const char* key);
// The member when it is an array, otherwise an empty array.
const Json& arrayOf(const Json& object, const char* key);

}  // namespace cuadrix::core
