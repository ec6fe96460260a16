#pragma once
// A1 address arithmetic and the reference scanner over formula text. Every scan is linear in
// the formula's length, whatever its content.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "practice/workbook_package.h"

namespace cuadrix::practice {

inline constexpr int maxColumn = 16384;
inline constexpr int maxRow = 1048576;

// Bijective base 26, "$" allowed, any case; 0 when the text holds no letters or is too long.
int columnNumber(std::string_view letters);
std::string columnLetters(int number);
// (column, row); (0, 0) when the text is not letters followed by digits.
std::pair<int, int> parseAddress(std::string_view address);
// Sheet name + "!" + address without "$", letters upper case.
std::string cellKey(std::string_view sheet, std::string_view address);

struct ReferenceMatch {
    std::size_t index = 0;
    std::string text;
    std::optional<std::string> sheet;
    std::string kind;  // "cells", "columns" or "rows"
    std::string first;
    std::optional<std::string> last;
};

// Same length as the formula, with every double-quoted literal replaced by spaces.
std::string blankStringLiterals(std::string_view formula);
std::vector<ReferenceMatch> scanReferences(std::string_view formula);
std::string shiftFormula(std::string_view formula, int columnOffset, int rowOffset);
// Distinct cell keys in order of first appearance; ranges give only existing cells.
std::vector<std::string> referencedCells(std::string_view formula, std::string_view sheetName,
                                         const WorkbookPackage& package);

}  // namespace cuadrix::practice
