#pragma once
// Working state of one ledger build, shared by its steps. Internal to the core.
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
struct OperationView {
    std::string id, date, type, description, amount, vatRate, paymentMethod;
    std::vector<std::string> sourceIds;
    bool confirmed = false;
    std::string accountCode, counterpartyCode, productId, quantity, unitCost, relatedOperationId, invoiceId,
        openingOutstandingBase;
    std::optional<bool> taxDeductible;
    bool referenceOnly = false;

    bool onCredit() const { return paymentMethod == "credit"; }
    bool hasArticle() const { return !productId.empty() && !quantity.empty(); }
};

OperationView readOperation(const Json& record);

struct AccountSums {
    Decimal openingDebit, openingCredit, debit, credit;
};

// Running totals of one original operation, changed only by posted operations.
struct SettlementTotals {
    Decimal settledBase, returnedBase, returnedOnCredit, returnedInCash, returnedQuantity;
};

struct LineSpec {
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
    std::vector<InventoryMovement> inventory;
    std::vector<const OperationView*> posted;
    std::unordered_set<std::string_view> postedIds;  // views of OperationView::id

    InventoryLayers layers;
    std::unordered_map<std::string, std::vector<LayerTaking>> consumption;

    std::unordered_set<std::string> accountSet;
    std::vector<OperationView> operations;  // stored order; never resized after construction
    std::unordered_map<std::string_view, const OperationView*> operationIndex;
    std::unordered_set<std::string> postedFolios;
    std::unordered_map<std::string, SettlementTotals> totals;
    std::unordered_map<std::string, AccountSums> sums;  // over posted entries

    void raise(const char* code, const std::string& detail, const std::optional<std::string>& operationId = {},
               const std::optional<std::string>& location = {});
    bool hasIssue(const char* code) const;

    bool validateEntry(const JournalEntry& entry);
    void post(JournalEntry entry);

    JournalEntry entryFromOperation(const std::string& operationId, const std::string& date,
                                    const std::string& conceptText, const std::vector<std::string>& sourceIds,
                                    const std::vector<LineSpec>& lines, const std::string& kind = "diary") const;

    // Card rows and layer changes of one operation.
    void addMovement(const std::string& operationId, const std::string& article, const std::string& date,
                     const std::string& description, const Decimal& incoming, const Decimal& outgoing,
                     const Decimal& unitCost, const Decimal& cost);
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

TaxWorksheet buildTaxWorksheet(const Json& project, const std::vector<JournalEntry>& entries,
                               const std::vector<const OperationView*>& postedOperations,
                               const std::vector<Issue>& issues);

// Reads a decimal where arithmetic needs one; otherwise the step fails with a Spanish message.
Decimal requireDecimal(const std::string& text);

}  // namespace cuadrix::core
