#pragma once
// Spreadsheet documents (xlsx, xlsm): the formula diagnosis of the practice reviewer for every
// workbook, and proposals only from layouts recognised beyond doubt — the "Operaciones" and
// "Diario" sheets of an exported workbook, or "Ingresos" and "Gastos" exercise sheets.
#include <string_view>

#include "core/json.h"

namespace cuadrix::intake {

using core::Json;

// Fills the ImportResult (`audit`, `operations`, `entries`, `issues`) and sets the document's
// `text`. Throws core::Failure with the package's Spanish text when the file is not a readable
// workbook; nothing is added to the result then.
void importWorkbook(std::string_view bytes, const Json& project, Json& document, Json& result);

}  // namespace cuadrix::intake
