#include "core/json_input.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/aside.h"
#include "core/failure.h"
#include "core/utf8.h"

namespace cuadrix::core {
namespace {

static_assert(kMaxJsonTextBytes > (80'000'000 + 2) / 3 * 4, "the Base64 of the largest import must fit");

const char* const kKeepOriginal = " Conserva el original y revisa su formato.";

// Digits grouped by thousands with commas, as es-MX writes them.
std::string grouped(std::size_t value) {
    std::string digits = std::to_string(value);
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
        text += digits[i];
    }
    return text;
}

std::string textTooLong(std::size_t limit) {
    return "Un texto dentro del contenido supera el límite de " + grouped(limit) +
           " bytes, por lo que Cuadrix no lo puede leer." + kKeepOriginal;
}

std::string tooDeep(std::size_t limit) {
    return "El contenido tiene más de " + grouped(limit) +
           " niveles de elementos anidados, por lo que Cuadrix no lo puede leer." + kKeepOriginal;
}

// Bytes that a \uXXXX escape becomes in UTF-8; each half of a surrogate pair counts two,
// so a valid pair counts the four bytes it decodes to.
std::size_t escapedBytes(std::string_view hex) {
    unsigned value = 0;
    for (char c : hex) {
        value <<= 4;
        if (c >= '0' && c <= '9') value |= unsigned(c - '0');
        else if (c >= 'a' && c <= 'f') value |= unsigned(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') value |= unsigned(c - 'A' + 10);
        else return 1;  // not an escape the parser accepts; it reports the error itself
    }
    if (value >= 0xD800 && value <= 0xDFFF) return 2;
    return utf8Length(char32_t(value));
}

// Runs before parsing so that a huge text is refused without first being copied by the
// parser. Counts decoded bytes, so an escaped text is measured as it will be stored.
void checkTextLengths(std::string_view text, std::size_t limit) {
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        if (*p++ != '"') continue;
        std::size_t decoded = 0;
        while (p < end && *p != '"') {
            if (*p == '\\' && end - p >= 2) {
                if (p[1] == 'u' && end - p >= 6) {
                    decoded += escapedBytes(std::string_view(p + 2, 4));
                    p += 6;
                } else {
                    decoded += 1;
                    p += 2;
                }
            } else {
                decoded += 1;
                p += 1;
            }
            if (decoded > limit) throw Failure(textTooLong(limit));
        }
        ++p;  // closing quote
    }
}

// "línea L, columna C" of the byte before `offset`, columns counted in characters.
std::string placeOf(std::string_view text, std::size_t offset) {
    if (offset > text.size()) offset = text.size();
    std::size_t line = 1;
    std::size_t column = 1;
    for (std::size_t i = 0; i + 1 < offset; ++i) {
        const char c = text[i];
        if (c == '\n') {
            ++line;
            column = 1;
        } else if (!isContinuationByte(c)) {
            ++column;
        }
    }
    return "línea " + std::to_string(line) + ", columna " + std::to_string(column);
}

bool onlyWhiteSpace(std::string_view text) {
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// The parser's own message is English; it is only used to pick the Spanish reason.
std::string reasonFor(std::string_view text, std::size_t position, const std::string& englishMessage) {
    if (onlyWhiteSpace(text)) return "no contiene ningún dato";
    std::string place = placeOf(text, position);
    auto says = [&](const char* words) { return englishMessage.find(words) != std::string::npos; };
    if (says("unexpected end of input") || (says("invalid string") && says("missing closing quote")))
        return "el contenido termina antes de cerrar todos sus elementos (" + place + ")";
    if (says("invalid string"))
        return "un texto contiene un carácter no permitido o UTF-8 mal formado (" + place + ")";
    if (says("number overflow")) return "un número es demasiado grande (" + place + ")";
    if (says("invalid number")) return "un número está mal escrito (" + place + ")";
    if (says("expected end of input")) return "hay contenido después del final del valor (" + place + ")";
    if (says("invalid literal")) return "hay un carácter inesperado (" + place + ")";
    return "hay un elemento inesperado (" + place + ")";
}

// Builds the value without recursion (like the library's own builder) and refuses nesting
// beyond the limit, which later copies, comparisons and writing would recurse through.
class Builder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    Builder(std::string_view text, std::size_t maxDepth) : text_(text), maxDepth_(maxDepth) {}

    bool null() { return place(Json(nullptr)) != nullptr; }
    bool boolean(bool value) { return place(Json(value)) != nullptr; }
    bool number_integer(number_integer_t value) { return place(Json(value)) != nullptr; }
    bool number_unsigned(number_unsigned_t value) { return place(Json(value)) != nullptr; }
    bool number_float(number_float_t value, const string_t&) { return place(Json(value)) != nullptr; }
    bool string(string_t& value) { return place(Json(std::move(value))) != nullptr; }
    bool binary(binary_t& value) { return place(Json::binary(std::move(value))) != nullptr; }

    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(string_t& name) {
        // Valid until the next key of this object: the value is placed before then.
        slot_ = &(*open_.back())[std::move(name)];
        return true;
    }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& error) {
        failure_ = "El contenido no es JSON válido: " + reasonFor(text_, position, error.what()) + "." + kKeepOriginal;
        return false;
    }

    Json take() { return std::move(root_); }
    const std::string& failure() const { return failure_; }

private:
    Json* place(Json&& value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Json& container = *open_.back();
        if (container.is_array()) {
            container.push_back(std::move(value));
            return &container.back();
        }
        *slot_ = std::move(value);
        return slot_;
    }

    bool open(Json&& container) {
        if (open_.size() >= maxDepth_) {
            failure_ = tooDeep(maxDepth_);
            return false;
        }
        // Open containers are always the last member of their parent, which gains no
        // member until they close, so these pointers stay valid.
        open_.push_back(place(std::move(container)));
        return true;
    }

    bool close() {
        open_.pop_back();
        return true;
    }

    std::string_view text_;
    std::size_t maxDepth_;
    Json root_;
    std::vector<Json*> open_;
    Json* slot_ = nullptr;
    std::string failure_;
};

// A direct reader for the common case: well-formed JSON within the limits. It builds the same
// value as Builder (first position and last value for a repeated key, the library's number
// types) with containers sized once, and gives up on anything else, including every error,
// so that the library's parser decides the refusal and its message.
// A large text is read by two threads: the second reads the items of one large array from an
// item boundary to the array's end, while the first reads everything else, skipping from that
// boundary to the end of the array and adding the second reader's items at the end. Boundary
// and end come from a quick scan that trusts the text; the readers check both, and when
// anything disagrees or fails the whole text is read again by the careful reader, so the result
// and every refusal stay those of a single reader.
struct SplitPoint {
    const char* arrayStart = nullptr;  // its '['
    const char* comma = nullptr;       // the boundary: the second reader starts after it
    const char* arrayEnd = nullptr;    // just past its ']'
    std::size_t level = 0;             // containers open around the array
};

// Arrays this deep or deeper are not split: large lists of records sit near the top.
constexpr std::size_t kSplitLevels = 4;

// The arrays of a text up to kSplitLevels deep and their item boundaries, from one pass that
// trusts the text: quotes, escapes and brackets only, no other check.
class StructureScan {
public:
    struct Span {
        const char* start;
        const char* end = nullptr;  // just past its ']'; null while open
        std::size_t level;
        const char* lastKept;  // its last boundary kept, or its start
    };

    // False when the brackets do not pair up.
    bool run(const char* begin, const char* end) {
        const char* p = begin;
        // Boundaries are kept a few thousand per level at most, however many items the text
        // holds (and so are arrays): the one picked is within a few thousandths of the best one.
        spacing_ = std::max<std::size_t>(1, static_cast<std::size_t>(end - begin) / 4096);
#if defined(__SSE2__)
        for (; end - p >= 64; p += 64) {
            uint64_t quotes = 0, backslashes = 0, marks = 0;
            masks(p, quotes, backslashes, marks);
            if (backslashes || escaped_) {
                bytes(p, p + 64);  // escapes are rare: the careful way
            } else {
                // Bit i set: byte i lies inside a text (an opening quote counts as inside).
                uint64_t inside = quotes;
                for (int shift = 1; shift < 64; shift *= 2) inside ^= inside << shift;
                if (inText_) inside = ~inside;
                inText_ = (inside >> 63) != 0;
                marks &= ~inside;
                while (marks) {
                    const char* at = p + __builtin_ctzll(marks);
                    marks &= marks - 1;
                    structural(*at, at);
                }
            }
            if (broken_) return false;
        }
#endif
        bytes(p, end);
        return !broken_ && open_.empty();
    }

    const std::vector<Span>& spans() const { return spans_; }
    // Item boundaries in text order, each with its span.
    const std::vector<std::pair<std::size_t, const char*>>& commas() const { return commas_; }

private:
#if defined(__SSE2__)
    // Bit i of each mask stands for byte p[i]: quotes, backslashes, brackets and commas.
    static void masks(const char* p, uint64_t& quotes, uint64_t& backslashes, uint64_t& marks) {
        auto bits = [](__m128i found) {
            return static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(found)));
        };
        for (int i = 0; i < 4; ++i) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
            auto is = [&](char c) { return _mm_cmpeq_epi8(block, _mm_set1_epi8(c)); };
            const __m128i brackets = _mm_or_si128(_mm_or_si128(is('['), is(']')), _mm_or_si128(is('{'), is('}')));
            const int shift = 16 * i;
            quotes |= bits(is('"')) << shift;
            backslashes |= bits(is('\\')) << shift;
            marks |= bits(_mm_or_si128(brackets, is(','))) << shift;
        }
    }
#endif

    void bytes(const char* p, const char* end) {
        for (; p < end && !broken_; ++p) {
            char c = *p;
            if (inText_) {
                if (escaped_) escaped_ = false;
                else if (c == '\\') escaped_ = true;
                else if (c == '"') inText_ = false;
            } else if (c == '"') {
                inText_ = true;
            } else if (c == '[' || c == ']' || c == '{' || c == '}' || c == ',') {
                structural(c, p);
            }
        }
    }

    void structural(char c, const char* at) {
        switch (c) {
        case '[':
            if (open_.size() < kSplitLevels) {
                open_.push_back(spans_.size());
                spans_.push_back({at, nullptr, open_.size() - 1, at});
                break;
            }
            [[fallthrough]];
        case '{':
            open_.push_back(SIZE_MAX);
            break;
        case ']':
        case '}':
            if (open_.empty()) {
                broken_ = true;
                return;
            }
            if (const std::size_t span = open_.back(); span != SIZE_MAX) {
                spans_[span].end = at + 1;
                // An array too short to have kept a boundary is of no use; most are.
                if (spans_[span].lastKept == spans_[span].start && span + 1 == spans_.size()) spans_.pop_back();
            }
            open_.pop_back();
            break;
        default:  // ','
            if (!open_.empty() && open_.back() != SIZE_MAX) {
                Span& span = spans_[open_.back()];
                if (static_cast<std::size_t>(at - span.lastKept) < spacing_) return;
                span.lastKept = at;
                commas_.emplace_back(open_.back(), at);
            }
        }
    }

    std::size_t spacing_ = 1;
    bool inText_ = false, escaped_ = false, broken_ = false;
    std::vector<std::size_t> open_;  // span of each open container, SIZE_MAX for objects and deep arrays
    std::vector<Span> spans_;
    std::vector<std::pair<std::size_t, const char*>> commas_;
};

// Of the item boundaries that lie at least `margin` bytes after `reached` (where the first
// reader already is), the one that leaves the two readers the most even shares: the second
// reads from the boundary to the end of its array, the first reads everything else.
SplitPoint findSplit(const char* begin, const char* end, const std::atomic<const char*>& reached,
                     std::size_t margin) {
    StructureScan scan;
    if (!scan.run(begin, end)) return {};
    const char* from = reached.load(std::memory_order_relaxed);
    if (!from) from = begin;
    if (static_cast<std::size_t>(end - from) <= 2 * margin) return {};
    from += margin;
    // Even shares: the second reader takes half of what is left to read.
    const std::size_t target = static_cast<std::size_t>(end - from) / 2;
    SplitPoint best;
    std::size_t bestGap = SIZE_MAX;
    for (const auto& [span, comma] : scan.commas()) {
        const auto& array = scan.spans()[span];
        if (comma < from || !array.end) continue;
        std::size_t share = static_cast<std::size_t>(array.end - comma);
        std::size_t gap = share > target ? share - target : target - share;
        if (gap < bestGap) {
            bestGap = gap;
            best = {array.start, comma, array.end, array.level};
        }
    }
    // A small share is not worth a second reader.
    if (best.comma && bestGap > target * 3 / 4) return {};
    return best;
}

class DirectReader;

class SecondReader {
public:
    // Starts the scan and the second reader (false when there is nothing to share). With
    // `waitForScan` the scan runs first, here, and the second reader starts from its result.
    bool start(std::string_view text, std::size_t maxDepth, bool waitForScan);
    // The boundary, once the scan found one.
    const char* comma() const { return found_.load(std::memory_order_acquire) ? split_.comma : nullptr; }
    const char* arrayStart() const { return split_.arrayStart; }
    const char* arrayEnd() const { return split_.arrayEnd; }
    // Waits for the second reader; true with its items and the end of the array when it read them.
    bool take(std::vector<Json>& items, const char*& after);
    // The first reader went past the boundary or stopped: the second one stops early.
    void abandon() { abandoned_.store(true, std::memory_order_relaxed); }
    // Where the first reader is, roughly: the scan picks a boundary it has not reached yet.
    void reached(const char* at) { reached_.store(at, std::memory_order_relaxed); }
    ~SecondReader() { abandon(); }  // the task then ends soon, or is taken back unstarted

private:
    void run(std::string_view text, std::size_t maxDepth, bool scanned);

    SplitPoint split_;
    std::atomic<bool> found_{false};
    std::atomic<bool> abandoned_{false};
    std::atomic<const char*> reached_{nullptr};
    bool read_ = false;
    Json array_;
    const char* after_ = nullptr;
    std::optional<AsideTask> task_;  // last: it goes first, while what it reads still exists
};

class DirectReader {
public:
    DirectReader(std::string_view text, std::size_t maxDepth)
        : p_(text.data()), end_(text.data() + text.size()), maxDepth_(maxDepth) {}

    void shareWith(SecondReader* second) { second_ = second; }

    // The items of an array from just after one of its commas to its closing bracket, as the
    // second reader; `after` is then just past that bracket.
    bool readItems(Json& array, const char* arrayStart, const std::atomic<bool>* stop, const char*& after) {
        stop_ = stop;
        frames_.push_back({false, 0, arrayStart});
        if (!parse(array)) return false;
        after = p_;
        return true;
    }

    bool read(Json& root) {
        if (p_ != end_ && static_cast<unsigned char>(*p_) == 0xEF) {
            if (end_ - p_ < 3 || static_cast<unsigned char>(p_[1]) != 0xBB || static_cast<unsigned char>(p_[2]) != 0xBF)
                return false;
            p_ += 3;
        }
        if (!parse(root)) return false;
        skipBlanks();
        return p_ == end_ && joinSecondReader();
    }

private:
    struct Frame {
        bool object;
        std::size_t base;   // first member or item of this container in the scratch lists
        const char* start;  // its opening bracket
    };

    void skipBlanks() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }

    bool take(char c) {
        skipBlanks();
        if (p_ == end_ || *p_ != c) return false;
        ++p_;
        return true;
    }

    // The member name and colon of the next member of the open object.
    bool memberName() {
        skipBlanks();
        if (p_ == end_ || *p_ != '"') return false;
        ++p_;
        members_.emplace_back();
        return text(members_.back().first) && take(':');
    }

    bool parse(Json& root) {
        Json value;
        for (;;) {
            // A value starts here.
            skipBlanks();
            if (p_ == end_) return false;
            char c = *p_;
            if (c == '{' || c == '[') {
                if (frames_.size() >= maxDepth_) return false;
                const char* start = p_++;
                bool object = c == '{';
                frames_.push_back({object, object ? members_.size() : items_.size(), start});
                skipBlanks();
                if (p_ != end_ && *p_ == (object ? '}' : ']')) {
                    ++p_;
                    value = close();
                } else {
                    if (object && !memberName()) return false;
                    continue;
                }
            } else if (!scalar(value)) {
                return false;
            }
            // The value is complete: place it, then close every container that ends here.
            for (;;) {
                if (frames_.empty()) {
                    root = std::move(value);
                    return true;
                }
                Frame& top = frames_.back();
                if (top.object) members_.back().second = std::move(value);
                else items_.push_back(std::move(value));
                skipBlanks();
                if (p_ == end_) return false;
                if (*p_ == ',') {
                    if (!top.object) {
                        if (second_ && !pending_ && p_ == second_->comma() && top.start == second_->arrayStart()) {
                            // The rest of this array is the second reader's: close it here, read on after it.
                            p_ = second_->arrayEnd();
                            value = close();
                            // The items live on the heap, where moving the value leaves them.
                            pending_ = &value.get_ref<Json::array_t&>();
                            continue;
                        } else if (stop_ && frames_.size() == 1 && stop_->load(std::memory_order_relaxed)) {
                            return false;
                        } else if (second_ && frames_.size() <= kSplitLevels) {
                            second_->reached(p_);
                        }
                    }
                    ++p_;
                    if (top.object && !memberName()) return false;
                    break;
                }
                if (*p_ != (top.object ? '}' : ']')) return false;
                ++p_;
                value = close();
            }
        }
    }

    Json close() {
        Frame frame = frames_.back();
        frames_.pop_back();
        if (!frame.object) {
            Json array(Json::value_t::array);
            auto& list = array.get_ref<Json::array_t&>();
            list.reserve(items_.size() - frame.base);
            for (std::size_t i = frame.base; i < items_.size(); ++i) list.push_back(std::move(items_[i]));
            items_.resize(frame.base);
            return array;
        }
        Json object(Json::value_t::object);
        auto& map = object.get_ref<Json::object_t&>();
        std::size_t count = members_.size() - frame.base;
        map.reserve(count);
        bool repeated = false;
        if (count > 1 && count <= 32) {
            for (std::size_t i = frame.base + 1; i < members_.size() && !repeated; ++i)
                for (std::size_t j = frame.base; j < i; ++j)
                    if (members_[i].first == members_[j].first) {
                        repeated = true;
                        break;
                    }
        } else if (count > 32) {
            std::unordered_set<std::string_view> names;
            for (std::size_t i = frame.base; i < members_.size() && !repeated; ++i)
                repeated = !names.insert(members_[i].first).second;
        }
        repeatedNames_ = repeatedNames_ || repeated;
        for (std::size_t i = frame.base; i < members_.size(); ++i) {
            auto& name = members_[i].first;  // a named reference: clang 14 cannot capture a binding
            auto& member = members_[i].second;
            if (repeated) {
                auto found = std::find_if(map.begin(), map.end(), [&](const auto& m) { return m.first == name; });
                if (found != map.end()) {
                    found->second = std::move(member);
                    continue;
                }
            }
            map.emplace_back(std::move(name), std::move(member));
        }
        members_.resize(frame.base);
        return object;
    }

    bool literal(std::string_view word) {
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
        p_ += word.size();
        return true;
    }

    bool scalar(Json& value) {
        switch (*p_) {
        case '"': {
            ++p_;
            std::string s;
            if (!text(s)) return false;
            value = Json(std::move(s));
            return true;
        }
        case 't':
            value = Json(true);
            return literal("true");
        case 'f':
            value = Json(false);
            return literal("false");
        case 'n':
            value = Json(nullptr);
            return literal("null");
        default:
            return number(value);
        }
    }

    static bool digit(char c) { return c >= '0' && c <= '9'; }

    bool number(Json& value) {
        const char* start = p_;
        bool negative = p_ != end_ && *p_ == '-';
        if (negative) ++p_;
        if (p_ == end_ || !digit(*p_)) return false;
        if (*p_ == '0') ++p_;
        else while (p_ != end_ && digit(*p_)) ++p_;
        bool integral = true;
        if (p_ != end_ && *p_ == '.') {
            integral = false;
            ++p_;
            if (p_ == end_ || !digit(*p_)) return false;
            while (p_ != end_ && digit(*p_)) ++p_;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            integral = false;
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (p_ == end_ || !digit(*p_)) return false;
            while (p_ != end_ && digit(*p_)) ++p_;
        }
        if (integral) {
            if (negative) {
                Json::number_integer_t n{};
                auto [at, error] = std::from_chars(start, p_, n);
                if (error == std::errc() && at == p_) {
                    value = Json(n);
                    return true;
                }
            } else {
                Json::number_unsigned_t n{};
                auto [at, error] = std::from_chars(start, p_, n);
                if (error == std::errc() && at == p_) {
                    value = Json(n);
                    return true;
                }
            }
        }
        // Floating point, or an integer too large for its type, as the library reads them.
        double d{};
        auto [at, error] = std::from_chars(start, p_, d);
        if (error != std::errc() || at != p_ || !std::isfinite(d)) return false;
        value = Json(d);
        return true;
    }

    static int hexDigit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    bool hex4(unsigned& out) {
        if (end_ - p_ < 4) return false;
        out = 0;
        for (int i = 0; i < 4; ++i) {
            int d = hexDigit(p_[i]);
            if (d < 0) return false;
            out = out << 4 | unsigned(d);
        }
        p_ += 4;
        return true;
    }

    // The rest of a text after its opening quote.
    bool text(std::string& out) {
        const char* run = p_;
        for (;;) {
            if (p_ == end_) return false;
            auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                out.append(run, p_);
                ++p_;
                return true;
            }
            if (c < 0x20) return false;
            if (c < 0x80 && c != '\\') {
                ++p_;
                continue;
            }
            if (c >= 0x80) {
                std::size_t length = wellFormedUtf8Length(std::string_view(p_, std::size_t(end_ - p_)), 0);
                if (length == 0) return false;
                p_ += length;
                continue;
            }
            out.append(run, p_);
            if (end_ - p_ < 2) return false;
            char e = p_[1];
            p_ += 2;
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                unsigned code;
                if (!hex4(code)) return false;
                if (code >= 0xDC00 && code <= 0xDFFF) return false;
                if (code >= 0xD800 && code <= 0xDBFF) {
                    unsigned low;
                    if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
                    p_ += 2;
                    if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                }
                appendUtf8(out, char32_t(code));
                break;
            }
            default:
                return false;
            }
            run = p_;
        }
    }

    // The second reader's items complete the array closed early; false when it failed, read
    // something else than the scan found, or when a repeated member name may have dropped the
    // array: the careful reader then reads the whole text.
    bool joinSecondReader() {
        if (!pending_) return true;
        std::vector<Json> rest;
        const char* after = nullptr;
        if (!second_->take(rest, after) || after != second_->arrayEnd() || repeatedNames_) return false;
        pending_->reserve(pending_->size() + rest.size());
        for (auto& item : rest) pending_->push_back(std::move(item));
        return true;
    }

    const char* p_;
    const char* end_;
    std::size_t maxDepth_;
    std::vector<Frame> frames_;
    std::vector<std::pair<std::string, Json>> members_;
    std::vector<Json> items_;
    SecondReader* second_ = nullptr;
    Json::array_t* pending_ = nullptr;  // the array closed early at the boundary
    bool repeatedNames_ = false;
    const std::atomic<bool>* stop_ = nullptr;  // the second reader's signal to give up
};

bool SecondReader::start(std::string_view text, std::size_t maxDepth, bool waitForScan) {
    if (waitForScan) {
        split_ = findSplit(text.data(), text.data() + text.size(), reached_, 0);
        if (!split_.comma) return false;
        found_.store(true, std::memory_order_release);
    }
    task_.emplace([this, text, maxDepth, waitForScan] { run(text, maxDepth, waitForScan); });
    return true;
}

void SecondReader::run(std::string_view text, std::size_t maxDepth, bool scanned) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    // The first reader may have finished while this waited behind another request's work.
    if (abandoned_.load(std::memory_order_relaxed)) return;
    // Far enough ahead of the first reader that it does not pass the boundary before it is known.
    if (!scanned) split_ = findSplit(begin, end, reached_, 64 * 1024);
    if (!split_.comma || split_.level >= maxDepth) return;
    found_.store(true, std::memory_order_release);
    try {
        DirectReader reader(std::string_view(split_.comma + 1, static_cast<std::size_t>(end - split_.comma - 1)),
                            maxDepth - split_.level);
        read_ = reader.readItems(array_, split_.arrayStart, &abandoned_, after_);
    } catch (...) {
        read_ = false;  // the first reader reads this part itself and meets the same problem
    }
}

bool SecondReader::take(std::vector<Json>& items, const char*& after) {
    // Still queued behind other work: the careful reader reads the text instead.
    if (task_->takeBack()) return false;
    task_->wait();
    if (!read_) return false;
    items = std::move(array_.get_ref<Json::array_t&>());
    after = after_;
    return true;
}

}  // namespace

Json readJson(std::string_view text, const JsonLimits& limits) {
    // No text decodes to more bytes than it takes in the JSON, so only a longer content can hold one too long.
    if (text.size() > limits.maxTextBytes) checkTextLengths(text, limits.maxTextBytes);
    {
        std::optional<SecondReader> second;
        DirectReader reader(text, limits.maxDepth);
        if (text.size() >= limits.sharedBytes && second.emplace().start(text, limits.maxDepth, limits.alwaysShare))
            reader.shareWith(&*second);
        Json value;
        if (reader.read(value)) return value;
    }
    Builder builder(text, limits.maxDepth);
    const char* begin = text.data();
    if (!Json::sax_parse(begin, begin + text.size(), &builder)) {
        throw Failure(builder.failure());
    }
    return builder.take();
}

}  // namespace cuadrix::core
