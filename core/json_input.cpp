#include "core/json_input.h"

#include <string>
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

}  // namespace

Json readJson(std::string_view text, const JsonLimits& limits) {
    checkTextLengths(text, limits.maxTextBytes);
    Builder builder(text, limits.maxDepth);
    const char* begin = text.data();
    if (!Json::sax_parse(begin, begin + text.size(), &builder)) {
        throw Failure(builder.failure());
    }
    return builder.take();
}

}  // namespace cuadrix::core
