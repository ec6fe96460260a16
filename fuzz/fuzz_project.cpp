// Project files come from outside. Whatever the bytes, reading them either fails with a
// Failure or gives a value that the ledger build turns into findings without throwing, and
// whose result can be written as JSON; a reading shared by two threads gives the same. A project
// that loads is stored and read back unchanged, and its revisions restore or are refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/decimal.h"
#include "core/failure.h"
#include "core/json_input.h"
#include "core/ledger.h"
#include "core/json_writer.h"
#include "core/lifecycle.h"
#include "core/snapshot.h"

namespace {

using namespace cuadrix::core;

// Every posted entry balances, and the texts of engine lines say the values that were summed.
void checkEntries(const LedgerResult& result) {
    for (const auto& entry : result.entries) {
        Decimal debits, credits;
        for (const auto& line : entry.lines) {
            debits += line.debitValue;
            credits += line.creditValue;
            if (entry.stored) continue;  // manual lines keep what was typed
            auto debit = Decimal::parse(line.debit);
            auto credit = Decimal::parse(line.credit);
            if (!debit || !credit || *debit != line.debitValue || *credit != line.creditValue) std::abort();
        }
        if (debits != credits) std::abort();
    }
}

void build(const Json& project) {
    LedgerResult result = buildLedger(project);
    checkEntries(result);
    // The strict writer: text that is not UTF-8 throws here instead of being replaced.
    std::string text = toJson(result).dump();
    if (text.empty()) std::abort();
}

// What reading gives: the value's text, or the refusal.
std::string outcome(std::string_view text, const JsonLimits& limits) {
    try {
        return readJson(text, limits).dump(-1, ' ', false, Json::error_handler_t::replace);
    } catch (const Failure& failure) {
        return std::string("refused: ") + failure.what();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Reading shared by two threads gives exactly what one reader gives.
    if (outcome(text, {}) != outcome(text, {.sharedBytes = 1, .alwaysShare = true})) std::abort();
    Json parsed;
    try {
        parsed = readJson(text);
    } catch (const Failure&) {
        return 0;
    }
    // The build must take any parsed value, checked as a Project or not.
    build(parsed);
    Json project;
    try {
        project = normalizeProject(parsed);
        if (project != parsed) build(project);
    } catch (const Failure&) {
        return 0;
    }
    // The stored form reads back to the same project; a revision restores or is refused.
    std::string stored;
    JsonWriter writer(stored, -1);
    writeStoredProject(writer, project);
    Json reread = readJson(stored);
    completeStoredProject(reread);
    if (reread != project) std::abort();
    const Json& revisions = project["revisions"];
    for (std::size_t i = 0; i < revisions.size() && i < 3; ++i) {
        try {
            restoreRevision(project, textOf(revisions[i], "id"));
        } catch (const Failure&) {
        }
    }
    return 0;
}
