/*
 * Reads a practice workbook and a student's note, finds the cells the note names, and for each
 * attached model workbook proposes that model's formula for those cells. A formula is proposed
 * only when sheet names, nearby labels, merges and column settings agree and the formula verifies
 * in both workbooks. Each suggestion records the cell's current formula, value and a layout
 * fingerprint. applyContextSuggestion later re-reads the practice bytes, refuses if any of these
 * changed, verifies again, writes the formula and logs a row on the review sheet. The JSON
 * functions carry suggestions between the two calls.
 */
#include "practice/model_context.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdint>
#include <set>

#include <utf8proc.h>

#include "core/failure.h"
#include "core/text.h"
#include "core/utf8.h"
#include "practice/formula_audit.h"
#include "practice/formula_scan.h"
#include "practice/review_sheet.h"
#include "practice/sheet_recognition.h"
#include "practice/xml_text.h"

namespace cuadrix::practice {

namespace {

// Attached unchanged to every suggestion built by compareModel.
constexpr const char* suggestionExplanation =
    "El modelo tiene una fórmula con fuentes del mismo libro; coinciden las hojas y etiquetas cercanas. Revisa la "
    "fórmula y confirma antes de aplicarla. Esto no certifica su interpretación contable.";
// Added only when no cell was found and at least one attachment was given.
constexpr const char* noFocusNote =
    "Indica la celda que deseas revisar (Hoja!Celda). Los anexos aportan contexto y no cambian las operaciones "
    "automáticamente.";
// Appended once, after all other notes, when any suggestion exists.
constexpr const char* pendingNote =
    "Las fórmulas propuestas están pendientes de confirmación. No se han copiado importes, cambiado datos "
    "capturados ni modificado el Excel principal.";
constexpr const char* modelErrorText = "El modelo guarda un error en esa celda.";
// Note text used when verification throws something other than core::Failure.
constexpr const char* unverifiableText = "la fórmula no es verificable";
// Thrown when the target cell string fails the plain-reference checks or its sheet is missing.
constexpr const char* cellGoneText = "La celda propuesta ya no existe en este libro.";
// Thrown when the cell's formula, value or layout fingerprint differs from what the suggestion
// recorded.
constexpr const char* practiceChangedText =
    "La práctica cambió desde la propuesta. Vuelve a revisar el contexto antes de aplicar.";
constexpr const char* typedValueKeptText = "Se conserva el dato capturado; esta propuesta no puede sobrescribirlo.";

// At most this many sheet options are listed in an ambiguity note; more candidates add ", …".
constexpr std::size_t maxAmbiguousOptions = 8;
// Sheet names are at most 31 characters; a quoted name is not looked for beyond this.
constexpr std::size_t maxQuotedName = 200;
// Text with this many code points or more is never taken as a label anchor.
constexpr std::size_t maxLabelLength = 180;
// How many cells layoutAnchors walks in each direction looking for a label.
constexpr int anchorReach = 4;

// A decoded code point with its byte offset and byte length, so ranges of code points can be cut
// back out of the original bytes.
struct CodePoint {
    char32_t value;
    std::size_t offset;
    std::size_t length;
};

// Invalid bytes read as U+FFFD, one byte each.
std::vector<CodePoint> decode(std::string_view text) {
    std::vector<CodePoint> out;
    // Every code point takes at least one byte, so the byte count bounds the result.
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const core::DecodedCharacter c = core::decodeUtf8At(text, at);
        out.push_back({c.value, at, c.length});
        at += c.length;
    }
    return out;
}

// ASCII takes a fast path; other code points count when utf8proc puts them in a letter category.
bool isLetter(char32_t c) {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    switch (utf8proc_category(utf8proc_int32_t(c))) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO:
        return true;
    default:
        return false;
    }
}
// Categories Nd, Nl and No all count, so a superscript digit also stops a cell reference from
// ending a word.
bool isDigit(char32_t c) {
    if (c < 0x80) return c >= '0' && c <= '9';
    const auto category = utf8proc_category(utf8proc_int32_t(c));
    return category == UTF8PROC_CATEGORY_ND || category == UTF8PROC_CATEGORY_NL || category == UTF8PROC_CATEGORY_NO;
}
bool isWordChar(char32_t c) { return isLetter(c) || isDigit(c) || c == '_'; }
bool isAsciiLetter(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isAsciiDigit(char32_t c) { return c >= '0' && c <= '9'; }

// Lower-cases one code point at a time with utf8proc; no normalization is applied.
std::string lowerText(std::string_view text) {
    std::string out;
    for (const CodePoint& c : decode(text)) core::appendUtf8(out, char32_t(utf8proc_tolower(utf8proc_int32_t(c.value))));
    return out;
}

// Invalid bytes each count as one character.
std::size_t characterCount(std::string_view text) { return decode(text).size(); }

// Doubles embedded quotes: Caja'2 becomes 'Caja''2'.
std::string quotedSheet(std::string_view name) {
    std::string out = "'";
    for (char c : name) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

const PracticeSheet* exactSheet(const WorkbookPackage& package, std::string_view name) {
    for (const auto& sheet : package.sheets)
        if (sheet.name == name) return &sheet;
    return nullptr;
}
PracticeSheet* exactSheet(WorkbookPackage& package, std::string_view name) {
    for (auto& sheet : package.sheets)
        if (sheet.name == name) return &sheet;
    return nullptr;
}

// A null sheet or an address that parses to column 0 gives no cell.
const CellRecord* cellAt(const PracticeSheet* sheet, std::string_view address) {
    if (!sheet) return nullptr;
    const auto [column, row] = parseAddress(address);
    return column > 0 ? sheet->cells.at(column, row) : nullptr;
}

// A typed value is a cell without a formula whose value is not blank after trimming.
bool holdsTypedValue(const CellRecord* cell) { return cell && !cell->formula && !core::trimText(cell->value).empty(); }

// Builds UTF-16 code units so names sort in UTF-16 order: a character above U+FFFF becomes a
// surrogate from 0xD800 and sorts before U+E000 to U+FFFF.
std::u16string utf16Units(std::string_view text) {
    std::u16string out;
    for (const CodePoint& c : decode(text)) {
        if (c.value < 0x10000) {
            out.push_back(char16_t(c.value));
        } else {
            const char32_t v = c.value - 0x10000;
            out.push_back(char16_t(0xD800 + (v >> 10)));
            out.push_back(char16_t(0xDC00 + (v & 0x3FF)));
        }
    }
    return out;
}

// Review sheets are left out and names are sorted, so the order of sheets and the presence of a
// review sheet do not affect comparisons.
std::vector<std::string> layoutSheetNames(const WorkbookPackage& package) {
    std::vector<std::string> names;
    for (const auto& sheet : package.sheets)
        if (!isReviewSheetName(sheet.name)) names.push_back(sheet.name);
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return utf16Units(a) < utf16Units(b); });
    return names;
}

// The whole first element of that name as written, or empty text.
std::string elementText(std::string_view xml, std::string_view name) {
    const auto open = nextTagNamed(xml, 0, name, false);
    if (!open) return {};
    // A self-closing element is returned as that single tag.
    if (open->selfClosing) return std::string(xml.substr(open->start, open->end - open->start));
    const auto close = nextTagNamed(xml, open->end, name, true);
    // An element without its closing tag gives empty text, the same as a missing one.
    if (!close) return {};
    return std::string(xml.substr(open->start, close->end - open->start));
}

// ---- Cells named in the note ----------------------------------------------------------------

struct Mention {
    // Index in code points within the note; used to put mentions back into note order.
    std::size_t position;
    FocusedCell cell;
};

struct CellMatch {
    // Code-point index just past the last row digit.
    std::size_t end;
    std::string cell;  // upper case, without "$"
};

// $?[A-Za-z]{1,3}$?[1-9][0-9]* not followed by a letter, digit or "_".
std::optional<CellMatch> noteCellAt(const std::vector<CodePoint>& cps, std::size_t p) {
    const std::size_t n = cps.size();
    CellMatch match;
    if (p < n && cps[p].value == '$') ++p;
    const std::size_t letters = p;
    while (p < n && isAsciiLetter(cps[p].value) && p - letters < 4) match.cell += char(std::toupper(int(cps[p++].value)));
    if (p == letters || p - letters > 3) return std::nullopt;
    if (p < n && cps[p].value == '$') ++p;
    // The row must start with 1 to 9, so A0 and A01 are rejected.
    if (p >= n || cps[p].value < '1' || cps[p].value > '9') return std::nullopt;
    while (p < n && isAsciiDigit(cps[p].value)) match.cell += char(cps[p++].value);
    // A trailing word character rejects matches such as A1b or A1_.
    if (p < n && isWordChar(cps[p].value)) return std::nullopt;
    match.end = p;
    return match;
}

// from and to are code-point indices; to equal to the count means the end of the text.
std::string textOf(std::string_view text, const std::vector<CodePoint>& cps, std::size_t from, std::size_t to) {
    if (from >= to) return {};
    const std::size_t begin = cps[from].offset;
    const std::size_t end = to < cps.size() ? cps[to].offset : text.size();
    return std::string(text.substr(begin, end - begin));
}

const PracticeSheet* resolveSheet(const WorkbookPackage& package, std::string_view given) {
    // A folded exact match wins first; the suffix search below runs only when none exists.
    const std::string folded = foldComparison(given);
    for (const auto& sheet : package.sheets)
        if (foldComparison(sheet.name) == folded) return &sheet;
    // An unquoted name takes in the words before it ("el asiento en Diario"): the sheet whose
    // name ends it, when exactly one does.
    const std::string lowered = lowerText(given);
    const PracticeSheet* found = nullptr;
    int count = 0;
    for (const auto& sheet : package.sheets) {
        // The leading space makes the name match whole words: "el asiento en diario" ends with "
        // diario", while "midiario" does not.
        const std::string tail = " " + lowerText(sheet.name);
        if (lowered.size() >= tail.size() && lowered.compare(lowered.size() - tail.size(), tail.size(), tail) == 0) {
            found = &sheet;
            ++count;
        }
    }
    // No match or several matches give null, and the caller writes a note.
    return count == 1 ? found : nullptr;
}

// Expects upper-case letters followed by at most seven characters, and then checks column and row
// against the grid limits.
bool isCellInGrid(std::string_view cell) {
    std::size_t p = 0;
    while (p < cell.size() && cell[p] >= 'A' && cell[p] <= 'Z') ++p;
    if (p == 0 || cell.size() - p > 7) return false;
    const auto [column, row] = parseAddress(cell);
    return column >= 1 && column <= maxColumn && row >= 1 && row <= maxRow;
}

}  // namespace

std::string fnv1aHash(std::string_view text) {
    // 32-bit FNV-1a: XOR each unit into the offset basis, then multiply by the FNV prime.
    std::uint32_t hash = 2166136261u;
    for (const CodePoint& c : decode(text)) {
        const char32_t unit = c.value < 0x10000 ? c.value : char32_t(0xD800 + ((c.value - 0x10000) >> 10));
        hash ^= std::uint32_t(unit);
        hash *= 16777619u;
    }
    char buffer[16];
    // Lower-case hex without padding, so a hash of 0x0000abcd gives "abcd".
    const int n = std::snprintf(buffer, sizeof buffer, "%x", hash);
    return std::string(buffer, std::size_t(n));
}

// Runs of blank code points collapse to one space and leading and trailing blanks are dropped
// before core::foldText: "  Total   Debe " becomes "Total Debe".
std::string foldComparison(std::string_view text) {
    std::string collapsed;
    bool blank = false;
    for (const CodePoint& c : decode(text)) {
        if (core::isBlankCodePoint(c.value)) {
            blank = true;
            continue;
        }
        if (blank && !collapsed.empty()) collapsed += ' ';
        blank = false;
        collapsed.append(text.substr(c.offset, c.length));
    }
    return core::foldText(collapsed);
}

// A label has no formula, is not an error literal, is shorter than maxLabelLength code points and
// has at least one letter, so "1,200.00" and "#N/A" are not labels.
bool isLabelCell(const CellRecord* cell) {
    if (!cell || cell->formula || isErrorLiteral(core::trimText(cell->value))) return false;
    const auto cps = decode(cell->value);
    if (cps.size() >= maxLabelLength) return false;
    return std::any_of(cps.begin(), cps.end(), [](const CodePoint& c) { return isLetter(c.value); });
}

// Matches the review sheet constant, or "cambios" or "cambios cuadrix" in any ASCII case; such
// sheets are skipped as candidates and in layout lists.
bool isReviewSheetName(std::string_view name) {
    if (name == reviewSheetName) return true;
    const std::string lowered = core::lowerAscii(name);
    return lowered == "cambios" || lowered == "cambios cuadrix";
}

// Two passes over the note. The first takes qualified references, 'Quoted'!A1 or Name!A1. The
// second takes bare references outside those spans and assigns them only when a single non-review
// sheet exists. Mentions are ordered by position, out-of-grid cells are dropped, and duplicates
// keep their first occurrence.
std::vector<FocusedCell> findFocusedCells(const WorkbookPackage& package, std::string_view instruction,
                                          std::vector<std::string>& notes) {
    const std::vector<CodePoint> cps = decode(instruction);
    const std::size_t n = cps.size();
    // Spaces and dots count, so an unquoted name may take in several words before "!";
    // resolveSheet then picks the sheet whose name ends them.
    auto isNamePart = [](char32_t c) { return isWordChar(c) || c == ' ' || c == '.'; };
    // End of the run of name characters starting at each position, so that a failed match
    // skips the whole run: the scan stays linear however long the note is.
    std::vector<std::size_t> nameEnd(n + 1, n);
    // Filled from right to left; a position that is not a name character ends its own run.
    for (std::size_t i = n; i-- > 0;) nameEnd[i] = isNamePart(cps[i].value) ? nameEnd[i + 1] : i;

    std::vector<Mention> mentions;
    // Span of every qualified reference, resolved or not, so the second pass does not also read
    // its cell as a bare reference.
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    auto qualified = [&](std::size_t start, std::string given, const CellMatch& cell) {
        spans.emplace_back(start, cell.end);
        if (const PracticeSheet* sheet = resolveSheet(package, given)) {
            mentions.push_back({start, {sheet->name, cell.cell}});
        } else {
            notes.push_back("No se encontró la hoja indicada junto a " + cell.cell +
                            "; escribe su nombre exacto, por ejemplo 'Diario'!" + cell.cell + ".");
        }
    };

    for (std::size_t i = 0; i < n;) {
        const char32_t c = cps[i].value;
        if (c == '\'') {
            std::string name;
            std::size_t j = i + 1;
            // A quoted name is read for at most maxQuotedName code points; a doubled quote inside
            // adds one quote.
            while (j < n && j - i <= maxQuotedName) {
                if (cps[j].value != '\'') {
                    name.append(instruction.substr(cps[j].offset, cps[j].length));
                    ++j;
                } else if (j + 1 < n && cps[j + 1].value == '\'') {
                    name += '\'';
                    j += 2;
                } else {
                    break;
                }
            }
            // Needs a closing quote, a non-empty name, then "!" and a valid cell.
            if (j < n && cps[j].value == '\'' && !name.empty() && j + 1 < n && cps[j + 1].value == '!') {
                if (auto cell = noteCellAt(cps, j + 2)) {
                    qualified(i, name, *cell);
                    i = cell->end;
                    continue;
                }
            }
            // Only the opening quote is skipped, so words inside it are still scanned.
            ++i;
        } else if (isLetter(c) || c == '_') {
            const std::size_t end = nameEnd[i];
            // In "en Diario!B4" the run from "en" reaches "!", and the whole run is handed to
            // resolveSheet.
            if (end < n && cps[end].value == '!') {
                if (auto cell = noteCellAt(cps, end + 1)) {
                    qualified(i, textOf(instruction, cps, i, end), *cell);
                    i = cell->end;
                    continue;
                }
            }
            // Every later start inside this run ends at the same place and fails the same way.
            i = end;
        } else {
            ++i;
        }
    }

    std::vector<const PracticeSheet*> candidates;
    for (const auto& sheet : package.sheets)
        if (!isReviewSheetName(sheet.name)) candidates.push_back(&sheet);
    // Spans were added left to right, so this index only moves forward while words are scanned.
    std::size_t span = 0;
    for (std::size_t i = 0; i < n;) {
        if (!isWordChar(cps[i].value)) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < n && isWordChar(cps[end].value)) ++end;
        while (span < spans.size() && spans[span].second <= i) ++span;
        // The word is outside when no qualified span overlaps its code-point range.
        const bool outside = span == spans.size() || spans[span].first >= end;
        const auto cell = noteCellAt(cps, i);
        // The whole word must be the reference; a "$" is not a word character, so "$A1" is read
        // from "A".
        if (outside && cell && cell->end == end) {
            if (candidates.size() == 1) {
                mentions.push_back({i, {candidates.front()->name, cell->cell}});
            } else {
                std::string options;
                for (std::size_t k = 0; k < candidates.size() && k < maxAmbiguousOptions; ++k)
                    options += (k ? ", " : "") + quotedSheet(candidates[k]->name) + "!" + cell->cell;
                if (candidates.size() > maxAmbiguousOptions) options += ", …";
                notes.push_back(cell->cell + " es ambiguo: indica la hoja. Opciones: " + options + ".");
            }
        }
        i = end;
    }

    // A stable sort puts mentions from both passes into note order and keeps ties in pass order.
    std::stable_sort(mentions.begin(), mentions.end(),
                     [](const Mention& a, const Mention& b) { return a.position < b.position; });
    std::vector<FocusedCell> out;
    for (const Mention& mention : mentions) {
        if (!isCellInGrid(mention.cell.cell)) continue;
        // Of duplicates the first mention in the note is kept.
        if (std::find(out.begin(), out.end(), mention.cell) == out.end()) out.push_back(mention.cell);
    }
    return out;
}

// Walks left, up and right, never down, up to anchorReach cells each way. It keeps the first label
// met in each direction, so at most three anchors, each with its address and folded text.
std::vector<std::pair<std::string, std::string>> layoutAnchors(const WorkbookPackage& package, std::string_view sheetName,
                                                               std::string_view cell) {
    std::vector<std::pair<std::string, std::string>> anchors;
    const PracticeSheet* sheet = exactSheet(package, sheetName);
    const auto [column, row] = parseAddress(cell);
    if (!sheet || column < 1 || row < 1) return anchors;
    const int steps[3][2] = {{-1, 0}, {0, -1}, {1, 0}};
    for (const auto& step : steps) {
        for (int distance = 1; distance <= anchorReach; ++distance) {
            const int c = column + step[0] * distance;
            const int r = row + step[1] * distance;
            // Stops at the sheet edge; only the rightward walk can exceed maxColumn.
            if (c < 1 || r < 1 || c > maxColumn) break;
            const CellRecord* found = sheet->cells.at(c, r);
            if (isLabelCell(found)) {
                anchors.emplace_back(columnLetters(c) + std::to_string(r), foldComparison(found->value));
                break;
            }
        }
    }
    return anchors;
}

// Hashes a compact JSON of the sorted non-review sheet names, the anchors of this cell, and the
// raw mergeCells and cols elements of its sheet.
std::string layoutFingerprint(const WorkbookPackage& package, std::string_view sheetName, std::string_view cell) {
    core::Json layout = core::Json::object();
    layout["sheets"] = layoutSheetNames(package);
    core::Json anchors = core::Json::array();
    for (const auto& [address, text] : layoutAnchors(package, sheetName, cell)) anchors.push_back({address, text});
    layout["anchors"] = std::move(anchors);
    const PracticeSheet* sheet = exactSheet(package, sheetName);
    layout["merge"] = sheet ? elementText(sheet->xml, "mergeCells") : std::string();
    layout["columns"] = sheet ? elementText(sheet->xml, "cols") : std::string();
    // With the replace handler, invalid UTF-8 in cell text is substituted instead of making dump
    // throw.
    return fnv1aHash(layout.dump(-1, ' ', false, core::Json::error_handler_t::replace));
}

// Every check must pass: equal sheet lists, at least one practice anchor, each anchor's text found
// at the same model address, then equal fingerprints.
bool layoutMatches(const WorkbookPackage& practice, const WorkbookPackage& model, std::string_view sheetName,
                   std::string_view cell) {
    if (layoutSheetNames(practice) != layoutSheetNames(model)) return false;
    const auto anchors = layoutAnchors(practice, sheetName, cell);
    // A practice cell with no nearby label never matches any model.
    if (anchors.empty()) return false;
    const PracticeSheet* modelSheet = exactSheet(model, sheetName);
    for (const auto& [address, text] : anchors) {
        const CellRecord* modelCell = cellAt(modelSheet, address);
        // A missing model cell compares as empty text.
        if (foldComparison(modelCell ? modelCell->value : std::string()) != text) return false;
    }
    return layoutFingerprint(practice, sheetName, cell) == layoutFingerprint(model, sheetName, cell);
}

namespace {

// Only .xlsx and .xlsm names, in any ASCII case, are read as models; other files only get a note.
bool isWorkbookName(std::string_view name) {
    const std::string lowered = core::lowerAscii(name);
    return lowered.ends_with(".xlsx") || lowered.ends_with(".xlsm");
}

std::string attachmentKind(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    // A name without a dot has an empty extension and falls through to "texto o documento".
    const std::string extension = dot == std::string_view::npos ? std::string() : core::lowerAscii(name.substr(dot + 1));
    if (extension == "png" || extension == "jpg" || extension == "jpeg" || extension == "webp" || extension == "gif")
        return "imagen";
    if (extension == "pdf") return "PDF";
    if (extension == "xml") return "XML/CFDI";
    return "texto o documento";
}

std::string attachmentNote(const ContextReference& reference) {
    std::string note = reference.name + ": " + attachmentKind(reference.name) + " adjunto para revisión";
    if (reference.text) {
        const std::string text = core::trimText(*reference.text);
        // The count is of code points in the trimmed extracted text.
        if (!text.empty()) note += "; hay " + std::to_string(characterCount(text)) + " caracteres de texto extraído";
    }
    return note + ". Su contenido no prueba una fórmula ni genera asientos automáticamente.";
}

// nullopt means the formula verified. A core::Failure message becomes the note; any other
// exception gives unverifiableText.
std::optional<std::string> verificationFailure(WorkbookPackage& package, const std::string& sheet,
                                               const std::string& cell, const std::string& formula, bool constants) {
    try {
        verifyModelFormula(package, sheet, cell, formula, constants);
        return std::nullopt;
    } catch (const core::Failure& failure) {
        return std::string(failure.what());
    } catch (const std::exception&) {
        return std::string(unverifiableText);
    }
}

// Each focus cell against one model workbook; notes and suggestions in focus order.
void compareModel(WorkbookPackage& practice, WorkbookPackage& model, const ContextReference& reference,
                  const std::vector<FocusedCell>& focus, ContextReview& review) {
    const std::string& name = reference.name;
    for (const FocusedCell& target : focus) {
        const std::string where = target.sheet + "!" + target.cell;
        const CellRecord* practiceCell = cellAt(exactSheet(practice, target.sheet), target.cell);
        // Typed values are never proposed over; the cell is skipped with a note.
        if (holdsTypedValue(practiceCell)) {
            review.notes.push_back(name + ": " + where + " contiene un dato capturado; se conserva.");
            continue;
        }
        const CellRecord* modelCell = cellAt(exactSheet(model, target.sheet), target.cell);
        if (!modelCell || !modelCell->formula || modelCell->formula->empty()) {
            review.notes.push_back(name + ": no hay una fórmula modelo en " + where + ".");
            continue;
        }
        const std::string formula = *modelCell->formula;
        const bool modelError = isErrorLiteral(core::trimText(modelCell->value));
        // When the practice already holds the same formula, the cell is skipped without a note.
        if (practiceCell && practiceCell->formula && *practiceCell->formula == formula) continue;
        if (!layoutMatches(practice, model, target.sheet, target.cell)) {
            review.notes.push_back(name + ": no coincide el diseño o las etiquetas cercanas de " + where +
                                   "; no se propone copiar su fórmula.");
            continue;
        }
        std::optional<std::string> failure;
        // The first failure wins: a stored error in the model, then verification in the model,
        // then in the practice with constants set.
        if (modelError) failure = modelErrorText;
        if (!failure) failure = verificationFailure(model, target.sheet, target.cell, formula, false);
        if (!failure) failure = verificationFailure(practice, target.sheet, target.cell, formula, true);
        if (failure) {
            review.notes.push_back(name + ", " + where + ": " + *failure);
            continue;
        }
        // The practice cell may have moved in memory during verification; read it again.
        practiceCell = cellAt(exactSheet(practice, target.sheet), target.cell);
        ContextSuggestion suggestion;
        // The current formula and value are stored so applyContextSuggestion can detect later
        // edits.
        if (practiceCell && practiceCell->formula) suggestion.originalFormula = *practiceCell->formula;
        suggestion.originalValue = practiceCell ? practiceCell->value : std::string();
        // NUL separators keep field boundaries fixed: sheet "AB" with cell "C1" hashes differently
        // from sheet "A" with cell "BC1".
        const char zero = '\0';
        const std::string hashed = name + zero + target.sheet + zero + target.cell + zero + formula + zero +
                                   suggestion.originalFormula.value_or("") + zero + suggestion.originalValue;
        // Deterministic, so the same inputs give the same id across reviews.
        suggestion.id = "context:" + fnv1aHash(hashed);
        suggestion.title = "Revisar fórmula de " + where;
        suggestion.explanation = suggestionExplanation;
        suggestion.source = name;
        suggestion.targetSheet = target.sheet;
        suggestion.targetCell = target.cell;
        suggestion.formula = formula;
        // Fingerprint of the practice, not the model; applyContextSuggestion recomputes and
        // compares it.
        suggestion.layoutFingerprint = layoutFingerprint(practice, target.sheet, target.cell);
        review.suggestions.push_back(std::move(suggestion));
    }
}

}  // namespace

ContextReview reviewContext(std::string_view practiceBytes, const std::vector<ContextReference>& references,
                            std::string_view instruction) {
    // Not caught here: an unreadable practice propagates to the caller.
    WorkbookPackage practice = readWorkbookPackage(practiceBytes);
    ContextReview review;
    review.focusedCells = findFocusedCells(practice, instruction, review.notes);
    if (review.focusedCells.empty() && !references.empty()) review.notes.push_back(noFocusNote);

    for (const ContextReference& reference : references) {
        if (!isWorkbookName(reference.name)) {
            review.notes.push_back(attachmentNote(reference));
            continue;
        }
        // Held in an optional so the try covers only the reading step.
        std::optional<WorkbookPackage> model;
        try {
            model = readWorkbookPackage(reference.data);
        } catch (const std::exception&) {
            review.notes.push_back(reference.name + ": no se pudo leer como un modelo Excel válido.");
            continue;
        }
        compareModel(practice, *model, reference, review.focusedCells, review);
    }

    for (const FocusedCell& target : review.focusedCells) {
        std::set<std::string> formulas;
        for (const auto& suggestion : review.suggestions)
            if (suggestion.targetSheet == target.sheet && suggestion.targetCell == target.cell)
                formulas.insert(suggestion.formula);
        // Only different formulas count; two models with the same formula for a cell add no note.
        if (formulas.size() > 1)
            review.notes.push_back("Los modelos proponen fórmulas distintas para " + target.sheet + "!" + target.cell +
                                   ". Elige una sola alternativa; no se pueden confirmar juntas.");
    }
    if (!review.suggestions.empty()) review.notes.push_back(pendingNote);

    // Drops repeated notes, keeping the first occurrence and the original order.
    std::vector<std::string> distinct;
    for (auto& note : review.notes)
        if (std::find(distinct.begin(), distinct.end(), note) == distinct.end()) distinct.push_back(std::move(note));
    review.notes = std::move(distinct);
    return review;
}

// Takes the practice bytes and a suggestion from reviewContext. It throws core::Failure before
// writing anything when the target is invalid, the cell or layout changed, the cell holds a typed
// value or the formula fails verification.
std::string applyContextSuggestion(std::string_view bytes, const ContextSuggestion& suggestion) {
    WorkbookPackage package = readWorkbookPackage(bytes);
    PracticeSheet* sheet = exactSheet(package, suggestion.targetSheet);
    const std::vector<CodePoint> cps = decode(suggestion.targetCell);
    const auto plain = noteCellAt(cps, 0);
    // The target must be exactly one plain reference with no "$": "$B$4" is refused, while "b4"
    // passes and is read as B4.
    if (!sheet || !plain || plain->end != cps.size() || suggestion.targetCell.starts_with('$') ||
        suggestion.targetCell.find('$') != std::string::npos || !isCellInGrid(plain->cell))
        throw core::Failure(cellGoneText);

    // An empty cell has no record; it counts as no formula and empty value, matching a suggestion
    // made on an empty cell.
    const CellRecord* cell = cellAt(sheet, plain->cell);
    const std::optional<std::string> formula = cell ? cell->formula : std::nullopt;
    const std::string value = cell ? cell->value : std::string();
    if (formula != suggestion.originalFormula || value != suggestion.originalValue ||
        layoutFingerprint(package, sheet->name, plain->cell) != suggestion.layoutFingerprint)
        throw core::Failure(practiceChangedText);
    // Checked after the change test, so an edited cell reports a changed practice first.
    if (holdsTypedValue(cell)) throw core::Failure(typedValueKeptText);

    // An existing record's address is used; otherwise the normalized reference.
    const std::string address = cell ? cell->address : plain->cell;
    // Verified again against the current workbook; a throw here leaves nothing written.
    verifyModelFormula(package, sheet->name, address, suggestion.formula, true);
    // A leading "=" is removed before writing; the review row keeps the formula as suggested.
    const std::string written = suggestion.formula.starts_with('=') ? suggestion.formula.substr(1) : suggestion.formula;
    writeFormulaCell(*sheet, address, written);

    // The review row shows the previous formula, or the previous value when there was none.
    const std::string before = suggestion.originalFormula.value_or(suggestion.originalValue);
    const ReviewRow row = contextConfirmedRow(suggestion.targetSheet, plain->cell, suggestion.source, before,
                                              suggestion.formula);
    // Appends to an existing review sheet, or creates one with a header row.
    if (findReviewSheet(package)) appendReviewRows(package, {row});
    else addReviewSheet(package, {reviewHeaderRow(), row});
    return finishPackage(package);
}

core::Json toJson(const FocusedCell& cell) { return core::Json{{"sheet", cell.sheet}, {"cell", cell.cell}}; }

core::Json toJson(const ContextSuggestion& suggestion) {
    core::Json json = core::Json::object();
    json["id"] = suggestion.id;
    json["title"] = suggestion.title;
    json["explanation"] = suggestion.explanation;
    json["source"] = suggestion.source;
    json["targetSheet"] = suggestion.targetSheet;
    json["targetCell"] = suggestion.targetCell;
    json["formula"] = suggestion.formula;
    // Left out when absent, so contextSuggestionFromJson restores nullopt and the comparison in
    // applyContextSuggestion stays exact.
    if (suggestion.originalFormula) json["originalFormula"] = *suggestion.originalFormula;
    json["originalValue"] = suggestion.originalValue;
    json["layoutFingerprint"] = suggestion.layoutFingerprint;
    return json;
}

core::Json toJson(const ContextReview& review) {
    core::Json json = core::Json::object();
    core::Json suggestions = core::Json::array();
    for (const auto& suggestion : review.suggestions) suggestions.push_back(toJson(suggestion));
    json["suggestions"] = std::move(suggestions);
    json["notes"] = review.notes;
    core::Json cells = core::Json::array();
    for (const auto& cell : review.focusedCells) cells.push_back(toJson(cell));
    json["focusedCells"] = std::move(cells);
    return json;
}

ContextSuggestion contextSuggestionFromJson(const core::Json& json) {
    ContextSuggestion suggestion;
    // A non-object gives a default suggestion; applying it throws cellGoneText because an empty
    // target cell does not parse.
    if (!json.is_object()) return suggestion;
    suggestion.id = core::textOf(json, "id");
    suggestion.title = core::textOf(json, "title");
    suggestion.explanation = core::textOf(json, "explanation");
    suggestion.source = core::textOf(json, "source");
    suggestion.targetSheet = core::textOf(json, "targetSheet");
    suggestion.targetCell = core::textOf(json, "targetCell");
    suggestion.formula = core::textOf(json, "formula");
    // Set only when core::hasText reports the key; otherwise it stays absent.
    if (core::hasText(json, "originalFormula")) suggestion.originalFormula = core::textOf(json, "originalFormula");
    suggestion.originalValue = core::textOf(json, "originalValue");
    suggestion.layoutFingerprint = core::textOf(json, "layoutFingerprint");
    return suggestion;
}

}  // namespace cuadrix::practice
