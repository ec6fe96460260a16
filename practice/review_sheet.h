#pragma once
// The rows of the review sheet "Revisión Cuadrix": what a run changed, what stays pending and
// how far each row can be relied upon. Columns: Estado, Hoja, Celda, Hallazgo, Antes,
// Después / acción, Alcance.
#include <string>
#include <vector>

#include "practice/formula_audit.h"
#include "practice/workbook_package.h"

namespace cuadrix::practice {

using ReviewRow = std::vector<std::string>;

ReviewRow reviewHeaderRow();

// Header, one "Conectado / corregido" row per change, one "Pendiente" row per pending
// finding and the closing "Información" row of a review run.
ReviewRows reviewRunRows(const std::vector<WorkbookFinding>& changes, const std::vector<WorkbookFinding>& pending);
// The same for the repair-only copy, with "Corregido" rows and its own closing row.
ReviewRows repairRows(const std::vector<WorkbookFinding>& changes, const std::vector<WorkbookFinding>& pending);

// The row of a model formula the student confirmed.
ReviewRow contextConfirmedRow(const std::string& sheet, const std::string& cell, const std::string& source,
                              const std::string& before, const std::string& formula);

}  // namespace cuadrix::practice
