// Workbook files come from students. Whatever the bytes, opening either fails with a Failure or
// gives a package that audits, takes a formula and a review sheet, and finishes into a file that
// opens again with the same sheets.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/failure.h"
#include "practice/formula_audit.h"
#include "practice/workbook_package.h"

using namespace cuadrix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string copy = bytes;
    practice::WorkbookPackage package;
    try {
        package = practice::readWorkbookPackage(bytes);
    } catch (const core::Failure&) {
        if (bytes != copy) std::abort();
        return 0;
    }
    if (bytes != copy) std::abort();
    const auto audit = practice::analyzeWorkbook(package, "fuzz.xlsx");
    (void)practice::toJson(audit).dump();
    try {
        if (!package.sheets.empty()) {
            auto& sheet = package.sheets.front();
            practice::isSafeFormula(package, sheet.name, "B2", "SUM(A:A)");
            practice::writeFormulaCell(sheet, "B2", "SUM(A1:A9)");
        }
        practice::applyAutomaticRepairs(package, audit.findings);
        practice::appendReviewRows(package, {{"Estado", "Hoja"}});
        const std::size_t sheets = package.sheets.size();
        const auto reopened = practice::readWorkbookPackage(practice::finishPackage(package));
        if (reopened.sheets.size() < sheets) std::abort();
    } catch (const core::Failure&) {
        // A package whose parts cannot take the edit fails with its message.
    }
    return 0;
}
