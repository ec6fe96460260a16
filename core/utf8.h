#pragma once
// Byte-level UTF-8. Well-formed means no overlong form, no surrogate (U+D800–U+DFFF), nothing
// above U+10FFFF and no character cut short. The small readers are inline: the JSON reader and
// writer, the workbook writer and text folding call them for every character.
#include <cstddef>
#include <string>
#include <string_view>

namespace cuadrix::core {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;
inline constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

// A byte that continues a multi-byte character (10xxxxxx) and so never starts one.
constexpr bool isContinuationByte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// What starts at text[at] (at < text.size()): a well-formed character and its length (1 for
// ASCII), or else the longest start of one found there, at least one byte, which a decoder
// replaces with one U+FFFD.
struct Utf8Sequence {
    std::size_t length;
    bool wellFormed;
};

inline Utf8Sequence utf8SequenceAt(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) return {1, true};
    std::size_t following;
    unsigned char low = 0x80, high = 0xBF;  // the range of the byte after the lead
    if (lead >= 0xC2 && lead <= 0xDF) {
        following = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        following = 2;
        if (lead == 0xE0) low = 0xA0;   // shorter forms are overlong
        if (lead == 0xED) high = 0x9F;  // above are the surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        following = 3;
        if (lead == 0xF0) low = 0x90;   // shorter forms are overlong
        if (lead == 0xF4) high = 0x8F;  // above is beyond U+10FFFF
    } else {
        return {1, false};
    }
    for (std::size_t k = 1; k <= following; ++k) {
        if (at + k >= text.size()) return {k, false};
        const auto byte = static_cast<unsigned char>(text[at + k]);
        if (byte < low || byte > high) return {k, false};
        low = 0x80;
        high = 0xBF;
    }
    return {following + 1, true};
}

// Length of the well-formed character at text[at], 0 when there is none.
inline std::size_t wellFormedUtf8Length(std::string_view text, std::size_t at) {
    const Utf8Sequence sequence = utf8SequenceAt(text, at);
    return sequence.wellFormed ? sequence.length : 0;
}

// The character at text[at] and its length in bytes; an ill-formed byte reads as U+FFFD, one
// byte long.
struct DecodedCharacter {
    char32_t value;
    std::size_t length;
};

inline DecodedCharacter decodeUtf8At(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) return {lead, 1};
    const std::size_t length = wellFormedUtf8Length(text, at);
    if (length == 0) return {kReplacementCharacter, 1};
    char32_t value = lead & (0x7Fu >> length);
    for (std::size_t k = 1; k < length; ++k) value = (value << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3Fu);
    return {value, length};
}

// Bytes that a code point takes in UTF-8.
constexpr std::size_t utf8Length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// Appends a Unicode scalar value (not a surrogate, at most U+10FFFF).
inline void appendUtf8(std::string& out, char32_t c) {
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

bool isWellFormedUtf8(std::string_view text);

// Each ill-formed sequence (the longest start of a character, or one stray byte) replaced by one
// U+FFFD, as browsers decode; the byte that broke a sequence is read again.
std::string replaceIllFormedUtf8(std::string_view bytes);

// Characters (code points) of well-formed text: the bytes that start one.
inline std::size_t characterCount(std::string_view text) {
    std::size_t count = 0;
    for (char byte : text) count += !isContinuationByte(byte);
    return count;
}

// The first `count` characters: cut before the byte that starts the next one.
inline std::string_view firstCharacters(std::string_view text, std::size_t count) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (isContinuationByte(text[i])) continue;
        if (count == 0) return text.substr(0, i);
        --count;
    }
    return text;
}

// True when a cut before text[at] splits no character (the end of the text included).
inline bool isCharacterBoundary(std::string_view text, std::size_t at) {
    return at >= text.size() || !isContinuationByte(text[at]);
}

// The start of the character that holds text[at]: the nearest cut at or before `at` that splits
// no character.
inline std::size_t characterStart(std::string_view text, std::size_t at) {
    while (at > 0 && !isCharacterBoundary(text, at)) --at;
    return at;
}

}  // namespace cuadrix::core
