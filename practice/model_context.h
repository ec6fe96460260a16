#pragma once
// Context handed in with a practice: the student's note and model workbooks (a teacher's
// solution, say). The cells the note names are compared with the same cells of each model;
// a model formula is offered only when the layout matches and the formula checks out inside
// the practice's own data. Nothing is applied until the student confirms it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "practice/model_formula.h"
#include "practice/workbook_package.h"

namespace cuadrix::practice {

// Start of the note that says suggestions wait for confirmation; the worker drops it once
// a suggestion was applied.
inline constexpr const char* pendingSuggestionsNotePrefix = "Las fórmulas propuestas están pendientes";

struct FocusedCell {
    std::string sheet;  // the practice sheet's exact name
    std::string cell;   // upper case, without "$"
    bool operator==(const FocusedCell&) const = default;
};

struct ContextReference {
    std::string name;
    std::string data;                 // the file's bytes
    std::optional<std::string> text;  // text extracted by the screens, when any
};

struct ContextSuggestion {
    std::string id;
    std::string title;
    std::string explanation;
    std::string source;
    std::string targetSheet;
    std::string targetCell;
    std::string formula;
    std::optional<std::string> originalFormula;
    std::string originalValue;
    std::string layoutFingerprint;
};

struct ContextReview {
    std::vector<ContextSuggestion> suggestions;
    std::vector<std::string> notes;
    std::vector<FocusedCell> focusedCells;
};

// 32-bit FNV-1a over the first UTF-16 code unit of each code point, lower-case hexadecimal.
std::string fnv1aHash(std::string_view text);
// Canonical decomposition, diacritics removed, white-space runs one space, trimmed, lower case.
std::string foldComparison(std::string_view text);
// No formula, no error literal, holds a letter, shorter than 180 characters.
bool isLabelCell(const CellRecord* cell);
// Revisión Cuadrix, Cambios or Cambios Cuadrix.
bool isReviewSheetName(std::string_view name);

// Cells the note names, each once; unresolved or ambiguous mentions become notes.
std::vector<FocusedCell> findFocusedCells(const WorkbookPackage& package, std::string_view instruction,
                                          std::vector<std::string>& notes);

// The first label cell left, up and right of the cell (up to 4 cells away), as
// (address, folded text).
std::vector<std::pair<std::string, std::string>> layoutAnchors(const WorkbookPackage& package, std::string_view sheet,
                                                               std::string_view cell);
std::string layoutFingerprint(const WorkbookPackage& package, std::string_view sheet, std::string_view cell);
// Same sheets, anchors that read the same in the model, same fingerprint.
bool layoutMatches(const WorkbookPackage& practice, const WorkbookPackage& model, std::string_view sheet,
                   std::string_view cell);

// Throws core::Failure only when the practice cannot be opened.
ContextReview reviewContext(std::string_view practiceBytes, const std::vector<ContextReference>& references,
                            std::string_view instruction);

// New workbook bytes with the confirmed formula and its row on the review sheet; throws
// core::Failure with the reason otherwise. The caller's bytes are never changed.
std::string applyContextSuggestion(std::string_view bytes, const ContextSuggestion& suggestion);

core::Json toJson(const FocusedCell& cell);
core::Json toJson(const ContextSuggestion& suggestion);
core::Json toJson(const ContextReview& review);
// Members missing or of the wrong type read as empty text.
ContextSuggestion contextSuggestionFromJson(const core::Json& json);

}  // namespace cuadrix::practice
