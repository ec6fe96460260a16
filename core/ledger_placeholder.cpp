// Temporary until the posting engine lands.
#include "core/failure.h"
#include "core/ledger.h"
namespace cuadrix::core {
LedgerResult buildLedger(const Json&) { throw Failure("pendiente"); }
Json toJson(const LedgerResult&) { return Json::object(); }
Json toJson(const Issue&) { return Json::object(); }
}  // namespace cuadrix::core
