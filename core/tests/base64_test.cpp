/*
 * Checks the Base64 codec: `toBase64`, the lenient `fromBase64` that accepts missing padding and
 * leftover bits but throws Failure(kNotBase64) on malformed text, and `fromCanonicalBase64`, which
 * returns an empty optional for anything but the exact padded form.
 */
#include "core/base64.h"

#include <gtest/gtest.h>

#include <string>

#include "core/failure.h"

namespace cuadrix::core {
namespace {

// Forty lengths cover every remainder modulo three, so no padding, one padding sign and two
// padding signs all occur, and the empty input is included.
TEST(Base64Test, RoundTripsEveryLength) {
    std::string bytes;
    for (int n = 0; n < 40; ++n) {
        const std::string text = toBase64(bytes);
        EXPECT_EQ(text.size() % 4, 0u);
        EXPECT_EQ(fromBase64(text), bytes) << text;
        EXPECT_EQ(fromCanonicalBase64(text).value(), bytes) << text;
        if (!text.empty() && text.back() == '=') {
            std::string bare = text.substr(0, text.find('='));
            EXPECT_EQ(fromBase64(bare), bytes) << bare;  // padding may be left out
            EXPECT_FALSE(fromCanonicalBase64(bare).has_value()) << bare;
        }
        bytes.push_back(static_cast<char>(n * 37 + 250));
    }
}

TEST(Base64Test, KnownTextsAndRefusals) {
    EXPECT_EQ(toBase64(""), "");
    EXPECT_EQ(toBase64("Man"), "TWFu");
    EXPECT_EQ(toBase64("Ma"), "TWE=");
    EXPECT_EQ(toBase64(std::string("\x00\xFF\x10", 3)), "AP8Q");
    EXPECT_EQ(toBase64("Cuadrix"), "Q3VhZHJpeA==");
    EXPECT_EQ(fromBase64("Q3VhZHJpeA"), "Cuadrix");

    // Both readers refuse each of these: a lone sign, padding before data, a blank, a foreign
    // sign, padding alone, in the middle or in excess, and padding after a full group.
    for (const char* broken : {"T", "TW=E", "TW E", "TWE*", "====", "TWFu=", "Q3Vh*HJpeA==", "Q3VhZ=Jp", "TWE=="}) {
        try {
            fromBase64(broken);
            ADD_FAILURE() << broken;
        } catch (const Failure& failure) {
            EXPECT_STREQ(failure.what(), kNotBase64) << broken;
        }
        EXPECT_FALSE(fromCanonicalBase64(broken).has_value()) << broken;
    }
    EXPECT_FALSE(fromCanonicalBase64("TWF=").has_value());  // the bits the padding leaves over are set
    EXPECT_EQ(fromBase64("TWF="), "Ma");                     // the lenient reader ignores them
}

}  // namespace
}  // namespace cuadrix::core
