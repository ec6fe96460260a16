#pragma once
// Synthetic projects for measuring the ledger build: one month of a trading company whose
// operations all meet the posting conditions, so a run measures posting, not rejection.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/ledger.h"

namespace cuadrix::bench {

struct GeneratorOptions {
    std::size_t operations = 10'000;
    std::uint64_t seed = 1;
    std::string valuation = "fifo";  // "fifo" or "average"
    std::size_t manualEntries = 1'000;
};

// Same options, same project, byte for byte.
core::Json generateProject(const GeneratorOptions& options);

// The entries as a ledger-cli journal: one transaction per entry, one posting per line,
// debits positive and credits negative, so `ledger balance` gives the trial balance.
std::string ledgerJournal(const std::vector<core::JournalEntry>& entries);

struct PostingSummary {
    std::size_t operations = 0;         // stored operations
    std::size_t postedOperations = 0;   // entries built from operations
    std::size_t manualEntries = 0;      // stored manual entries
    std::size_t postedManualEntries = 0;
    std::size_t errors = 0;
    std::size_t warnings = 0;
    std::map<std::string, std::size_t> issuesByCode;
};

PostingSummary summarize(const core::Json& project, const core::LedgerResult& result);
// One line per figure, in Spanish, for the generator's report on stderr.
std::string describe(const PostingSummary& summary);

}  // namespace cuadrix::bench
