/*
 * Checks the synthetic project generator against the ledger build. Each of four valuation and seed
 * cases generates 2,000 operations and 100 manual entries, and the project must post in full with
 * no issues, a zero bank reconciliation difference and a balanced balance sheet. It must also mix
 * every operation type and payment method over 31 days and have its ledger-cli journal reproduce
 * the engine's trial balance. Read-only tests share one project per case through a cache, while
 * the determinism test regenerates on purpose. A larger fixed-seed case and a hand-built journal
 * pin down the engine reply and the exact journal text.
 */
#include "bench/project_generator.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "core/decimal.h"
#include "core/ledger.h"
#include "core/lifecycle.h"
#include "core/text.h"
#include "engine/ledger_reply.h"

namespace cuadrix::bench {
namespace {

using core::Decimal;
using core::Json;

struct Case {
    const char* valuation;
    std::uint64_t seed;
};

class GeneratedProject : public ::testing::TestWithParam<Case> {
protected:
    static Json generate(const Case& c) {
        GeneratorOptions options;
        options.operations = 2'000;
        options.manualEntries = 100;
        options.seed = c.seed;
        options.valuation = c.valuation;
        return generateProject(options);
    }
    // One project per case for the tests that only read it.
    static const Json& generated(const Case& c) {
        // Static, so each valuation and seed pair is generated once per test process; the returned
        // references stay valid because std::map never moves its nodes when later cases are
        // inserted.
        static std::map<std::pair<std::string, std::uint64_t>, Json> cache;
        auto key = std::make_pair(std::string(c.valuation), c.seed);
        auto found = cache.find(key);
        if (found == cache.end()) found = cache.emplace(key, generate(c)).first;
        return found->second;
    }
};

TEST_P(GeneratedProject, PostsEveryOperationWithoutFindings) {
    const Json& project = generated(GetParam());
    ASSERT_NO_THROW(core::normalizeProject(project));
    core::LedgerResult result = core::buildLedger(project);
    PostingSummary summary = summarize(project, result);
    EXPECT_EQ(summary.operations, 2'000u);
    EXPECT_EQ(summary.postedOperations, 2'000u);
    EXPECT_EQ(summary.manualEntries, 101u);  // the opening and the accruals
    EXPECT_EQ(summary.postedManualEntries, 101u);
    // Any issue, warning or error, fails the test and prints its code and detail, so a clean
    // project means an empty issue list, not just zero errors.
    for (const auto& issue : result.issues) ADD_FAILURE() << issue.code << ": " << issue.detail;
    EXPECT_EQ(result.bankReconciliation.difference, "0.00");
    EXPECT_EQ(result.bankReconciliation.unmatchedCount, 0);
    EXPECT_EQ(result.balanceSheet.difference, "0.00");
}

// The engine only rejects a settlement dated before its original; a same-day return would
// pass, so the generator's promise of later dates is checked here.
TEST_P(GeneratedProject, ReferencesPointToEarlierDays) {
    const Json& project = generated(GetParam());
    std::map<std::string, std::string> dates;
    for (const auto& op : project["operations"]) dates[op["id"].get<std::string>()] = op["date"].get<std::string>();
    std::size_t references = 0;
    for (const auto& op : project["operations"]) {
        if (!op.contains("relatedOperationId")) continue;
        ++references;
        const std::string& original = dates.at(op["relatedOperationId"].get<std::string>());
        EXPECT_LT(original, op["date"].get<std::string>()) << op["id"];
    }
    // Requiring more than 300 referencing operations out of 2,000 keeps the date check above from
    // passing vacuously on a project with few returns or settlements.
    EXPECT_GT(references, 300u);
}

TEST_P(GeneratedProject, MixesEveryKindOfOperation) {
    const Json& project = generated(GetParam());
    std::set<std::string> seen;
    std::set<int> days;
    for (const auto& op : project["operations"]) {
        seen.insert(op["type"].get<std::string>() + "/" + op["paymentMethod"].get<std::string>());
        // Dates are "YYYY-MM-DD", so the text from offset 8 is the day of the month; for example,
        // "2026-01-31" gives 31.
        days.insert(std::stoi(op["date"].get<std::string>().substr(8)));
    }
    for (const char* kind : {"purchase/bank", "purchase/credit", "sale/bank", "sale/credit", "collection/bank",
                             "payment/bank", "expense/bank", "expense/credit", "sale_return/bank", "sale_return/credit",
                             "purchase_return/bank", "purchase_return/credit"})
        EXPECT_TRUE(seen.count(kind)) << kind;
    EXPECT_EQ(days.size(), 31u);
    EXPECT_EQ(project["inventoryInitial"].size(), 50u);
}

// Per account, the journal's postings add up to the trial balance's net balance, and every
// transaction adds up to zero: what `ledger balance` needs to agree with the engine.
TEST_P(GeneratedProject, JournalReproducesTheTrialBalance) {
    const Json& project = generated(GetParam());
    core::LedgerResult result = core::buildLedger(project);
    std::istringstream journal(ledgerJournal(result.entries));
    std::map<std::string, Decimal> byAccount;
    Decimal transaction;
    std::size_t transactions = 0;
    std::string text;
    // A blank line closes a transaction, whose postings must sum to zero. Any other line not
    // starting with "    Account:" is a header and counts one transaction. In a posting line the
    // account runs from column 12 to the "  $", and the amount follows it: "    Account:601.01
    // $10.125" gives 601.01 and 10.125.
    while (std::getline(journal, text)) {
        if (text.empty()) {
            EXPECT_TRUE(transaction.isZero()) << "transaction " << transactions;
            transaction = Decimal();
            continue;
        }
        if (text.rfind("    Account:", 0) != 0) {
            ++transactions;
            continue;
        }
        auto dollar = text.find("  $");
        ASSERT_NE(dollar, std::string::npos) << text;
        auto amount = Decimal::parse(text.substr(dollar + 3));
        ASSERT_TRUE(amount) << text;
        byAccount[text.substr(12, dollar - 12)] += *amount;
        transaction += *amount;
    }
    EXPECT_EQ(transactions, result.entries.size());
    for (const auto& row : result.trialBalance) {
        const std::string& code = row.account["code"].get_ref<const std::string&>();
        // The net is debit minus credit, matching the journal's positive debits and negative
        // credits; both sides are compared through moneyText so they match at the same precision.
        Decimal net = *Decimal::parse(row.balanceDebit) - *Decimal::parse(row.balanceCredit);
        EXPECT_EQ(core::moneyText(byAccount[code]), core::moneyText(net)) << code;
    }
}

// The engine's reply is appended to what the reply already holds, byte for byte the ledger's dump.
TEST_P(GeneratedProject, EngineTextIsTheLedgerDump) {
    const Json& project = generated(GetParam());
    std::string text = "prefix:";
    // Starting from a non-empty string shows that writeLedgerReply appends rather than replacing
    // the text.
    engine::writeLedgerReply(project, text);
    EXPECT_EQ(text, "prefix:" + core::dumpLedger(core::buildLedger(project)));
}

// A larger project with manual entries: every operation posts, and the reply is the ledger's dump.
TEST(LargeGeneratedProject, PostsEverythingAndRepliesTheLedgerDump) {
    GeneratorOptions options;
    options.operations = 4'500;
    options.manualEntries = 100;
    options.seed = 7;
    // Valuation is left at the options' default, so this case runs with "fifo".
    const Json project = generateProject(options);
    core::LedgerResult result = core::buildLedger(project);
    PostingSummary summary = summarize(project, result);
    EXPECT_EQ(summary.postedOperations, 4'500u);
    EXPECT_TRUE(result.issues.empty()) << describe(summary);
    std::string text;
    engine::writeLedgerReply(project, text);
    EXPECT_EQ(text, core::dumpLedger(result));
}

TEST_P(GeneratedProject, SameOptionsGiveTheSameProject) {
    Case c = GetParam();
    // Two generations from the same case must dump identically, and the next seed must change the
    // output, so the seed really drives the content.
    EXPECT_EQ(generate(c).dump(), generate(c).dump());
    EXPECT_NE(generate(c).dump(), generate({c.valuation, c.seed + 1}).dump());
}

INSTANTIATE_TEST_SUITE_P(Valuations, GeneratedProject,
                         ::testing::Values(Case{"fifo", 1}, Case{"fifo", 29}, Case{"average", 1}, Case{"average", 29}),
                         [](const auto& info) {
                             // Test names come out as, for example, "fifo_seed1" or
                             // "average_seed29".
                             return std::string(info.param.valuation) + "_seed" + std::to_string(info.param.seed);
                         });

TEST(LedgerJournal, WritesOneTransactionPerEntry) {
    core::JournalEntry manual;
    manual.date = "2026-01-05";
    // The expected text shows the header prefixed with "- " before a leading asterisk, the
    // semicolon turned into a comma and the line break into a space, since ledger-cli gives
    // special meaning to those characters in a header.
    manual.conceptText = "*Ajuste; con\nsalto";
    auto line = [](const char* code, const char* debit, const char* credit) {
        core::EntryLine l;
        l.accountCode = code;
        l.debitValue = *Decimal::parse(debit);
        l.creditValue = *Decimal::parse(credit);
        return l;
    };
    // The expected output keeps three decimals for 10.125 but writes 1160 as 1160.00, so amounts
    // get at least two decimals and lose none.
    manual.lines = {line("601.01", "10.125", "0"), line("215.01", "0", "10.125")};
    core::JournalEntry engine;
    engine.date = "2026-01-31";
    engine.conceptText = "Venta";
    engine.lines = {line("102.01", "1160", "0"), line("401.01", "0", "1000"), line("208.01", "0", "160")};
    EXPECT_EQ(ledgerJournal({manual, engine}),
              "2026/01/05 - *Ajuste, con salto\n"
              "    Account:601.01  $10.125\n"
              "    Account:215.01  $-10.125\n"
              "\n"
              "2026/01/31 Venta\n"
              "    Account:102.01  $1160.00\n"
              "    Account:401.01  $-1000.00\n"
              "    Account:208.01  $-160.00\n"
              "\n");
}

}  // namespace
}  // namespace cuadrix::bench
