// JSON form of the LedgerResult records, keys in their documented order.
#include "core/ledger.h"

namespace cuadrix::core {

Json toJson(const Issue& issue) {
    Json out = Json::object();
    out["id"] = issue.id;
    out["code"] = issue.code;
    out["title"] = issue.title;
    out["detail"] = issue.detail;
    out["suggestion"] = issue.suggestion;
    out["severity"] = issue.severity;
    if (issue.operationId) out["operationId"] = *issue.operationId;
    if (issue.location) out["location"] = *issue.location;
    if (issue.sourceId) out["sourceId"] = *issue.sourceId;
    return out;
}

Json toJson(const JournalEntry& entry) {
    if (entry.stored) return *entry.stored;
    Json out = Json::object();
    out["id"] = entry.id;
    if (entry.operationId) out["operationId"] = *entry.operationId;
    out["date"] = entry.date;
    out["concept"] = entry.conceptText;
    out["kind"] = entry.kind;
    out["sourceIds"] = entry.sourceIds;
    Json lines = Json::array();
    for (const auto& line : entry.lines) {
        Json l = Json::object();
        l["id"] = line.id;
        l["accountCode"] = line.accountCode;
        l["debit"] = line.debit;
        l["credit"] = line.credit;
        lines.push_back(std::move(l));
    }
    out["lines"] = std::move(lines);
    return out;
}

Json toJson(const TaxWorksheet& taxes) {
    Json out = Json::object();
    out["vatCollected"] = taxes.vatCollected;
    out["vatPaid"] = taxes.vatPaid;
    out["vatDue"] = taxes.vatDue;
    out["taxableRevenue"] = taxes.taxableRevenue;
    out["deductions"] = taxes.deductions;
    out["isr"] = taxes.isr ? Json(*taxes.isr) : Json(nullptr);
    out["isrBase"] = taxes.isrBase ? Json(*taxes.isrBase) : Json(nullptr);
    out["status"] = taxes.status;
    out["notes"] = taxes.notes;
    return out;
}

Json toJson(const LedgerResult& result) {
    Json out = Json::object();
    Json entries = Json::array();
    for (const auto& entry : result.entries) entries.push_back(toJson(entry));
    out["entries"] = std::move(entries);
    Json rows = Json::array();
    for (const auto& row : result.trialBalance) {
        Json r = Json::object();
        r["account"] = row.account;
        r["openingDebit"] = row.openingDebit;
        r["openingCredit"] = row.openingCredit;
        r["debit"] = row.debit;
        r["credit"] = row.credit;
        r["balanceDebit"] = row.balanceDebit;
        r["balanceCredit"] = row.balanceCredit;
        rows.push_back(std::move(r));
    }
    out["trialBalance"] = std::move(rows);
    Json inventory = Json::array();
    for (const auto& m : result.inventory) {
        Json r = Json::object();
        r["operationId"] = m.operationId;
        r["productId"] = m.productId;
        r["date"] = m.date;
        r["description"] = m.description;
        r["incoming"] = m.incoming;
        r["outgoing"] = m.outgoing;
        r["quantity"] = m.quantity;
        r["unitCost"] = m.unitCost;
        r["cost"] = m.cost;
        r["balance"] = m.balance;
        inventory.push_back(std::move(r));
    }
    out["inventory"] = std::move(inventory);
    Json issues = Json::array();
    for (const auto& issue : result.issues) issues.push_back(toJson(issue));
    out["issues"] = std::move(issues);
    const auto& is = result.incomeStatement;
    out["incomeStatement"] = {{"revenue", is.revenue}, {"costOfSales", is.costOfSales}, {"expenses", is.expenses}, {"profit", is.profit}};
    const auto& bs = result.balanceSheet;
    out["balanceSheet"] = {{"assets", bs.assets}, {"liabilities", bs.liabilities}, {"equity", bs.equity},
                           {"profit", bs.profit}, {"difference", bs.difference}};
    out["taxes"] = toJson(result.taxes);
    const auto& br = result.bankReconciliation;
    out["bankReconciliation"] = {{"ledgerBalance", br.ledgerBalance}, {"statementBalance", br.statementBalance},
                                 {"difference", br.difference}, {"unmatchedCount", br.unmatchedCount}};
    return out;
}

}  // namespace cuadrix::core
