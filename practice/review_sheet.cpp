/*
 * Builds the string rows of the review sheet: a fixed header, one row per finding with a state
 * label, sheet, cell, title, earlier value, applied text and a scope caveat, then a closing
 * information row. Review runs and repair-only copies share one row builder and differ only in the
 * state, scope and closing texts passed to it. Confirmed model formulas get their own row shape
 * with the same seven columns.
 */
#include "practice/review_sheet.h"

namespace cuadrix::practice {

namespace {

constexpr const char* changedState = "Conectado / corregido";
constexpr const char* pendingState = "Pendiente";
constexpr const char* informationState = "Información";
constexpr const char* repairedState = "Corregido";
constexpr const char* contextState = "Contexto confirmado";

constexpr const char* changedScope = "Fórmula en el libro original; requiere recálculo en Excel";
constexpr const char* pendingScope = "No certificado";
constexpr const char* repairedScope = "Requiere recálculo nativo";
constexpr const char* contextScope =
    "Confirmación explícita; requiere recálculo en Excel. No certifica interpretación contable.";

constexpr const char* reviewClosing = "Se conservan hojas, datos capturados y componentes del archivo.";
constexpr const char* reviewClosingScope =
    "Las coincidencias de totales no certifican cobertura ni exactitud integral.";
constexpr const char* repairClosing = "Se conserva el libro original; esta copia tiene reparaciones verificables.";
constexpr const char* repairClosingScope = "El recálculo nativo y la auditoría integral no se han certificado.";

// Field order must match reviewHeaderRow: state, sheet, cell, title, before, after or action,
// scope. A finding without an original value gets an empty before column.
ReviewRow findingRow(const char* state, const WorkbookFinding& f, const std::string& action, const char* scope) {
    return {state, f.sheet, f.cell, f.title, f.original.value_or(""), action, scope};
}

// Rows come out as the header, then every change in input order, then every pending finding, then
// one closing row. Empty change and pending lists still give two rows.
ReviewRows rowsOf(const char* changeState, const char* changeScope, const std::vector<WorkbookFinding>& changes,
                  const std::vector<WorkbookFinding>& pending, const char* closing, const char* closingScope) {
    ReviewRows rows{reviewHeaderRow()};
    // Changes put their replacement in the after column, while pending findings put their
    // suggestion there, since nothing was applied for them.
    for (const auto& f : changes) rows.push_back(findingRow(changeState, f, f.replacement.value_or(""), changeScope));
    for (const auto& f : pending) rows.push_back(findingRow(pendingState, f, f.suggestion, pendingScope));
    // The closing row carries its text in the finding column and leaves the sheet, cell, before
    // and after columns blank.
    rows.push_back({informationState, "", "", closing, "", "", closingScope});
    return rows;
}

}  // namespace

ReviewRow reviewHeaderRow() { return {"Estado", "Hoja", "Celda", "Hallazgo", "Antes", "Después / acción", "Alcance"}; }

ReviewRows reviewRunRows(const std::vector<WorkbookFinding>& changes, const std::vector<WorkbookFinding>& pending) {
    return rowsOf(changedState, changedScope, changes, pending, reviewClosing, reviewClosingScope);
}

ReviewRows repairRows(const std::vector<WorkbookFinding>& changes, const std::vector<WorkbookFinding>& pending) {
    return rowsOf(repairedState, repairedScope, changes, pending, repairClosing, repairClosingScope);
}

ReviewRow contextConfirmedRow(const std::string& sheet, const std::string& cell, const std::string& source,
                              const std::string& before, const std::string& formula) {
    // The formula goes in the after column and the earlier content in the before column, matching
    // the layout of the finding rows.
    return {contextState, sheet, cell, "Fórmula propuesta desde " + source, before, formula, contextScope};
}

}  // namespace cuadrix::practice
