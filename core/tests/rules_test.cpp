/*
 * Checks the fixed tax data and the ISR computation from core/rules.h: the 24-account base chart
 * with its field order, the rule-set package and its eleven sources, the tariff derived for each
 * month from 1 to 12, and isrForBase applied to assorted bases. Expected values sit in tables
 * whose rows are checked one by one under SCOPED_TRACE, so a failing check names its account,
 * source or month. Two helpers, keysOf and failureOf, turn key order and thrown Failure messages
 * into plain values that EXPECT_EQ can compare.
 */
#include "core/rules.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <set>

#include "core/decimal.h"
#include "core/failure.h"

namespace cuadrix::core {
namespace {

// The same text is expected from isrTariff and isrForBase, so a bad month fails the same way
// whichever entry point receives it.
const std::string kMonthMessage = "El mes fiscal debe estar entre 1 y 12.";

// Collects keys in the order the object iterates them. Tests compare the result with an ordered
// list, so they check key order as well as which keys exist.
std::vector<std::string> keysOf(const Json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

// Turns a thrown Failure into its message so tests can compare it with EXPECT_EQ. Exceptions of
// other types are not caught and escape to the test framework.
std::string failureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const Failure& failure) {
        return failure.what();
    }
    // An empty result means the action finished without throwing. That never equals an expected
    // non-empty message, so a missing rejection still fails the test.
    return "";
}

TEST(BaseChart, HoldsTheTwentyFourAccountsInChartOrder) {
    // One expected account. sat marks the rows that must also carry a satCode key.
    struct Row {
        const char* code;
        const char* name;
        const char* type;
        const char* nature;
        bool sat;
    };
    const Row expected[] = {
        {"101.01", "Caja", "asset", "debit", true},
        {"102.01", "Bancos nacionales", "asset", "debit", true},
        {"105.01", "Clientes nacionales", "asset", "debit", true},
        {"115.01", "Almacén de mercancías", "asset", "debit", true},
        {"118.01", "IVA acreditable efectivamente pagado", "asset", "debit", true},
        {"119.01", "IVA pendiente de acreditar", "asset", "debit", true},
        {"150.01", "Propiedad, planta y equipo", "asset", "debit", false},
        {"159.01", "Depreciación acumulada", "asset", "credit", false},
        {"170.01", "Activos intangibles", "asset", "debit", false},
        {"179.01", "Amortización acumulada", "asset", "credit", false},
        {"201.01", "Proveedores nacionales", "liability", "credit", true},
        {"208.01", "IVA trasladado efectivamente cobrado", "liability", "credit", false},
        {"209.01", "IVA pendiente de trasladar", "liability", "credit", false},
        {"215.01", "Provisiones y otras cuentas por pagar", "liability", "credit", false},
        {"301.01", "Capital / patrimonio", "equity", "credit", true},
        {"401.01", "Ventas y servicios", "income", "credit", true},
        {"402.01", "Devoluciones sobre ventas", "income", "debit", false},
        {"501.01", "Costo de ventas", "cost", "debit", true},
        {"502.01", "Compras de mercancía (analítico)", "cost", "debit", false},
        {"503.01", "Gastos sobre compras (analítico)", "cost", "debit", false},
        {"504.01", "Devoluciones sobre compras (analítico)", "cost", "credit", false},
        {"601.01", "Gastos de administración", "expense", "debit", true},
        {"602.01", "Gastos de venta", "expense", "debit", false},
        {"603.01", "Depreciación y amortización del periodo", "expense", "debit", false},
    };
    // The size is asserted first so the loop can index the chart and the expected table by the
    // same position, which also pins the chart order.
    const Json& chart = baseChart();
    ASSERT_EQ(chart.size(), std::size(expected));
    for (size_t i = 0; i < chart.size(); ++i) {
        const Row& row = expected[i];
        const Json& account = chart[i];
        SCOPED_TRACE(row.code);
        // When satCode is present it must come last, after the four common keys, and rows without
        // sat must not have it at all.
        std::vector<std::string> keys = {"code", "name", "type", "nature"};
        if (row.sat) keys.push_back("satCode");
        EXPECT_EQ(keysOf(account), keys);
        EXPECT_EQ(account["code"], row.code);
        EXPECT_EQ(account["name"], row.name);
        EXPECT_EQ(account["type"], row.type);
        EXPECT_EQ(account["nature"], row.nature);
        if (row.sat) {
            // The satCode repeats the account code exactly, so 101.01 maps to 101.01.
            EXPECT_EQ(account["satCode"], row.code);
        }
    }
}

TEST(RuleSet, NamesThePackageAndItsElevenSourcesInOrder) {
    const Json& rules = ruleSet();
    // The key order of the package object is checked, not just its values.
    EXPECT_EQ(keysOf(rules), (std::vector<std::string>{"id", "jurisdiction", "reviewedAt", "isrYear", "sources"}));
    EXPECT_EQ(rules["id"], "mx-2026-v1");
    // Ties the package id to the kRuleSetId constant so the two cannot drift apart.
    EXPECT_EQ(rules["id"], kRuleSetId);
    EXPECT_EQ(rules["jurisdiction"], "MX");
    EXPECT_EQ(rules["reviewedAt"], "2026-11-12");
    EXPECT_TRUE(rules["isrYear"].is_number_integer());
    EXPECT_EQ(rules["isrYear"], 2026);
    const Json expectedIds = {"nif-2026",    "nif-2025-errata", "nif-b1-b3-2028", "nif-mejoras-2027",
                              "cff-2026",    "rcff-33",         "lisr-14-106",    "liva-1b-5",
                              "rmf-4-2026",  "anexo24-2026",    "anexo8-2026"};
    // The package lists its source ids in the same order as ruleSources, which the loop below
    // relies on when it compares position i.
    EXPECT_EQ(rules["sources"], expectedIds);

    const Json& sources = ruleSources();
    ASSERT_EQ(sources.size(), 11u);
    const std::vector<std::string> keys = {"id",            "title",  "issuer", "reference", "publication",
                                           "effectiveFrom", "status", "scope",  "url"};
    const std::set<std::string> statuses = {"licensed", "current", "future", "project"};
    for (size_t i = 0; i < sources.size(); ++i) {
        const Json& source = sources[i];
        SCOPED_TRACE(source.dump());
        EXPECT_EQ(keysOf(source), keys);
        EXPECT_EQ(source["id"], expectedIds[i]);
        // get<std::string> throws on a non-string value, so this line also requires each of the
        // nine fields to be a string.
        for (const std::string& key : keys) EXPECT_FALSE(source[key].get<std::string>().empty());
        EXPECT_TRUE(statuses.count(source["status"].get<std::string>()));
        // rfind with start position 0 can only match at the beginning, so this is a prefix check
        // on the url.
        EXPECT_EQ(source["url"].get<std::string>().rfind("https://www.", 0), 0u);
    }
}

TEST(RuleSet, SourcesCarryTheirRegistryFigures) {
    struct Case {
        size_t index;
        const char* title;
        const char* issuer;
        const char* reference;
        const char* publication;
        const char* effectiveFrom;
        const char* status;
    };
    const Case cases[] = {
        {0, "NIF 2026", "CINIF", "Reconocimiento, valuación, presentación y revelación", "2025-12-18", "2026-01-01",
         "licensed"},
        {2, "Nuevas NIF B-1 y B-3", "CINIF", "Carta de promulgación", "2025-12-18", "2028-01-01", "future"},
        {3, "Proyecto Mejoras 2027", "CINIF", "Auscultación", "2026-01-01", "2027-01-01", "project"},
        {5, "Reglamento del CFF", "Ejecutivo Federal", "Art. 33", "2014-04-02", "2014-04-03", "current"},
        {7, "Ley del Impuesto al Valor Agregado", "Congreso de la Unión", "Arts. 1-B y 5", "2021-11-12", "2022-01-01",
         "current"},
        {10, "Tarifas ISR 2026", "SAT / DOF", "Apartado B, VI; art. 106 LISR", "2025-12-28", "2026-01-01", "current"},
    };
    for (const Case& c : cases) {
        // The index picks the source by its position in ruleSources; only six of the eleven are
        // spot-checked here.
        const Json& source = ruleSources()[c.index];
        SCOPED_TRACE(c.title);
        EXPECT_EQ(source["title"], c.title);
        EXPECT_EQ(source["issuer"], c.issuer);
        EXPECT_EQ(source["reference"], c.reference);
        EXPECT_EQ(source["publication"], c.publication);
        EXPECT_EQ(source["effectiveFrom"], c.effectiveFrom);
        EXPECT_EQ(source["status"], c.status);
    }
    EXPECT_EQ(ruleSources()[10]["scope"],
              "Tarifas acumuladas enero-diciembre de actividad empresarial y profesional; no aplicar a RESICO ni a "
              "sueldos.");
}

TEST(IsrTariff, ScalesTheMonthlyTariffAndKeepsTheAnnualOneForDecember) {
    struct Case {
        // month is a double because isrTariff takes one and must reject non-integral values, as a
        // later test checks.
        double month;
        size_t row;
        const char* lower;
        std::optional<std::string> upper;
        const char* fixed;
        const char* rate;
    };
    // Months 2 and 11 show how the tariff is scaled. Upper limits and fixed amounts are the
    // monthly ones times the month (844.59 × 2 = 1689.18, 16.22 × 2 = 32.44). Each lower limit is
    // the previous upper plus one cent, so it is 1689.19 and not 844.60 × 2. Month 12 has its own
    // figures: its first upper is 10135.11, not 844.59 × 12 = 10135.08.
    const Case cases[] = {
        {1, 0, "0.01", "844.59", "0.00", "0.0192"},
        {1, 1, "844.60", "7168.51", "16.22", "0.064"},
        {1, 3, "12598.03", "14644.64", "1011.68", "0.16"},
        {1, 10, "425642.00", std::nullopt, "133488.54", "0.35"},
        {2, 0, "0.01", "1689.18", "0.00", "0.0192"},
        {2, 1, "1689.19", "14337.02", "32.44", "0.064"},
        {2, 2, "14337.03", "25196.04", "841.90", "0.1088"},
        {11, 10, "4682061.90", std::nullopt, "1468373.94", "0.35"},
        {12, 0, "0.01", "10135.11", "0.00", "0.0192"},
        {12, 2, "86022.12", "151176.19", "5051.37", "0.1088"},
        {12, 10, "5107703.93", std::nullopt, "1601862.46", "0.35"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.month) + " row " + std::to_string(c.row));
        std::vector<TariffRow> tariff = isrTariff(c.month);
        // Every month yields eleven rows; this is asserted before c.row is used as an index.
        ASSERT_EQ(tariff.size(), 11u);
        const TariffRow& row = tariff[c.row];
        EXPECT_EQ(row.lower, c.lower);
        EXPECT_EQ(row.upper, c.upper);
        EXPECT_EQ(row.fixed, c.fixed);
        EXPECT_EQ(row.rate, c.rate);
    }
}

TEST(IsrTariff, EveryRowStartsOneCentAboveThePreviousLimit) {
    for (int month = 1; month <= 12; ++month) {
        std::vector<TariffRow> tariff = isrTariff(month);
        ASSERT_EQ(tariff.size(), 11u);
        EXPECT_EQ(tariff.front().lower, "0.01");
        // Only the last row is open-ended. The loop asserts that each earlier row has an upper
        // limit before dereferencing it.
        EXPECT_FALSE(tariff.back().upper.has_value());
        for (size_t i = 1; i < tariff.size(); ++i) {
            SCOPED_TRACE("month " + std::to_string(month) + " row " + std::to_string(i));
            ASSERT_TRUE(tariff[i - 1].upper.has_value());
            // Limits are compared as Decimal values rather than as strings, so the one-cent step
            // is checked numerically.
            Decimal previous = *Decimal::parse(*tariff[i - 1].upper);
            EXPECT_EQ(*Decimal::parse(tariff[i].lower), previous + *Decimal::parse("0.01"));
        }
    }
}

TEST(IsrTariff, RejectsMonthsOutsideOneToTwelve) {
    // Covers zero, values just past either end, a negative, non-integers (1.5 and 12.0001), NaN
    // and infinity. NaN fails every ordered comparison, so it is listed apart from the range ends.
    const double months[] = {0, 13, 1.5, -1, 12.0001, std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity()};
    for (double month : months) {
        SCOPED_TRACE(month);
        EXPECT_EQ(failureOf([&] { isrTariff(month); }), kMonthMessage);
        EXPECT_EQ(failureOf([&] { isrForBase("1000", month); }), kMonthMessage);
    }
}

TEST(IsrTariff, RowAsJsonWritesNullForTheOpenLimit) {
    std::vector<TariffRow> tariff = isrTariff(1);
    Json first = toJson(tariff.front());
    EXPECT_EQ(keysOf(first), (std::vector<std::string>{"lower", "upper", "fixed", "rate"}));
    // The stored strings come out unchanged, with the keys in the order lower, upper, fixed, rate.
    EXPECT_EQ(first, Json({{"lower", "0.01"}, {"upper", "844.59"}, {"fixed", "0.00"}, {"rate", "0.0192"}}));
    Json last = toJson(tariff.back());
    // The open limit is written as an explicit null; the key is not dropped.
    EXPECT_TRUE(last.contains("upper"));
    EXPECT_TRUE(last["upper"].is_null());
}

TEST(IsrForBase, AppliesTheAccumulatedTariff) {
    struct Case {
        const char* base;
        double month;
        const char* isr;
    };
    // Traces: 844.59 in month 1 falls in row 0, and (844.59 - 0.01) × 0.0192 = 16.2159 rounds to
    // 16.22. 17000 in month 2 falls in row 2, giving 841.90 + (17000 - 14337.03) × 0.1088 =
    // 1131.63. 1000000 in month 1 falls in the open row, giving 133488.54 + (1000000 - 425642.00)
    // × 0.35 = 334513.84. A base of zero or below gives 0.00.
    const Case cases[] = {
        {"20000", 1, "2383.65"},       // row 6
        {"17000", 1, "1761.22"},       // row 5
        {"17000", 2, "1131.63"},       // row 3 of the doubled tariff
        {"100000", 12, "6572.16"},     // annual tariff, unscaled
        {"844.59", 1, "16.22"},        // exactly on the first limit
        {"1000000", 1, "334513.84"},   // open last row
        {"0", 1, "0.00"},
        {"-500", 1, "0.00"},
        {"0.004", 1, "0.00"},          // rounds to zero first
        {"0.01", 1, "0.00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " month " + std::to_string(c.month));
        EXPECT_EQ(isrForBase(c.base, c.month), c.isr);
    }
}

TEST(IsrForBase, RejectsABaseThatIsNotANumber) {
    // None of these is taken as a number, including a value with a thousands separator, a leading
    // space or two decimal points.
    for (const char* base : {"", "abc", "1,000", " 100", "12.5.3"}) {
        SCOPED_TRACE(base);
        std::string message = failureOf([&] { isrForBase(base, 1); });
        // Only the start of the message is fixed and more text may follow it; the full message is
        // printed when the check fails.
        EXPECT_EQ(message.rfind("La base del ISR no es un número válido.", 0), 0u) << message;
    }
}

}  // namespace
}  // namespace cuadrix::core
