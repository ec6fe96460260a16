// JSON form of the LedgerResult records, keys in their documented order. Each record has one
// encoding, written to a sink: JsonWriter gives the text, TreeWriter the Json tree of toJson.
#include <utility>
#include <vector>

#include "core/json_writer.h"
#include "core/ledger.h"

namespace cuadrix::core {
namespace {

// Builds, from the calls a JsonWriter takes, the tree whose dump is the text that writer writes.
class TreeWriter {
public:
    // A container is first placed at the current position, then becomes the target of later values
    // until its end call pops it.
    void beginObject() { open(Json::object()); }
    void endObject() { stack_.pop_back(); }
    void beginArray() { open(Json::array()); }
    void endArray() { stack_.pop_back(); }
    // The key is held until the next value is placed. Inside an array it is ignored.
    void literalKey(std::string_view name) { key_ = name; }
    void member(std::string_view name, std::string_view text) {
        literalKey(name);
        string(text);
    }
    void string(std::string_view text) { place(Json(std::string(text))); }
    void null() { place(Json(nullptr)); }
    void integer(long long number) { place(Json(number)); }
    void value(const Json& json) { place(json); }

    // Moves the finished tree out. Call it after the outermost end call, as treeOf does.
    Json take() { return std::move(root_); }

private:
    // Only the innermost open container grows, so the places of the outer ones stay put.
    Json& place(Json json) {
        // With nothing open, the value becomes the root. A record written as one value, such as a
        // stored manual entry, is then the whole tree.
        if (stack_.empty()) return root_ = std::move(json);
        Json& container = *stack_.back();
        // Inside an object, the pending key names the member, and a repeated key replaces the
        // earlier value.
        if (container.is_object()) return container[key_] = std::move(json);
        // Arrays append. The returned back() is the new element, whose address open keeps on the
        // stack.
        container.push_back(std::move(json));
        return container.back();
    }
    void open(Json container) { stack_.push_back(&place(std::move(container))); }

    Json root_;
    // Pointers to the open containers, innermost last.
    std::vector<Json*> stack_;
    std::string key_;
};

// Issues have their own encoding (issue.cpp), shared with the importers and the reviewer.
void writeIssueTo(JsonWriter& w, const Issue& issue) { writeIssue(w, issue); }
// For trees, the issue's toJson result is placed as a single value.
void writeIssueTo(TreeWriter& w, const Issue& issue) { w.value(toJson(issue)); }

template <typename Writer>
void writeTexts(Writer& w, const std::vector<std::string>& texts) {
    w.beginArray();
    for (const auto& text : texts) w.string(text);
    w.endArray();
}

template <typename Writer>
void writeEntry(Writer& w, const JournalEntry& entry) {
    // A manual entry is written back as it was stored, unknown members included.
    if (entry.stored) return w.value(*entry.stored);
    w.beginObject();
    w.member("id", entry.id);
    // operationId is left out when absent, whereas isr and isrBase below are written as null.
    if (entry.operationId) w.member("operationId", *entry.operationId);
    w.member("date", entry.date);
    w.member("concept", entry.conceptText);
    w.member("kind", entry.kind);
    w.literalKey("sourceIds");
    writeTexts(w, entry.sourceIds);
    w.literalKey("lines");
    w.beginArray();
    for (const EntryLine& line : entry.lines) {
        w.beginObject();
        w.member("id", line.id);
        w.member("accountCode", line.accountCode);
        w.member("debit", line.debit);
        w.member("credit", line.credit);
        w.endObject();
    }
    w.endArray();
    w.endObject();
}

template <typename Writer>
void writeTaxes(Writer& w, const TaxWorksheet& taxes) {
    w.beginObject();
    w.member("vatCollected", taxes.vatCollected);
    w.member("vatPaid", taxes.vatPaid);
    w.member("vatDue", taxes.vatDue);
    w.member("taxableRevenue", taxes.taxableRevenue);
    w.member("deductions", taxes.deductions);
    w.literalKey("isr");
    // An absent isr is written as an explicit null rather than a missing key.
    if (taxes.isr) w.string(*taxes.isr); else w.null();
    w.literalKey("isrBase");
    if (taxes.isrBase) w.string(*taxes.isrBase); else w.null();
    w.member("status", taxes.status);
    w.literalKey("notes");
    writeTexts(w, taxes.notes);
    w.endObject();
}

template <typename Writer>
void writeResult(Writer& w, const LedgerResult& result) {
    w.beginObject();
    w.literalKey("entries");
    w.beginArray();
    for (const auto& entry : result.entries) writeEntry(w, entry);
    w.endArray();
    w.literalKey("trialBalance");
    w.beginArray();
    for (const auto& row : result.trialBalance) {
        w.beginObject();
        w.literalKey("account");
        // The account record is written as given, unknown members included.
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
    w.beginArray();
    for (const auto& m : result.inventory) {
        w.beginObject();
        w.member("operationId", m.operationId);
        w.member("productId", m.productId);
        w.member("date", m.date);
        w.member("description", m.description);
        w.member("incoming", m.incoming);
        w.member("outgoing", m.outgoing);
        w.member("quantity", m.quantity);
        w.member("unitCost", m.unitCost);
        w.member("cost", m.cost);
        w.member("balance", m.balance);
        w.endObject();
    }
    w.endArray();
    w.literalKey("issues");
    w.beginArray();
    // Overload resolution on the writer type picks writeIssue for text and toJson for trees.
    for (const auto& issue : result.issues) writeIssueTo(w, issue);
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
    // unmatchedCount is the one integer member; the money figures are all written as text.
    w.integer(br.unmatchedCount);
    w.endObject();
    w.endObject();
}

template <typename Record>
Json treeOf(void (*write)(TreeWriter&, const Record&), const Record& record) {
    TreeWriter w;
    write(w, record);
    return w.take();
}

// About the size of the compact text, to reserve it at once.
std::size_t sizeHint(const LedgerResult& result) {
    // For example, 10 entries, 20 inventory rows, 5 issues and 40 trial-balance rows reserve 10240
    // + 12800 + 10240 + 16384 = 49664 bytes. An underestimate only lets the string grow later.
    return 1024 * result.entries.size() + 512 * (result.inventory.size() + result.issues.size()) +
           256 * result.trialBalance.size() + 16384;
}

}  // namespace

Json toJson(const JournalEntry& entry) { return treeOf(writeEntry<TreeWriter>, entry); }
Json toJson(const TaxWorksheet& taxes) { return treeOf(writeTaxes<TreeWriter>, taxes); }
Json toJson(const LedgerResult& result) { return treeOf(writeResult<TreeWriter>, result); }

std::string dumpLedger(const LedgerResult& result, int indent) {
    std::string out;
    out.reserve(sizeHint(result));
    JsonWriter w(out, indent);
    writeResult(w, result);
    return out;
}

void appendLedger(const LedgerResult& result, std::string& out) {
    // Appends after whatever out already holds, reserving room on top of its current size.
    out.reserve(out.size() + sizeHint(result));
    JsonWriter w(out, -1);
    writeResult(w, result);
}

}  // namespace cuadrix::core
