/*
 * Checks buildLedger end to end. Each test builds a project as JSON from the fixture, runs the
 * whole ledger once, and compares the entries, inventory card rows, statements, taxes and issues
 * of the LedgerResult. Entries are found by id ("op:" plus the operation id) and issues by code.
 * linesOf flattens an entry into strings so that a whole posting compares at once. Case tables
 * keep one project and vary a single operation or setting, and several expectations also fix the
 * order in which issues are reported.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "core/ledger.h"
#include "ledger_fixture.h"

using namespace cuadrix::core;
using cuadrix::core::testing::line;
using cuadrix::core::testing::operation;
using cuadrix::core::testing::referenceProject;

namespace {

// Keeps the order of r.issues, so tests can assert that order as well as which codes appear.
std::vector<std::string> codes(const LedgerResult& r) {
    std::vector<std::string> out;
    for (const auto& i : r.issues) out.push_back(i.code);
    return out;
}

// Returns a pointer into r.entries, or nullptr when no entry has that id. The pointer is only good
// while r lives unchanged.
const JournalEntry* entryOf(const LedgerResult& r, const std::string& id) {
    for (const auto& e : r.entries)
        if (e.id == id) return &e;
    return nullptr;
}

// "id code D|C amount" per line, to compare whole entries at a glance.
std::vector<std::string> linesOf(const JournalEntry* e) {
    std::vector<std::string> out;
    // A missing entry gives an empty list, so a test that expects no posting can compare with an
    // empty vector without checking for null first.
    if (!e) return out;
    for (const auto& l : e->lines) {
        // The side is decided by the debit text alone. A line whose debit is "0.00" shows as a
        // credit, and one with both sides non-zero shows only its debit.
        bool debit = l.debit != "0.00";
        out.push_back(l.id + " " + l.accountCode + (debit ? " D " + l.debit : " C " + l.credit));
    }
    return out;
}

// Returns the first issue with that code, or nullptr; later issues with the same code are never
// seen.
const Issue* issueOf(const LedgerResult& r, const std::string& code) {
    for (const auto& i : r.issues)
        if (i.code == code) return &i;
    return nullptr;
}

// A reference project without inventory, statement or opening: a place to post one thing at a time.
Json bareProject() {
    // Only these four lists are emptied. Accounts, period, valuation and taxConfig stay as in the
    // reference project.
    Json p = referenceProject();
    p["operations"] = Json::array();
    p["inventoryInitial"] = Json::array();
    p["bankTransactions"] = Json::array();
    p["manualEntries"] = Json::array();
    return p;
}

}  // namespace

// Revenue of 16000, less the FIFO cost of 8000 (80 opening units at 100), less the expense of
// 2000, gives a profit of 6000.
TEST(Ledger, ReferenceProjectUnderFifo) {
    LedgerResult r = buildLedger(referenceProject());
    EXPECT_TRUE(r.issues.empty()) << (r.issues.empty() ? "" : r.issues[0].id);
    EXPECT_EQ(r.incomeStatement.revenue, "16000.00");
    EXPECT_EQ(r.incomeStatement.costOfSales, "8000.00");
    EXPECT_EQ(r.incomeStatement.expenses, "2000.00");
    EXPECT_EQ(r.incomeStatement.profit, "6000.00");
    // Assets of 118560 equal liabilities 2560 plus equity 110000 plus profit 6000, hence a
    // difference of 0.00.
    EXPECT_EQ(r.balanceSheet.assets, "118560.00");
    EXPECT_EQ(r.balanceSheet.liabilities, "2560.00");
    EXPECT_EQ(r.balanceSheet.equity, "110000.00");
    EXPECT_EQ(r.balanceSheet.difference, "0.00");
    // The ledger reaches 100000 − 6960 + 18560 − 2320 = 109280, the same as the statement, and all
    // three movements are matched.
    EXPECT_EQ(r.bankReconciliation.ledgerBalance, "109280.00");
    EXPECT_EQ(r.bankReconciliation.statementBalance, "109280.00");
    EXPECT_EQ(r.bankReconciliation.unmatchedCount, 0);
    ASSERT_EQ(r.trialBalance.size(), 24u);
    ASSERT_EQ(r.inventory.size(), 3u);
    const auto& open = r.inventory[0];
    // Each card row is compared as one joined string. The opening row shows 100 incoming and a
    // quantity of 100, with a cost column of 0.00 but a balance of 10000.00.
    EXPECT_EQ(open.description + open.incoming + "/" + open.quantity + "/" + open.unitCost + "/" + open.cost + "/" + open.balance,
              "Inventario inicial100/100/100/0.00/10000.00");
    const auto& buy = r.inventory[1];
    EXPECT_EQ(buy.incoming + "/" + buy.quantity + "/" + buy.unitCost + "/" + buy.cost + "/" + buy.balance, "50/150/120/6000.00/16000.00");
    const auto& sell = r.inventory[2];
    // The sale row: 80 units out at the oldest cost of 100, a cost of 8000, leaving 70 units worth
    // 8000 (20 at 100 and 50 at 120).
    EXPECT_EQ(sell.outgoing + "/" + sell.quantity + "/" + sell.unitCost + "/" + sell.cost + "/" + sell.balance, "80/70/100/8000.00/8000.00");
    // The credit sale debits a receivable of 18560 = 16000 + 2560 VAT at 0.16, and in the same
    // entry moves its cost of 8000 out of stock.
    EXPECT_EQ(linesOf(entryOf(r, "op:sell")),
              (std::vector<std::string>{"sell:0 105.01 D 18560.00", "sell:1 401.01 C 16000.00", "sell:2 209.01 C 2560.00",
                                        "sell:3 501.01 D 8000.00", "sell:4 115.01 C 8000.00"}));
    // Besides bringing the cash into the bank, the collection moves the 2560 of VAT from 209.01 to
    // 208.01.
    EXPECT_EQ(linesOf(entryOf(r, "op:collect")),
              (std::vector<std::string>{"collect:0 102.01 D 18560.00", "collect:1 105.01 C 18560.00",
                                        "collect:2 209.01 D 2560.00", "collect:3 208.01 C 2560.00"}));
    EXPECT_EQ(entryOf(r, "op:collect")->kind, "income");
    EXPECT_EQ(r.taxes.status, "draft");
    EXPECT_EQ(r.taxes.taxableRevenue, "16000.00");
    EXPECT_EQ(r.taxes.deductions, "8000.00");
    // The base is revenue times the coefficient .12 (16000 × 0.12 = 1920), and 576 is 30 percent
    // of that base; the status stays draft.
    EXPECT_EQ(r.taxes.isrBase.value_or(""), "1920.00");
    EXPECT_EQ(r.taxes.isr.value_or(""), "576.00");
}

// Average cost: after the purchase, 150 units are worth 16000. The 80 sold cost 80 × 16000 / 150 ≈
// 8533.33, which leaves 7466.67 in stock and a profit of 16000 − 8533.33 − 2000 = 5466.67.
TEST(Ledger, ReferenceProjectUnderAverage) {
    Json p = referenceProject();
    p["valuation"] = "average";
    LedgerResult r = buildLedger(p);
    EXPECT_TRUE(r.issues.empty());
    EXPECT_EQ(r.incomeStatement.costOfSales, "8533.33");
    EXPECT_EQ(r.incomeStatement.profit, "5466.67");
    EXPECT_EQ(r.balanceSheet.assets, "118026.67");
    ASSERT_EQ(r.inventory.size(), 3u);
    EXPECT_EQ(r.inventory[2].unitCost, "106.666625");
    EXPECT_EQ(r.inventory[2].cost, "8533.33");
    EXPECT_EQ(r.inventory[2].balance, "7466.67");
}

// Under the analytical system, cost of sales comes from one closing entry dated on the period's
// last day: opening stock 10000 plus purchases 6000 less the final inventory. A final inventory of
// 8000 posts a cost of 8000, lowers 115.01 by 2000 and credits the 6000 to 502.01.
TEST(Ledger, AnalyticalCostOfSales) {
    struct Case { const char* finalInventory; std::vector<std::string> lines; const char* finding; const char* costOfSales; };
    // With 10000 the stock does not change, so line :1 is absent and the line ids keep the gap. A
    // final inventory that is empty, or of 20000 (which would give 10000 + 6000 − 20000 = −4000),
    // posts no entry, raises its finding and leaves the cost at 6000.
    const Case cases[] = {
        {"8000", {"analytical:2026-01:0 501.01 D 8000.00", "analytical:2026-01:1 115.01 C 2000.00", "analytical:2026-01:2 502.01 C 6000.00"}, nullptr, "8000.00"},
        {"10000", {"analytical:2026-01:0 501.01 D 6000.00", "analytical:2026-01:2 502.01 C 6000.00"}, nullptr, "6000.00"},
        {"", {}, "FINAL_INVENTORY", "6000.00"},
        {"20000", {}, "ANALYTIC_COST", "6000.00"},
    };
    for (const auto& c : cases) {
        Json p = referenceProject();
        p["inventorySystem"] = "analytical";
        p["taxConfig"]["finalInventory"] = c.finalInventory;
        LedgerResult r = buildLedger(p);
        const JournalEntry* e = entryOf(r, "op:analytical:2026-01");
        EXPECT_EQ(linesOf(e), c.lines) << c.finalInventory;
        if (e) {
            EXPECT_EQ(e->date, "2026-01-31");
            EXPECT_EQ(e->kind, "adjustment");
        }
        EXPECT_EQ(r.incomeStatement.costOfSales, c.costOfSales) << c.finalInventory;
        if (c.finding) {
            EXPECT_NE(issueOf(r, c.finding), nullptr) << c.finalInventory;
        }
        // The sale still consumes layers and makes a card row, but posts no cost.
        EXPECT_EQ(r.inventory.size(), 3u);
        // Only three lines (receivable, revenue and VAT), without the cost pair that the perpetual
        // entry has, and no INVENTORY_LEDGER issue.
        EXPECT_EQ(linesOf(entryOf(r, "op:sell")).size(), 3u);
        EXPECT_EQ(issueOf(r, "INVENTORY_LEDGER"), nullptr);
    }
}

// Each case posts a single operation on a bare project, then compares every line of entry op:a and
// the entry's kind.
TEST(Ledger, PostingRules) {
    struct Case { const char* name; Json op; std::vector<std::string> lines; const char* kind; };
    // An expense of 100.005 is posted as 100.01, while its VAT of 100.005 × 0.16 = 16.0008 becomes
    // 16.00, giving a credit of 116.01. The cash expense puts its VAT on 118.01, credit operations
    // put theirs on 119.01, and a counterpartyCode takes the place of the default credit account.
    const Case cases[] = {
        {"credit purchase", operation("a", "purchase", "2026-01-05", "1000", "credit"),
         {"a:0 115.01 D 1000.00", "a:1 119.01 D 160.00", "a:2 201.01 C 1160.00"}, "diary"},
        {"credit purchase at rate 0", operation("a", "purchase", "2026-01-05", "1000", "credit", {{"vatRate", "0"}}),
         {"a:0 115.01 D 1000.00", "a:1 201.01 C 1000.00"}, "diary"},
        {"cash expense to selling expenses", operation("a", "expense", "2026-01-05", "100.005", "cash", {{"accountCode", "602.01"}}),
         {"a:0 602.01 D 100.01", "a:1 118.01 D 16.00", "a:2 101.01 C 116.01"}, "expense"},
        {"credit expense with counterparty", operation("a", "expense", "2026-01-05", "500", "credit", {{"counterpartyCode", "215.01"}}),
         {"a:0 601.01 D 500.00", "a:1 119.01 D 80.00", "a:2 215.01 C 580.00"}, "diary"},
        {"bank sale of a service", operation("a", "sale", "2026-01-05", "1000", "bank"),
         {"a:0 102.01 D 1160.00", "a:1 401.01 C 1000.00", "a:2 208.01 C 160.00"}, "income"},
        {"contribution on credit debits the bank", operation("a", "contribution", "2026-01-05", "5000", "credit", {{"vatRate", "0"}}),
         {"a:0 102.01 D 5000.00", "a:1 301.01 C 5000.00"}, "income"},
    };
    for (const auto& c : cases) {
        Json p = bareProject();
        p["operations"].push_back(c.op);
        LedgerResult r = buildLedger(p);
        EXPECT_EQ(linesOf(entryOf(r, "op:a")), c.lines) << c.name;
        if (const JournalEntry* e = entryOf(r, "op:a")) {
            EXPECT_EQ(e->kind, c.kind) << c.name;
        }
    }
}

// Each case breaks one check, and only the first issue is compared, so each case fixes which check
// reports. The issue id joins code, operation id and detail with colons, and nothing is posted.
TEST(Ledger, ChecksDecideInOrder) {
    struct Case { const char* name; Json op; const char* code; const char* detail; };
    // A negative quantity reports its own code, with the raw text as detail. The unit-cost case
    // gives 3 × 33.32 = 99.96, four cents off the base of 100.
    const Case cases[] = {
        {"pending", operation("x", "expense", "2026-01-05", "10", "bank", {{"confirmed", false}}), "OPERATION_PENDING", "op x"},
        {"outside the period", operation("x", "expense", "2026-02-01", "10", "bank"), "OPERATION_PERIOD", "op x: 2026-02-01"},
        {"zero amount", operation("x", "expense", "2026-01-05", "0", "bank"), "OPERATION_AMOUNT", "op x"},
        {"rate above one", operation("x", "expense", "2026-01-05", "10", "bank", {{"vatRate", "1.01"}}), "OPERATION_AMOUNT", "op x"},
        {"amount with separator", operation("x", "expense", "2026-01-05", "1,000", "bank"), "OPERATION_AMOUNT", "op x"},
        {"product without quantity", operation("x", "purchase", "2026-01-05", "10", "bank", {{"productId", "A"}, {"quantity", ""}}), "PRODUCT_QUANTITY", "op x"},
        {"negative quantity", operation("x", "purchase", "2026-01-05", "10", "bank", {{"productId", "A"}, {"quantity", "-1"}}), "QUANTITY", "-1"},
        {"reference document inside the period", operation("x", "sale", "2026-01-05", "10", "credit", {{"referenceOnly", true}, {"openingOutstandingBase", "5"}}), "REFERENCE_OPENING", "op x"},
        {"adjustment", operation("x", "adjustment", "2026-01-05", "10", "bank"), "OPERATION_INCOMPLETE", "op x: El ajuste requiere un asiento manual respaldado con sus cargos y abonos."},
        {"contribution with VAT", operation("x", "contribution", "2026-01-05", "10", "bank"), "OPERATION_INCOMPLETE", "op x: Confirmar el tratamiento del aporte; el registro automático de capital usa tasa cero."},
        {"capitalized freight", operation("x", "expense", "2026-01-05", "10", "bank", {{"accountCode", "115.01"}}), "OPERATION_INCOMPLETE", "op x: La capitalización de fletes requiere confirmar el reparto entre existencias y costo vendido; registrar un ajuste respaldado."},
        {"unit cost that does not match", operation("x", "purchase", "2026-01-05", "100", "bank", {{"productId", "A"}, {"quantity", "3"}, {"unitCost", "33.32"}}), "OPERATION_INCOMPLETE", "op x: Cantidad × costo unitario no coincide con la base de la compra."},
        {"collection on credit", operation("x", "collection", "2026-01-05", "10", "credit", {{"relatedOperationId", "nothing"}}), "OPERATION_INCOMPLETE", "op x: Un cobro o pago necesita caja o banco como medio de liquidación."},
    };
    for (const auto& c : cases) {
        Json p = bareProject();
        p["operations"].push_back(c.op);
        LedgerResult r = buildLedger(p);
        ASSERT_FALSE(r.issues.empty()) << c.name;
        EXPECT_EQ(r.issues[0].code, c.code) << c.name;
        EXPECT_EQ(r.issues[0].detail, c.detail) << c.name;
        EXPECT_EQ(r.issues[0].operationId.value_or(""), "x") << c.name;
        EXPECT_EQ(r.issues[0].id, std::string(c.code) + ":x:" + c.detail) << c.name;
        EXPECT_EQ(entryOf(r, "op:x"), nullptr) << c.name;
    }
    // Same unit cost within a cent passes.
    Json p = bareProject();
    // 3 × 33.334 = 100.002, which is within a cent of 100, so the purchase is posted.
    p["operations"].push_back(operation("x", "purchase", "2026-01-05", "100", "bank", {{"productId", "A"}, {"quantity", "3"}, {"unitCost", "33.334"}}));
    EXPECT_NE(entryOf(buildLedger(p), "op:x"), nullptr);
}

// Two operations share id x. The one dated later is reported even though it comes first in the
// list, and only the earlier one posts. Invoice ids clash regardless of case, so abc-1 and ABC-1
// collide and the later operation, f2, carries the issue.
TEST(Ledger, DuplicatesOfOperationsAndFolios) {
    Json p = bareProject();
    p["operations"] = Json::array({
        operation("x", "expense", "2026-01-09", "10", "bank", {{"description", "segunda"}}),
        operation("x", "expense", "2026-01-05", "10", "bank", {{"description", "primera"}}),
        operation("f1", "expense", "2026-01-06", "10", "bank", {{"invoiceId", "abc-1"}}),
        operation("f2", "purchase", "2026-01-07", "10", "bank", {{"invoiceId", "ABC-1"}}),
    });
    LedgerResult r = buildLedger(p);
    const Issue* dup = issueOf(r, "DUPLICATE_OPERATION");
    ASSERT_NE(dup, nullptr);
    EXPECT_EQ(dup->detail, "segunda");  // the later one in date order is the duplicate
    EXPECT_EQ(entryOf(r, "op:x")->date, "2026-01-05");
    const Issue* folio = issueOf(r, "DUPLICATE_UUID");
    ASSERT_NE(folio, nullptr);
    EXPECT_EQ(folio->detail, "ABC-1");
    EXPECT_EQ(folio->operationId.value_or(""), "f2");
}

// c1 collects the whole 16000 of the credit sale (a rate of .16 equals 0.16), so c2's 0.01 finds
// no base left. early is dated before the sale, rate uses another VAT rate, and wrong is a payment
// against a sale.
TEST(Ledger, SettlementsAgainstCreditOperations) {
    Json p = bareProject();
    p["operations"] = Json::array({
        operation("s", "sale", "2026-01-02", "16000", "credit"),
        operation("c1", "collection", "2026-01-03", "16000", "bank", {{"relatedOperationId", "s"}, {"vatRate", ".16"}}),
        operation("c2", "collection", "2026-01-04", "0.01", "bank", {{"relatedOperationId", "s"}}),
        operation("early", "collection", "2026-01-01", "10", "bank", {{"relatedOperationId", "s"}}),
        operation("rate", "collection", "2026-01-05", "10", "bank", {{"relatedOperationId", "s"}, {"vatRate", "0.08"}}),
        operation("wrong", "payment", "2026-01-05", "10", "bank", {{"relatedOperationId", "s"}}),
    });
    LedgerResult r = buildLedger(p);
    EXPECT_NE(entryOf(r, "op:c1"), nullptr);
    std::vector<std::string> details;
    for (const auto& i : r.issues)
        if (i.code == "OPERATION_INCOMPLETE") details.push_back(i.detail);
    // Failures are expected in date order: early comes first although it is listed fourth, and
    // rate and wrong share a date and keep their list order.
    EXPECT_EQ(details, (std::vector<std::string>{
                           "op early: La operación a crédito relacionada no está registrada o carece de un saldo de apertura confirmado.",
                           "op c2: El cobro/pago supera la base pendiente de la operación relacionada.",
                           "op rate: La tasa de IVA del cobro/pago no coincide con la operación original.",
                           "op wrong: Relacionar este cobro/pago con la venta, compra o gasto a crédito original."}));
}

// A sale dated before the period, marked referenceOnly with an outstanding base of 5000, can be
// collected only when the opening receivable backs it. 5000 plus 16 percent VAT is 5800, so an
// opening of 5800.00 posts the collection and 5799.99 refuses it.
TEST(Ledger, CollectionOfAnOpeningBalance) {
    for (const char* opening : {"5800.00", "5799.99"}) {
        Json p = bareProject();
        p["manualEntries"] = Json::array({Json{{"id", "open"}, {"date", "2025-12-31"}, {"concept", "Apertura"}, {"kind", "opening"},
                                               {"sourceIds", Json::array()},
                                               {"lines", Json::array({line("l1", "105.01", opening, "0.00"), line("l2", "301.01", "0.00", opening)})}}});
        p["operations"] = Json::array({
            operation("old", "sale", "2025-12-20", "8000", "credit", {{"referenceOnly", true}, {"openingOutstandingBase", "5000"}}),
            operation("c", "collection", "2026-01-10", "5000", "bank", {{"relatedOperationId", "old"}}),
        });
        LedgerResult r = buildLedger(p);
        bool posted = entryOf(r, "op:c") != nullptr;
        EXPECT_EQ(posted, std::string(opening) == "5800.00") << opening;
        // Dated before the period, the reference sale raises no REFERENCE_OPENING, unlike the
        // reference sale dated inside the period in the order checks.
        EXPECT_EQ(issueOf(r, "REFERENCE_OPENING"), nullptr);
        if (!posted) {
            EXPECT_EQ(issueOf(r, "OPERATION_INCOMPLETE")->detail, "op c: El saldo de la cuenta de apertura no respalda este cobro o pago.");
        }
    }
}

// Each case adds one manual entry to a bare project that holds the pending document d1. Codes that
// this project raises anyway are filtered out, and an entry is expected to post exactly when its
// case lists no codes.
TEST(Ledger, ManualEntries) {
    struct Case { const char* name; Json entry; std::vector<std::string> codes; const char* detail; };
    auto entry = [](const char* id, const char* date, const char* kind, Json lines, Json sources = Json::array()) {
        return Json{{"id", id}, {"date", date}, {"concept", "Ajuste"}, {"kind", kind}, {"sourceIds", sources}, {"lines", lines}};
    };
    Json balanced = Json::array({line("1", "601.01", "100", "0"), line("2", "102.01", "0", "100")});
    // For 100 against 99.999, the detail shows both sides as 100.00, yet the entry is reported as
    // unbalanced, so the check sees the difference that the rounding hides. The entry linked to
    // the pending d1 raises only ENTRY_SOURCE_PENDING, although it is out of period and has no
    // lines.
    const Case cases[] = {
        {"opening in the previous month", entry("e", "2025-12-31", "opening", balanced), {}, nullptr},
        {"adjustment in the previous month", entry("e", "2025-12-31", "adjustment", balanced), {"ENTRY_PERIOD"}, "Ajuste: 2025-12-31"},
        {"unbalanced by a fraction", entry("e", "2026-01-10", "diary", Json::array({line("1", "601.01", "100", "0"), line("2", "102.01", "0", "99.999")})),
         {"UNBALANCED"}, "Ajuste: debe 100.00, haber 100.00"},
        {"one line", entry("e", "2026-01-10", "diary", Json::array({line("1", "601.01", "100", "0")})), {"ENTRY_LINES"}, "Ajuste"},
        {"unknown account and bad amount", entry("e", "2026-01-10", "diary", Json::array({line("1", "999.99", "1,00", "0"), line("2", "102.01", "5", "5")})),
         {"ACCOUNT_UNKNOWN", "ENTRY_AMOUNT", "ENTRY_BOTH"}, "999.99"},
        {"linked to a pending document", entry("e", "2025-01-01", "diary", Json::array(), Json::array({"d1"})), {"ENTRY_SOURCE_PENDING"}, "Ajuste"},
    };
    for (const auto& c : cases) {
        Json p = bareProject();
        p["documents"] = Json::array({Json{{"id", "d1"}, {"name", "a.xml"}, {"mime", "text/xml"}, {"hash", "h"}, {"importedAt", "x"}, {"status", "pending"}}});
        p["manualEntries"].push_back(c.entry);
        LedgerResult r = buildLedger(p);
        std::vector<std::string> got;
        for (const auto& i : r.issues)
            if (i.code != "DOCUMENT_PENDING" && i.code != "CONTRARY_BALANCE" && i.code != "BANK_STATEMENT" && i.code != "NO_POSTED_ENTRIES")
                got.push_back(i.code);
        EXPECT_EQ(got, c.codes) << c.name;
        if (c.detail) {
            const Issue* first = issueOf(r, c.codes[0].c_str());
            EXPECT_EQ(first->detail, c.detail) << c.name;
            if (c.codes[0] != "ENTRY_SOURCE_PENDING") {
                EXPECT_EQ(first->location.value_or(""), "e") << c.name;
            }
        }
        EXPECT_EQ(entryOf(r, "e") != nullptr, c.codes.empty()) << c.name;
    }
    // A repeated identifier: the first is posted, the second only reported.
    Json p = bareProject();
    // With the same id twice, one entry posts, and the issue id has an empty middle part:
    // DUPLICATE_ENTRY::e.
    p["manualEntries"] = Json::array({entry("e", "2026-01-10", "diary", balanced), entry("e", "2026-01-11", "diary", balanced)});
    LedgerResult r = buildLedger(p);
    EXPECT_EQ(r.entries.size(), 1u);
    EXPECT_EQ(issueOf(r, "DUPLICATE_ENTRY")->id, "DUPLICATE_ENTRY::e");
}

// An expense account missing from the chart is reported as ACCOUNT_UNKNOWN at op:x rather than as
// an incomplete operation, and nothing posts.
TEST(Ledger, ExpenseOnAMissingAccountIsRejectedByValidation) {
    Json p = bareProject();
    p["operations"].push_back(operation("x", "expense", "2026-01-05", "10", "bank", {{"accountCode", "999.01"}}));
    LedgerResult r = buildLedger(p);
    const Issue* unknown = issueOf(r, "ACCOUNT_UNKNOWN");
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(unknown->location.value_or(""), "op:x");
    EXPECT_EQ(issueOf(r, "OPERATION_INCOMPLETE"), nullptr);
    EXPECT_TRUE(r.entries.empty());
}

// The layers are the opening 100 at 100 and the purchase of 50 at 6000 / 50 = 120. A sale of 80
// draws only on the opening layer, while a sale of 120 takes 100 at 100 and 20 at 120.
TEST(Ledger, SaleReturnsDrawOnTheConsumedLayers) {
    struct Case { const char* name; const char* saleQuantity; const char* saleAmount; Json ret; const char* cost; const char* failure; };
    // Returning 30 from the single-cost sale costs 30 × 100 = 3000. From the mixed sale, 10 at a
    // confirmed 120 cost 1200, and all 120 back cost 10000 + 2400 = 12400. The base must match
    // units times the sale price: 30 × 200 = 6000, not 5999, and 81 × 200 = 16200 exceeds the
    // 16000 sold.
    const Case cases[] = {
        {"single cost, no unit cost", "80", "16000", operation("r", "sale_return", "2026-01-20", "6000", "bank", {{"relatedOperationId", "s"}, {"productId", "OMEGA"}, {"quantity", "30"}}), "3000.00", nullptr},
        {"mixed costs need a unit cost", "120", "24000", operation("r", "sale_return", "2026-01-20", "2000", "bank", {{"relatedOperationId", "s"}, {"productId", "OMEGA"}, {"quantity", "10"}}), nullptr,
         "op r: La venta consumió capas con costos distintos. Confirmar el costo de las unidades devueltas."},
        {"mixed costs with unit cost 120", "120", "24000", operation("r", "sale_return", "2026-01-20", "2000", "bank", {{"relatedOperationId", "s"}, {"productId", "OMEGA"}, {"quantity", "10"}, {"unitCost", "120"}}), "1200.00", nullptr},
        {"mixed costs, everything back", "120", "24000", operation("r", "sale_return", "2026-01-20", "24000", "bank", {{"relatedOperationId", "s"}, {"productId", "OMEGA"}, {"quantity", "120"}}), "12400.00", nullptr},
        {"unit cost not consumed", "120", "24000", operation("r", "sale_return", "2026-01-20", "2000", "bank", {{"relatedOperationId", "s"}, {"productId", "OMEGA"}, {"quantity", "10"}, {"unitCost", "99"}}), nullptr,
         "op r: El costo confirmado no corresponde a suficientes unidades de la venta original."},
        {"base off the original price", "80", "16000", operation("r", "sale_return", "2026-01-20", "5999", "bank", {{"relatedOperationId", "s"}, {"productId", "OMEGA"}, {"quantity", "30"}}), nullptr,
         "op r: La base de la devolución no coincide con su cantidad y precio originales."},
        {"more units than sold", "80", "16000", operation("r", "sale_return", "2026-01-20", "16200", "bank", {{"relatedOperationId", "s"}, {"productId", "OMEGA"}, {"quantity", "81"}}), nullptr,
         "op r: La devolución supera la base de la operación original."},
        {"no article named", "80", "16000", operation("r", "sale_return", "2026-01-20", "200", "bank", {{"relatedOperationId", "s"}}), nullptr,
         "op r: Identificar el producto y la cantidad devuelta."},
    };
    for (const auto& c : cases) {
        Json p = referenceProject();
        p["bankTransactions"] = Json::array();
        p["operations"] = Json::array({
            operation("buy", "purchase", "2026-01-03", "6000", "bank", {{"productId", "OMEGA"}, {"quantity", "50"}}),
            operation("s", "sale", "2026-01-08", c.saleAmount, "bank", {{"productId", "OMEGA"}, {"quantity", c.saleQuantity}}),
            c.ret,
        });
        LedgerResult r = buildLedger(p);
        const JournalEntry* e = entryOf(r, "op:r");
        if (c.cost) {
            ASSERT_NE(e, nullptr) << c.name;
            auto lines = linesOf(e);
            // The second-to-last line debits stock with the returned cost, and the card's last row
            // shows the same amount.
            EXPECT_EQ(lines[lines.size() - 2], "r:3 115.01 D " + std::string(c.cost)) << c.name;
            EXPECT_EQ(r.inventory.back().cost, c.cost) << c.name;
            EXPECT_EQ(issueOf(r, "INVENTORY_LEDGER"), nullptr) << c.name;
        } else {
            EXPECT_EQ(e, nullptr) << c.name;
            const Issue* failure = issueOf(r, "OPERATION_INCOMPLETE");
            ASSERT_NE(failure, nullptr) << c.name;
            EXPECT_EQ(failure->detail, c.failure) << c.name;
            // A refused return leaves no card row, so the sale's row stays last.
            EXPECT_EQ(r.inventory.back().operationId, "s") << c.name;  // no trace of the failed return
        }
    }
}

// The sale of 120 took 100 at 100 and 20 at 120. r1 returns 10 of the 120 layer, so r2's 110 units
// come back as 100 at 100 plus the other 10 at 120.
TEST(Ledger, SecondPartialReturnStartsWhereTheFirstStopped) {
    Json p = referenceProject();
    p["bankTransactions"] = Json::array();
    p["operations"] = Json::array({
        operation("buy", "purchase", "2026-01-03", "6000", "bank", {{"productId", "OMEGA"}, {"quantity", "50"}}),
        operation("s", "sale", "2026-01-08", "24000", "bank", {{"productId", "OMEGA"}, {"quantity", "120"}}),
        operation("r1", "sale_return", "2026-01-20", "2000", "bank", {{"relatedOperationId", "s"}, {"productId", "OMEGA"}, {"quantity", "10"}, {"unitCost", "120"}}),
        operation("r2", "sale_return", "2026-01-21", "22000", "bank", {{"relatedOperationId", "s"}, {"productId", "OMEGA"}, {"quantity", "110"}}),
    });
    LedgerResult r = buildLedger(p);
    ASSERT_NE(entryOf(r, "op:r2"), nullptr);
    EXPECT_EQ(r.inventory.back().cost, "11200.00");  // 100 at 100 and the remaining 10 at 120
    // The quantity is 100 + 50 − 120 + 10 + 110 = 150, worth the 16000 held before the sale.
    EXPECT_EQ(r.inventory.back().quantity, "150");
    EXPECT_EQ(r.inventory.back().balance, "16000.00");
}

// After buying 50 at 120, returning 10 takes 1200 out of stock, gets back 192 of VAT and brings
// 1392 into the bank. The card goes from 150 units worth 16000 to 140 worth 14800, under either
// method, as long as no sale came in between.
TEST(Ledger, PurchaseReturns) {
    struct Case { const char* name; const char* valuation; bool sellFirst; const char* quantity; const char* failure; const char* row; };
    const Case cases[] = {
        {"fifo before any sale", "fifo", false, "10", nullptr, "10/140/120/1200.00/14800.00"},
        {"average before any sale", "average", false, "10", nullptr, "10/140/120/1200.00/14800.00"},
        {"fifo after its layer was sold", "fifo", true, "10", "op pr: No hay existencias suficientes con el origen y cantidades indicados.", nullptr},
    };
    for (const auto& c : cases) {
        Json p = referenceProject();
        p["valuation"] = c.valuation;
        p["bankTransactions"] = Json::array();
        p["operations"] = Json::array({operation("buy", "purchase", "2026-01-03", "6000", "bank", {{"productId", "OMEGA"}, {"quantity", "50"}})});
        // Selling all 150 units first empties the purchase's layer under FIFO, so the return finds
        // nothing left from that origin.
        if (c.sellFirst) p["operations"].push_back(operation("s", "sale", "2026-01-04", "30000", "bank", {{"productId", "OMEGA"}, {"quantity", "150"}}));
        p["operations"].push_back(operation("pr", "purchase_return", "2026-01-05", "1200", "bank", {{"relatedOperationId", "buy"}, {"productId", "OMEGA"}, {"quantity", c.quantity}}));
        LedgerResult r = buildLedger(p);
        if (c.row) {
            const auto& m = r.inventory.back();
            EXPECT_EQ(m.outgoing + "/" + m.quantity + "/" + m.unitCost + "/" + m.cost + "/" + m.balance, c.row) << c.name;
            EXPECT_EQ(linesOf(entryOf(r, "op:pr")),
                      (std::vector<std::string>{"pr:0 102.01 D 1392.00", "pr:1 115.01 C 1200.00", "pr:2 118.01 C 192.00"})) << c.name;
            // With the statement emptied, BANK_STATEMENT is the only issue left.
            EXPECT_EQ(codes(r), std::vector<std::string>{"BANK_STATEMENT"}) << c.name;
        } else {
            EXPECT_EQ(issueOf(r, "OPERATION_INCOMPLETE")->detail, c.failure) << c.name;
        }
    }
    // Average: a return that leaves value without units.
    Json p = bareProject();
    // Under average cost, b1 (10 at 100) and b2 (10 at 300) average 200, and the sale leaves 10
    // units worth 2000. Returning b1's 10 at 100 would leave no units but 1000 of value.
    p["valuation"] = "average";
    p["operations"] = Json::array({
        operation("b1", "purchase", "2026-01-03", "1000", "bank", {{"productId", "Z"}, {"quantity", "10"}}),
        operation("b2", "purchase", "2026-01-04", "3000", "bank", {{"productId", "Z"}, {"quantity", "10"}}),
        operation("s", "sale", "2026-01-05", "5000", "bank", {{"productId", "Z"}, {"quantity", "10"}}),
        operation("pr", "purchase_return", "2026-01-06", "1000", "bank", {{"relatedOperationId", "b1"}, {"productId", "Z"}, {"quantity", "10"}}),
    });
    LedgerResult r = buildLedger(p);
    EXPECT_EQ(issueOf(r, "OPERATION_INCOMPLETE")->detail, "op pr: La devolución deja un valor sin unidades; requiere ajuste confirmado.");
}

// The sale of 101 exceeds the 100 opening units and is refused. The next sale still finds all 100,
// which shows the failed sale took nothing and added no row.
TEST(Ledger, FailedSaleLeavesLayersAndCardAsBefore) {
    Json p = referenceProject();
    p["bankTransactions"] = Json::array();
    p["operations"] = Json::array({
        operation("big", "sale", "2026-01-05", "50000", "bank", {{"productId", "OMEGA"}, {"quantity", "101"}}),
        operation("s", "sale", "2026-01-06", "20000", "bank", {{"productId", "OMEGA"}, {"quantity", "100"}}),
    });
    LedgerResult r = buildLedger(p);
    EXPECT_EQ(issueOf(r, "OPERATION_INCOMPLETE")->detail, "op big: No hay existencias suficientes con el origen y cantidades indicados.");
    ASSERT_EQ(r.inventory.size(), 2u);
    EXPECT_EQ(r.inventory[1].operationId, "s");
    EXPECT_EQ(r.inventory[1].cost, "10000.00");
    EXPECT_EQ(r.inventory[1].quantity, "0");
}

// The zero-quantity layer reports its product and the layer dated inside the period reports its
// date. INITIAL_INVENTORY comes first even though the late layer was added first.
TEST(Ledger, OpeningLayers) {
    Json p = referenceProject();
    p["inventoryInitial"].push_back(Json{{"id", "late"}, {"productId", "B"}, {"date", "2026-01-02"}, {"quantity", "1"}, {"unitCost", "1"}});
    p["inventoryInitial"].push_back(Json{{"id", "zero"}, {"productId", "C"}, {"date", "2025-12-01"}, {"quantity", "0"}, {"unitCost", "1"}});
    LedgerResult r = buildLedger(p);
    EXPECT_EQ(codes(r), (std::vector<std::string>{"INITIAL_INVENTORY", "INITIAL_INVENTORY_DATE"}));
    EXPECT_EQ(issueOf(r, "INITIAL_INVENTORY")->detail, "C");
    EXPECT_EQ(issueOf(r, "INITIAL_INVENTORY_DATE")->detail, "2026-01-02");
}

// Each case depreciates one asset in a given period. Because the opening inventory is emptied, the
// opening's stock line is moved to 102.01, which keeps the card and the ledger equal.
TEST(Ledger, DepreciationAndAmortization) {
    auto asset = [](const char* type, const char* cost, const char* residual, int life, const char* start) {
        return Json{{"id", "as"}, {"name", "Equipo"}, {"type", type}, {"cost", cost}, {"residual", residual},
                    {"usefulLifeMonths", life}, {"startDate", start}, {"accountCode", "150.01"}, {"expenseAccountCode", ""}};
    };
    struct Case { const char* name; Json asset; const char* period; std::vector<std::string> lines; const char* policy; std::vector<std::string> codes; };
    // Straight line by whole month: 12000 / 60 = 200. Amortizing 1000 over 3 months from November
    // makes January the last month, and it takes 1000 − 2 × 333.33 = 333.34. February is past that
    // life, and an asset that starts in March is not yet in use.
    const Case cases[] = {
        {"first month", asset("depreciation", "12000", "0", 60, "2026-01-15"), "2026-01",
         {"asset:as:2026-01:0 603.01 D 200.00", "asset:as:2026-01:1 159.01 C 200.00"}, "200.00", {"ASSET_POLICY"}},
        {"last month takes the rounding", asset("amortization", "1000", "0", 3, "2025-11-01"), "2026-01",
         {"asset:as:2026-01:0 603.01 D 333.34", "asset:as:2026-01:1 179.01 C 333.34"}, "333.34", {"ASSET_POLICY"}},
        {"after its life", asset("amortization", "1000", "0", 3, "2025-11-01"), "2026-02", {}, nullptr, {}},
        {"not yet in use", asset("depreciation", "1000", "0", 3, "2026-03-01"), "2026-02", {}, nullptr, {}},
        {"nothing to depreciate", asset("depreciation", "1000", "1000", 3, "2026-01-01"), "2026-01", {}, "0.00", {"ENTRY_LINES", "ASSET_POLICY"}},
        {"residual above cost", asset("depreciation", "1000", "1001", 3, "2026-01-01"), "2026-01", {}, nullptr, {"ASSET_INPUT"}},
        {"no life", asset("depreciation", "1000", "0", 0, "2026-01-01"), "2026-01", {}, nullptr, {"ASSET_INPUT"}},
    };
    for (const auto& c : cases) {
        Json p = referenceProject();
        p["period"] = c.period;
        p["operations"] = Json::array();
        p["bankTransactions"] = Json::array();
        p["inventoryInitial"] = Json::array();
        p["manualEntries"][0]["lines"][1]["accountCode"] = "102.01";
        p["assets"].push_back(c.asset);
        LedgerResult r = buildLedger(p);
        EXPECT_EQ(linesOf(entryOf(r, std::string("op:asset:as:") + c.period)), c.lines) << c.name;
        std::vector<std::string> got;
        for (const auto& i : r.issues)
            if (i.code != "CONTRARY_BALANCE") got.push_back(i.code);
        // A residual equal to cost leaves 0.00 to post, so there is no entry, only ENTRY_LINES and
        // the policy note. A residual above cost or a life of 0 raises only ASSET_INPUT.
        EXPECT_EQ(got, c.codes) << c.name;
        if (c.policy) {
            const Issue* policy = issueOf(r, "ASSET_POLICY");
            // The policy note has info severity and names the monthly charge.
            EXPECT_EQ(policy->detail, std::string("Equipo: línea recta por mes completo desde el mes de inicio; cargo contable ") + c.policy + ".");
            EXPECT_EQ(policy->severity, "info");
        }
    }
}

// Three separate projects: a statement line matched to a credit sale, no statement at all, and an
// unmatched line together with an amount that differs from its entry.
TEST(Ledger, BankReconciliationFindings) {
    {
        Json p = referenceProject();
        p["bankTransactions"][1]["matchedOperationId"] = "sell";  // a credit sale moves no bank
        LedgerResult r = buildLedger(p);
        const Issue* mismatch = issueOf(r, "BANK_MATCH_MISMATCH");
        ASSERT_NE(mismatch, nullptr);
        EXPECT_EQ(mismatch->detail, "Movimiento relacionado 18560.00, asiento 0.00.");
        EXPECT_EQ(mismatch->operationId.value_or(""), "sell");
    }
    {
        Json p = referenceProject();
        p["bankTransactions"] = Json::array();
        LedgerResult r = buildLedger(p);
        EXPECT_EQ(codes(r), std::vector<std::string>{"BANK_STATEMENT"});
    }
    {
        Json p = referenceProject();
        p["bankTransactions"][0].erase("matchedOperationId");
        // With b3 at −2000, the statement computes 100000 − 6960 + 18560 − 2000 = 109600 against
        // the ledger's 109280, a difference of −320, and b3 no longer matches its −2320 entry. The
        // unmatched b1 still counts in the statement.
        p["bankTransactions"][2]["amount"] = "-2000";
        LedgerResult r = buildLedger(p);
        EXPECT_EQ(codes(r), (std::vector<std::string>{"BANK_UNMATCHED", "BANK_DIFFERENCE", "BANK_MATCH_MISMATCH"}));
        EXPECT_EQ(issueOf(r, "BANK_UNMATCHED")->detail, "1 movimientos requieren relación con sus operaciones.");
        EXPECT_EQ(issueOf(r, "BANK_DIFFERENCE")->detail, "Mayor 109280.00, extracto calculado 109600.00.");
        EXPECT_EQ(r.bankReconciliation.difference, "-320.00");
    }
}

// A project with nothing in it raises only EMPTY. One that holds only a pending operation raises
// that warning and NO_POSTED_ENTRIES instead.
TEST(Ledger, EmptyAndNothingPosted) {
    Json p = bareProject();
    EXPECT_EQ(codes(buildLedger(p)), std::vector<std::string>{"EMPTY"});
    p["operations"].push_back(operation("x", "expense", "2026-01-05", "10", "bank", {{"confirmed", false}}));
    EXPECT_EQ(codes(buildLedger(p)), (std::vector<std::string>{"OPERATION_PENDING", "NO_POSTED_ENTRIES"}));
    EXPECT_EQ(buildLedger(p).issues[0].severity, "warning");
}

// Project-level findings come first: a currency other than MXN, then unconfirmed openings. The
// manual entry credits 101.01 and debits 201.01 by 50 each, so both accounts end against their
// nature and are reported by code and name.
TEST(Ledger, ProjectLevelChecksAndContraryBalances) {
    Json p = referenceProject();
    p["currency"] = "USD";
    p["taxConfig"]["openingBalancesConfirmed"] = false;
    p["operations"].push_back(operation("adv", "payment", "2026-01-20", "100", "bank", {{"relatedOperationId", "nothing"}}));
    p["manualEntries"].push_back(Json{{"id", "m"}, {"date", "2026-01-20"}, {"concept", "Anticipo"}, {"kind", "diary"}, {"sourceIds", Json::array()},
                                      {"lines", Json::array({line("1", "201.01", "50", "0"), line("2", "101.01", "0", "50")})}});
    LedgerResult r = buildLedger(p);
    auto got = codes(r);
    EXPECT_EQ(got[0], "JURISDICTION");
    EXPECT_EQ(got[1], "OPENING_UNCONFIRMED");
    // The id's operation part is empty, hence the double colon.
    EXPECT_EQ(issueOf(r, "JURISDICTION")->id, "JURISDICTION::Este proyecto no está configurado para México y MXN.");
    std::vector<std::string> contrary;
    for (const auto& i : r.issues)
        if (i.code == "CONTRARY_BALANCE") contrary.push_back(i.detail);
    EXPECT_EQ(contrary, (std::vector<std::string>{"101.01 Caja", "201.01 Proveedores nacionales"}));
    // With these findings, the taxes are incomplete rather than draft.
    EXPECT_EQ(r.taxes.status, "incomplete");
}

// The opening stock debit is raised by one or two cents and the bank debit lowered by the same
// amount, so the entry still balances. After the sale, the ledger holds 8000.01 or 8000.02 against
// the card's 8000.00, and only the two-cent gap is reported.
TEST(Ledger, InventoryAgainstLedgerToleratesOneCent) {
    for (const char* stock : {"10000.01", "10000.02"}) {
        Json p = referenceProject();
        p["manualEntries"][0]["lines"][1]["debit"] = stock;
        p["manualEntries"][0]["lines"][0]["debit"] = std::string(stock) == "10000.01" ? "99999.99" : "99999.98";
        LedgerResult r = buildLedger(p);
        bool raised = issueOf(r, "INVENTORY_LEDGER") != nullptr;
        EXPECT_EQ(raised, std::string(stock) == "10000.02") << stock;
        if (raised) {
            EXPECT_EQ(issueOf(r, "INVENTORY_LEDGER")->detail, "Auxiliar 8000.00, mayor 8000.02.");
        }
    }
}

// a and b share a UUID apart from case, and a and c share a hash. d and e both have an empty hash
// and are not reported as duplicates. The later document of each pair is reported, and b's pending
// status is reported separately.
TEST(Ledger, DocumentsDuplicatesAndPending) {
    Json p = referenceProject();
    auto doc = [](const char* id, const char* hash, const char* uuid, const char* status) {
        Json d = {{"id", id}, {"name", std::string(id) + ".xml"}, {"mime", "text/xml"}, {"hash", hash}, {"importedAt", "t"}, {"status", status}};
        if (*uuid) d["uuid"] = uuid;
        return d;
    };
    p["documents"] = Json::array({doc("a", "h1", "u-1", "confirmed"), doc("b", "h2", "U-1", "pending"), doc("c", "h1", "", "confirmed"), doc("d", "", "", "confirmed"), doc("e", "", "", "confirmed")});
    LedgerResult r = buildLedger(p);
    std::vector<std::string> got;
    for (const auto& i : r.issues) got.push_back(i.code + " " + i.detail);
    EXPECT_EQ(got, (std::vector<std::string>{"DUPLICATE_SOURCE b.xml", "DOCUMENT_PENDING b.xml", "DUPLICATE_SOURCE c.xml"}));
}

// Wrong types, numbers out of range and tiny quantities must not throw, either in buildLedger or
// when the result is written.
TEST(Ledger, ToleratesRecordsOfTheWrongShape) {
    const char* shapes[] = {
        R"({})", R"([])", R"("texto")", R"(null)",
        R"({"operations":[1,"x",null,{"amount":5}],"manualEntries":[{"lines":[{"debit":5,"credit":"5"},3]}],"accounts":{}, "period":7})",
        R"({"period":"2026-01","accounts":[{"code":"102.01","type":"asset","nature":"debit"}],"assets":[{"usefulLifeMonths":1e300,"cost":"1","residual":"0","startDate":"2026-01-01"}],"bankTransactions":[{"date":"2026-01-02","amount":"1e999"}]})",
        R"({"period":"2026-01","operations":[{"id":"a","date":"2026-01-02","type":"purchase","amount":"99999999999999999999999999999999999999999999","vatRate":"1","paymentMethod":"bank","confirmed":true,"productId":"A","quantity":"0.0000000000000000000000000000000000001"}]})",
    };
    for (const char* text : shapes) {
        Json p = Json::parse(text);
        LedgerResult r;
        EXPECT_NO_THROW(r = buildLedger(p)) << text;
        EXPECT_NO_THROW(toJson(r).dump()) << text;
    }
}

TEST(Ledger, TwoBuildsAreIdentical) {
    Json p = referenceProject();
    p["operations"].push_back(operation("x", "expense", "2026-01-05", "10", "bank", {{"confirmed", false}}));
    EXPECT_EQ(toJson(buildLedger(p)).dump(), toJson(buildLedger(p)).dump());
    // Manual entries are written back as stored, unknown keys included.
    p["manualEntries"][0]["extra"] = "kept";
    // Entry 0 is the opening manual entry, and its extra key comes back in the output.
    EXPECT_EQ(toJson(buildLedger(p))["entries"][0]["extra"], "kept");
}

// The direct writer must give the text of the JSON tree, in both layouts.
TEST(Ledger, WrittenTextEqualsTheTreeDump) {
    Json p = referenceProject();
    p["operations"].push_back(operation("x", "expense", "2026-01-05", "10", "bank", {{"confirmed", false}}));
    // This id is full of quotes, control bytes and non-ASCII, and is dated outside the period, so
    // it reaches the output through the issue it raises.
    p["operations"].push_back(operation("q\"\\\t\x01\x7f é😀\u2028", "sale", "2026-02-01", "5", "bank"));
    p["manualEntries"][0]["extra"] = {{"nested", Json::array({1, -2, 2.5, nullptr, Json::object(), Json::array()})}};
    p["accounts"][0]["name"] = "Caja\n\"general\"";
    LedgerResult result = buildLedger(p);
    // Texts that did not come through the reader may hold malformed UTF-8.
    result.issues.push_back(Issue{"bad\xC3", "X", "t\xFF\xFEz", "\xE2\x82", "", "info", std::nullopt, "\xED\xA0\x80", "s"});
    // Malformed UTF-8 also appears inside a list of strings.
    result.entries.back().sourceIds = {"a", "b\xC0\xAF"};
    result.taxes.isr = "12.00";
    for (int indent : {-1, 2, 4}) {
        // The tree dump replaces malformed bytes instead of throwing, and dumpLedger is held to
        // that same text in each layout.
        std::string expected = toJson(result).dump(indent, ' ', false, Json::error_handler_t::replace);
        EXPECT_EQ(dumpLedger(result, indent), expected) << indent;
    }
    // An empty result must also write the same text as its tree.
    EXPECT_EQ(dumpLedger(LedgerResult{}, 2), toJson(LedgerResult{}).dump(2, ' ', false, Json::error_handler_t::replace));
}
