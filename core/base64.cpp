/*
 * Encodes bytes to padded Base64 and decodes it back, leniently or only in canonical form. Both
 * decoders strip up to two trailing '=' and hand the rest to decode, which converts groups of four
 * characters into three bytes and reports the unused bits of a short final group. The canonical
 * reader rejects any text whose length is not a multiple of four or whose leftover bits are not
 * zero.
 */
#include "core/base64.h"

#include <array>

#include "core/failure.h"

namespace cuadrix::core {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Built at compile time: each of the 256 byte values maps to its 6-bit value, or -1 for bytes
// outside the alphabet, '=' included.
constexpr std::array<signed char, 256> kValues = [] {
    std::array<signed char, 256> values{};
    values.fill(-1);
    for (int i = 0; i < 64; ++i) values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
    return values;
}();

int valueOf(char c) { return kValues[static_cast<unsigned char>(c)]; }

// Decodes characters without padding; false at the first one outside the alphabet or when the
// length leaves a lone character. Sets `leftover` to the bits the last group did not use.
bool decode(std::string_view text, std::string& out, unsigned& leftover) {
    // One lone character holds only 6 bits, not enough for a byte.
    if (text.size() % 4 == 1) return false;
    out.reserve(text.size() / 4 * 3 + 2);
    std::size_t i = 0;
    for (; i + 4 <= text.size(); i += 4) {
        int a = valueOf(text[i]), b = valueOf(text[i + 1]), c = valueOf(text[i + 2]), d = valueOf(text[i + 3]);
        // The OR is negative exactly when one of the four values is -1.
        if ((a | b | c | d) < 0) return false;
        unsigned group = unsigned(a) << 18 | unsigned(b) << 12 | unsigned(c) << 6 | unsigned(d);
        out += char(group >> 16);
        out += char(group >> 8);
        out += char(group);
    }
    leftover = 0;
    std::size_t rest = text.size() - i;
    if (rest == 0) return true;
    unsigned group = 0;
    for (std::size_t j = 0; j < rest; ++j) {
        int v = valueOf(text[i + j]);
        if (v < 0) return false;
        group = group << 6 | unsigned(v);
    }
    // Two characters give 12 bits: one byte and 4 spare bits. "QQ" gives 16 and 16, group 1040,
    // byte 65 ('A'), leftover 0. Three characters give 18 bits: two bytes and 2 spare.
    if (rest == 2) {
        out += char(group >> 4);
        leftover = group & 0x0F;
    } else {
        out += char(group >> 10);
        out += char(group >> 2);
        leftover = group & 0x03;
    }
    return true;
}

}  // namespace

std::string toBase64(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    auto byte = [&](std::size_t i) { return unsigned(static_cast<unsigned char>(bytes[i])); };
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        unsigned group = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        out += kAlphabet[group >> 18 & 63];
        out += kAlphabet[group >> 12 & 63];
        out += kAlphabet[group >> 6 & 63];
        out += kAlphabet[group & 63];
    }
    if (std::size_t rest = bytes.size() - i; rest > 0) {
        // A tail of one byte yields two characters and "==", two bytes yield three characters and
        // "=". For "A" (65), group >> 18 is 16 and (group >> 12) & 63 is 16, so the output is
        // "QQ==".
        unsigned group = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
        out += kAlphabet[group >> 18 & 63];
        out += kAlphabet[group >> 12 & 63];
        out += rest == 2 ? kAlphabet[group >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

std::string fromBase64(std::string_view text) {
    std::size_t padding = 0;
    while (padding < 2 && text.size() > padding && text[text.size() - 1 - padding] == '=') ++padding;
    std::string_view body = text.substr(0, text.size() - padding);
    // Padding, when present, completes the last group of four.
    if (padding > 0 && text.size() % 4 != 0) throw Failure(kNotBase64);
    std::string out;
    unsigned leftover = 0;
    // The leftover bits are ignored here, which is what makes this reader lenient.
    if (!decode(body, out, leftover)) throw Failure(kNotBase64);
    return out;
}

std::optional<std::string> fromCanonicalBase64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    while (padding < 2 && text.size() > padding && text[text.size() - 1 - padding] == '=') ++padding;
    std::string out;
    unsigned leftover = 0;
    // "QR==" decodes to 'A' as well, but R leaves the spare bits at 1, so it is refused as not
    // canonical.
    if (!decode(text.substr(0, text.size() - padding), out, leftover) || leftover != 0) return std::nullopt;
    return out;
}

}  // namespace cuadrix::core
