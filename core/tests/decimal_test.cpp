/*
 * Tests exact decimal numbers: parsing accepts only a sign, digits, one point and an exponent,
 * arithmetic keeps 32 significant digits rounding half-up, and sums of money stay exact. Values
 * are built with Decimal::parse, combined with the arithmetic operators, then printed with
 * toPlain, toFixed, moneyText (two decimals) or quantityText (up to six decimals), so each check
 * runs parse, compute, print.
 */
#include <gtest/gtest.h>

#include "core/decimal.h"
#include "core/failure.h"
#include "core/text.h"

using cuadrix::core::Decimal;
using cuadrix::core::Failure;

namespace {
// Test shorthand that takes the parsed value directly; it is only called with literals that parse.
Decimal d(const char* text) { return Decimal::parse(text).value(); }
}  // namespace

TEST(Decimal, ParsesOnlyDecimalNotation) {
    struct Case { const char* text; bool ok; const char* plain; };
    const Case cases[] = {
        {"0", true, "0"},          {"-1.50", true, "-1.5"},     {".5", true, "0.5"},   {"5.", true, "5"},
        {"+7", true, "7"},         {"1e3", true, "1000"},       {"2.5E-2", true, "0.025"}, {"000.000", true, "0"},
        {"", false, ""},           {".", false, ""},            {"-", false, ""},      {"1,000", false, ""},
        {" 1", false, ""},         {"1 ", false, ""},           {"1e", false, ""},     {"1.2.3", false, ""},
        {"NaN", false, ""},        {"Infinity", false, ""},     {"0x10", false, ""},   {"1e1001", false, ""},
        {"1e99999999999999999999", false, ""}, {"1e-99999999999999999999", true, "0"},
    };
    for (const auto& c : cases) {
        auto value = Decimal::parse(c.text);
        EXPECT_EQ(value.has_value(), c.ok) << c.text;
        // toPlain is compared only for texts that are expected to parse.
        if (value && c.ok) {
            EXPECT_EQ(value->toPlain(), c.plain) << c.text;
        }
    }
}

TEST(Decimal, KeepsThirtyTwoSignificantDigitsRoundingHalfUp) {
    // 16000/150 has 3 integer digits, so 29 of the 32 digits are decimals and the last, a 6,
    // rounds up to 7; in 2/3 the leading zero does not count, so all 32 decimals are kept.
    EXPECT_EQ((d("16000") / d("150")).toPlain(), "106.66666666666666666666666666667");
    EXPECT_EQ((d("2") / d("3")).toPlain(), "0.66666666666666666666666666666667");
    EXPECT_EQ((d("-2") / d("3")).toPlain(), "-0.66666666666666666666666666666667");
    // 33 digits: the last is dropped half-up.
    EXPECT_EQ(d("1.00000000000000000000000000000005").toPlain(), "1.0000000000000000000000000000001");
    EXPECT_EQ(d("1.00000000000000000000000000000004").toPlain(), "1");
    // 32 nines plus 1 needs 33 digits, but the result is a 1 followed by 32 zeros, so nothing is
    // lost.
    EXPECT_EQ((d("99999999999999999999999999999999") + d("1")).toPlain(), "100000000000000000000000000000000");
    // The 1 sits 40 places below the leading digit, past the 32 kept, so it vanishes in the sum
    // and in the difference alike.
    EXPECT_EQ((d("1e40") + d("1")).toPlain(), "10000000000000000000000000000000000000000");
    EXPECT_EQ((d("1e40") - d("0.000001")).toPlain(), "10000000000000000000000000000000000000000");
    // The 40-digit product keeps its first 32 digits, rounded, and the rest become zeros.
    EXPECT_EQ((d("12345678901234567890") * d("98765432109876543210")).toPlain(),
              "1219326311370217952237463801111300000000");
    EXPECT_THROW(d("1") / d("0"), Failure);
}

TEST(Decimal, ExactSumsOfMoney) {
    Decimal sum;
    // A thousand additions of 0.1 land on exactly 100, with no binary drift.
    for (int i = 0; i < 1000; ++i) sum += d("0.1");
    EXPECT_EQ(sum.toPlain(), "100");
    EXPECT_EQ((d("100") - d("99.999")).toPlain(), "0.001");
    // Equality ignores trailing zeros and the sign of zero.
    EXPECT_TRUE(d("0.16") == d(".160"));
    EXPECT_TRUE(d("-0") == d("0"));
    EXPECT_LT(d("-5"), d("-4.9"));
    EXPECT_GT(d("1e10"), d("999999999.99"));
}

TEST(Decimal, MoneyAndQuantityTexts) {
    using cuadrix::core::moneyText;
    using cuadrix::core::quantityText;
    struct Case { const char* value; const char* money; const char* quantity; };
    // Money rounds half away from zero to two decimals and drops the sign when the result is zero
    // (-0.004 gives "0.00"); 9.995 carries into 10.00. Quantities round to six decimals, so
    // 0.0000005 gives 0.000001 and 0.0000004 gives 0.
    const Case cases[] = {
        {"1234.5", "1234.50", "1234.5"},   {"-0.5", "-0.50", "-0.5"},     {"0.004", "0.00", "0.004"},
        {"-0.004", "0.00", "-0.004"},      {"0.005", "0.01", "0.005"},    {"-0.005", "-0.01", "-0.005"},
        {"2.675", "2.68", "2.675"},        {"0.0000005", "0.00", "0.000001"}, {"0.0000004", "0.00", "0"},
        {"106.66666666666666", "106.67", "106.666667"}, {"1e6", "1000000.00", "1000000"}, {"100", "100.00", "100"},
        // Around the short way of writing: 64-bit coefficients, exponents up to ±30, and beyond.
        {"18446744073709551615", "18446744073709551615.00", "18446744073709551615"},
        {"18446744073709551616", "18446744073709551616.00", "18446744073709551616"},
        {"-184467440737.09551615", "-184467440737.10", "-184467440737.095516"},
        {"1e30", "1000000000000000000000000000000.00", "1000000000000000000000000000000"},
        {"1e31", "10000000000000000000000000000000.00", "10000000000000000000000000000000"},
        {"0.01", "0.01", "0.01"}, {"-0.000001", "0.00", "-0.000001"}, {"9.995", "10.00", "9.995"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(moneyText(d(c.value)), c.money) << c.value;
        EXPECT_EQ(quantityText(d(c.value)), c.quantity) << c.value;
    }
    // toPlain never switches to exponent notation, even 30 or 31 places after the point.
    EXPECT_EQ(d("1e-30").toPlain(), "0.000000000000000000000000000001");
    EXPECT_EQ(d("-1.5e-31").toPlain(), "-0.00000000000000000000000000000015");
    // toFixed pads with zeros to exactly n decimals; n of 0 prints no point.
    EXPECT_EQ(d("12.5").toFixed(30), "12.500000000000000000000000000000");
    EXPECT_EQ(d("12.5").toFixed(31), "12.5000000000000000000000000000000");
    EXPECT_EQ(d("7").toFixed(0), "7");
}
