/*
 * Builds JSON text in an output string, compact when indent_ is negative and otherwise
 * pretty-printed with indent_ spaces per level. Each value-writing method first calls item(),
 * which writes the comma and line break that separate it from the previous sibling. It tracks
 * siblings with a stack holding one count per open container, and an afterKey_ flag keeps a key's
 * value on the key's line. tree walks a whole Json through the same calls, while value hands
 * subtrees to the library's dump and re-indents the result.
 */
#include "core/json_writer.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "core/failure.h"
#include "core/utf8.h"

namespace cuadrix::core {
namespace {

// Bytes a text can copy as they are: printable ASCII other than the quote and the backslash.
constexpr auto kPlain = [] {
    // Only bytes 0x20 to 0x7F are set, so control bytes and every byte of 0x80 or above need a
    // closer look.
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
    return plain;
}();

// True when none of the 8 bytes at `at` needs attention (a control character, the quote, the
// backslash or a byte of a multi-byte character): long texts such as Base64 contents are then
// copied eight bytes at a time.
bool plainWord(const char* at) {
    // Bytewise tests on one 64-bit word: (v - ones) & ~v & highs is nonzero exactly when some byte
    // of v is zero, and XOR with a repeated quote or backslash zeroes the bytes that match.
    constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    uint64_t word;
    std::memcpy(&word, at, sizeof word);
    auto hasZeroByte = [&](uint64_t v) { return (v - ones) & ~v & highs; };
    // This is only exact once no byte has its high bit set, which the first test in the return
    // checks; then a byte below 0x20 borrows and sets its high bit.
    const uint64_t control = (word - 0x2020202020202020ull) & ~word & highs;  // a byte below 0x20
    return !(word & highs) && !control && !hasZeroByte(word ^ (ones * '"')) && !hasZeroByte(word ^ (ones * '\\'));
}

const char* shortEscape(unsigned char c) {
    switch (c) {
    case '\b': return "\\b";
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\f': return "\\f";
    case '\r': return "\\r";
    case '"': return "\\\"";
    case '\\': return "\\\\";
    default: return nullptr;
    }
}

}  // namespace

// Appends the first spaces+1 characters of the cached indentation_ string, growing it only when
// needed; at depth 2 with indent 4 that is 9 characters.
void JsonWriter::newline(std::size_t depth) {
    std::size_t spaces = depth * static_cast<std::size_t>(indent_);
    if (spaces + 1 > indentation_.size()) indentation_.append(spaces + 1 - indentation_.size(), ' ');
    out_.append(indentation_, 0, spaces + 1);
}

void JsonWriter::item() {
    // The value after a key already has its separator and stays on the key's line.
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    // With no open container there is no sibling to separate from.
    if (counts_.empty()) return;  // the top value
    // The top count only records whether the container already has a member, so the comma goes
    // before every member but the first.
    if (counts_.back()) out_ += ',';
    counts_.back() = 1;
    if (indent_ >= 0) newline(depth_);
}

void JsonWriter::open(char bracket) {
    item();
    out_ += bracket;
    counts_.push_back(0);
    ++depth_;
}

void JsonWriter::close(char bracket) {
    // An empty container closes without a line break, so it is written as {} or [].
    bool empty = !counts_.back();
    counts_.pop_back();
    --depth_;
    if (!empty && indent_ >= 0) newline(depth_);
    out_ += bracket;
}

void JsonWriter::key(std::string_view name) {
    item();
    quoted(name);
    out_ += indent_ >= 0 ? ": " : ":";
    afterKey_ = true;
}

void JsonWriter::literalKey(std::string_view name) {
    // The name is copied without escaping, so it may hold only plain bytes; the check runs only in
    // builds with assertions.
    assert(std::all_of(name.begin(), name.end(), [](char c) { return kPlain[static_cast<unsigned char>(c)]; }));
    item();
    out_ += '"';
    out_ += name;
    out_ += indent_ >= 0 ? "\": " : "\":";
    afterKey_ = true;
}

void JsonWriter::string(std::string_view text) {
    item();
    quoted(text);
}

void JsonWriter::null() {
    item();
    out_ += "null";
}

void JsonWriter::integer(long long value) {
    item();
    // 24 bytes hold the 20 characters of the most negative long long.
    char buffer[24];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out_.append(buffer, end);
}

void JsonWriter::value(const Json& json) {
    item();
    // Compact output and primitive values need no re-indentation.
    if (indent_ < 0 || json.is_primitive()) {
        out_ += json.dump(indent_, ' ', false, Json::error_handler_t::replace);
        return;
    }
    // Texts in dumped JSON never hold a raw line break, so every one is a new line to indent.
    std::string text = json.dump(indent_, ' ', false, Json::error_handler_t::replace);
    // dump indents from column 0; each line after the first is moved right by the current depth,
    // e.g. 4 spaces at depth 2 with indent 2.
    std::size_t shift = depth_ * static_cast<std::size_t>(indent_);
    std::size_t from = 0;
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', from)) {
        out_.append(text, from, at + 1 - from);
        out_.append(shift, ' ');
        from = at + 1;
    }
    out_.append(text, from, std::string::npos);
}

void JsonWriter::tree(const Json& json) {
    switch (json.type()) {
    case Json::value_t::object:
        beginObject();
        for (auto member = json.begin(); member != json.end(); ++member) {
            key(member.key());
            tree(member.value());
        }
        endObject();
        return;
    case Json::value_t::array:
        beginArray();
        for (const Json& element : json) tree(element);
        endArray();
        return;
    case Json::value_t::string:
        string(json.get_ref<const std::string&>());
        return;
    case Json::value_t::number_integer:
        integer(json.get<long long>());
        return;
    default:  // booleans, null, unsigned and floating numbers: few, and dump's own digits
        item();
        out_ += json.dump();
        return;
    }
}

// Estimates the output length: keys count their quotes, colon and comma, while indentation and
// escapes are not counted.
std::size_t JsonWriter::sizeHint(const Json& json) {
    switch (json.type()) {
    case Json::value_t::object: {
        std::size_t size = 2;
        for (auto member = json.begin(); member != json.end(); ++member)
            size += member.key().size() + 4 + sizeHint(member.value());
        return size;
    }
    case Json::value_t::array: {
        std::size_t size = 2;
        for (const Json& element : json) size += 1 + sizeHint(element);
        return size;
    }
    case Json::value_t::string:
        return json.get_ref<const std::string&>().size() + 2;
    default:
        // Numbers, booleans and null are counted as 8 bytes each.
        return 8;
    }
}

void JsonWriter::quoted(std::string_view text) {
    // Remembered so that the partly written text can be removed again.
    std::size_t start = out_.size();
    out_ += '"';
    std::size_t plain = 0;  // start of the run not yet copied
    std::size_t i = 0;
    while (i < text.size()) {
        if (i + 8 <= text.size() && plainWord(text.data() + i)) {
            i += 8;
            continue;
        }
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (kPlain[c]) {
            ++i;
            continue;
        }
        // A well-formed multi-byte character is copied as it is, as part of the plain run.
        if (c >= 0x80) {
            std::size_t length = wellFormedUtf8Length(text, i);
            if (length == 0) {
                // In refusing mode the output is rolled back to before the quote, then the failure
                // is thrown.
                if (refuse_) {
                    out_.resize(start);
                    throw Failure(kTextNotUtf8);
                }
                // Malformed UTF-8: the library's replacement rules decide what is written.
                out_.resize(start);
                out_ += Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
                return;
            }
            i += length;
            continue;
        }
        // Copies the pending plain run before writing the escape.
        out_.append(text, plain, i - plain);
        if (const char* escape = shortEscape(c)) {
            out_ += escape;
        } else {
            static const char* const hex = "0123456789abcdef";
            out_ += "\\u00";
            out_ += hex[c >> 4];
            out_ += hex[c & 0xF];
        }
        // The next plain run starts after the escaped byte.
        plain = ++i;
    }
    out_.append(text, plain, std::string::npos);
    out_ += '"';
}

}  // namespace cuadrix::core
