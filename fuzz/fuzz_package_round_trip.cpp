// The package writer's round trip. The input is a workbook part and a worksheet part, split at
// the first NUL byte, packed with the parts around them. Whatever prefixes and declaration
// places they use, every part that the review edits (cells, review sheet, calculation settings)
// write back must parse with every prefix declared, unless the part came in broken already.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "core/failure.h"
#include "practice/formula_audit.h"
#include "practice/tests/package_fixture.h"
#include "practice/workbook_package.h"
#include "practice/xml_namespaces.h"

using namespace cuadrix;

namespace {

// One worksheet relationship for each relationship id the workbook part names (at most eight).
std::string relationshipsFor(std::string_view workbook) {
    std::string rels = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    std::size_t p = 0;
    for (int count = 0; count < 8 && (p = workbook.find(":id=\"", p)) != std::string_view::npos; ++count) {
        p += 5;
        const std::size_t end = workbook.find('"', p);
        if (end == std::string_view::npos || end - p > 40) break;
        rels += "<Relationship Id=\"" + practice::escapeXml(workbook.substr(p, end - p)) +
                "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
                "Target=\"worksheets/sheet1.xml\"/>";
    }
    return rels + "</Relationships>";
}

// Aborts when a part the writer touched has a namespace problem its original did not have.
void expectReadableWrites(const practice::PartMap& files, const std::map<std::string, std::string>& originals) {
    for (const std::string& path : files.written()) {
        const std::string* part = files.find(path);
        if (!part || practice::namespaceProblem(*part).empty()) continue;
        const auto original = originals.find(path);
        if (original == originals.end() || practice::namespaceProblem(original->second).empty()) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    const std::string workbook(input.substr(0, split));
    const std::string sheet(split == std::string_view::npos ? std::string_view() : input.substr(split + 1));
    const practice::testing::Parts parts = {
        {"[Content_Types].xml",
         "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"xml\" "
         "ContentType=\"application/xml\"/></Types>"},
        {"xl/workbook.xml", workbook},
        {"xl/_rels/workbook.xml.rels", relationshipsFor(workbook)},
        {"xl/worksheets/sheet1.xml", sheet},
    };
    std::map<std::string, std::string> originals(parts.begin(), parts.end());
    practice::WorkbookPackage package;
    try {
        package = practice::readWorkbookPackage(practice::testing::makeZip(parts));
    } catch (const core::Failure&) {
        return 0;
    }
    try {
        if (!package.sheets.empty()) {
            practice::setCellFormula(package.sheets.front(), "A1", "1+1");
            practice::writeFormulaCell(package.sheets.front(), "B2", "SUM(A1:A9)");
        }
        practice::applyAutomaticRepairs(package, practice::analyzeWorkbook(package, "fuzz.xlsx").findings);
        practice::appendReviewRows(package, {{"Estado", "Hoja"}, {"Pendiente", "<&>"}});
        const std::string written = practice::finishPackage(package);
        for (const auto& [path, bytes] : practice::testing::readZip(written)) {
            const auto original = originals.find(path);
            if (!practice::namespaceProblem(bytes).empty() &&
                (original == originals.end() || practice::namespaceProblem(original->second).empty()))
                std::abort();
        }
    } catch (const core::Failure&) {
        // Refused with a Spanish sentence; what the writer had put in place must still be sound.
        expectReadableWrites(package.files, originals);
    }
    return 0;
}
