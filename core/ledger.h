#pragma once
// The LedgerResult and the build that computes it from a Project. A LedgerResult is never
// stored; it is recomputed after every change of the project.
#include <optional>
#include <string>
#include <vector>

#include "core/decimal.h"
#include "core/issue.h"
#include "core/json.h"

namespace cuadrix::core {

struct EntryLine {
    std::string id;
    std::string accountCode;
    std::string debit;   // as written: money texts from the engine, as typed in manual entries
    std::string credit;
    Decimal debitValue;  // values of the texts above (valid once the entry was accepted)
    Decimal creditValue;
    bool amountsAreText = true;  // a manual line whose debit or credit is not a JSON text fails the amount test
};

struct JournalEntry {
    std::string id;
    std::optional<std::string> operationId;  // engine entries only
    std::string date;
    std::string conceptText;  // "concept" (a C++ keyword)
    std::string kind;  // "opening", "income", "expense", "diary", "adjustment"
    std::vector<std::string> sourceIds;
    std::vector<EntryLine> lines;
    std::optional<Json> stored;  // manual entries: the stored record, written back as it is
};

struct TrialBalanceRow {
    Json account;  // the whole Account record of the chart
    std::string openingDebit, openingCredit, debit, credit, balanceDebit, balanceCredit;
};

struct InventoryMovement {
    std::string operationId;
    std::string productId;
    std::string date;
    std::string description;
    std::string incoming;
    std::string outgoing;
    std::string quantity;
    std::string unitCost;
    std::string cost;
    std::string balance;
};

struct TaxWorksheet {
    std::string vatCollected, vatPaid, vatDue, taxableRevenue, deductions;
    std::optional<std::string> isr;      // null until computed
    std::optional<std::string> isrBase;  // null until computed
    std::string status = "incomplete";   // "incomplete" or "draft"
    std::vector<std::string> notes;
};

struct IncomeStatement {
    std::string revenue, costOfSales, expenses, profit;
};

struct BalanceSheet {
    std::string assets, liabilities, equity, profit, difference;
};

struct BankReconciliation {
    std::string ledgerBalance, statementBalance, difference;
    long long unmatchedCount = 0;
};

struct LedgerResult {
    std::vector<JournalEntry> entries;
    std::vector<TrialBalanceRow> trialBalance;
    std::vector<InventoryMovement> inventory;
    std::vector<Issue> issues;
    IncomeStatement incomeStatement;
    BalanceSheet balanceSheet;
    TaxWorksheet taxes;
    BankReconciliation bankReconciliation;
};

// Never throws on data: every problem becomes an Issue and the offending item is left out.
LedgerResult buildLedger(const Json& project);

// The figures of an operation as its entry carries them: the base rounded to cents, the VAT on
// that rounded base rounded to cents, and their sum.
struct OperationAmounts {
    Decimal base, vat, total;
};
OperationAmounts operationAmounts(const Decimal& amount, const Decimal& rate);

// The JSON form of the records. toJson and the texts below come from one encoding of each
// record (ledger_json.cpp), so the tree and the text never differ.
Json toJson(const JournalEntry& entry);
Json toJson(const TaxWorksheet& taxes);
Json toJson(const LedgerResult& result);
// The text of toJson(result).dump(indent, ' ', false, Json::error_handler_t::replace), written
// straight from the records: a large ledger never exists as a JSON tree.
std::string dumpLedger(const LedgerResult& result, int indent = -1);
// dumpLedger(result) (compact) appended to `out`.
void appendLedger(const LedgerResult& result, std::string& out);

}  // namespace cuadrix::core
