// Changes to engine requests come from the page. Whatever the bytes (an old text, a zero byte,
// the change), applying a change either fails with a Failure or gives a text; applied in place
// to the value the old text reads as, it either fails or gives the value the changed text reads
// as. The change between two texts always rebuilds the second.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/failure.h"
#include "core/json_input.h"
#include "engine/delta.h"

namespace {

using namespace cuadrix;
using core::Json;

constexpr std::size_t kLimit = 1 << 20;

std::optional<Json> readOrNothing(std::string_view text) {
    try {
        return core::readJson(text);
    } catch (const core::Failure&) {
        return std::nullopt;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    if (split == std::string_view::npos) return 0;
    const std::string_view before = input.substr(0, split), change = input.substr(split + 1);
    const auto old = readOrNothing(before);
    if (!old) return 0;

    const engine::TextIndex index(before);
    std::optional<Json> viaText;
    try {
        const std::string text = engine::applyJsonDelta(index, change, kLimit);
        if (text.size() > kLimit) std::abort();
        viaText = readOrNothing(text);
    } catch (const core::Failure&) {
    }
    Json tree = *old;
    bool inPlace = false;
    try {
        engine::applyJsonDelta(tree, change);
        inPlace = true;
    } catch (const core::Failure&) {
    }
    // Both ways agree where both apply, on a text without duplicate names or spacing.
    const bool canonical = old->dump() == before;
    if (canonical && inPlace && viaText && *viaText != tree) std::abort();

    // The change the engine finds between the old text and the new one rebuilds the new one.
    if (inPlace) {
        const std::string after = tree.dump();
        const std::string canonicalBefore = old->dump();
        const engine::TextIndex from(canonicalBefore), to(after);
        const auto delta = engine::jsonDelta(from, to, SIZE_MAX);
        if (!delta || engine::applyJsonDelta(from, *delta, SIZE_MAX) != after) std::abort();
    }
    return 0;
}
