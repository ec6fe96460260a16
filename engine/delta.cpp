/*
 * Indexes JSON text by the positions of its brackets, commas and colons outside strings, and uses
 * that index both to write the change between two texts and to apply one. TextIndex finds the
 * marks 64 bytes at a time with bit masks, then pairs brackets so that items and members can list
 * a container's children by skipping nested ones whole. Differ walks an old and a new value side
 * by side and writes the change format, throwing OverBudget to give up once the output grows past
 * its budget. Applier (onto text) and TreeApplier (onto a value already read) both read changes
 * through ChangeReader and refuse anything that does not fit by throwing Failure with
 * kDeltaMismatch.
 */
#include "engine/delta.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <span>
#include <string>
#include <vector>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/failure.h"
#include "engine/background_release.h"

namespace cuadrix::engine {
namespace {

using core::Failure;
using Value = TextIndex::Value;

// As deep as the reader lets a text nest; a change nests as deep as what it changes.
constexpr std::size_t kMaxDepth = 512;

// The four white-space bytes JSON allows between tokens.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// One 64-byte block's quotes, backslashes and structural marks, one bit per byte.
struct Masks {
    std::uint64_t quotes = 0, backslashes = 0, marks = 0;
};

// Bit i of each mask stands for byte p[i] of 64.
Masks masksOf(const char* p) {
    // Needs 64 readable bytes at p; the constructor pads the last block for that.
    Masks m;
#if defined(__SSE2__)
    for (int i = 0; i < 4; ++i) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        auto is = [&](char c) { return _mm_cmpeq_epi8(block, _mm_set1_epi8(c)); };
        auto bits = [](__m128i found) {
            return static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(found)));
        };
        // '{' '}' are '[' ']' with bit 0x20 set.
        const __m128i folded = _mm_or_si128(block, _mm_set1_epi8(0x20));
        // The OR maps '[' to '{' and ']' to '}' and leaves '{' and '}' as they are, so two
        // compares find all four brackets.
        const __m128i brackets = _mm_or_si128(_mm_cmpeq_epi8(folded, _mm_set1_epi8('{')),
                                              _mm_cmpeq_epi8(folded, _mm_set1_epi8('}')));
        // Each 16-byte load fills its own 16 bits of the 64-bit masks.
        const int shift = 16 * i;
        m.quotes |= bits(is('"')) << shift;
        m.backslashes |= bits(is('\\')) << shift;
        m.marks |= bits(_mm_or_si128(brackets, _mm_or_si128(is(','), is(':')))) << shift;
    }
#else
    // Gives the same masks byte by byte where SSE2 is not available.
    for (int i = 0; i < 64; ++i) {
        const char c = p[i];
        const std::uint64_t bit = std::uint64_t{1} << i;
        if (c == '"') m.quotes |= bit;
        if (c == '\\') m.backslashes |= bit;
        if (c == '{' || c == '}' || c == '[' || c == ']' || c == ',' || c == ':') m.marks |= bit;
    }
#endif
    return m;
}

// The bytes that a backslash escapes: those after an odd run of backslashes. `carry` says
// whether the previous block ended with such a run.
std::uint64_t escapedBytes(std::uint64_t backslashes, std::uint64_t& carry) {
    // A backslash escaped by the run that ended the previous block escapes nothing itself.
    backslashes &= ~carry;
    // The bytes right after a backslash; bit 0 is one when the previous block carried an escape.
    const std::uint64_t followsEscape = backslashes << 1 | carry;
    constexpr std::uint64_t kEven = 0x5555555555555555ULL;
    // Backslash runs that start at an odd position.
    const std::uint64_t oddStarts = backslashes & ~kEven & ~followsEscape;
    unsigned long long evenStarts = 0;
    // Adding each run's start to the run carries a bit just past its end; the overflow tells
    // whether a run reaches the block's end with its escaped byte in the next block. Example: in
    // \" at bytes 0 and 1, backslashes is 1, followsEscape is bit 1, the result is bit 1, so the
    // quote is escaped.
    carry = __builtin_uaddll_overflow(oddStarts, backslashes, &evenStarts) ? 1 : 0;
    const std::uint64_t invert = static_cast<std::uint64_t>(evenStarts) << 1;
    return (kEven ^ invert) & followsEscape;
}

// Only these two marks have a closing partner in close_.
bool isOpening(char c) { return c == '{' || c == '['; }

}  // namespace

TextIndex::TextIndex(std::string_view text) : text_(text) {
    // Positions are kept as 32 bits, and UINT32_MAX is kNoMark, so a longer text is left invalid.
    if (text.size() >= UINT32_MAX) return;
    // Only an estimate of the number of marks; the vector grows past it when needed.
    at_.reserve(text.size() / 12 + 16);
    // Both carry from one block to the next: escapeCarry for a backslash run, inText all ones when
    // the block ended inside a string.
    std::uint64_t escapeCarry = 0, inText = 0;
    char tail[64];
    for (std::size_t p = 0; p < text.size(); p += 64) {
        const char* block = text.data() + p;
        // The last short block is copied into space padding, so masksOf reads 64 bytes without
        // passing the text's end; spaces add no bits.
        if (text.size() - p < 64) {
            std::memset(tail, ' ', sizeof tail);
            std::memcpy(tail, block, text.size() - p);
            block = tail;
        }
        const Masks m = masksOf(block);
        const std::uint64_t quotes = m.quotes & ~escapedBytes(m.backslashes, escapeCarry);
        // Bit i set: byte i is inside a text (an opening quote counts as inside, a closing one not).
        std::uint64_t inside = quotes;
        // Prefix XOR: each bit becomes the parity of the unescaped quotes up to and including it.
        for (int shift = 1; shift < 64; shift *= 2) inside ^= inside << shift;
        inside ^= inText;
        // The arithmetic shift copies bit 63 into every bit: all ones when the block ends inside a
        // string.
        inText = static_cast<std::uint64_t>(static_cast<std::int64_t>(inside) >> 63);
        // Takes the lowest set bit each time; ctz gives its offset within the block.
        for (std::uint64_t marks = m.marks & ~inside; marks; marks &= marks - 1) {
            at_.push_back(static_cast<std::uint32_t>(p + static_cast<std::size_t>(__builtin_ctzll(marks))));
        }
    }
    // A string still open at the end leaves valid_ false and close_ empty.
    if (inText) return;
    // A stack of open marks pairs each bracket; close_ holds the closer's mark index for openers
    // and 0 for any other mark.
    close_.assign(at_.size(), 0);
    std::vector<std::uint32_t> open;
    for (std::uint32_t i = 0; i < at_.size(); ++i) {
        const char c = text_[at_[i]];
        if (isOpening(c)) {
            open.push_back(i);
        } else if (c == '}' || c == ']') {
            // A closer with nothing open or of the wrong kind leaves the index invalid.
            if (open.empty() || text_[at_[open.back()]] != (c == '}' ? '{' : '[')) return;
            close_[open.back()] = i;
            open.pop_back();
        }
    }
    valid_ = open.empty();
}

namespace {

// The value between two positions, without the white space around it.
Value trimmed(std::string_view text, std::uint32_t begin, std::uint32_t end, std::uint32_t mark,
              const std::vector<std::uint32_t>& at, const std::vector<std::uint32_t>& close) {
    while (begin < end && isSpace(text[begin])) ++begin;
    while (end > begin && isSpace(text[end - 1])) --end;
    // A value that starts at its opening bracket ends just past the matching closer and keeps its
    // mark; anything else is a scalar.
    if (mark != TextIndex::kNoMark && at[mark] == begin) return {begin, at[close[mark]] + 1, mark};
    return {begin, end, TextIndex::kNoMark};
}

}  // namespace

// valid_ is tested first because close_ is empty for an invalid index.
TextIndex::Value TextIndex::root() const {
    const auto end = static_cast<std::uint32_t>(text_.size());
    std::uint32_t begin = 0;
    while (begin < end && isSpace(text_[begin])) ++begin;
    // When the first byte that is not space opens a container, it is mark 0 and the root ends at
    // its closer; otherwise the whole trimmed text is one scalar.
    if (valid_ && !at_.empty() && at_[0] == begin && isOpening(text_[begin])) return {begin, at_[close_[0]] + 1, 0};
    return trimmed(text_, begin, end, kNoMark, at_, close_);
}

// Empty for a scalar or an invalid index.
std::vector<TextIndex::Value> TextIndex::items(Value array) const {
    std::vector<Value> out;
    if (!valid_ || array.mark == kNoMark) return out;
    const std::uint32_t last = close_[array.mark];
    std::uint32_t start = at_[array.mark] + 1;
    std::uint32_t child = kNoMark;
    // Walks the marks from just after the opener up to its closer, which ends the last item.
    for (std::uint32_t i = array.mark + 1; i <= last;) {
        const char c = text_[at_[i]];
        // A nested container is stepped over whole, so its commas are not taken as this array's;
        // the first one met becomes the item's mark.
        if (isOpening(c)) {
            if (child == kNoMark) child = i;
            i = close_[i] + 1;
            continue;
        }
        if (c == ',' || i == last) {
            out.push_back(trimmed(text_, start, at_[i], child, at_, close_));
            start = at_[i] + 1;
            child = kNoMark;
        }
        ++i;
    }
    // [] (or [ ] with space) reads as one empty item, so it is dropped.
    if (out.size() == 1 && out[0].begin == out[0].end) out.clear();  // []
    return out;
}

// Like items, but each entry is split at the first colon of its own level.
std::vector<TextIndex::Member> TextIndex::members(Value object) const {
    std::vector<Member> out;
    if (!valid_ || object.mark == kNoMark) return out;
    const std::uint32_t last = close_[object.mark];
    std::uint32_t start = at_[object.mark] + 1;
    std::uint32_t colon = kNoMark, child = kNoMark;
    for (std::uint32_t i = object.mark + 1; i <= last;) {
        const char c = text_[at_[i]];
        if (isOpening(c)) {
            if (child == kNoMark) child = i;
            i = close_[i] + 1;
            continue;
        }
        // A later colon in the same entry belongs to the value's text only if it is nested, so
        // only the first one is taken.
        if (c == ':' && colon == kNoMark) {
            colon = i;
            child = kNoMark;
        } else if (c == ',' || i == last) {
            if (colon != kNoMark) {
                // The name is kept as bytes, quotes and escapes as written.
                const Value name = trimmed(text_, start, at_[colon], kNoMark, at_, close_);
                out.push_back({bytes(name), trimmed(text_, at_[colon] + 1, at_[i], child, at_, close_)});
            } else if (trimmed(text_, start, at_[i], kNoMark, at_, close_).begin != at_[i]) {
                out.push_back({{}, trimmed(text_, start, at_[i], child, at_, close_)});  // not a member
            }
            start = at_[i] + 1;
            colon = kNoMark;
            child = kNoMark;
        }
        ++i;
    }
    return out;
}

namespace {

// Thrown by Differ::put to drop a change once it passes the budget; caught in unmatched and
// jsonDelta.
struct OverBudget {};

// Writes the change from a_'s value to b_'s into out_, a string the caller owns.
class Differ {
public:
    Differ(const TextIndex& before, const TextIndex& after, std::string& out, std::size_t budget)
        : a_(before), b_(after), out_(out), budget_(budget) {}

    void change(Value x, Value y, std::size_t depth) {
        // Past kMaxDepth the new value is written whole rather than walked.
        if (depth > kMaxDepth) return literal(y);
        const char ox = a_.opening(x);
        // Only two containers of the same kind are compared inside; scalars, and an object against
        // an array, are written whole.
        if (ox != '\0' && ox == b_.opening(y)) return ox == '{' ? object(x, y, depth) : array(x, y, depth);
        literal(y);
    }

private:
    // The size is checked after appending; the throw abandons the whole output.
    void put(std::string_view bytes) {
        out_ += bytes;
        if (out_.size() > budget_) throw OverBudget{};
    }
    // 24 bytes hold every 64-bit decimal.
    void number(std::size_t value) {
        char digits[24];
        const auto written = std::to_chars(digits, digits + sizeof digits, value);
        put({digits, static_cast<std::size_t>(written.ptr - digits)});
    }
    void literal(Value y) {
        put("[0,");
        put(b_.bytes(y));
        put("]");
    }

    // Members are compared by their names as written, in order; any difference in count or order
    // writes the whole new object.
    void object(Value x, Value y, std::size_t depth) {
        const auto before = a_.members(x), after = b_.members(y);
        bool same = before.size() == after.size();
        for (std::size_t i = 0; same && i < before.size(); ++i) same = before[i].name == after[i].name;
        if (!same) return literal(y);
        put("[1,{");
        bool first = true;
        for (std::size_t i = 0; i < before.size(); ++i) {
            // Members whose bytes are equal are left out of the change.
            if (a_.bytes(before[i].value) == b_.bytes(after[i].value)) continue;
            if (!first) put(",");
            first = false;
            put(after[i].name);
            put(":");
            change(before[i].value, after[i].value, depth + 1);
        }
        put("}]");
    }

    // Pieces of a new array, as they are found.
    struct Piece {
        // Kind 0 copies old items, 1 writes new ones, 2 changes one old item.
        int kind;           // 0 copied, 1 new, 2 changed
        std::size_t start;  // old index (0, 2) or new index (1)
        std::size_t count;
        std::string change;
    };

    // A run that continues the previous piece of the same kind is merged: copying old 0..2 then
    // old 3 gives one piece [0,0,4]. Changed pieces never merge, each having its own change.
    static void add(std::vector<Piece>& pieces, int kind, std::size_t start, std::size_t count) {
        if (count == 0) return;
        if (!pieces.empty() && pieces.back().kind == kind && kind != 2 &&
            pieces.back().start + pieces.back().count == start) {
            pieces.back().count += count;
            return;
        }
        pieces.push_back({kind, start, count, {}});
    }

    // Items are equal when their bytes are. Example: [a,b,c,d] to [a,x,d] has prefix 1 and suffix
    // 1, so middle sees old b,c and new x and gives [2,[[0,0,1],[1,x],[0,3,1]]].
    void array(Value x, Value y, std::size_t depth) {
        const auto before = a_.items(x), after = b_.items(y);
        const std::size_t n = before.size(), m = after.size();
        auto same = [&](std::size_t i, std::size_t j) { return a_.bytes(before[i]) == b_.bytes(after[j]); };
        std::size_t prefix = 0;
        while (prefix < n && prefix < m && same(prefix, prefix)) ++prefix;
        std::size_t suffix = 0;
        while (suffix < n - prefix && suffix < m - prefix && same(n - 1 - suffix, m - 1 - suffix)) ++suffix;

        // The suffix bound keeps prefix and suffix from overlapping when the arrays are mostly
        // equal.
        std::vector<Piece> pieces;
        add(pieces, 0, 0, prefix);
        middle(before, after, prefix, n - suffix, prefix, m - suffix, pieces, depth);
        add(pieces, 0, n - suffix, suffix);

        // New items are written as bytes after "[1,"; copies and changes as start followed by
        // count or the change's text.
        put("[2,[");
        for (std::size_t k = 0; k < pieces.size(); ++k) {
            const Piece& piece = pieces[k];
            if (k > 0) put(",");
            put(piece.kind == 0 ? "[0," : piece.kind == 1 ? "[1," : "[2,");
            if (piece.kind == 1) {
                for (std::size_t j = piece.start; j < piece.start + piece.count; ++j) {
                    if (j > piece.start) put(",");
                    put(b_.bytes(after[j]));
                }
            } else {
                number(piece.start);
                put(",");
                if (piece.kind == 0) number(piece.count);
                else put(piece.change);
            }
            put("]");
        }
        put("]]");
    }

    // The items between the common start and end: each new item takes the first equal old item
    // after the last one taken; what is left between two taken items is new or changed.
    void middle(const std::vector<Value>& before, const std::vector<Value>& after, std::size_t i0, std::size_t i1,
                std::size_t j0, std::size_t j1, std::vector<Piece>& pieces, std::size_t depth) {
        // No new items left: the old ones are dropped simply by not being copied.
        if (j0 == j1) return;
        if (i0 == i1) return add(pieces, 1, j0, j1 - j0);
        // Old item bytes map to their indices, pushed in ascending order so lower_bound can search
        // them.
        std::unordered_map<std::string_view, std::vector<std::size_t>> where;
        where.reserve(i1 - i0);
        for (std::size_t i = i0; i < i1; ++i) where[a_.bytes(before[i])].push_back(i);
        std::size_t cursor = i0, waiting = j0;
        for (std::size_t j = j0; j < j1; ++j) {
            const auto found = where.find(b_.bytes(after[j]));
            if (found == where.end()) continue;
            // The first equal old item at or after the cursor, so matches only move forward and
            // each old item is taken at most once.
            const auto at = std::lower_bound(found->second.begin(), found->second.end(), cursor);
            if (at == found->second.end()) continue;
            // The gap before this match is written as new or changed items.
            unmatched(before, after, cursor, *at, waiting, j, pieces, depth);
            add(pieces, 0, *at, 1);
            cursor = *at + 1;
            waiting = j + 1;
        }
        // What is left after the last match.
        unmatched(before, after, cursor, i1, waiting, j1, pieces, depth);
    }

    // New items in place of old ones: as many as there were, each one a change of the old one
    // when that is shorter than writing it again.
    void unmatched(const std::vector<Value>& before, const std::vector<Value>& after, std::size_t i0,
                   std::size_t i1, std::size_t j0, std::size_t j1, std::vector<Piece>& pieces, std::size_t depth) {
        // When the gap's counts differ, all new items are written whole.
        if (j1 - j0 != i1 - i0) return add(pieces, 1, j0, j1 - j0);
        // Items shorter than this are written whole without trying a change.
        constexpr std::size_t kWorthChanging = 64;
        for (std::size_t k = 0; k < j1 - j0; ++k) {
            const Value x = before[i0 + k], y = after[j0 + k];
            const std::size_t whole = y.end - y.begin;
            if (whole >= kWorthChanging && a_.opening(x) != '\0' && a_.opening(x) == b_.opening(y)) {
                std::string change;
                try {
                    // A nested Differ whose budget is the item's own length: the change is kept
                    // only when it is not longer than the item, otherwise OverBudget falls through
                    // to writing it whole.
                    Differ(a_, b_, change, whole).change(x, y, depth + 1);
                    pieces.push_back({2, i0 + k, 1, std::move(change)});
                    continue;
                } catch (const OverBudget&) {
                }
            }
            add(pieces, 1, j0 + k, 1);
        }
    }

    const TextIndex& a_;
    const TextIndex& b_;
    std::string& out_;
    std::size_t budget_;
};

// ---- applying a change ----

// Reads the change format for both appliers: what a change and an array piece say, refused
// with kDeltaMismatch when they are not well formed. Whether they fit the old value is each
// applier's to check.
class ChangeReader {
public:
    // Holds the index of the change text; the appliers add their own old value.
    explicit ChangeReader(const TextIndex& change) : c_(change) {}

protected:
    [[noreturn]] static void refuse() { throw Failure(kDeltaMismatch); }

    // Only plain decimal digits filling the whole value are read; empty text, a sign, a fraction
    // or a number too large for size_t is refused.
    std::size_t number(Value value) const {
        const std::string_view digits = c_.bytes(value);
        std::size_t result = 0;
        const auto read = std::from_chars(digits.data(), digits.data() + digits.size(), result);
        if (digits.empty() || read.ec != std::errc() || read.ptr != digits.data() + digits.size()) refuse();
        return result;
    }

    // [kind, body]: 0 a new value, 1 an object's changed members, 2 array pieces.
    struct Head {
        std::size_t kind;
        Value body;
    };
    // A change must be a two-item array whose first item is 0, 1 or 2, no deeper than kMaxDepth.
    Head head(Value change, std::size_t depth) const {
        if (depth > kMaxDepth || c_.opening(change) != '[') refuse();
        const auto parts = c_.items(change);
        if (parts.size() != 2) refuse();
        const std::size_t kind = number(parts[0]);
        if (kind > 2) refuse();
        return {kind, parts[1]};
    }

    // One piece of an array's change: kind 0 copies `count` old items from `start`, kind 1 adds
    // `fresh` new ones, kind 2 changes the old item at `start` by `change`.
    struct ArrayPiece {
        // Only the fields of the piece's kind are set.
        std::size_t kind = 0, start = 0, count = 0;
        Value change{};
        std::span<const Value> fresh;
    };
    // Calls visit once per piece, in order; bounds against the old array are the visitor's to
    // check.
    template <typename Visit>
    void arrayPieces(Value pieces, Visit&& visit) const {
        if (c_.opening(pieces) != '[') refuse();
        for (const Value& piece : c_.items(pieces)) {
            if (c_.opening(piece) != '[') refuse();
            const auto parts = c_.items(piece);
            if (parts.empty()) refuse();
            ArrayPiece read;
            read.kind = number(parts[0]);
            if (read.kind == 1) {
                // All items after the kind are new ones, possibly none; the span views the local
                // parts vector, so it is valid only during visit.
                read.fresh = std::span<const Value>(parts).subspan(1);
            } else {
                // Copies and changes take exactly a start and one more part.
                if ((read.kind != 0 && read.kind != 2) || parts.size() != 3) refuse();
                read.start = number(parts[1]);
                if (read.kind == 0) {
                    read.count = number(parts[2]);
                } else {
                    read.change = parts[2];
                }
            }
            visit(read);
        }
    }

    const TextIndex& c_;
};

// A change applied to the text of the old value, giving the new text.
class Applier : private ChangeReader {
public:
    // Appends the result to out, refusing once it would pass limit.
    Applier(const TextIndex& before, const TextIndex& change, std::string& out, std::size_t limit)
        : ChangeReader(change), a_(before), out_(out), limit_(limit) {}

    void apply(Value old, Value change, std::size_t depth) {
        const Head read = head(change, depth);
        switch (read.kind) {
        case 0:
            // A new value's bytes are copied as written, without checking them as JSON.
            return put(c_.bytes(read.body));
        case 1:
            return object(old, read.body, depth);
        default:
            return array(old, read.body, depth);
        }
    }

private:
    void put(std::string_view bytes) {
        // Checked before appending, so out_ never exceeds limit_.
        if (out_.size() + bytes.size() > limit_) refuse();
        out_ += bytes;
    }

    // Every old member is written again in its order; a changed member is matched by name bytes as
    // written, and each may match only the next old member with that name.
    void object(Value old, Value changes, std::size_t depth) {
        if (a_.opening(old) != '{' || c_.opening(changes) != '{') refuse();
        const auto members = a_.members(old);
        const auto changed = c_.members(changes);
        std::size_t next = 0;
        put("{");
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (i > 0) put(",");
            put(members[i].name);
            put(":");
            if (next < changed.size() && changed[next].name == members[i].name) {
                apply(members[i].value, changed[next].value, depth + 1);
                ++next;
            } else {
                put(a_.bytes(members[i].value));
            }
        }
        // Every changed member must be one of the old ones, in their order.
        if (next != changed.size()) refuse();
        put("}");
    }

    // Pieces may skip, repeat or reorder old items; only their bounds are checked.
    void array(Value old, Value pieces, std::size_t depth) {
        if (a_.opening(old) != '[') refuse();
        const auto items = a_.items(old);
        bool first = true;
        auto separate = [&] {
            if (!first) put(",");
            first = false;
        };
        put("[");
        arrayPieces(pieces, [&](const ArrayPiece& piece) {
            if (piece.kind == 1) {
                for (const Value& item : piece.fresh) {
                    separate();
                    put(c_.bytes(item));
                }
                return;
            }
            // Copies and changes must start at an existing old item.
            if (piece.start >= items.size()) refuse();
            if (piece.kind == 0) {
                // Written as a subtraction so start + count cannot overflow.
                if (piece.count > items.size() - piece.start) refuse();
                for (std::size_t k = piece.start; k < piece.start + piece.count; ++k) {
                    separate();
                    put(a_.bytes(items[k]));
                }
            } else {
                separate();
                apply(items[piece.start], piece.change, depth + 1);
            }
        });
        put("]");
    }

    const TextIndex& a_;
    std::string& out_;
    std::size_t limit_;
};

// The same changes on a value already read.
class TreeApplier : private ChangeReader {
public:
    // limits is held by reference and must outlive the applier.
    TreeApplier(const TextIndex& change, const core::JsonLimits& limits) : ChangeReader(change), limits_(limits) {}

    void apply(core::Json& value, Value change, std::size_t depth) {
        // The tree's own depth limit, besides kMaxDepth checked in head.
        if (depth > limits_.maxDepth) refuse();
        const Head read = head(change, depth);
        switch (read.kind) {
        case 0:
            // this-> is needed because the local Head named read hides the member function.
            value = this->read(read.body, depth);
            return;
        case 1:
            return object(value, read.body, depth);
        default:
            return array(value, read.body, depth);
        }
    }

private:
    // A new value, read as it would be read at this depth of the whole text.
    core::Json read(Value value, std::size_t depth) const {
        core::JsonLimits limits = limits_;
        // The depth limit left at this depth, so a nested new value gets the limit it would have
        // inside the whole text.
        limits.maxDepth = limits_.maxDepth - depth;
        return core::readJson(c_.bytes(value), limits);
    }

    void object(core::Json& value, Value changes, std::size_t depth) {
        if (!value.is_object() || c_.opening(changes) != '{') refuse();
        auto member = value.begin();
        for (const auto& changed : c_.members(changes)) {
            // Names are decoded with readJson so they compare with decoded keys, unlike the text
            // applier, which compares bytes.
            if (changed.name.empty() || changed.name.front() != '"') refuse();
            const core::Json name = core::readJson(changed.name, limits_);
            if (!name.is_string()) refuse();
            // In the order of the members, as the text is changed.
            while (member != value.end() && member.key() != name.get_ref<const std::string&>()) ++member;
            if (member == value.end()) refuse();
            apply(member.value(), changed.value, depth + 1);
            // The next changed member must come later, so naming a member twice finds nothing and
            // is refused.
            ++member;
        }
    }

    void array(core::Json& value, Value pieces, std::size_t depth) {
        if (!value.is_array() || c_.opening(pieces) != '[') refuse();
        // The old items are moved out so that copies and changes can move them into the new array
        // instead of copying them; on a refusal the value is left with this moved-from state.
        core::Json::array_t old = std::move(value.get_ref<core::Json::array_t&>());
        core::Json::array_t out;
        out.reserve(old.size());
        // One flag per old item: an item already moved out may not be taken again.
        std::vector<char> taken(old.size(), 0);
        auto take = [&](std::size_t index) -> core::Json& {
            if (index >= old.size() || taken[index]) refuse();
            taken[index] = 1;
            return old[index];
        };
        arrayPieces(pieces, [&](const ArrayPiece& piece) {
            if (piece.kind == 1) {
                for (const Value& item : piece.fresh) out.push_back(read(item, depth + 1));
            } else if (piece.kind == 0) {
                // Here start may equal the size when count is 0.
                if (piece.start > old.size() || piece.count > old.size() - piece.start) refuse();
                for (std::size_t k = piece.start; k < piece.start + piece.count; ++k) out.push_back(std::move(take(k)));
            } else {
                core::Json& item = take(piece.start);
                apply(item, piece.change, depth + 1);
                // The item is changed in place and then moved into the new array.
                out.push_back(std::move(item));
            }
        });
        value = core::Json::array();
        value.get_ref<core::Json::array_t&>() = std::move(out);
        // old, holding the moved-from items and any no piece took, goes to releaseLater instead of
        // being destroyed here.
        releaseLater(std::move(old));
    }

    // The caller's limits, read for depth and for every new value.
    const core::JsonLimits& limits_;
};

}  // namespace

// Nothing when either text failed to index.
std::optional<std::string> jsonDelta(const TextIndex& before, const TextIndex& after, std::size_t budget) {
    if (!before.valid() || !after.valid()) return std::nullopt;
    std::string out;
    try {
        const Value x = before.root(), y = after.root();
        // Equal root objects need no walk of their members; the change says that no member
        // changed.
        if (before.bytes(x) == after.bytes(y) && before.opening(x) == '{') {
            out = "[1,{}]";
        } else {
            Differ(before, after, out, budget).change(x, y, 0);
        }
    } catch (const OverBudget&) {
        return std::nullopt;
    }
    // Covers the shortcut above, which put does not check, when the budget is under six bytes.
    if (out.size() > budget) return std::nullopt;
    return out;
}

void applyJsonDelta(core::Json& tree, std::string_view change, const core::JsonLimits& limits) {
    // The change text gets its own index; one that does not pair up is refused before anything is
    // applied.
    const TextIndex changeIndex(change);
    if (!changeIndex.valid()) throw Failure(kDeltaMismatch);
    TreeApplier(changeIndex, limits).apply(tree, changeIndex.root(), 0);
}

std::string applyJsonDelta(const TextIndex& before, std::string_view change, std::size_t limit) {
    // Both indexes must be valid, because the Applier walks the old text as well as the change.
    if (!before.valid()) throw Failure(kDeltaMismatch);
    const TextIndex changeIndex(change);
    if (!changeIndex.valid()) throw Failure(kDeltaMismatch);
    std::string out;
    Applier(before, changeIndex, out, limit).apply(before.root(), changeIndex.root(), 0);
    return out;
}

}  // namespace cuadrix::engine
