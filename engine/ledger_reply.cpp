/*
 * Builds a project's ledger, appends it as text to the reply, then frees the result in the
 * background.
 */
#include "engine/ledger_reply.h"

#include "core/ledger.h"
#include "engine/background_release.h"

namespace cuadrix::engine {

void writeLedgerReply(const core::Json& project, std::string& out) {
    core::LedgerResult result = core::buildLedger(project);
    core::appendLedger(result, out);
    releaseLater(std::move(result));
}

}  // namespace cuadrix::engine
