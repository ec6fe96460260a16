#pragma once
// Textual conventions shared by every record: money and quantity texts, the amount text
// test, calendar dates, periods, timestamps and Spanish text folding.
#include <optional>
#include <string>
#include <string_view>

#include "core/decimal.h"

namespace cuadrix::core {

// Rounded half-up to 2 places, exactly two decimals, no sign on a value that rounds to zero.
std::string moneyText(const Decimal& value);
// Rounded half-up to 6 places, no trailing zeros, no exponent.
std::string quantityText(const Decimal& value);

// The amount text test: digits with an optional fraction or a fraction alone, finite, not negative.
bool isAmountText(std::string_view text);
// The value of a text that passes the amount text test.
std::optional<Decimal> amountValue(std::string_view text);

bool isCalendarDate(std::string_view text);
bool isPeriod(std::string_view text);
// A calendar date whose first seven characters equal the period.
bool inPeriod(std::string_view date, std::string_view period);
std::string periodStart(std::string_view period);
// Last calendar day of a valid period ("2026-02" → "2026-02-28").
std::string periodEnd(std::string_view period);
int daysInMonth(int year, int month);

// Canonical decomposition, combining marks U+0300–U+036F removed, lower case, trimmed.
std::string foldText(std::string_view text);
// Removes leading and trailing white space (ASCII and Unicode blanks), as the screens do.
std::string trimText(std::string_view text);
// ASCII letters in upper or lower case; every other byte (UTF-8 included) as it is.
std::string upperAscii(std::string_view text);
std::string lowerAscii(std::string_view text);
// The white space and line terminators that trimText removes.
bool isBlankCodePoint(char32_t c);
// Every blank removed; invalid UTF-8 bytes stay as they are (a reader then refuses the text).
std::string withoutBlanks(std::string_view text);

}  // namespace cuadrix::core
