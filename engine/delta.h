#pragma once
// The change between two JSON texts, so that whoever holds the first needs only the change to
// have the second. The engine channel sends a project or a ledger of megabytes once, and after
// an edit only what the edit changed.
//
// A change is JSON:
//   [0, v]               the value v
//   [1, {name: change}]  an object with the same member names in the same order, of which only
//                        the named members changed
//   [2, [piece, ...]]    an array made of pieces: [0, start, count] copies items of the old array,
//                        [1, v, ...] are new items, [2, index, change] is an old item changed
// A changed text, however long, is written again whole as [0, "text"].
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/json_input.h"

namespace cuadrix::engine {

// Where the brackets, commas and colons outside texts are in a JSON text, for walking it
// without reading it. One pass; it trusts the text apart from brackets that must pair up.
class TextIndex {
public:
    explicit TextIndex(std::string_view text);

    // False when brackets or quotes do not pair up, or the text is 4 GiB or more.
    bool valid() const { return valid_; }
    std::string_view text() const { return text_; }

    // A value inside the text: its bytes, and when it is an object or array the position of
    // its opening bracket among the marks.
    struct Value {
        std::uint32_t begin = 0, end = 0;
        std::uint32_t mark = kNoMark;
    };
    static constexpr std::uint32_t kNoMark = UINT32_MAX;
    struct Member {
        std::string_view name;  // as written, quotes included
        Value value;
    };

    Value root() const;
    std::string_view bytes(Value value) const { return text_.substr(value.begin, value.end - value.begin); }
    char opening(Value value) const { return value.mark == kNoMark ? '\0' : text_[at_[value.mark]]; }
    std::vector<Value> items(Value array) const;
    std::vector<Member> members(Value object) const;

private:
    std::string_view text_;
    bool valid_ = false;
    std::vector<std::uint32_t> at_;     // positions of the marks
    std::vector<std::uint32_t> close_;  // for an opening bracket, the mark of its closing one
};

// The change from `before` to `after`, or nothing when it would be longer than `budget` bytes.
// Both texts must be JSON as the engine writes it or as readJson accepted it.
std::optional<std::string> jsonDelta(const TextIndex& before, const TextIndex& after, std::size_t budget);

// Said when a change does not fit the text it is applied to.
inline constexpr const char* kDeltaMismatch =
    "Los cambios recibidos no corresponden a la versión anterior que guarda Cuadrix; hay que enviar el valor "
    "completo.";

// `before` with `change` applied. Throws Failure (kDeltaMismatch) when the change is not one or
// does not fit `before`, or the result would pass `limit` bytes. The result is not checked
// further: the caller reads it as JSON like any text it receives.
std::string applyJsonDelta(const TextIndex& before, std::string_view change, std::size_t limit);

// The same change applied in place to the value the old text was read into, each new value
// read with `limits` as readJson reads it inside the whole text: the result is the value the
// changed text reads as, without reading megabytes again. An old item taken twice does not fit.
// Throws Failure when the change does not fit; `tree` is then partly changed and must be dropped.
void applyJsonDelta(core::Json& tree, std::string_view change, const core::JsonLimits& limits = {});

}  // namespace cuadrix::engine
