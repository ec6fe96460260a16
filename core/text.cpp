/*
 * Implements the record text conventions. Amount texts pass a hand-written shape scan before
 * Decimal parses them, and dates and periods are checked by fixed positions and a leap-year rule.
 * Blank removal, trimming and folding read characters with decodeUtf8At, where each ill-formed
 * byte counts as U+FFFD. foldText folds through walk and then trims its result with trimText.
 */
#include "core/text.h"

#include <utf8proc.h>

#include "core/utf8.h"

namespace cuadrix::core {

std::string moneyText(const Decimal& value) { return value.toFixed(2); }

std::string quantityText(const Decimal& value) { return value.rounded(6).toPlain(); }

bool isAmountText(std::string_view text) { return amountValue(text).has_value(); }

// The scan reads digits, then needs either the end or a dot followed by at least one digit up to
// the end. For "5." the dot is taken but no fraction digit follows, so the text is refused. For
// ".5" there are no integer digits, but the fraction makes it valid.
std::optional<Decimal> amountValue(std::string_view text) {
    // ^(?:\d+(?:\.\d+)?|\.\d+)$
    size_t i = 0, n = text.size();
    size_t integerDigits = 0;
    while (i < n && text[i] >= '0' && text[i] <= '9') { ++i; ++integerDigits; }
    if (i < n) {
        if (text[i] != '.') return std::nullopt;
        ++i;
        size_t fractionDigits = 0;
        while (i < n && text[i] >= '0' && text[i] <= '9') { ++i; ++fractionDigits; }
        if (fractionDigits == 0 || i != n) return std::nullopt;
    } else if (integerDigits == 0) {
        return std::nullopt;
    }
    return Decimal::parse(text);
}

namespace {
// Reads text[from, from + count) without bounds checks; each caller checks the length first, so
// every index is inside.
bool digitsAt(std::string_view text, size_t from, size_t count) {
    for (size_t i = from; i < from + count; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}
int number(std::string_view text, size_t from, size_t count) {
    int value = 0;
    for (size_t i = from; i < from + count; ++i) value = value * 10 + (text[i] - '0');
    return value;
}
}  // namespace

// month must be 1 to 12, which isCalendarDate checks before the call. A year divisible by 4 is a
// leap year unless it is divisible by 100 and not by 400: February 1900 has 28 days, February 2000
// has 29.
int daysInMonth(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2) {
        bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        return leap ? 29 : 28;
    }
    return days[month - 1];
}

bool isCalendarDate(std::string_view text) {
    // Only the fixed YYYY-MM-DD layout is accepted, so a one-digit month fails on length, and so
    // does anything after the day, such as a time.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    if (!digitsAt(text, 0, 4) || !digitsAt(text, 5, 2) || !digitsAt(text, 8, 2)) return false;
    int year = number(text, 0, 4), month = number(text, 5, 2), day = number(text, 8, 2);
    return month >= 1 && month <= 12 && day >= 1 && day <= daysInMonth(year, month);
}

bool isPeriod(std::string_view text) {
    if (text.size() != 7 || text[4] != '-' || !digitsAt(text, 0, 4) || !digitsAt(text, 5, 2)) return false;
    int month = number(text, 5, 2);
    return month >= 1 && month <= 12;
}

bool inPeriod(std::string_view date, std::string_view period) {
    return isCalendarDate(date) && date.substr(0, 7) == period;
}

std::string periodStart(std::string_view period) { return std::string(period) + "-01"; }

// Expects a valid period, because the digits are read without checks. The day needs no zero
// padding, since daysInMonth only returns 28 to 31.
std::string periodEnd(std::string_view period) {
    int year = number(period, 0, 4), month = number(period, 5, 2);
    return std::string(period) + "-" + std::to_string(daysInMonth(year, month));
}

bool isBlankCodePoint(char32_t c) {
    switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000: case 0xFEFF:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

std::string withoutBlanks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t at = 0;
    while (at < text.size()) {
        // An ill-formed byte reads as U+FFFD, which is no blank: the byte is kept.
        const DecodedCharacter c = decodeUtf8At(text, at);
        if (!isBlankCodePoint(c.value)) out.append(text.substr(at, c.length));
        at += c.length;
    }
    return out;
}

namespace {
// Decodes one character at a time, with an ill-formed byte as U+FFFD one byte long. Each code
// point goes to keep, together with the output string it may append to.
template <typename Keep>
std::string walk(std::string_view text, Keep keep) {
    std::string out;
    out.reserve(text.size());
    size_t at = 0;
    while (at < text.size()) {
        const DecodedCharacter c = decodeUtf8At(text, at);
        at += c.length;
        keep(static_cast<utf8proc_int32_t>(c.value), out);
    }
    return out;
}

std::u32string decode(std::string_view text) {
    std::u32string out;
    walk(text, [&](utf8proc_int32_t c, std::string&) { out.push_back(static_cast<char32_t>(c)); });
    return out;
}
}  // namespace

// ASCII blanks are cut byte by byte first. Only when a non-ASCII byte then stands at an edge is
// the text decoded, trimmed of isBlankCodePoint characters and encoded again, which also turns any
// ill-formed byte into U+FFFD.
std::string trimText(std::string_view text) {
    auto asciiBlank = [](char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); };
    while (!text.empty() && asciiBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && asciiBlank(text.back())) text.remove_suffix(1);
    // Other blanks can only stand at an edge that is not ASCII; most texts end here.
    bool asciiEdges = text.empty() || (static_cast<unsigned char>(text.front()) < 0x80 &&
                                       static_cast<unsigned char>(text.back()) < 0x80);
    if (asciiEdges) return std::string(text);
    std::u32string chars = decode(text);
    size_t begin = 0, end = chars.size();
    while (begin < end && isBlankCodePoint(chars[begin])) ++begin;
    while (end > begin && isBlankCodePoint(chars[end - 1])) --end;
    std::string out;
    for (size_t i = begin; i < end; ++i) appendUtf8(out, chars[i]);
    return out;
}

std::string foldText(std::string_view text) {
    std::string folded = walk(text, [](utf8proc_int32_t c, std::string& out) {
        utf8proc_int32_t decomposed[32];
        int last = 0;
        // Canonical decomposition splits an accented letter into its base letter and combining
        // marks, so í becomes i followed by a mark that the loop below drops.
        utf8proc_ssize_t n = utf8proc_decompose_char(c, decomposed, 32,
                                                     static_cast<utf8proc_option_t>(UTF8PROC_DECOMPOSE), &last);
        // On an error, or on a decomposition longer than the buffer, the code point is kept whole.
        if (n < 0 || n > 32) { decomposed[0] = c; n = 1; }
        for (utf8proc_ssize_t i = 0; i < n; ++i) {
            utf8proc_int32_t d = decomposed[i];
            if (d >= 0x300 && d <= 0x36F) continue;
            appendUtf8(out, static_cast<char32_t>(utf8proc_tolower(d)));
        }
    });
    // Folding keeps blanks, so trimming comes last; non-ASCII blanks at either edge are removed
    // here.
    return trimText(folded);
}

std::string upperAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace cuadrix::core
