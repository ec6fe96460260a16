#pragma once
// Decimal arithmetic for amounts: 32 significant digits, half-up (away from zero)
// rounding after every operation. Values are made from text and written back as text;
// binary floating point never touches them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/multiprecision/cpp_int.hpp>

namespace cuadrix::core {

class Decimal {
public:
    static constexpr int kPrecision = 32;

    Decimal() = default;
    explicit Decimal(long long value);

    // Reads an optional sign, digits with an optional fraction (or a fraction alone) and an
    // optional exponent ("-1.5", ".5", "5.", "1e3"). Nothing else: no blanks, no separators.
    // Values too large for the engine (beyond 1e1000) read as nothing, like non-finite ones.
    static std::optional<Decimal> parse(std::string_view text);

    Decimal operator+(const Decimal& other) const;
    Decimal operator-(const Decimal& other) const;
    Decimal operator*(const Decimal& other) const;
    // Throws Failure when dividing by zero.
    Decimal operator/(const Decimal& other) const;
    Decimal operator-() const;
    Decimal& operator+=(const Decimal& other) { return *this = *this + other; }
    Decimal& operator-=(const Decimal& other) { return *this = *this - other; }

    int compare(const Decimal& other) const;
    bool operator==(const Decimal& other) const { return compare(other) == 0; }
    bool operator<(const Decimal& other) const { return compare(other) < 0; }
    bool operator<=(const Decimal& other) const { return compare(other) <= 0; }
    bool operator>(const Decimal& other) const { return compare(other) > 0; }
    bool operator>=(const Decimal& other) const { return compare(other) >= 0; }

    bool isZero() const { return coefficient_ == 0; }
    bool isNegative() const { return negative_; }
    bool isInteger() const;
    Decimal abs() const;
    // Powers of ten of the last and of the first significant digit (1.25 → -2 and 0); zero has neither.
    int64_t lastDigitExponent() const { return exponent_; }
    int64_t firstDigitExponent() const;

    // Half-up rounding to a number of decimal places.
    Decimal rounded(int places) const;
    // Fixed notation with exactly `places` decimals after half-up rounding; never "-0.00".
    std::string toFixed(int places) const;
    // Plain notation without exponent and without trailing zeros ("0.064", "100", "-2.5").
    std::string toPlain() const;

private:
    using Coefficient = boost::multiprecision::uint256_t;
    static Decimal make(bool negative, Coefficient coefficient, int64_t exponent);
    static Decimal make64(bool negative, uint64_t coefficient, int64_t exponent);
    static Decimal make128(bool negative, unsigned __int128 coefficient, int64_t exponent);

    bool negative_ = false;
    Coefficient coefficient_ = 0;  // at most kPrecision digits, no trailing zeros
    int64_t exponent_ = 0;         // value = coefficient × 10^exponent
};

}  // namespace cuadrix::core
