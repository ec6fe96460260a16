/*
 * Works out which of the named pending operations can actually be confirmed, without changing the
 * project. It marks them confirmed in a copy, builds the ledger once on that copy, and calls an
 * operation confirmed when it posted an entry or drew no error. Any other operation is refused
 * with the title and detail of its first error. It then writes a Spanish notice summarizing both
 * groups, and toJson shapes the result for output.
 */
#include "core/confirmation.h"

#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/ledger.h"

namespace cuadrix::core {
namespace {

const char* const kNothingPending = "No hay movimientos por confirmar.";
// At most three distinct reasons are named; any more collapse into "y otros motivos".
constexpr std::size_t kReasonsShown = 3;

std::string plural(std::size_t count, const char* singular, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? singular : many);
}

std::string noticeOf(const ConfirmationCheck& check) {
    // Returned when no named operation was pending.
    if (check.confirmed.empty() && check.refused.empty()) return kNothingPending;
    std::string text = plural(check.confirmed.size(), "movimiento confirmado.", "movimientos confirmados.");
    if (check.refused.empty()) return text;
    if (check.refused.size() == 1) {
        const RefusedOperation& only = check.refused.front();
        return text + " 1 movimiento no se confirmó: " + only.reason + " (" + only.detail +
               "). Corrígelo y vuelve a confirmarlo.";
    }
    // The reasons in the order they first appear, each with how many operations it kept out.
    std::vector<std::pair<std::string, std::size_t>> reasons;
    for (const RefusedOperation& refused : check.refused) {
        // The linear search keeps the reasons in first-appearance order. With refusals for A, B
        // and A, the notice shows "A (2), B (1)".
        auto it = reasons.begin();
        while (it != reasons.end() && it->first != refused.reason) ++it;
        if (it == reasons.end()) reasons.emplace_back(refused.reason, 1);
        else ++it->second;
    }
    text += " " + std::to_string(check.refused.size()) + " movimientos no se confirmaron: ";
    for (std::size_t i = 0; i < reasons.size() && i < kReasonsShown; ++i) {
        if (i > 0) text += ", ";
        text += reasons[i].first + " (" + std::to_string(reasons[i].second) + ")";
    }
    if (reasons.size() > kReasonsShown) text += " y otros motivos";
    return text + ". Corrígelos y vuelve a confirmarlos.";
}

}  // namespace

ConfirmationCheck checkConfirmation(const Json& project, const std::vector<std::string>& ids) {
    // Repeated ids in the request collapse into one.
    const std::unordered_set<std::string> named(ids.begin(), ids.end());
    // The trial copy takes the changes; the caller's project is never touched.
    Json trial = project;
    std::vector<std::string> candidates;
    std::unordered_map<std::string, std::string> descriptions;
    if (trial.is_object() && trial.contains("operations") && trial["operations"].is_array()) {
        for (Json& operation : trial["operations"]) {
            // Operations already confirmed are skipped, so they never appear in either list.
            if (!operation.is_object() || isTrue(operation, "confirmed")) continue;
            const std::string& id = textOf(operation, "id");
            // Only the first pending operation with a given id becomes a candidate; later ones
            // sharing that id stay unconfirmed in the trial.
            if (id.empty() || !named.contains(id) || descriptions.contains(id)) continue;
            operation["confirmed"] = true;
            candidates.push_back(id);
            descriptions.emplace(id, textOf(operation, "description"));
        }
    }

    ConfirmationCheck check;
    if (!candidates.empty()) {
        // An operation the checks or its posting refuse leaves no entry and a finding about it; a
        // refused one posts nothing, so no other operation depends on it and one build decides.
        const LedgerResult ledger = buildLedger(trial);
        std::unordered_set<std::string> posted;
        for (const JournalEntry& entry : ledger.entries)
            if (entry.operationId) posted.insert(*entry.operationId);
        std::unordered_map<std::string, const Issue*> firstError;
        for (const Issue& issue : ledger.issues) {
            if (issue.severity != "error") continue;
            std::string about;
            if (issue.operationId) about = *issue.operationId;
            else if (issue.location && issue.location->starts_with("op:")) about = issue.location->substr(3);
            // try_emplace keeps the first error per operation in ledger order. The id comes from
            // operationId or, failing that, from a location of the form "op:<id>".
            if (!about.empty()) firstError.try_emplace(about, &issue);
        }
        for (const std::string& id : candidates) {
            auto error = firstError.find(id);
            // Refused only when both hold: the operation posted no entry and an error names it.
            if (posted.contains(id) || error == firstError.end()) {
                check.confirmed.push_back(id);
            } else {
                check.refused.push_back({id, descriptions[id], error->second->title, error->second->detail});
            }
        }
    }
    check.notice = noticeOf(check);
    // Marked as an error only when nothing was confirmed; a mixed result is reported as an
    // ordinary notice.
    check.noticeIsError = check.confirmed.empty() && !check.refused.empty();
    return check;
}

Json toJson(const ConfirmationCheck& check) {
    Json refused = Json::array();
    for (const RefusedOperation& operation : check.refused)
        refused.push_back({{"id", operation.id},
                           {"description", operation.description},
                           {"reason", operation.reason},
                           {"detail", operation.detail}});
    return {{"confirmed", check.confirmed},
            {"refused", std::move(refused)},
            {"notice", check.notice},
            {"noticeIsError", check.noticeIsError}};
}

}  // namespace cuadrix::core
