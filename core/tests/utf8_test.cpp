/*
 * Checks the UTF-8 readers of core/utf8.h in three ways: against a table of well-formed and
 * ill-formed sequences, against utf8proc's decoder on every lead and second byte, and on counting
 * and cutting by characters. Each table row states what every reader should give for the same
 * bytes, so all of them are held to one shared reading of the sequence.
 */
#include <gtest/gtest.h>
#include <utf8proc.h>

#include <cstdint>
#include <string>

#include "core/utf8.h"

using namespace cuadrix::core;

namespace {

// One U+FFFD in UTF-8; the expected replacements below are built by joining it with itself and
// with kept bytes.
const std::string r(kReplacementUtf8);

struct Case {
    const char* what;
    std::string bytes;
    bool wellFormed;
    std::size_t length;    // of the character, or of the ill-formed start replaced as one
    char32_t value;        // what decodeUtf8At reads at the first byte
    std::string replaced;  // what replaceIllFormedUtf8 makes of the bytes
};

// Ill-formed rows give one U+FFFD per byte when the lead is never valid or the byte after it is
// out of range, because utf8SequenceAt then reports length 1 and the next byte is read again: the
// bytes E0 80 80 give three. A valid lead followed only by in-range bytes and then cut short
// becomes a single U+FFFD, as with E2 82 at length 2.
const Case kCases[] = {
    {"ASCII", "A", true, 1, U'A', "A"},
    {"NUL", std::string(1, '\0'), true, 1, 0, std::string(1, '\0')},
    {"last ASCII", "\x7F", true, 1, 0x7F, "\x7F"},
    {"first of two bytes", "\xC2\x80", true, 2, 0x80, "\xC2\x80"},
    {"ñ", "\xC3\xB1", true, 2, 0xF1, "\xC3\xB1"},
    {"last of two bytes", "\xDF\xBF", true, 2, 0x7FF, "\xDF\xBF"},
    {"first of three bytes", "\xE0\xA0\x80", true, 3, 0x800, "\xE0\xA0\x80"},
    {"€", "\xE2\x82\xAC", true, 3, 0x20AC, "\xE2\x82\xAC"},
    {"below the surrogates", "\xED\x9F\xBF", true, 3, 0xD7FF, "\xED\x9F\xBF"},
    {"above the surrogates", "\xEE\x80\x80", true, 3, 0xE000, "\xEE\x80\x80"},
    {"replacement character", "\xEF\xBF\xBD", true, 3, 0xFFFD, "\xEF\xBF\xBD"},
    {"first of four bytes", "\xF0\x90\x80\x80", true, 4, 0x10000, "\xF0\x90\x80\x80"},
    {"emoji", "\xF0\x9F\x98\x80", true, 4, 0x1F600, "\xF0\x9F\x98\x80"},
    {"last code point", "\xF4\x8F\xBF\xBF", true, 4, 0x10FFFF, "\xF4\x8F\xBF\xBF"},

    {"overlong NUL", "\xC0\x80", false, 1, 0xFFFD, r + r},
    {"overlong slash", "\xC0\xAF", false, 1, 0xFFFD, r + r},
    {"overlong two bytes", "\xC1\xBF", false, 1, 0xFFFD, r + r},
    {"overlong three bytes", "\xE0\x80\x80", false, 1, 0xFFFD, r + r + r},
    {"overlong three bytes, highest", "\xE0\x9F\xBF", false, 1, 0xFFFD, r + r + r},
    {"overlong four bytes", "\xF0\x80\x80\x80", false, 1, 0xFFFD, r + r + r + r},
    {"overlong four bytes, highest", "\xF0\x8F\xBF\xBF", false, 1, 0xFFFD, r + r + r + r},
    {"first surrogate", "\xED\xA0\x80", false, 1, 0xFFFD, r + r + r},
    {"last surrogate", "\xED\xBF\xBF", false, 1, 0xFFFD, r + r + r},
    {"encoded surrogate pair", "\xED\xA0\xBD\xED\xB8\x80", false, 1, 0xFFFD, r + r + r + r + r + r},
    {"above U+10FFFF", "\xF4\x90\x80\x80", false, 1, 0xFFFD, r + r + r + r},
    {"lead F5", "\xF5\x80\x80\x80", false, 1, 0xFFFD, r + r + r + r},
    {"lead F8", "\xF8\x88\x80\x80\x80", false, 1, 0xFFFD, r + r + r + r + r},
    {"lead FE", "\xFE", false, 1, 0xFFFD, r},
    {"lead FF", "\xFF", false, 1, 0xFFFD, r},
    {"stray continuation", "\x80", false, 1, 0xFFFD, r},
    {"two stray continuations", "\xBF\x80", false, 1, 0xFFFD, r + r},
    {"Latin-1 byte", "\xF3n", false, 1, 0xFFFD, r + "n"},

    {"two bytes, cut at the end", "\xC3", false, 1, 0xFFFD, r},
    {"two bytes, cut by ASCII", "\xC3" "A", false, 1, 0xFFFD, r + "A"},
    {"three bytes, cut after one", "\xE2\x82", false, 2, 0xFFFD, r},
    {"three bytes, cut by ASCII", "\xE2\x82" "A", false, 2, 0xFFFD, r + "A"},
    {"three bytes, cut by a lead", "\xE2\x82\xC3\xB1", false, 2, 0xFFFD, r + "\xC3\xB1"},
    {"four bytes, cut after two", "\xF0\x9F\x98", false, 3, 0xFFFD, r},
    {"four bytes, cut by ASCII", "\xF0\x9F\x98" "A", false, 3, 0xFFFD, r + "A"},
    {"four bytes, cut after one", "\xF0\x9F", false, 2, 0xFFFD, r},
};

}  // namespace

TEST(Utf8, SequencesAreReadDecodedAndReplacedAsWellFormedUtf8Says) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const Utf8Sequence sequence = utf8SequenceAt(c.bytes, 0);
        EXPECT_EQ(sequence.wellFormed, c.wellFormed);
        EXPECT_EQ(sequence.length, c.length);
        // wellFormedUtf8Length turns an ill-formed start into 0, while decodeUtf8At always moves
        // just one byte on it, whatever length utf8SequenceAt reported.
        EXPECT_EQ(wellFormedUtf8Length(c.bytes, 0), c.wellFormed ? c.length : 0);
        const DecodedCharacter decoded = decodeUtf8At(c.bytes, 0);
        EXPECT_EQ(decoded.value, c.value);
        EXPECT_EQ(decoded.length, c.wellFormed ? c.length : 1);
        EXPECT_EQ(isWellFormedUtf8(c.bytes), c.wellFormed && c.length == c.bytes.size());
        EXPECT_EQ(replaceIllFormedUtf8(c.bytes), c.replaced);
        EXPECT_TRUE(isWellFormedUtf8(c.replaced));
        if (c.wellFormed) {
            std::string encoded;
            // For well-formed rows the encoder must rebuild the same bytes from the decoded value,
            // and utf8Length must agree with the byte count.
            appendUtf8(encoded, c.value);
            EXPECT_EQ(encoded, c.bytes);
            EXPECT_EQ(utf8Length(c.value), c.length);
        }
    }
}

TEST(Utf8, ReadingAtAnOffsetLooksNoFurtherThanTheText) {
    const std::string text = "a\xC3\xB1\xE2\x82\xAC\xF0\x9F\x98\x80";
    const std::size_t starts[] = {0, 1, 3, 6};
    const char32_t values[] = {U'a', 0xF1, 0x20AC, 0x1F600};
    for (std::size_t i = 0; i < 4; ++i) {
        const DecodedCharacter c = decodeUtf8At(text, starts[i]);
        EXPECT_EQ(c.value, values[i]);
        EXPECT_EQ(starts[i] + c.length, i + 1 < 4 ? starts[i + 1] : text.size());
    }
    // A view that ends inside the last character sees a character cut short.
    const std::string_view cut = std::string_view(text).substr(0, 9);
    // The view holds 9 bytes. The four-byte lead at offset 6 finds in-range bytes at 7 and 8, then
    // runs past the view at 9, so utf8SequenceAt returns length 3 and not well-formed.
    EXPECT_EQ(utf8SequenceAt(cut, 6).length, 3u);
    EXPECT_FALSE(utf8SequenceAt(cut, 6).wellFormed);
    // Byte 2 is a continuation byte of ñ and no lead, so it reads on its own as U+FFFD.
    EXPECT_EQ(decodeUtf8At(text, 2).value, kReplacementCharacter);  // inside ñ
    EXPECT_FALSE(isWellFormedUtf8(cut));
    EXPECT_TRUE(isWellFormedUtf8(text));
    // The lone byte and the cut three-byte start each become one U+FFFD, and the ASCII around them
    // is kept.
    EXPECT_EQ(replaceIllFormedUtf8("a\xFF" "b\xE2\x82" "c"), "a" + r + "b" + r + "c");
}

// Every lead and second byte, with continuation bytes at their edges and others after them,
// against utf8proc's reader.
TEST(Utf8, DecodingAgreesWithUtf8procOnEveryLeadAndSecondByte) {
    // 0x80 and 0xBF are the edges of the continuation range, 0x41 and 0x7F lie below it and 0xC0
    // lies above it. Every lead and second byte is therefore tried with third and fourth bytes
    // just inside and just outside that range: 256 × 256 × 5 × 5 buffers.
    const unsigned char tails[] = {0x41, 0x7F, 0x80, 0xBF, 0xC0};
    std::string bytes(4, '\0');
    for (int lead = 0; lead < 256; ++lead)
        for (int second = 0; second < 256; ++second)
            for (unsigned char third : tails)
                for (unsigned char fourth : tails) {
                    bytes[0] = char(lead), bytes[1] = char(second), bytes[2] = char(third), bytes[3] = char(fourth);
                    utf8proc_int32_t value = 0;
                    // utf8proc_iterate returns the number of bytes it used or a negative error. An
                    // error is mapped to what decodeUtf8At gives on ill-formed input: U+FFFD, one
                    // byte long.
                    const utf8proc_ssize_t used =
                        utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(bytes.data()), 4, &value);
                    const DecodedCharacter expected = used > 0 ? DecodedCharacter{char32_t(value), std::size_t(used)}
                                                               : DecodedCharacter{kReplacementCharacter, 1};
                    const DecodedCharacter c = decodeUtf8At(bytes, 0);
                    if (c.value != expected.value || c.length != expected.length)
                        FAIL() << "bytes " << lead << " " << second << " " << int(third) << " " << int(fourth) << ": read "
                               << std::uint32_t(c.value) << " in " << c.length << " bytes, utf8proc "
                               << std::uint32_t(expected.value) << " in " << expected.length;
                }
}

TEST(Utf8, CountingAndCuttingNeverSplitACharacter) {
    const std::string text = "a\xC3\xB1\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a ñ € 😀 z
    EXPECT_EQ(characterCount(text), 5u);
    EXPECT_EQ(characterCount(""), 0u);
    // The text is 11 bytes long, with characters starting at 0, 1, 3, 6 and 10. A count of 5 or
    // more returns the whole text, so the last two cuts are both 11.
    const std::size_t cuts[] = {0, 1, 3, 6, 10, 11, 11};
    for (std::size_t count = 0; count < 7; ++count)
        EXPECT_EQ(firstCharacters(text, count), text.substr(0, cuts[count])) << count;
    // There is one expected start for each offset from 0 to 11. An offset inside a character maps
    // back to its lead, and 11, the end, is a boundary of its own.
    const std::size_t starts[] = {0, 1, 1, 3, 3, 3, 6, 6, 6, 6, 10, 11};
    for (std::size_t at = 0; at <= text.size(); ++at) {
        EXPECT_EQ(characterStart(text, at), starts[at]) << at;
        EXPECT_EQ(isCharacterBoundary(text, at), starts[at] == at) << at;
    }
    // Stray continuation bytes at the start are not characters and stay with what follows.
    EXPECT_EQ(firstCharacters("\x80\x80" "ab", 1), "\x80\x80" "a");
    // The byte at offset 1 is a continuation byte, so the search steps back to 0. It stops there
    // because it never goes below offset 0, even though that byte is also a continuation byte.
    EXPECT_EQ(characterStart("\x80\x80", 1), 0u);
}
