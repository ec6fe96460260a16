#pragma once
// Formulas offered by a model workbook, read in a small, checkable subset of the formula
// language: the parser, the test that keeps fixed amounts and foreign texts out, and the
// verification of a formula inside the workbook that would receive it.
#include <string>
#include <string_view>
#include <vector>

#include "practice/workbook_package.h"

namespace cuadrix::practice {

inline constexpr std::size_t maxModelFormulaLength = 8000;
inline constexpr long long maxModelRangeCells = 50'000;
inline constexpr std::size_t maxModelDependencies = 20'000;

enum class ModelNodeKind { number, text, boolean, reference, unary, percent, binary, call };

// One node of a parsed formula. Children are indices into the formula's node list, so a
// long chain such as 1+1+…+1 is never destroyed or walked by recursion.
struct ModelNode {
    ModelNodeKind kind = ModelNodeKind::number;
    // number: the token as written; text: the literal's value; boolean: TRUE or FALSE;
    // unary, binary: the operator; call: the function name in upper case.
    std::string text;
    double number = 0;
    // reference: the sheet's exact name and the rectangle (one cell when not a range).
    std::string sheet;
    int firstColumn = 0;
    int firstRow = 0;
    int lastColumn = 0;
    int lastRow = 0;
    bool range = false;
    std::vector<int> children;
};

struct ModelFormula {
    std::vector<ModelNode> nodes;
    int root = -1;
};

// Throws core::Failure with the Spanish reason when the formula is outside the subset, names
// a missing sheet or a range that fails the range test.
ModelFormula parseModelFormula(std::string_view formula, std::string_view sheetName, const WorkbookPackage& package);

// Refuses amounts and texts the practice does not already hold (throws core::Failure).
void checkModelConstants(const ModelFormula& formula, const WorkbookPackage& package);

// Throws core::Failure with the reason the formula cannot go into sheet!cell. The cell is
// restored before returning, whatever the outcome.
void verifyModelFormula(WorkbookPackage& package, const std::string& sheet, const std::string& cell,
                        const std::string& formula, bool checkConstants);

}  // namespace cuadrix::practice
