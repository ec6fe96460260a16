#include "core/json_input.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/failure.h"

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
    if (value < 0x80) return 1;
    if (value < 0x800) return 2;
    if (value >= 0xD800 && value <= 0xDFFF) return 2;
    return 3;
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
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            ++line;
            column = 1;
        } else if ((c & 0xC0) != 0x80) {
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
class DirectReader {
public:
    DirectReader(std::string_view text, std::size_t maxDepth)
        : p_(text.data()), end_(text.data() + text.size()), maxDepth_(maxDepth) {}

    bool read(Json& root) {
        if (p_ != end_ && static_cast<unsigned char>(*p_) == 0xEF) {
            if (end_ - p_ < 3 || static_cast<unsigned char>(p_[1]) != 0xBB || static_cast<unsigned char>(p_[2]) != 0xBF)
                return false;
            p_ += 3;
        }
        if (!parse(root)) return false;
        skipBlanks();
        return p_ == end_;
    }

private:
    struct Frame {
        bool object;
        std::size_t base;  // first member or item of this container in the scratch lists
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
                ++p_;
                bool object = c == '{';
                frames_.push_back({object, object ? members_.size() : items_.size()});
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

    static void appendUtf8(std::string& out, unsigned c) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }

    // Length of the well-formed UTF-8 sequence at p_ (lead byte 0x80 or above), 0 if none.
    std::size_t sequence() const {
        auto in = [&](std::ptrdiff_t i, unsigned char low, unsigned char high) {
            if (end_ - p_ <= i) return false;
            auto b = static_cast<unsigned char>(p_[i]);
            return b >= low && b <= high;
        };
        auto lead = static_cast<unsigned char>(*p_);
        if (lead >= 0xC2 && lead <= 0xDF) return in(1, 0x80, 0xBF) ? 2 : 0;
        if (lead >= 0xE0 && lead <= 0xEF) {
            unsigned char low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
            return in(1, low, high) && in(2, 0x80, 0xBF) ? 3 : 0;
        }
        if (lead >= 0xF0 && lead <= 0xF4) {
            unsigned char low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
            return in(1, low, high) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
        }
        return 0;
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
                std::size_t length = sequence();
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
                appendUtf8(out, code);
                break;
            }
            default:
                return false;
            }
            run = p_;
        }
    }

    const char* p_;
    const char* end_;
    std::size_t maxDepth_;
    std::vector<Frame> frames_;
    std::vector<std::pair<std::string, Json>> members_;
    std::vector<Json> items_;
};

}  // namespace

Json readJson(std::string_view text, const JsonLimits& limits) {
    checkTextLengths(text, limits.maxTextBytes);
    {
        DirectReader reader(text, limits.maxDepth);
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
