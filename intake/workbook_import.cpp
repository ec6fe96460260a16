#include "intake/workbook_import.h"

#include "intake/findings.h"
#include "intake/import_file.h"

namespace cuadrix::intake {

// Workbooks are not read yet in this version: the original is kept and the user is told so.
void readWorkbookDocument(const std::string&, const Json&, Json& document, Json& result) {
    result["issues"].push_back(makeIssue(finding::WORKBOOK_PENDING, "Libro de Excel pendiente de revisión",
                                         "Esta versión todavía no lee libros de Excel; se conserva el archivo original "
                                         "en el proyecto.",
                                         "Captura los datos manualmente o usa la revisión de prácticas para revisar "
                                         "el libro.",
                                         core::textOf(document, "id")));
}

}  // namespace cuadrix::intake
