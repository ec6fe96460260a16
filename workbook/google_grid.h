#pragma once
// The workbook as Google Sheets API v4 grid data, ready for the host command google_export.
#include <string>
#include <string_view>

#include "core/json.h"
#include "workbook/workbook_model.h"

namespace cuadrix::workbook {

// The refusal of a client configuration that is empty after trimming.
inline constexpr std::string_view kEmptyClientConfig =
    "Configura un cliente OAuth de Google de tipo aplicación de escritorio. Puedes pegar su client ID o el JSON de "
    "credenciales de tu proyecto de Google Cloud.";

// Shown in place of a number that is not finite.
inline constexpr std::string_view kUnavailableFigure = "Dato no disponible";

// One sheet object (properties, merges, data) per sheet, in tab order.
core::Json sheetsForGoogle(const Workbook& workbook);

// The spreadsheet title: project name · period · Cuadrix.
std::string googleTitle(const core::Json& project);

// The arguments of google_export: clientConfig (trimmed), title and sheets. Throws
// core::Failure when the client configuration is empty after trimming.
core::Json googleExportArguments(const core::Json& project, const Workbook& workbook, std::string_view clientConfig);

struct CellPosition {
    int row = 0;     // zero-based
    int column = 0;  // zero-based
    bool operator==(const CellPosition&) const = default;
};

// Reads an A1 reference ("B7", "$AA$10", "c3"); throws core::Failure
// "Referencia no compatible: " + the text for anything else, row 0 or out-of-range values.
CellPosition cellReference(std::string_view reference);

}  // namespace cuadrix::workbook
