#pragma once
// Fixed reference data: the base chart, the dated rule package and the 2026 ISR tariffs.
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace cuadrix::core {

inline constexpr const char* kRuleSetId = "mx-2026-v1";

// The base chart's accounts that posting, its checks, the tax worksheet and the workbook use
// by their role.
namespace account {
inline constexpr const char* kCash = "101.01";
inline constexpr const char* kBank = "102.01";
inline constexpr const char* kCustomers = "105.01";
inline constexpr const char* kInventory = "115.01";
inline constexpr const char* kVatPaid = "118.01";
inline constexpr const char* kVatPaidPending = "119.01";
inline constexpr const char* kSuppliers = "201.01";
inline constexpr const char* kVatCollected = "208.01";
inline constexpr const char* kVatCollectedPending = "209.01";
inline constexpr const char* kCapital = "301.01";
inline constexpr const char* kSales = "401.01";
inline constexpr const char* kSaleReturns = "402.01";
inline constexpr const char* kCostOfSales = "501.01";
inline constexpr const char* kPurchases = "502.01";
inline constexpr const char* kPurchaseReturns = "504.01";
inline constexpr const char* kDefaultExpense = "601.01";
}  // namespace account

// The 24 base accounts as Account records, in chart order.
const Json& baseChart();
// The rule package: {id, jurisdiction, reviewedAt, isrYear, sources: [ids]}.
const Json& ruleSet();
// The package's eleven sources with id, title, issuer, reference, publication,
// effectiveFrom, status, scope and url, in package order.
const Json& ruleSources();

struct TariffRow {
    std::string lower;                 // money text
    std::optional<std::string> upper;  // money text; none for the last row
    std::string fixed;                 // money text
    std::string rate;                  // fraction without trailing zeros ("0.064")
};

// The accumulated tariff for a fiscal month 1 to 12; fails for anything else.
std::vector<TariffRow> isrTariff(double month);
// ISR of a base (decimal text) for a fiscal month, as a money text.
std::string isrForBase(const std::string& base, double month);

Json toJson(const TariffRow& row);

}  // namespace cuadrix::core
