// JSON form of the LedgerResult records, keys in their documented order.
#include "core/ledger.h"

#include "core/json_writer.h"
#include "core/ledger_build.h"
#include "core/text.h"

namespace cuadrix::core {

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

namespace cuadrix::core {
namespace {

void writeEntry(JsonWriter& w, const JournalEntry& entry) {
    if (entry.stored) return w.value(*entry.stored);
    w.beginObject();
    w.member("id", entry.id);
    if (entry.operationId) w.member("operationId", *entry.operationId);
    w.member("date", entry.date);
    w.member("concept", entry.conceptText);
    w.member("kind", entry.kind);
    w.literalKey("sourceIds");
    w.beginArray();
    for (const auto& id : entry.sourceIds) w.string(id);
    w.endArray();
    w.literalKey("lines");
    w.beginArray();
    for (std::size_t i = 0; i < entry.lines.size(); ++i) {
        const EntryLine& line = entry.lines[i];
        w.beginObject();
        // A line the build left without id and texts (see textsLater): they follow from the values.
        if (line.id.empty() && entry.operationId) {
            w.member("id", engineLineId(*entry.operationId, i));
            w.member("accountCode", line.accountCode);
            w.member("debit", moneyText(line.debitValue));
            w.member("credit", moneyText(line.creditValue));
        } else {
            w.member("id", line.id);
            w.member("accountCode", line.accountCode);
            w.member("debit", line.debit);
            w.member("credit", line.credit);
        }
        w.endObject();
    }
    w.endArray();
    w.endObject();
}

void writeTaxes(JsonWriter& w, const TaxWorksheet& taxes) {
    w.beginObject();
    w.member("vatCollected", taxes.vatCollected);
    w.member("vatPaid", taxes.vatPaid);
    w.member("vatDue", taxes.vatDue);
    w.member("taxableRevenue", taxes.taxableRevenue);
    w.member("deductions", taxes.deductions);
    w.literalKey("isr");
    if (taxes.isr) w.string(*taxes.isr); else w.null();
    w.literalKey("isrBase");
    if (taxes.isrBase) w.string(*taxes.isrBase); else w.null();
    w.member("status", taxes.status);
    w.literalKey("notes");
    w.beginArray();
    for (const auto& note : taxes.notes) w.string(note);
    w.endArray();
    w.endObject();
}

void writeInventory(JsonWriter& w, const std::vector<InventoryMovement>& inventory,
                    const std::vector<MovementFigures>* figures = nullptr) {
    w.beginArray();
    for (std::size_t i = 0; i < inventory.size(); ++i) {
        const InventoryMovement& m = inventory[i];
        w.beginObject();
        w.member("operationId", m.operationId);
        w.member("productId", m.productId);
        w.member("date", m.date);
        w.member("description", m.description);
        auto figureTexts = [&](std::string_view incoming, std::string_view outgoing, std::string_view quantity,
                               std::string_view unitCost, std::string_view cost, std::string_view balance) {
            w.member("incoming", incoming);
            w.member("outgoing", outgoing);
            w.member("quantity", quantity);
            w.member("unitCost", unitCost);
            w.member("cost", cost);
            w.member("balance", balance);
        };
        if (figures && i < figures->size()) {
            const MovementFigures& f = (*figures)[i];
            figureTexts(quantityText(f.incoming), quantityText(f.outgoing), quantityText(f.quantity),
                        quantityText(f.unitCost), moneyText(f.cost), moneyText(f.balance));
        } else {
            figureTexts(m.incoming, m.outgoing, m.quantity, m.unitCost, m.cost, m.balance);
        }
        w.endObject();
    }
    w.endArray();
}

// The members after "entries"; the inventory as given when already written.
void writeRest(JsonWriter& w, const LedgerResult& result, const std::string* inventoryText) {
    w.literalKey("trialBalance");
    w.beginArray();
    for (const auto& row : result.trialBalance) {
        w.beginObject();
        w.literalKey("account");
        w.value(row.account);
        w.member("openingDebit", row.openingDebit);
        w.member("openingCredit", row.openingCredit);
        w.member("debit", row.debit);
        w.member("credit", row.credit);
        w.member("balanceDebit", row.balanceDebit);
        w.member("balanceCredit", row.balanceCredit);
        w.endObject();
    }
    w.endArray();
    w.literalKey("inventory");
    if (inventoryText) w.raw(*inventoryText); else writeInventory(w, result.inventory);
    w.literalKey("issues");
    w.beginArray();
    for (const auto& issue : result.issues) writeIssue(w, issue);
    w.endArray();
    const auto& is = result.incomeStatement;
    w.literalKey("incomeStatement");
    w.beginObject();
    w.member("revenue", is.revenue);
    w.member("costOfSales", is.costOfSales);
    w.member("expenses", is.expenses);
    w.member("profit", is.profit);
    w.endObject();
    const auto& bs = result.balanceSheet;
    w.literalKey("balanceSheet");
    w.beginObject();
    w.member("assets", bs.assets);
    w.member("liabilities", bs.liabilities);
    w.member("equity", bs.equity);
    w.member("profit", bs.profit);
    w.member("difference", bs.difference);
    w.endObject();
    w.literalKey("taxes");
    writeTaxes(w, result.taxes);
    const auto& br = result.bankReconciliation;
    w.literalKey("bankReconciliation");
    w.beginObject();
    w.member("ledgerBalance", br.ledgerBalance);
    w.member("statementBalance", br.statementBalance);
    w.member("difference", br.difference);
    w.literalKey("unmatchedCount");
    w.integer(br.unmatchedCount);
    w.endObject();
}

}  // namespace

void writeLedgerHead(const std::vector<JournalEntry>& entries, std::string& out) {
    out.reserve(out.size() + 1024 * entries.size() + 16);
    JsonWriter w(out, -1);
    w.beginObject();
    w.literalKey("entries");
    w.beginArray();
    for (const auto& entry : entries) writeEntry(w, entry);
    w.endArray();
}

void writeLedgerHead(const std::vector<JournalEntry>& entries, EntryStream& stream, std::string& out) {
    out.reserve(out.size() + 1024 * entries.capacity() + 16);
    JsonWriter w(out, -1);
    w.beginObject();
    w.literalKey("entries");
    w.beginArray();
    stream.read(entries, [&](const JournalEntry& entry) { writeEntry(w, entry); });
    w.endArray();
}

void writeInventoryArray(const std::vector<InventoryMovement>& inventory, const std::vector<MovementFigures>* figures,
                         std::string& out) {
    out.reserve(out.size() + 512 * inventory.size() + 2);
    JsonWriter w(out, -1);
    writeInventory(w, inventory, figures);
}

void writeLedgerTail(const LedgerResult& result, const std::string& inventoryText, std::string& out) {
    out.reserve(out.size() + inventoryText.size() + 512 * result.issues.size() + 256 * result.trialBalance.size() +
                16384);
    JsonWriter w(out, -1);
    w.resumeObject();
    writeRest(w, result, &inventoryText);
    w.endObject();
}

std::string dumpLedger(const LedgerResult& result, int indent) {
    std::string out;
    out.reserve(1024 * result.entries.size() + 512 * (result.inventory.size() + result.issues.size()) +
                256 * result.trialBalance.size() + 16384);
    JsonWriter w(out, indent);
    w.beginObject();
    w.literalKey("entries");
    w.beginArray();
    for (const auto& entry : result.entries) writeEntry(w, entry);
    w.endArray();
    writeRest(w, result, nullptr);
    w.endObject();
    return out;
}

}  // namespace cuadrix::core
