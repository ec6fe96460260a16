// Model formulas and the student's note come from outside. Parsing either must end in a tree
// or a Spanish reason, never a crash, and a verification must leave the workbook as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/failure.h"
#include "practice/formula_scan.h"
#include "practice/model_context.h"
#include "practice/model_formula.h"

using namespace cuadrix::practice;

namespace {

// Each sheet's path is built from its name under xl/worksheets/, and cells are added one at a time
// through put.
PracticeSheet makeSheet(const std::string& name, const std::vector<CellRecord>& cells) {
    PracticeSheet sheet;
    sheet.name = name;
    sheet.path = "xl/worksheets/" + name + ".xml";
    for (const auto& cell : cells) sheet.cells.put(cell);
    return sheet;
}

// A journal with accounts, amounts, a running balance, a cycle and a stored error.
WorkbookPackage& practice() {
    // Built once and shared by every input, so anything a verification left behind would reach
    // later inputs; the checks after each call guard that.
    static WorkbookPackage package = [] {
        WorkbookPackage p;
        std::vector<CellRecord> diario{
            {"A1", "Total del mes", std::nullopt, "s"}, {"B5", "Bancos", std::nullopt, "s"},
            {"B6", "Caja", std::nullopt, "s"},          {"B7", "100", std::nullopt, "n"},
            {"C5", "100", std::nullopt, "n"},           {"C6", "200", std::nullopt, "n"},
            {"C7", "300", std::nullopt, "n"},           {"D5", "200", std::string("C5*2"), "n"},
            {"E2", "#N/A", std::string("C5/C6"), "e"},  {"E3", "1", std::string("VLOOKUP(C5,B5:C9,2)"), "n"},
            {"F1", "0", std::string("F2"), "n"},        {"F2", "0", std::string("F1"), "n"},
            {"G1", "", std::string(""), "n"},
        };
        // H2 to H200 each add C5 to the cell above, a chain 199 links long that starts at H1,
        // pushed last as a plain number.
        for (int row = 2; row <= 200; ++row)
            diario.push_back({"H" + std::to_string(row), "0", "H" + std::to_string(row - 1) + "+C5", "n"});
        diario.push_back({"H1", "1", std::nullopt, "n"});
        p.sheets.push_back(makeSheet("Diario", diario));
        p.sheets.push_back(makeSheet("Balanza de comprobación", {{"D6", "10", std::nullopt, "n"}}));
        p.sheets.push_back(makeSheet("Revisión Cuadrix", {{"A1", "Estado", std::nullopt, "inlineStr"}}));
        return p;
    }();
    return package;
}

// Every child index must be smaller than the index of the node holding it, so nodes come children
// first and no cycle can form; for nodes C5, 2 and C5*2 with root 2 holding 0 and 1 the check
// passes, while a child equal to its own index fails.
bool validTree(const ModelFormula& formula) {
    if (formula.root < 0 || std::size_t(formula.root) >= formula.nodes.size()) return false;
    for (std::size_t i = 0; i < formula.nodes.size(); ++i)
        for (int child : formula.nodes[i].children)
            if (child < 0 || std::size_t(child) >= i) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    WorkbookPackage& package = practice();
    // The Diario sheet's cell count before any verification; verifying must add no cell, even for
    // C10, which the sheet does not hold.
    const std::size_t before = package.sheets[0].cells.size();

    try {
        const ModelFormula parsed = parseModelFormula(text, "Diario", package);
        if (!validTree(parsed)) std::abort();
        checkModelConstants(parsed, package);
    } catch (const cuadrix::core::Failure&) {
    }
    // C10 is an empty address, D5 a formula cell and H1 the start of the long chain, so the three
    // verifications reach different parts of the workbook.
    for (const char* cell : {"C10", "D5", "H1"}) {
        try {
            verifyModelFormula(package, "Diario", cell, text, true);
        } catch (const cuadrix::core::Failure&) {
        }
        if (package.sheets[0].cells.size() != before) std::abort();
    }
    // D5 must keep both its formula and its stored value after all three verifications.
    const CellRecord* d5 = package.sheets[0].cells.find("D5");
    if (!d5 || d5->formula != "C5*2" || d5->value != "200") std::abort();

    std::vector<std::string> notes;
    // Each focused cell must name a sheet the package has and an address inside the grid limits.
    for (const auto& focused : findFocusedCells(package, text, notes)) {
        if (!findSheet(package, focused.sheet)) std::abort();
        const auto [column, row] = parseAddress(focused.cell);
        if (column < 1 || column > maxColumn || row < 1 || row > maxRow) std::abort();
    }
    (void)foldComparison(text);
    // The hash must give some text for every input, the empty one included.
    if (fnv1aHash(text).empty()) std::abort();
    return 0;
}
