/*
 * Exercises the text conventions of core/text.h: which strings count as amounts, calendar dates
 * and periods, how folding and trimming treat accents, case and blanks, and the shape of
 * timestamps and new identifiers.
 */
#include <gtest/gtest.h>

#include "core/environment.h"
#include "core/text.h"

using namespace cuadrix::core;

TEST(Text, AmountTextTest) {
    const char* pass[] = {"0", "0.5", ".5", "1000", "00012.340"};
    // Each of these texts breaks the shape that amountValue scans: "5." has a dot with no fraction
    // digit after it, "" and "." have no digits at all, and a sign, comma, blank or exponent stops
    // the scan at a byte that is not a dot.
    const char* fail[] = {"", "5.", "-1", "1,000", " 1", "1 ", "1e3", "+1", ".", "abc", "1.2.3"};
    for (const char* t : pass) EXPECT_TRUE(isAmountText(t)) << t;
    for (const char* t : fail) EXPECT_FALSE(isAmountText(t)) << t;
    // These 1500 digits pass the digit scan, so the refusal has to come from Decimal::parse.
    EXPECT_FALSE(isAmountText(std::string(1500, '9')));  // beyond any amount the engine handles
}

TEST(Text, CalendarDatesAndPeriods) {
    EXPECT_FALSE(isCalendarDate("2026-02-29"));
    EXPECT_TRUE(isCalendarDate("2028-02-29"));
    EXPECT_FALSE(isCalendarDate("1900-02-29"));
    EXPECT_TRUE(isCalendarDate("2000-02-29"));
    EXPECT_FALSE(isCalendarDate("2026-02-30"));
    EXPECT_FALSE(isCalendarDate("2026-13-01"));
    EXPECT_FALSE(isCalendarDate("2026-1-01"));
    EXPECT_FALSE(isCalendarDate("2026-01-01T00"));
    EXPECT_TRUE(isPeriod("2026-01"));
    EXPECT_FALSE(isPeriod("2026-00"));
    EXPECT_FALSE(isPeriod("2026-1"));
    EXPECT_TRUE(inPeriod("2026-01-31", "2026-01"));
    EXPECT_FALSE(inPeriod("2026-02-01", "2026-01"));
    EXPECT_EQ(periodEnd("2026-02"), "2026-02-28");
    EXPECT_EQ(periodEnd("2028-02"), "2028-02-29");
    EXPECT_EQ(periodEnd("2026-12"), "2026-12-31");
}

TEST(Text, FoldingRemovesAccentsAndCase) {
    EXPECT_EQ(foldText("  Analítico  "), "analitico");
    EXPECT_EQ(foldText("AÑO Crédito"), "ano credito");
    EXPECT_EQ(foldText("\xC2\xA0Nota:\xE2\x80\x83"), "nota:");
    EXPECT_EQ(foldText("\xFF"), "\xEF\xBF\xBD");  // invalid UTF-8 becomes the replacement character
    EXPECT_EQ(trimText("\t hola \n"), "hola");
}

TEST(Text, TimestampsAndIdentifiers) {
    EXPECT_EQ(isoTimestamp(0), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(isoTimestamp(1769904245123LL), "2026-02-01T00:04:05.123Z");
    std::string id = newId();
    // Length 36, '4' at index 14 and one of 8, 9, a or b at index 19 is the layout of a random
    // (version 4) UUID.
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
    EXPECT_NE(newId(), id);
}
