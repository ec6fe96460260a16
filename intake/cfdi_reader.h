#pragma once
// Mexican electronic invoices (CFDI 4.0, payment complement 2.0): proposes the operations an
// invoice supports without guessing, and findings for everything else.
#include <string_view>

#include "core/json.h"

namespace cuadrix::intake {

using core::Json;

struct CfdiReading {
    Json operations = Json::array();
    Json issues = Json::array();
};

// Sets the document's `uuid`, `status` and `text`. Throws core::Failure when the text holds a
// document-type or entity declaration; every other problem is a finding.
CfdiReading readCfdi(std::string_view text, const Json& project, Json& document);

}  // namespace cuadrix::intake
