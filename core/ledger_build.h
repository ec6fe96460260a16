#pragma once
// Working state of one ledger build, shared by its steps (ledger.cpp, posting.cpp,
// ledger_checks.cpp, tax_worksheet.cpp); callers outside the core use core/ledger.h.
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/inventory_layers.h"
#include "core/ledger.h"

namespace cuadrix::core {

// An operation read once from its JSON record; absent and wrongly typed texts read as empty.
// The texts are views into the project, which outlives every build.
struct OperationView {
    static constexpr uint32_t kNoKey = UINT32_MAX;
    uint32_t key = kNoKey;         // number of its id among the distinct operation ids
    uint32_t relatedKey = kNoKey;  // number of relatedOperationId, when some operation has that id
    std::string_view id, date, type, description, amount, vatRate, paymentMethod;
    std::vector<std::string> sourceIds;
    bool confirmed = false;
    std::string_view accountCode, counterpartyCode, productId, quantity, unitCost, relatedOperationId, invoiceId,
        openingOutstandingBase;
    std::optional<bool> taxDeductible;
    bool referenceOnly = false;

    bool onCredit() const { return paymentMethod == "credit"; }
    bool hasArticle() const { return !productId.empty() && !quantity.empty(); }
};

OperationView readOperation(const Json& record);

// The first member of each name, as Json::find gives it, found in one pass over the object;
// null where the member is absent or the value is not an object.
template <std::size_t N>
std::array<const Json*, N> membersOf(const Json& object, const std::array<std::string_view, N>& names) {
    std::array<const Json*, N> found{};
    if (!object.is_object()) return found;
    std::size_t missing = N;
    for (const auto& [key, value] : object.get_ref<const Json::object_t&>()) {
        if (key.empty()) continue;  // no name looked for is empty
        for (std::size_t i = 0; i < N; ++i) {
            // Length and first letter tell most names apart without comparing the texts.
            if (found[i] || key.size() != names[i].size() || key[0] != names[i][0] || key != names[i]) continue;
            found[i] = &value;
            if (--missing == 0) return found;
            break;
        }
    }
    return found;
}

// The text of a member found by membersOf, or empty when absent or not a text.
inline std::string_view textIn(const Json* member) {
    return member && member->is_string() ? std::string_view(member->get_ref<const std::string&>()) : std::string_view();
}

struct AccountSums {
    Decimal openingDebit, openingCredit, debit, credit;
};

// Running totals of one original operation, changed only by posted operations.
struct SettlementTotals {
    Decimal settledBase, returnedBase, returnedOnCredit, returnedInCash, returnedQuantity;
};

// One line of an entry the build posts for an operation, before rounding; a line with neither
// a debit nor a credit is left out of the entry.
struct PostingLine {
    std::string accountCode;
    Decimal debit;
    Decimal credit;
};

class LedgerBuild {
public:
    explicit LedgerBuild(const Json& project);

    const Json& project;
    std::string period;
    std::string start;  // period start
    bool perpetual;
    bool openingConfirmed;

    std::vector<Issue> issues;
    std::vector<JournalEntry> entries;
    // Drops the stock card rows from `count` on (an operation that could not be posted).
    void dropMovementsFrom(std::size_t count) { inventory.resize(count); }
    std::vector<InventoryMovement> inventory;
    std::vector<const OperationView*> posted;
    std::vector<Decimal> postedAmounts;  // the amount of each posted operation, as its checks read it

    InventoryLayers layers;
    std::vector<std::vector<LayerTaking>> consumption;  // by operation key

    std::unordered_set<std::string> accountSet;
    std::vector<OperationView> operations;  // stored order; never resized after construction
    std::unordered_map<std::string_view, uint32_t> keys;  // operation id → key
    std::vector<const OperationView*> byKey;  // the last stored operation with each id
    std::vector<char> postedKeys;             // an operation with that id was posted
    std::unordered_set<std::string> postedFolios;

    const OperationView* operationWithKey(uint32_t key) const {
        return key == OperationView::kNoKey ? nullptr : byKey[key];
    }
    bool isPosted(std::string_view id) const {
        auto found = keys.find(id);
        return found != keys.end() && postedKeys[found->second];
    }
    // Created at zero on first use; references stay valid.
    SettlementTotals& totalsOf(uint32_t key);
    std::unordered_map<std::string, AccountSums> sums;  // over posted entries

    void raise(const char* code, std::string_view detail, std::optional<std::string_view> operationId = {},
               std::optional<std::string_view> location = {});
    bool hasIssue(const char* code) const;

    // engineTexts: the debit and credit texts are moneyText of their values (entries the build makes).
    bool validateEntry(const JournalEntry& entry, bool engineTexts = false);
    void post(JournalEntry entry);

    JournalEntry entryFromOperation(std::string_view operationId, std::string_view date, std::string_view conceptText,
                                    const std::vector<std::string>& sourceIds, const std::vector<PostingLine>& lines,
                                    const char* kind = "diary") const;

    // Card rows and layer changes of one operation.
    void addMovement(std::string_view operationId, std::string_view article, std::string_view date,
                     std::string_view description, const Decimal& incoming, const Decimal& outgoing,
                     const Decimal& unitCost, const Decimal& cost);

private:
    std::vector<uint32_t> totalsSlot_;  // by key: place in totals_, or kNoKey
    std::deque<SettlementTotals> totals_;
};

// Steps of the build, in the order they run.
void checkProject(LedgerBuild& build);
void checkDocuments(LedgerBuild& build);
void postManualEntries(LedgerBuild& build);
void loadOpeningLayers(LedgerBuild& build);
void postOperations(LedgerBuild& build);
void postAnalyticalCost(LedgerBuild& build);
void postDepreciation(LedgerBuild& build);
void computeTrialBalance(LedgerBuild& build, LedgerResult& result);
void computeStatements(LedgerBuild& build, LedgerResult& result);
void checkContraryBalances(LedgerBuild& build, const LedgerResult& result);
void checkInventoryAgainstLedger(LedgerBuild& build, const LedgerResult& result);
void reconcileBank(LedgerBuild& build, LedgerResult& result);
void checkNothingPosted(LedgerBuild& build);

// `amounts`: the amount of each posted operation, in the same order.
TaxWorksheet buildTaxWorksheet(const Json& project, const std::vector<JournalEntry>& entries,
                               const std::vector<const OperationView*>& postedOperations,
                               const std::vector<Decimal>& amounts, const std::vector<Issue>& issues);

// The id of line `index` of the entry the build makes for an operation.
std::string engineLineId(std::string_view operationId, std::size_t index);

// Reads a decimal where arithmetic needs one; otherwise the step fails with a Spanish message.
Decimal requireDecimal(std::string_view text);

}  // namespace cuadrix::core
