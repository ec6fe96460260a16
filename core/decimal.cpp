/*
 * Implements a decimal value held as a sign, a 256-bit unsigned coefficient and a power-of-ten
 * exponent. make, make64 and make128 normalize every computed coefficient to at most 32 digits
 * with no trailing zeros. They round half-up, check the exponent range, throw Failure on overflow
 * and return the default zero for results too small to keep. Arithmetic, comparison and rounding
 * work in unsigned __int128 when both coefficients fit in 64 bits, and fall back to 256-bit
 * operations otherwise. Text enters through parse and leaves through toFixed and toPlain, which
 * never use exponent notation.
 */
#include "core/decimal.h"

#include <array>
#include <charconv>
#include <cstring>
#include <limits>

#include "core/failure.h"

namespace cuadrix::core {
namespace {

using Coefficient = boost::multiprecision::uint256_t;

// Beyond these adjusted exponents a result stops being an amount anyone can mean.
constexpr int64_t kMaxParsedExponent = 1000;
// These bound the adjusted exponent, the power of ten of the first significant digit, of computed
// results: above kMaxExponent the constructors throw Failure, and below kMinExponent they return
// zero. parse instead rejects text whose adjusted exponent exceeds the tighter kMaxParsedExponent.
constexpr int64_t kMaxExponent = 1000000;
constexpr int64_t kMinExponent = -1000000;
constexpr int kAlignLimit = 40;  // 32 + 40 digits still fit in 256 bits

// Builds the table of 10^0 through 10^77 once, on first use. 10^77 is still below 2^256, so every
// entry fits the coefficient type.
const std::array<Coefficient, 78>& powersOfTen() {
    static const std::array<Coefficient, 78> table = [] {
        std::array<Coefficient, 78> t{};
        t[0] = 1;
        for (size_t i = 1; i < t.size(); ++i) t[i] = t[i - 1] * 10;
        return t;
    }();
    return table;
}

// n must lie in 0..77; the index is not checked.
const Coefficient& pow10(int n) { return powersOfTen()[static_cast<size_t>(n)]; }

// Binary search for the smallest d with c < 10^d, which is the digit count. For example, c = 500
// ends at d = 3 because 10^2 <= 500 < 10^3. Zero yields 1.
int digitCount(const Coefficient& c) {
    const auto& p = powersOfTen();
    int lo = 1, hi = 77;  // c < 10^77 always holds here
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (c < p[static_cast<size_t>(mid)]) hi = mid; else lo = mid + 1;
    }
    return lo;
}

using Wide = unsigned __int128;

// Powers of ten up to 10^19, the largest one below 2^64, used by the 64- and 128-bit paths.
constexpr uint64_t kPow10u64[20] = {1ULL, 10ULL, 100ULL, 1000ULL, 10000ULL, 100000ULL, 1000000ULL, 10000000ULL,
                                    100000000ULL, 1000000000ULL, 10000000000ULL, 100000000000ULL, 1000000000000ULL,
                                    10000000000000ULL, 100000000000000ULL, 1000000000000000ULL,
                                    10000000000000000ULL, 100000000000000000ULL, 1000000000000000000ULL,
                                    10000000000000000000ULL};

// Most amounts have coefficients that fit in one 64-bit limb; these take the short paths below.
bool fits64(const Coefficient& c) { return c.backend().size() == 1; }
// Reads the lowest limb only, so it equals the value just when fits64 holds.
uint64_t low64(const Coefficient& c) { return *c.backend().limbs(); }

// Places the high 64 bits, shifts them up a full limb, then ors in the low 64 bits.
Coefficient fromWide(Wide value) {
    Coefficient c = static_cast<uint64_t>(value >> 64);
    c <<= 64;
    c |= static_cast<uint64_t>(value);
    return c;
}

// Counts digits linearly up to 20, the most a 64-bit value has; zero counts as one digit, and
// 12345 stops at 5 because 12345 < 10^5.
int digitCount64(uint64_t c) {
    int digits = 1;
    while (digits < 20 && c >= kPow10u64[digits]) ++digits;
    return digits;
}

// Failure texts for division by zero and for results whose adjusted exponent passes kMaxExponent.
const char* kDivisionByZero = "División entre cero en un cálculo de importes.";
const char* kOverflow = "Un importe excede el intervalo que Cuadrix puede calcular.";

}  // namespace

// Negating through unsigned arithmetic gives the magnitude of the most negative long long without
// signed overflow. For example, -50 becomes magnitude 50 with the sign set, which make stores as 5
// × 10^1.
Decimal::Decimal(long long value) {
    unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                             : static_cast<unsigned long long>(value);
    *this = make(value < 0, Coefficient(magnitude), 0);
}

// No rounding is needed because a 64-bit value has at most 20 digits. Trailing zeros move into the
// exponent: 1200 at exponent -2 becomes 12 at exponent 0, with adjusted exponent 1.
Decimal Decimal::make64(bool negative, uint64_t small, int64_t exponent) {
    Decimal d;
    if (small == 0) return d;
    int stripped = 0;
    while (small % 10 == 0) {
        small /= 10;
        ++stripped;
    }
    int64_t adjusted = exponent + stripped + digitCount64(small) - 1;
    if (adjusted > kMaxExponent) throw Failure(kOverflow);
    // A result whose first digit falls below 10^kMinExponent becomes zero instead of failing.
    if (adjusted < kMinExponent) return d;
    d.negative_ = negative;
    d.coefficient_ = small;
    d.exponent_ = exponent + stripped;
    return d;
}

// Handles coefficients between 2^64 and 2^128. It finds the digit count by comparing against 10^19
// × 10^k, drops digits beyond kPrecision with half-up rounding, strips trailing zeros, and hands
// back to make64 whenever the result fits 64 bits again.
Decimal Decimal::make128(bool negative, unsigned __int128 coefficient, int64_t exponent) {
    if (coefficient >> 64 == 0) return make64(negative, static_cast<uint64_t>(coefficient), exponent);
    // Above 2^64 there are at least 20 digits and below 2^128 at most 39.
    int digits = 20;
    while (digits < 39 && coefficient >= Wide(kPow10u64[19]) * kPow10u64[digits - 19]) ++digits;
    // A 35-digit coefficient drops 3 digits: scale is 1000, and a remainder of 500 or more raises
    // the kept 32 digits by one.
    if (digits > kPrecision) {
        int drop = digits - kPrecision;
        uint64_t scale = kPow10u64[drop];
        uint64_t rest = static_cast<uint64_t>(coefficient % scale);
        coefficient /= scale;
        if (Wide(rest) * 2 >= scale) ++coefficient;
        exponent += drop;
        const Wide limit = Wide(kPow10u64[19]) * kPow10u64[kPrecision - 19];
        // Rounding 32 nines up yields 10^32, a 33-digit value; it is rewritten as 10^31 with the
        // exponent one higher.
        if (coefficient == limit) {
            coefficient = limit / 10;
            exponent += 1;
        }
    }
    // Zeros are stripped even when nothing was rounded, so a 21-digit coefficient such as 10^20
    // ends as 1 at exponent +20.
    while (coefficient % 10 == 0) {
        coefficient /= 10;
        ++exponent;
    }
    // After rounding and stripping, the value is recounted, and the loop can stop at kPrecision
    // because no more digits remain.
    if (coefficient >> 64 == 0) return make64(negative, static_cast<uint64_t>(coefficient), exponent);
    digits = 20;
    while (digits < kPrecision && coefficient >= Wide(kPow10u64[19]) * kPow10u64[digits - 19]) ++digits;
    Decimal d;
    int64_t adjusted = exponent + digits - 1;
    if (adjusted > kMaxExponent) throw Failure(kOverflow);
    if (adjusted < kMinExponent) return d;
    d.negative_ = negative;
    d.coefficient_ = fromWide(coefficient);
    d.exponent_ = exponent;
    return d;
}

Decimal Decimal::make(bool negative, Coefficient coefficient, int64_t exponent) {
    // Most amounts fit in 64 bits, and most products and quotients in 128: round and strip
    // zeros there without 256-bit division.
    if (fits64(coefficient)) return make64(negative, low64(coefficient), exponent);
    // Two limbs hold a value below 2^128; it is rebuilt with the high limb shifted up and passed
    // to make128.
    if (coefficient.backend().size() == 2) {
        const auto* limbs = coefficient.backend().limbs();
        return make128(negative, Wide(limbs[1]) << 64 | limbs[0], exponent);
    }
    Decimal d;
    int digits = digitCount(coefficient);
    // Only coefficients of three or more limbs reach this point, for example a 40-digit product.
    // It drops 8 digits by dividing by 10^8, rounds half-up on the remainder and raises the
    // exponent by 8.
    if (digits > kPrecision) {
        int drop = digits - kPrecision;
        const Coefficient& scale = pow10(drop);
        Coefficient rest = coefficient % scale;
        coefficient /= scale;
        if (rest * 2 >= scale) ++coefficient;
        exponent += drop;
        // Same carry case as in make128: 32 nines rounded up become 10^31 at the next exponent.
        if (coefficient == pow10(kPrecision)) {
            coefficient = pow10(kPrecision - 1);
            exponent += 1;
        }
        digits = kPrecision;
    }
    // Strip trailing zeros so that equal values share one form.
    if (coefficient % 10 == 0) {
        // Tries successive powers of ten until one no longer divides; this ends because the
        // coefficient is nonzero here.
        int lo = 0;
        while (coefficient % pow10(lo + 1) == 0) ++lo;
        coefficient /= pow10(lo);
        exponent += lo;
        digits -= lo;
    }
    // Here the adjusted exponent is tested against the same limits as in make64.
    int64_t adjusted = exponent + digits - 1;
    if (adjusted > kMaxExponent) throw Failure(kOverflow);
    if (adjusted < kMinExponent) return d;
    d.negative_ = negative;
    d.coefficient_ = coefficient;
    d.exponent_ = exponent;
    return d;
}

// Scans left to right and keeps at most kPrecision significant digits: the first 19 in a uint64_t,
// the rest in a 256-bit coefficient. A character other than a digit or point ends the number part,
// and it must then begin an exponent, or the text is rejected.
std::optional<Decimal> Decimal::parse(std::string_view text) {
    size_t i = 0, n = text.size();
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    uint64_t small = 0;       // the first 19 kept digits; the rest go to a wide coefficient
    Coefficient coefficient = 0;
    bool wide = false;
    int kept = 0;             // significant digits kept (at most precision + 1)
    int64_t exponent = 0;     // adjustment from dropped and fractional digits
    bool anyDigit = false;
    bool roundUp = false;
    bool seenPoint = false;
    for (; i < n; ++i) {
        char c = text[i];
        if (c == '.') {
            if (seenPoint) return std::nullopt;
            seenPoint = true;
            continue;
        }
        if (c < '0' || c > '9') break;
        anyDigit = true;
        int digit = c - '0';
        // Leading zeros are not significant, but each one after the point lowers the exponent. So
        // "0.05" reads as 5 at exponent -2.
        if (kept == 0 && digit == 0) {
            if (seenPoint) --exponent;
            continue;
        }
        if (kept < kPrecision) {
            if (kept < 19) {
                small = small * 10 + static_cast<uint64_t>(digit);
            } else {
                if (!wide) {
                    coefficient = small;
                    wide = true;
                }
                coefficient = coefficient * 10 + digit;
            }
            ++kept;
            if (seenPoint) --exponent;
        } else {
            // Only the first dropped digit decides rounding: 32 digits followed by "49" round
            // down, and followed by "5" round up.
            if (kept == kPrecision) {
                roundUp = digit >= 5;
                ++kept;
            }
            // Dropped digits before the point still count toward magnitude, each raising the
            // exponent by one.
            if (!seenPoint) ++exponent;
        }
    }
    // Text with no digit at all, such as ".", "-" or "e5", is not a number.
    if (!anyDigit) return std::nullopt;
    if (!wide) coefficient = small;
    if (i < n) {
        if (text[i] != 'e' && text[i] != 'E') return std::nullopt;
        ++i;
        bool expNegative = false;
        if (i < n && (text[i] == '+' || text[i] == '-')) expNegative = text[i++] == '-';
        // An "e" needs at least one digit after its optional sign, so "1e" and "1e+" are rejected.
        if (i >= n) return std::nullopt;
        int64_t value = 0;
        bool huge = false;
        for (; i < n; ++i) {
            char c = text[i];
            if (c < '0' || c > '9') return std::nullopt;
            // Stops accumulating at about 10^11 and sets huge instead, so the int64_t never
            // overflows.
            if (value < 100000000000LL) value = value * 10 + (c - '0'); else huge = true;
        }
        // A huge exponent on zero, or a huge negative one, reads as zero; a huge positive exponent
        // on a nonzero value is out of range.
        if (huge) {
            if (coefficient == 0 || expNegative) return Decimal();
            return std::nullopt;
        }
        exponent += expNegative ? -value : value;
    }
    // roundUp is only set after 32 kept digits, so wide already holds. The extra unit may create a
    // 33rd digit, which make renormalizes.
    if (roundUp) ++coefficient;
    // Fast path for at most 19 digits that need no rounding.
    if (!wide && !roundUp) {
        if (small == 0) return Decimal();
        int64_t adjusted = exponent + digitCount64(small) - 1;
        // Parsed text beyond the limit yields nothing, whereas computed results throw.
        if (adjusted > kMaxParsedExponent) return std::nullopt;
        if (adjusted < kMinExponent) return Decimal();
        return make64(negative, small, exponent);
    }
    if (coefficient == 0) return Decimal();
    int64_t adjusted = exponent + digitCount(coefficient) - 1;
    if (adjusted > kMaxParsedExponent) return std::nullopt;
    if (adjusted < kMinExponent) return Decimal();
    return make(negative, coefficient, exponent);
}

// Zero keeps its positive sign, so negation never produces a negative zero.
Decimal Decimal::operator-() const {
    Decimal d = *this;
    if (!d.isZero()) d.negative_ = !d.negative_;
    return d;
}

Decimal Decimal::abs() const {
    Decimal d = *this;
    d.negative_ = false;
    return d;
}

int64_t Decimal::firstDigitExponent() const {
    int digits = fits64(coefficient_) ? digitCount64(low64(coefficient_)) : digitCount(coefficient_);
    return exponent_ + digits - 1;
}

// Coefficients carry no trailing zeros, so a nonzero value is whole exactly when its exponent is
// not negative.
bool Decimal::isInteger() const { return isZero() || exponent_ >= 0; }

// Brings the operand with the larger exponent down to the other's exponent by multiplying its
// coefficient by 10^shift. It then adds or subtracts magnitudes, and make normalizes at the
// smaller exponent.
Decimal Decimal::operator+(const Decimal& other) const {
    if (other.isZero()) return *this;
    if (isZero()) return other;
    const Decimal* hi = this;
    const Decimal* lo = &other;
    if (hi->exponent_ < lo->exponent_) std::swap(hi, lo);
    int64_t shift = hi->exponent_ - lo->exponent_;
    // With shift below 20 and both coefficients under 2^64, the scaled value stays below 2^64 ×
    // 10^19 < 2^128. For example, 1.5 + 0.25 aligns 15 (exponent -1) to 150 and adds 25, giving
    // 175 at exponent -2, which is 1.75.
    if (shift < 20 && fits64(hi->coefficient_) && fits64(lo->coefficient_)) {
        Wide scaled = Wide(low64(hi->coefficient_)) * kPow10u64[shift];
        Wide other = low64(lo->coefficient_);
        bool negative;
        Wide sum;
        if (hi->negative_ == lo->negative_) {
            negative = hi->negative_;
            sum = scaled + other;
        } else if (scaled >= other) {
            negative = hi->negative_;
            sum = scaled - other;
        } else {
            negative = lo->negative_;
            sum = other - scaled;
        }
        if (sum >> 64 == 0) return make64(negative, static_cast<uint64_t>(sum), lo->exponent_);
        return make(negative, fromWide(sum), lo->exponent_);
    }
    Coefficient hiCoefficient = hi->coefficient_;
    int64_t hiExponent = hi->exponent_;
    if (shift > kAlignLimit) {
        // Spread the larger operand over all 32 digits; if the smaller still sits more than
        // 40 places below, it cannot move a half-up rounding of the result.
        int pad = kPrecision - digitCount(hiCoefficient);
        // Padding keeps the value unchanged and shrinks the shift: a 5-digit coefficient gains 27
        // zeros and the shift falls by 27.
        hiCoefficient *= pow10(pad);
        hiExponent -= pad;
        shift -= pad;
        if (shift > kAlignLimit) return *hi;
    }
    Coefficient scaled = hiCoefficient * pow10(static_cast<int>(shift));
    if (hi->negative_ == lo->negative_) return make(hi->negative_, scaled + lo->coefficient_, lo->exponent_);
    if (scaled >= lo->coefficient_) return make(hi->negative_, scaled - lo->coefficient_, lo->exponent_);
    return make(lo->negative_, lo->coefficient_ - scaled, lo->exponent_);
}

Decimal Decimal::operator-(const Decimal& other) const { return *this + (-other); }

// Multiplies coefficients and adds exponents. Two 64-bit coefficients multiply exactly in 128
// bits, and two 32-digit ones give at most 64 digits. For example, 1.5 × 0.2 is 15 × 2 = 30 at
// exponent -2, stored as 3 at exponent -1.
Decimal Decimal::operator*(const Decimal& other) const {
    if (isZero() || other.isZero()) return Decimal();
    bool negative = negative_ != other.negative_;
    if (fits64(coefficient_) && fits64(other.coefficient_)) {
        Wide product = Wide(low64(coefficient_)) * low64(other.coefficient_);
        if (product >> 64 == 0) return make64(negative, static_cast<uint64_t>(product), exponent_ + other.exponent_);
        return make(negative, fromWide(product), exponent_ + other.exponent_);
    }
    return make(negative, coefficient_ * other.coefficient_, exponent_ + other.exponent_);
}

// Scales the dividend so the truncated integer quotient has 34 or 35 digits, and make rounds them
// down to kPrecision. For 1 / 3: scale is 34, and 10^34 / 3 gives 34 threes at exponent -34.
// Dropping two digits (remainder 33) leaves 32 threes.
Decimal Decimal::operator/(const Decimal& other) const {
    if (other.isZero()) throw Failure(kDivisionByZero);
    if (isZero()) return Decimal();
    bool negative = negative_ != other.negative_;
    if (fits64(coefficient_) && fits64(other.coefficient_)) {
        // The scaled dividend has 34 + (divisor digits) digits: below 10^38 it fits in 128 bits.
        uint64_t a = low64(coefficient_), b = low64(other.coefficient_);
        int scale = kPrecision + 2 + digitCount64(b) - digitCount64(a);
        if (digitCount64(a) + scale <= 38) {
            Wide factor = scale > 19 ? Wide(kPow10u64[19]) * kPow10u64[scale - 19] : Wide(kPow10u64[scale]);
            Wide quotient = Wide(a) * factor / b;
            return make(negative, fromWide(quotient), exponent_ - scale - other.exponent_);
        }
    }
    // In the 256-bit path the scale lies between 3 and 65, because both coefficients have 1 to 32
    // digits, so pow10 stays in range.
    int scale = kPrecision + 2 + digitCount(other.coefficient_) - digitCount(coefficient_);
    Coefficient quotient = coefficient_ * pow10(scale) / other.coefficient_;
    return make(negative, quotient, exponent_ - scale - other.exponent_);
}

// Orders values by sign, then by exponent plus digit count, and only on a tie by aligning the
// coefficients. For 2.5 (25 × 10^-1) against 3, both sums are 1, so 25 is compared with 30 and the
// result is -1.
int Decimal::compare(const Decimal& other) const {
    if (isZero() && other.isZero()) return 0;
    int sign = isZero() ? 0 : (negative_ ? -1 : 1);
    int otherSign = other.isZero() ? 0 : (other.negative_ ? -1 : 1);
    if (sign != otherSign) return sign < otherSign ? -1 : 1;
    bool small = fits64(coefficient_) && fits64(other.coefficient_);
    int da = small ? digitCount64(low64(coefficient_)) : digitCount(coefficient_);
    int db = small ? digitCount64(low64(other.coefficient_)) : digitCount(other.coefficient_);
    int64_t aa = exponent_ + da, ab = other.exponent_ + db;
    int magnitude;
    if (aa != ab) {
        magnitude = aa < ab ? -1 : 1;
    } else if (small) {
        // Same adjusted exponent: align the shorter coefficient to the longer one.
        Wide a = low64(coefficient_), b = low64(other.coefficient_);
        if (da < db) a *= kPow10u64[db - da];
        else b *= kPow10u64[da - db];
        magnitude = a == b ? 0 : (a < b ? -1 : 1);
    } else {
        // This is valid because normalized coefficients never exceed kPrecision digits, so the
        // padding is never negative.
        Coefficient a = coefficient_ * pow10(kPrecision - da);
        Coefficient b = other.coefficient_ * pow10(kPrecision - db);
        magnitude = a == b ? 0 : (a < b ? -1 : 1);
    }
    // For negative values a larger magnitude is the smaller number, so the order flips.
    return sign > 0 ? magnitude : -magnitude;
}

// Returns the value unchanged when it already has no more than `places` decimals. Otherwise it
// divides off `drop` digits, rounds half-up on the remainder and rebuilds at exponent -places. For
// example, 1.235 to 2 places is 1235 at exponent -3 with drop 1: kept 123, rest 5, so the result
// is 124, that is 1.24.
Decimal Decimal::rounded(int places) const {
    if (isZero() || exponent_ >= -places) return *this;
    int64_t drop = -places - exponent_;
    if (fits64(coefficient_)) {
        uint64_t c = low64(coefficient_);
        // With more digits dropped than exist, less than a tenth of the last kept place remains,
        // which rounds to zero. With exactly as many, as with 0.6 to 0 places, the remainder test
        // can still round up to 1.
        if (drop > digitCount64(c)) return Decimal();
        if (drop < 20) {
            uint64_t scale = kPow10u64[drop];
            uint64_t kept = c / scale, rest = c % scale;
            if (Wide(rest) * 2 >= scale) ++kept;
            return make64(negative_, kept, -places);
        }
        return Decimal();  // more places dropped than a 64-bit coefficient has digits
    }
    int digits = digitCount(coefficient_);
    if (drop > digits) return Decimal();
    const Coefficient& scale = pow10(static_cast<int>(drop));
    Coefficient kept = coefficient_ / scale;
    Coefficient rest = coefficient_ % scale;
    if (rest * 2 >= scale) ++kept;
    return make(negative_, kept, -places);
}

namespace {
// Uses to_chars when the coefficient fits 64 bits and the library's str() otherwise.
std::string digitsOf(const boost::multiprecision::uint256_t& c) {
    if (!fits64(c)) return c.str();
    char buffer[24];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, low64(c)).ptr;
    return std::string(buffer, end);
}

// layout() for the usual amounts: a 64-bit coefficient, a small exponent, few places; the text
// is made in one piece on the stack (short texts then need no allocation at all).
constexpr int64_t kSmallLayout = 30;
// These limits keep every layoutSmall output within its 84-byte buffer: at most 20 digits, 30
// padding zeros, 30 places, a sign and a point.
bool smallLayout(const boost::multiprecision::uint256_t& c, int64_t exponent, int minPlaces) {
    return fits64(c) && exponent >= -kSmallLayout && exponent <= kSmallLayout && minPlaces >= 0 &&
           minPlaces <= kSmallLayout;
}

// Follows the same layout rules as layout, written directly into the stack buffer.
std::string layoutSmall(bool negative, uint64_t coefficient, int64_t exponent, int minPlaces) {
    char digits[20];
    const size_t count = static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, coefficient).ptr - digits);
    char buffer[2 * kSmallLayout + 24];
    char* out = buffer;
    auto put = [&](const char* from, size_t n) {
        std::memcpy(out, from, n);
        out += n;
    };
    auto zeros = [&](size_t n) {
        std::memset(out, '0', n);
        out += n;
    };
    if (negative) *out++ = '-';
    if (exponent >= 0) {
        put(digits, count);
        zeros(static_cast<size_t>(exponent));
        if (minPlaces > 0) {
            *out++ = '.';
            zeros(static_cast<size_t>(minPlaces));
        }
    } else {
        const size_t fraction = static_cast<size_t>(-exponent);
        if (count > fraction) {
            put(digits, count - fraction);
            *out++ = '.';
            put(digits + count - fraction, fraction);
        } else {
            put("0.", 2);
            zeros(fraction - count);
            put(digits, count);
        }
        if (fraction < static_cast<size_t>(minPlaces)) zeros(static_cast<size_t>(minPlaces) - fraction);
    }
    return std::string(buffer, out);
}

// For example, digits "125" at exponent -4: the fraction of 4 exceeds 3 digits, so "0." plus one
// zero plus "125" gives "0.0125". With minPlaces 6, two more zeros give "0.012500".
std::string layout(bool negative, const std::string& digits, int64_t exponent, int minPlaces) {
    std::string out;
    if (negative) out += '-';
    if (exponent >= 0) {
        out += digits;
        out.append(static_cast<size_t>(exponent), '0');
        if (minPlaces > 0) {
            out += '.';
            out.append(static_cast<size_t>(minPlaces), '0');
        }
        return out;
    }
    size_t fraction = static_cast<size_t>(-exponent);
    if (digits.size() > fraction) {
        out.append(digits, 0, digits.size() - fraction);
        out += '.';
        out.append(digits, digits.size() - fraction, std::string::npos);
    } else {
        out += "0.";
        out.append(fraction - digits.size(), '0');
        out += digits;
    }
    if (minPlaces > 0 && fraction < static_cast<size_t>(minPlaces)) out.append(static_cast<size_t>(minPlaces) - fraction, '0');
    return out;
}
}  // namespace

// Rounding first ensures the exponent is at least -places, and a value that rounds to zero is
// written without sign, which is what excludes "-0.00". For example, 2.5 with 2 places is 25 at
// exponent -1, padded with one zero to "2.50".
std::string Decimal::toFixed(int places) const {
    Decimal r = rounded(places);
    if (r.isZero()) return places > 0 ? "0." + std::string(static_cast<size_t>(places), '0') : "0";
    if (smallLayout(r.coefficient_, r.exponent_, places))
        return layoutSmall(r.negative_, low64(r.coefficient_), r.exponent_, places);
    return layout(r.negative_, digitsOf(r.coefficient_), r.exponent_, places);
}

// Writes the normalized form with no minimum places, so nothing follows the last significant
// digit.
std::string Decimal::toPlain() const {
    if (isZero()) return "0";
    if (smallLayout(coefficient_, exponent_, 0)) return layoutSmall(negative_, low64(coefficient_), exponent_, 0);
    return layout(negative_, digitsOf(coefficient_), exponent_, 0);
}

}  // namespace cuadrix::core
