#pragma once
// Spreadsheet documents (xlsx, xlsm) reach the project through this hook.
#include <string>

#include "core/json.h"

namespace cuadrix::intake {

using core::Json;

// Fills the ImportResult (`audit`, `operations`, `entries`, `issues`) and may set the
// document's `text`. Throws core::Failure when the file is not a readable workbook.
void readWorkbookDocument(const std::string& bytes, const Json& project, Json& document, Json& result);

}  // namespace cuadrix::intake
