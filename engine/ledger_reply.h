#pragma once
// The reply to buildLedger, the engine's largest: written as text straight from the result.
#include <string>

#include "core/json.h"

namespace cuadrix::engine {

// Appends core::dumpLedger(core::buildLedger(project)) to `out`; the result is freed in the
// background afterwards. Throws only what buildLedger throws.
void writeLedgerReply(const core::Json& project, std::string& out);

}  // namespace cuadrix::engine
