#pragma once
// A1 address arithmetic and the reference scanner over formula text. Every scan is linear in
// the formula's length, whatever its content.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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

// A cell key as one number: the position of the first sheet with that exact name, the column,
// the row and the zeros written before the row number. Two ids are equal exactly when the
// cell keys are, so walks over many cells compare numbers instead of texts.
using CellId = std::uint64_t;

// Sheet lookups and reference expansion over one package whose list of sheets stays as it is;
// cells may change between calls.
class ReferenceIndex {
public:
    explicit ReferenceIndex(const WorkbookPackage& package);
    // findSheet, as the position of the first sheet with that exact name.
    std::optional<std::size_t> sheetNamed(std::string_view name) const;
    // The position that stands for a sheet in ids: the first sheet of the same exact name.
    std::size_t canonical(std::size_t sheet) const { return canonical_[sheet]; }
    // The sheet whose cells a formula of this sheet reads without a prefix (findSheet of its name).
    std::optional<std::size_t> holder(std::size_t sheet) const { return holders_[sheet]; }
    // The id a cell key stands for, when some cell of this package can have that key.
    std::optional<CellId> idOfKey(std::string_view key) const;
    // Nothing when the address is not letters followed by digits.
    std::optional<CellId> idOf(std::size_t sheet, std::string_view address) const;
    const PracticeSheet& sheetOf(CellId id) const;
    // The sheet position an id stands for.
    static std::size_t canonicalOf(CellId id);
    // The record at the id's grid position, as a lookup of its cell key finds it.
    const CellRecord* cell(CellId id) const;
    std::string key(CellId id) const;
    // referencedCells of a formula held by `holder` (nothing: a sheet that does not exist), as ids.
    void references(std::string_view formula, std::optional<std::size_t> holder, std::vector<CellId>& out) const;

private:
    const WorkbookPackage& package_;
    std::unordered_map<std::string, std::size_t> byLowerName_;
    std::vector<std::size_t> canonical_;
    std::vector<std::optional<std::size_t>> holders_;
};

}  // namespace cuadrix::practice
