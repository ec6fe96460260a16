#pragma once
// Serialises our workbook model to the bytes of an .xlsx file: SpreadsheetML with inline strings,
// streamed sheet by sheet into a ZIP deflated at level 6 (libzip, zlib).
#include <string>

#include "core/json.h"
#include "core/ledger.h"
#include "workbook/workbook_model.h"

namespace cuadrix::workbook {

// Formulas keep their cached results; the file asks for a full calculation on load.
// Numbers that are not finite are written as the text "Dato no disponible"; a cell holding an
// empty text, which the format cannot store as a value, as the formula ="" with an empty result.
// Throws core::Failure when the file cannot be produced.
std::string writeWorkbook(const Workbook& book);
// buildWorkbook followed by the serialisation.
std::string writeWorkbook(const core::Json& project, const core::LedgerResult& ledger);

}  // namespace cuadrix::workbook
