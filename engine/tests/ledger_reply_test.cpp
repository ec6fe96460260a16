#include "engine/ledger_reply.h"

#include <gtest/gtest.h>

#include <string>

#include "core/ledger.h"
#include "core/lifecycle.h"

namespace cuadrix::engine {
namespace {

using core::Json;

// The sample business with `count` more purchases and sales of its article, a few of them
// refused (a sale of more units than held), so that the reply carries a long journal, stock
// card rows and findings.
Json sampleWithOperations(int count) {
    Json project = core::sampleProject("business");
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        const bool sale = i % 2 == 1;
        Json op = {{"id", "extra-" + n},
                   {"date", "2026-01-" + std::string(i % 27 < 9 ? "0" : "") + std::to_string(i % 27 + 1)},
                   {"type", sale ? "sale" : "purchase"},
                   {"description", (sale ? "Venta «" : "Compra «") + n + "» \"OMEGA\""},
                   {"amount", sale ? "300" : "110"},
                   {"vatRate", ".16"},
                   {"paymentMethod", i % 3 == 0 ? "credit" : "bank"},
                   {"sourceIds", Json::array()},
                   {"confirmed", true},
                   {"productId", "OMEGA"},
                   {"quantity", i % 97 == 1 ? "100000" : "1"}};
        project["operations"].push_back(std::move(op));
    }
    return project;
}

// The text appended after what the reply already holds is the ledger's dump, byte for byte,
// for a short ledger and for a long one with stock card rows and findings.
TEST(LedgerReply, AppendsTheLedgerDumpShortOrLong) {
    for (int count : {0, 1'500}) {
        const Json project = sampleWithOperations(count);
        const core::LedgerResult result = core::buildLedger(project);
        if (count > 0) {
            EXPECT_GE(result.entries.size(), 1'000u);
            EXPECT_FALSE(result.inventory.empty());
            EXPECT_FALSE(result.issues.empty());
        }
        std::string text = "{\"ok\":";
        writeLedgerReply(project, text);
        EXPECT_EQ(text, "{\"ok\":" + core::dumpLedger(result)) << count;
    }
}

// Replies one after another, each freeing its records in the background while the next one is
// built: every reply is still whole.
TEST(LedgerReply, RepeatedRepliesStayWhole) {
    const Json project = sampleWithOperations(1'200);
    const std::string expected = core::dumpLedger(core::buildLedger(project));
    for (int i = 0; i < 3; ++i) {
        std::string text;
        writeLedgerReply(project, text);
        EXPECT_EQ(text, expected) << i;
    }
}

}  // namespace
}  // namespace cuadrix::engine
