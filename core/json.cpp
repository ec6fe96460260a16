/*
 * Reads members of parsed records without throwing: an object that is not an object, a missing key
 * or a member of another type gives an empty or false answer.
 */
#include "core/json.h"

namespace cuadrix::core {
namespace {
// These are static, so the accessors can return references that outlive the call.
const std::string kEmpty;
const Json kEmptyArray = Json::array();
}  // namespace

const std::string& textOf(const Json& object, const char* key) {
    if (!object.is_object()) return kEmpty;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return kEmpty;
    // The reference points into `object` and stays valid while `object` lives unchanged.
    return it->get_ref<const std::string&>();
}

bool isTrue(const Json& object, const char* key) {
    if (!object.is_object()) return false;
    auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

bool hasText(const Json& object, const char* key) {
    if (!object.is_object()) return false;
    auto it = object.find(key);
    return it != object.end() && it->is_string();
}

const Json& arrayOf(const Json& object, const char* key) {
    if (!object.is_object()) return kEmptyArray;
    auto it = object.find(key);
    if (it == object.end() || !it->is_array()) return kEmptyArray;
    return *it;
}

}  // namespace cuadrix::core
