/*
 * Audits a parsed workbook package and repairs its formulas. analyzeWorkbook visits every sheet
 * except the review sheet and runs the per-cell checks: localized SUMA names, #REF! spans, sums
 * that include their own cell, cached error values and checks typed as zero. It also collects the
 * formula cells, then runs the workbook-wide checks: circular references over the ReferenceIndex
 * graph, VAT computed on a gross total, months named with different years, all-zero reports and
 * external link parts. Every check adds to one FindingList, which keeps only the first finding for
 * each code:sheet:cell id. applyAutomaticRepairs writes the proposed replacements, and
 * repairBrokenReferences writes a user's answer into a #REF! formula only after
 * validateUserReference and isSafeFormula accept it.
 */
#include "practice/formula_audit.h"

// PCRE2 requires the code unit width to be defined before its header is included; 8 selects the
// byte-string API used with cell text below.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "core/decimal.h"
#include "core/text.h"
#include "practice/formula_scan.h"
#include "practice/id_map.h"

namespace cuadrix::practice {

namespace {

using core::Decimal;
using core::Json;

// Caps the number of distinct cells validateUserReference follows from the named range; the walk
// stops there.
constexpr std::size_t referenceWalkLimit = 10'000;
// Caps the cells isSafeFormula may mark; reaching it makes the formula count as unsafe.
constexpr std::size_t guardWalkLimit = 20'000;
// Largest number of cells a user's answer range may cover, for example A1:Z2000 is 26 × 2000 =
// 52000 and is rejected.
constexpr long long answerRectangleLimit = 50'000;
// Cell texts this long or longer are not scanned for month and year mentions.
constexpr std::size_t periodValueLimit = 5'000;
constexpr const char* userReferenceDescription = "Referencia indicada por el usuario y validada dentro de este libro.";

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
// ASCII-only upper-casing; other bytes, including UTF-8 accented letters, are compared as they
// are.
char upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// False when the word would run past the end of the text, so callers need no bounds check of their
// own.
bool startsWithNoCase(std::string_view text, std::size_t at, std::string_view word) {
    if (at + word.size() > text.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (upper(text[at + i]) != upper(word[i])) return false;
    return true;
}

// Marks the characters inside double-quoted literals and single-quoted names.
std::vector<bool> quotedMask(std::string_view formula) {
    std::vector<bool> quoted(formula.size(), false);
    std::size_t p = 0;
    while (p < formula.size()) {
        const char q = formula[p];
        // Both quote kinds open a run, and a run ends only at the same kind of quote that opened
        // it.
        if (q != '"' && q != '\'') { ++p; continue; }
        std::size_t close = std::string_view::npos;
        for (std::size_t i = p + 1; i < formula.size(); ++i) {
            if (formula[i] != q) continue;
            // A doubled quote is an escaped quote inside the run, so `"a""b"` is marked as one
            // six-character run.
            if (i + 1 < formula.size() && formula[i + 1] == q) { ++i; continue; }
            close = i;
            break;
        }
        // An unclosed quote marks everything to the end of the formula, so nothing after it is
        // treated as formula syntax.
        const std::size_t end = close == std::string_view::npos ? formula.size() : close + 1;
        std::fill(quoted.begin() + p, quoted.begin() + end, true);
        p = end;
    }
    return quoted;
}

// The whole text reads as a number (Decimal::parse reads a prefix only).
std::optional<Decimal> wholeNumber(std::string_view value) {
    const std::string text = core::trimText(value);
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    bool digits = false;
    while (i < text.size() && (isDigit(text[i]) || text[i] == '.')) digits |= isDigit(text[i++]);
    if (digits && i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
        const std::size_t exponentStart = j;
        while (j < text.size() && isDigit(text[j])) ++j;
        if (j > exponentStart) i = j;
    }
    if (!digits || i != text.size()) return std::nullopt;
    return Decimal::parse(text);
}

const Decimal& cent() {
    // Half a cent: in checkEmptyReports a value counts as zero when its absolute value is below
    // this, so 0.004 is zero and 0.01 is not.
    static const Decimal value = *Decimal::parse("0.005");
    return value;
}

// Collects findings in the order first added and drops any later finding whose id was already
// seen, so the earlier check wins for the same code, sheet and cell.
class FindingList {
public:
    void add(WorkbookFinding finding) {
        if (seen_.insert(finding.id).second) findings_.push_back(std::move(finding));
    }
    std::vector<WorkbookFinding> take() { return std::move(findings_); }

private:
    std::unordered_set<std::string> seen_;
    std::vector<WorkbookFinding> findings_;
};

// An error-severity finding for a formula cell; it is repairable exactly when a replacement
// formula is supplied, and original holds the cell's formula text.
WorkbookFinding formulaFinding(const char* code, const PracticeSheet& sheet, const CellRecord& cell, std::string message,
                               std::string suggestion, std::optional<std::string> replacement = std::nullopt) {
    WorkbookFinding finding = cellFinding(code, "error", sheet.name, cell.address, std::move(message), std::move(suggestion));
    finding.original = cell.formula.value_or("");
    finding.repairable = replacement.has_value();
    finding.replacement = std::move(replacement);
    return finding;
}

struct SelfSumPattern {
    // The four parts as written in the formula, without the dollar signs and with their case kept.
    std::string firstColumn, firstRow, lastColumn, lastRow;
};

// ^\+?(?:SUM|SUMA)\(\$?([A-Z]+)\$?(\d+):\$?([A-Z]+)\$?(\d+)\)$, any case.
std::optional<SelfSumPattern> plainRectangleSum(std::string_view f) {
    std::size_t p = 0;
    if (p < f.size() && f[p] == '+') ++p;
    if (startsWithNoCase(f, p, "SUMA(")) p += 5;
    else if (startsWithNoCase(f, p, "SUM(")) p += 4;
    else return std::nullopt;
    auto part = [&](auto test) {
        const std::size_t start = p;
        while (p < f.size() && test(f[p])) ++p;
        return std::string(f.substr(start, p - start));
    };
    auto skipDollar = [&] { if (p < f.size() && f[p] == '$') ++p; };
    SelfSumPattern m;
    skipDollar();
    m.firstColumn = part(isLetter);
    skipDollar();
    m.firstRow = part(isDigit);
    if (p >= f.size() || f[p] != ':') return std::nullopt;
    ++p;
    skipDollar();
    m.lastColumn = part(isLetter);
    skipDollar();
    m.lastRow = part(isDigit);
    if (m.firstColumn.empty() || m.firstRow.empty() || m.lastColumn.empty() || m.lastRow.empty()) return std::nullopt;
    // The closing parenthesis must be the last character, so SUM(B2:B10)+1 does not match.
    if (p + 1 != f.size() || f[p] != ')') return std::nullopt;
    return m;
}

long long rowNumber(const std::string& digits) {
    // More than nine digits maps to one past maxRow, so "12345678901" compares as beyond the sheet
    // instead of overflowing std::stoll.
    return digits.size() > 9 ? (long long)maxRow + 1 : std::stoll(digits);
}

// One sheet of the audit with its place among the package's sheets.
struct AuditedPlace {
    const PracticeSheet& sheet;
    std::size_t position;
};

// Looks only at single-column sums whose range holds the cell itself, then decides between a
// repairable SELF_SUM and a SELF_REFERENCE that needs a person to rebuild the range.
void checkSelfSum(const ReferenceIndex& refs, const AuditedPlace& place, const CellRecord& cell, FindingList& out) {
    const PracticeSheet& sheet = place.sheet;
    const auto m = plainRectangleSum(*cell.formula);
    // Column letters are compared case-insensitively, so SUM(b2:B10) counts as one column.
    if (!m || core::upperAscii(m->firstColumn) != core::upperAscii(m->lastColumn)) return;
    const auto [column, row] = parseAddress(cell.address);
    const long long first = rowNumber(m->firstRow), last = rowNumber(m->lastRow);
    // Column 0 means the cell's own address did not parse; the sum must be in the same column and
    // the cell's row must lie within the range.
    if (column == 0 || columnNumber(m->firstColumn) != column || row < first || row > last) return;
    const std::optional<CellId> id = refs.idOf(place.position, cell.address);
    bool valueAbove = false, refersToCell = false, belowClean = true;
    if (row > 1 && first <= row - 1) {
        std::vector<CellId> read;
        // Rows start at max(1, first), so a range written from row 0 still scans from row 1.
        for (std::size_t position : sheet.cells.inside(column, int(std::max(1LL, first)), column, row - 1)) {
            const CellRecord& above = sheet.cells[position];
            if (!above.value.empty() || above.formula) valueAbove = true;
            // Once one formula above is known to read this cell, later formulas are not scanned
            // again.
            if (above.formula && !refersToCell) {
                refs.references(*above.formula, refs.holder(place.position), read);
                if (std::find(read.begin(), read.end(), id) != read.end()) refersToCell = true;
            }
        }
    }
    // The part of the range below the cell is clamped to maxRow; only plain values there, not
    // formulas or blanks, rule out the repair.
    if (row < maxRow && row + 1 <= std::min<long long>(last, maxRow)) {
        for (std::size_t position : sheet.cells.inside(column, row + 1, column, int(std::min<long long>(last, maxRow)))) {
            const CellRecord& below = sheet.cells[position];
            if (!below.formula && !below.value.empty()) belowClean = false;
        }
    }
    // Repair needs something above to sum, nothing above that reads the cell, the cell not being
    // the first row, and no plain values below. For B10 = SUM($B$2:$B$10) with amounts in B2:B9
    // the replacement is SUM(B2:B9), written without dollar signs.
    if (valueAbove && !refersToCell && row != first && belowClean) {
        out.add(formulaFinding(finding::SELF_SUM, sheet, cell, "La suma incluye su propia celda y puede incluir el saldo derivado.",
                               "Sumar únicamente los movimientos anteriores al subtotal.",
                               "SUM(" + m->firstColumn + m->firstRow + ":" + m->firstColumn + std::to_string(row - 1) + ")"));
    } else {
        out.add(formulaFinding(finding::SELF_REFERENCE, sheet, cell, "La suma incluye su propia celda.",
                               "Reconstruir el rango con los movimientos fuente; la intención no es inequívoca."));
    }
}

// Per-cell checks, run in this order; because FindingList keeps the first finding per id, a later
// check never replaces an earlier one for the same code and cell.
void checkCell(const ReferenceIndex& refs, const AuditedPlace& place, const CellRecord& cell, FindingList& out) {
    const PracticeSheet& sheet = place.sheet;
    if (cell.formula) {
        const std::string& formula = *cell.formula;
        // The replacement is the formula with each localized SUMA call renamed, so this finding is
        // repairable.
        if (const std::string standard = localizeToStandard(formula); standard != formula)
            out.add(formulaFinding(finding::LOCALIZED_FORMULA, sheet, cell,
                                   "La función SUMA está guardada con nombre localizado dentro del archivo.",
                                   "Guardar la función OOXML como SUM; Excel mostrará el nombre de su idioma.", standard));
        // No replacement is offered: a #REF! is repaired only from a user's answer through
        // repairBrokenReferences.
        if (!brokenReferenceSpans(formula).empty())
            out.add(formulaFinding(finding::BROKEN_REFERENCE, sheet, cell, "La fórmula contiene una referencia eliminada.",
                                   "Indicar la cuenta o celda original; no se puede reconstruir solo a partir de #REF!."));
        checkSelfSum(refs, place, cell, out);
    }
    // Applies to formula and plain cells alike; the value is trimmed first, and a string-typed
    // cell gets the " como texto" wording.
    if (const std::string value = core::trimText(cell.value); isErrorLiteral(value)) {
        out.add(cellFinding(finding::CACHED_ERROR, "error", sheet.name, cell.address,
                            "Resultado guardado " + cell.value + (cell.type == "s" ? " como texto" : "") + ".",
                            cell.formula ? "Revisar precedentes y recalcular en Excel."
                                         : "Verificar el origen: un texto de error no constituye un importe válido."));
    }
    // A plain cell whose text is exactly "0" is a hardcoded check when the folded, space-joined
    // labels of up to four cells to its left contain diferencia or comprobacion; for example E7 =
    // 0 next to D7 "Diferencia" is reported.
    if ((!cell.formula || cell.formula->empty()) && cell.value == "0") {
        const auto [column, row] = parseAddress(cell.address);
        if (column > 0) {
            std::string labels;
            for (std::size_t position : sheet.cells.inside(std::max(1, column - 4), row, column - 1, row))
                labels += (labels.empty() ? "" : " ") + core::foldText(sheet.cells[position].value);
            if (column > 1 && (labels.find("diferencia") != std::string::npos || labels.find("comprobacion") != std::string::npos))
                out.add(cellFinding(finding::HARDCODED_CHECK, "warning", sheet.name, cell.address,
                                    "Una comprobación está escrita como cero, sin fórmula.",
                                    "Comparar de forma independiente los totales que esta comprobación debe verificar."));
        }
    }
}

// One formula cell as a vertex of the dependency graph; holder is passed to references as the
// sheet context when its formula is read.
struct FormulaNode {
    const PracticeSheet* sheet;
    const CellRecord* cell;
    std::optional<CellId> id;  // nothing for an address no reference can name
    std::optional<std::size_t> holder;
};

// Depth-first search with its own stack; marks every cell of each closed path.
void checkCycles(const ReferenceIndex& refs, const std::vector<FormulaNode>& nodes, FindingList& out) {
    // Maps each addressable formula cell to its node position; references to any other cell find
    // no entry here and give no edge, so only formula-to-formula paths can close a cycle.
    IdMap<std::size_t> index;
    index.reserve(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i)
        if (nodes[i].id) index.emplace(*nodes[i].id, i);
    enum : char { unseen, onPath, done };
    std::vector<char> state(nodes.size(), unseen);
    // The stack index at which each node was pushed, so the cells of a closed path are the stack
    // entries from that index to the top.
    std::vector<std::size_t> pathPosition(nodes.size(), 0);
    struct Frame {
        std::size_t node;
        std::vector<std::size_t> edges;
        std::size_t next = 0;
    };
    // Shared buffer refilled by every references call; edgesOf copies out what it needs before the
    // next call.
    std::vector<CellId> read;
    auto edgesOf = [&](std::size_t node) {
        std::vector<std::size_t> edges;
        refs.references(*nodes[node].cell->formula, nodes[node].holder, read);
        for (const CellId id : read)
            if (const std::size_t* hit = index.find(id)) edges.push_back(*hit);
        return edges;
    };
    std::vector<Frame> stack;
    for (std::size_t start = 0; start < nodes.size(); ++start) {
        if (state[start] != unseen) continue;
        stack.push_back({start, edgesOf(start)});
        state[start] = onPath;
        pathPosition[start] = 0;
        while (!stack.empty()) {
            Frame& frame = stack.back();
            // All edges of this node were followed, so it leaves the path and is never entered
            // again.
            if (frame.next == frame.edges.size()) {
                state[frame.node] = done;
                stack.pop_back();
                continue;
            }
            const std::size_t target = frame.edges[frame.next++];
            // An edge to a node still on the path closes a cycle. A1 = A1+1 reports A1 alone,
            // since its edge points to itself at stack position 0.
            if (state[target] == onPath) {
                for (std::size_t i = pathPosition[target]; i < stack.size(); ++i) {
                    const FormulaNode& node = nodes[stack[i].node];
                    out.add(formulaFinding(finding::CIRCULAR_REFERENCE, *node.sheet, *node.cell,
                                           "La fórmula participa en una dependencia circular.",
                                           "Separar movimientos, subtotal y saldo; después recalcular las dependencias."));
                }
            } else if (state[target] == unseen) {
                state[target] = onPath;
                pathPosition[target] = stack.size();
                stack.push_back({target, edgesOf(target)});
            }
        }
    }
}

bool multipliesByVat(std::string_view formula) {
    const std::vector<bool> quoted = quotedMask(formula);
    for (std::size_t p = 0; p < formula.size(); ++p) {
        if (formula[p] != '*' || quoted[p]) continue;
        std::size_t q = p + 1;
        while (q < formula.size() && formula[q] == ' ') ++q;
        const std::string_view rest = formula.substr(q);
        if (rest.starts_with("0.16") || rest.starts_with(".16") || rest.starts_with("16%")) return true;
    }
    return false;
}

// Row n of ^'?INGRESOS'?!L(\d+)$ once "+" and "$" are removed.
std::optional<int> grossLinkRow(std::string_view formula) {
    std::string f;
    // Dollar signs are dropped everywhere and a plus sign only at the start, so +Ingresos!$L$12 is
    // read as Ingresos!L12 and gives 12.
    for (std::size_t i = 0; i < formula.size(); ++i)
        if (formula[i] != '$' && !(i == 0 && formula[i] == '+')) f += formula[i];
    std::size_t p = 0;
    if (p < f.size() && f[p] == '\'') ++p;
    if (!startsWithNoCase(f, p, "INGRESOS")) return std::nullopt;
    p += 8;
    if (p < f.size() && f[p] == '\'') ++p;
    if (!startsWithNoCase(f, p, "!L")) return std::nullopt;
    p += 2;
    const std::string digits = f.substr(p);
    // One to seven digits up to the end, which keeps std::stoi within range.
    if (digits.empty() || digits.size() > 7 || !std::all_of(digits.begin(), digits.end(), isDigit)) return std::nullopt;
    return std::stoi(digits);
}

// Needs sheets whose folded names are exactly ingreso and ingresos, taking the first of each. A
// formula on the first that links to column L of the second is reported when that row's J, K and L
// hold J > 0 and J + K = L within 0.015, and some formula on the first multiplies by the VAT rate
// and reads the linked cell.
void checkVatOnGross(const WorkbookPackage& package, const ReferenceIndex& refs, FindingList& out) {
    const PracticeSheet *income = nullptr, *incomes = nullptr;
    for (const auto& sheet : package.sheets) {
        const std::string folded = core::foldText(sheet.name);
        if (folded == "ingreso" && !income) income = &sheet;
        if (folded == "ingresos" && !incomes) incomes = &sheet;
    }
    if (!income || !incomes) return;
    auto amount = [&](int column, int row) -> std::optional<Decimal> {
        const CellRecord* cell = incomes->cells.at(column, row);
        if (!cell) return std::nullopt;
        std::string text = cell->value;
        // Thousands commas are removed before parsing, so 1,160.00 reads as 1160.00.
        std::erase(text, ',');
        return wholeNumber(text);
    };
    for (const auto& cell : income->cells) {
        if (!cell.formula) continue;
        const auto row = grossLinkRow(*cell.formula);
        if (!row) continue;
        const auto j = amount(10, *row), k = amount(11, *row), l = amount(12, *row);
        if (!j || !k || !l || !(Decimal(0) < *j)) continue;
        // For example J = 100, K = 16, L = 116 passes; the row then looks like subtotal, tax and
        // total.
        if (!((*j + *k - *l).abs() < *Decimal::parse("0.015"))) continue;
        // The sheet's index in package.sheets, found by pointer difference, is what ReferenceIndex
        // uses to name its cells.
        const std::size_t incomePosition = std::size_t(income - package.sheets.data());
        const std::optional<CellId> id = refs.idOf(incomePosition, cell.address);
        bool taxed = false;
        std::vector<CellId> read;
        for (const auto& other : income->cells) {
            if (!other.formula || !multipliesByVat(*other.formula)) continue;
            refs.references(*other.formula, refs.holder(incomePosition), read);
            if (std::find(read.begin(), read.end(), id) != read.end()) { taxed = true; break; }
        }
        if (!taxed) continue;
        std::string replacement = *cell.formula;
        // Only the column letter before the trailing row digits and optional dollar changes, so
        // 'INGRESOS'!$L$7 becomes 'INGRESOS'!$J$7 with its quotes and dollars kept.
        std::size_t p = replacement.size();
        while (p > 0 && isDigit(replacement[p - 1])) --p;
        if (p > 0 && replacement[p - 1] == '$') --p;
        if (p > 0 && upper(replacement[p - 1]) == 'L') replacement[p - 1] = 'J';
        out.add(formulaFinding(finding::VAT_ON_GROSS, *income, cell,
                               "Se usa el total con IVA como base de ventas y se vuelve a calcular IVA.",
                               "Vincular ventas al subtotal J y conservar el IVA del comprobante como impuesto separado.",
                               replacement));
    }
}

// Owns one compiled pattern; pcre2_code_free returns without doing anything for a null pointer, so
// an empty holder can be destroyed.
struct PcreCode {
    pcre2_code* code = nullptr;
    ~PcreCode() { pcre2_code_free(code); }
};

const pcre2_code* periodPattern() {
    // Compiled on the first call and kept for the whole run. The flags make matching caseless,
    // UTF-8 aware, and tolerant of invalid UTF-8 in cell text.
    static PcreCode pattern = [] {
        int error = 0;
        PCRE2_SIZE offset = 0;
        const char* text =
            R"(\b(enero|febrero|marzo|abril|mayo|junio|julio|agosto|septiembre|octubre|noviembre|diciembre)\s+(?:de(?:l)?\s+)?(20\d{2})\b)";
        PcreCode compiled;
        compiled.code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text), PCRE2_ZERO_TERMINATED,
                                      PCRE2_CASELESS | PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
        PcreCode result;
        // compiled gives up its pointer through the swap, so its destructor frees nothing.
        std::swap(result.code, compiled.code);
        return result;
    }();
    return pattern.code;
}

// Records, for each folded month name, the distinct years it is written with and where each year
// first appears in sheet and cell order. One warning goes out per month seen with two or more
// years.
void checkPeriods(const WorkbookPackage& package, FindingList& out) {
    struct Place {
        std::string sheet, cell;
    };
    struct Month {
        std::string name;
        std::vector<std::pair<std::string, Place>> years;  // year → first place
    };
    std::vector<Month> months;
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
        pcre2_match_data_create_from_pattern(periodPattern(), nullptr), pcre2_match_data_free);
    for (const auto& sheet : package.sheets) {
        if (sheet.name == reviewSheetName) continue;
        for (const auto& cell : sheet.cells) {
            // Formula cells and overlong texts are skipped; only plain typed text is scanned.
            if (cell.formula || cell.value.size() >= periodValueLimit) continue;
            const auto subject = reinterpret_cast<PCRE2_SPTR>(cell.value.data());
            PCRE2_SIZE offset = 0;
            while (offset <= cell.value.size() &&
                   pcre2_match(periodPattern(), subject, cell.value.size(), offset, 0, data.get(), nullptr) > 0) {
                const PCRE2_SIZE* v = pcre2_get_ovector_pointer(data.get());
                std::string month = core::foldText(cell.value.substr(v[2], v[3] - v[2]));
                const std::string year = cell.value.substr(v[4], v[5] - v[4]);
                auto it = std::find_if(months.begin(), months.end(), [&](const Month& m) { return m.name == month; });
                if (it == months.end()) it = months.insert(months.end(), Month{month, {}});
                if (std::none_of(it->years.begin(), it->years.end(), [&](const auto& y) { return y.first == year; }))
                    it->years.push_back({year, {sheet.name, cell.address}});
                // Matching resumes after the match; the v[0] + 1 branch only moves the offset
                // forward when a match is empty.
                offset = v[1] > v[0] ? v[1] : v[0] + 1;
            }
        }
    }
    for (const auto& month : months) {
        if (month.years.size() < 2) continue;
        // Years are four-digit strings starting with 20, so string order equals numeric order.
        // "enero 2023" in Hoja1!A1 and "Enero del 2024" elsewhere give one warning at Hoja1!A1
        // listing "2023, 2024".
        const auto lowest = std::min_element(month.years.begin(), month.years.end(),
                                             [](const auto& a, const auto& b) { return a.first < b.first; });
        std::string years;
        for (const auto& [year, place] : month.years) years += (years.empty() ? "" : ", ") + year;
        out.add(cellFinding(finding::PERIOD_CONFLICT, "warning", lowest->second.sheet, lowest->second.cell,
                            "Se menciona " + month.name + " de años distintos (" + years + ").",
                            "Confirmar el ejercicio; se conserva el encabezado " + lowest->first +
                                " hasta recibir instrucciones."));
    }
}

// A report is a folded name containing balan, or estado followed later by resultado, as in estado
// de resultados.
bool isReportSheet(const std::string& folded) {
    if (folded.find("balan") != std::string::npos || folded.find("balance general") != std::string::npos) return true;
    const std::size_t estado = folded.find("estado");
    return estado != std::string::npos && folded.find("resultado", estado + 6) != std::string::npos;
}

// Only non-string cells that read wholly as numbers are counted; a report sheet with no such cells
// gets no warning. The warning is sheet-level, with an empty cell.
void checkEmptyReports(const WorkbookPackage& package, FindingList& out) {
    for (const auto& sheet : package.sheets) {
        if (!isReportSheet(core::foldText(sheet.name))) continue;
        int numbers = 0;
        bool allZero = true;
        for (const auto& cell : sheet.cells) {
            if (cell.value.empty() || cell.type == "s") continue;
            const auto number = wholeNumber(cell.value);
            if (!number) continue;
            ++numbers;
            if (!(number->abs() < cent())) allZero = false;
        }
        if (numbers > 0 && allZero)
            out.add(cellFinding(finding::EMPTY_REPORT, "warning", sheet.name, "",
                                "El reporte contiene únicamente importes cero o resultados sin completar.",
                                "Comprobar que las operaciones estén registradas y vinculadas; 0 = 0 no demuestra cobertura."));
    }
}

}  // namespace

// The whole text must be "#" plus one of these names, in any case: "#ref!" matches, while "#REF! "
// with a trailing space does not, so callers trim first.
bool isErrorLiteral(std::string_view text) {
    static constexpr const char* errors[] = {"REF!", "NAME?", "DIV/0!", "VALUE!", "N/A", "NUM!", "NULL!", "SPILL!", "CALC!"};
    if (text.empty() || text[0] != '#') return false;
    for (const char* error : errors)
        if (text.size() == std::char_traits<char>::length(error) + 1 && startsWithNoCase(text, 1, error)) return true;
    return false;
}

// Renames each unquoted SUMA call to SUM, keeping spacing and everything else. SUMA must not
// follow a letter, digit, underscore or dot, and must be followed by optional spaces and "(".
// "suma(A1:A3)+SUMAR(B1)" becomes "SUM(A1:A3)+SUMAR(B1)".
std::string localizeToStandard(std::string_view formula) {
    const std::vector<bool> quoted = quotedMask(formula);
    std::string out;
    out.reserve(formula.size());
    for (std::size_t p = 0; p < formula.size(); ++p) {
        if (!quoted[p] && startsWithNoCase(formula, p, "SUMA") &&
            (p == 0 || !(isLetter(formula[p - 1]) || isDigit(formula[p - 1]) || formula[p - 1] == '_' || formula[p - 1] == '.'))) {
            std::size_t q = p + 4;
            while (q < formula.size() && formula[q] == ' ') ++q;
            if (q < formula.size() && formula[q] == '(' && !quoted[p + 3]) {
                out += "SUM";
                // Together with the loop's step this skips the four letters of SUMA.
                p += 3;
                continue;
            }
        }
        out += formula[p];
    }
    return out;
}

// Each unquoted #REF! yields a span that also takes in a following cell or range and a preceding
// sheet name with its "!". In SUM(Hoja1!#REF!) the span covers Hoja1!#REF!.
std::vector<std::pair<std::size_t, std::size_t>> brokenReferenceSpans(std::string_view formula) {
    const std::vector<bool> quoted = quotedMask(formula);
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    auto cellAt = [&](std::size_t p) -> std::size_t {
        if (p < formula.size() && formula[p] == '$') ++p;
        const std::size_t letters = p;
        while (p < formula.size() && isLetter(formula[p]) && p - letters < 3) ++p;
        if (p == letters) return std::string_view::npos;
        if (p < formula.size() && formula[p] == '$') ++p;
        const std::size_t digits = p;
        while (p < formula.size() && isDigit(formula[p])) ++p;
        return p == digits ? std::string_view::npos : p;
    };
    for (std::size_t p = 0; p + 5 <= formula.size(); ++p) {
        if (quoted[p] || !startsWithNoCase(formula, p, "#REF!")) continue;
        std::size_t end = p + 5;
        if (std::size_t cell = cellAt(end); cell != std::string_view::npos) {
            end = cell;
            if (end < formula.size() && formula[end] == ':')
                if (std::size_t second = cellAt(end + 1); second != std::string_view::npos) end = second;
        }
        std::size_t start = p;
        if (p > 0 && formula[p - 1] == '!') {
            // A quoted sheet name is taken back to its opening quote, as in 'Mi hoja'!#REF!.
            if (p > 1 && formula[p - 2] == '\'' && quoted[p - 2]) {
                std::size_t q = p - 2;
                while (q > 0 && quoted[q - 1]) --q;
                start = q;
            } else {
                std::size_t q = p - 1;
                while (q > 0 && (isLetter(formula[q - 1]) || isDigit(formula[q - 1]) || formula[q - 1] == '_' ||
                                 formula[q - 1] == '.'))
                    --q;
                // A bare name is taken only when at least one name character precedes the "!".
                if (q < p - 1) start = q;
            }
        }
        spans.push_back({start, end});
        // Scanning resumes after the span, so a #REF! inside one span is not counted twice.
        p = end - 1;
    }
    return spans;
}

// Only the first span is replaced; the formula comes back unchanged when it has none.
std::string replaceFirstBrokenReference(std::string_view formula, std::string_view reference) {
    std::string out(formula);
    const auto spans = brokenReferenceSpans(formula);
    if (!spans.empty()) out.replace(spans[0].first, spans[0].second - spans[0].first, reference);
    return out;
}

// Severities other than error and warning are counted in neither, while repairable is counted
// independently of severity.
AuditStats countFindings(const std::vector<WorkbookFinding>& findings) {
    AuditStats stats;
    for (const auto& f : findings) {
        stats.errors += f.severity == "error";
        stats.warnings += f.severity == "warning";
        stats.repairable += f.repairable;
    }
    return stats;
}

WorkbookAudit analyzeWorkbook(const WorkbookPackage& package, const std::string& filename) {
    WorkbookAudit audit;
    audit.filename = filename;
    FindingList findings;
    // Built once over all sheets, including the review sheet, and shared by every check that
    // follows.
    const ReferenceIndex refs(package);
    std::vector<FormulaNode> formulaCells;
    for (std::size_t position = 0; position < package.sheets.size(); ++position) {
        const PracticeSheet& sheet = package.sheets[position];
        if (sheet.name == reviewSheetName) continue;
        const AuditedPlace place{sheet, position};
        AuditedSheet summary{sheet.name, 0, 0};
        for (const auto& cell : sheet.cells) {
            summary.formulas += cell.formula.has_value();
            // A cell counts as populated when it has a cached value or a non-empty formula.
            summary.populated += !cell.value.empty() || (cell.formula && !cell.formula->empty());
            if (cell.formula) formulaCells.push_back({&sheet, &cell, refs.idOf(position, cell.address), refs.holder(position)});
            checkCell(refs, place, cell, findings);
        }
        audit.formulaCount += summary.formulas;
        audit.sheets.push_back(std::move(summary));
    }
    // Workbook-wide checks run after all per-cell checks; since FindingList keeps the first
    // finding per id, this order decides which duplicate is kept.
    checkCycles(refs, formulaCells, findings);
    checkVatOnGross(package, refs, findings);
    checkPeriods(package, findings);
    checkEmptyReports(package, findings);
    // External link parts are files under the package folder's externalLinks/ ending in .xml.
    for (const auto& [path, bytes] : package.files)
        if (path.starts_with(package.folder() + "externalLinks/") && path.ends_with(".xml")) audit.externalLinks.push_back(path);
    if (!audit.externalLinks.empty())
        findings.add(cellFinding(finding::EXTERNAL_LINKS, "warning", "Libro", "",
                                 "Hay " + std::to_string(audit.externalLinks.size()) + " partes de vínculos externos.",
                                 "No se actualizarán conexiones externas automáticamente; adjuntar las fuentes necesarias."));
    audit.hasMacros = package.files.contains(package.folder() + "vbaProject.bin");
    audit.findings = findings.take();
    audit.stats = countFindings(audit.findings);
    return audit;
}

WorkbookAudit analyzeWorkbook(std::string_view bytes, const std::string& filename) {
    return analyzeWorkbook(readWorkbookPackage(bytes), filename);
}

// Accepts "Sheet!B3" or "'Quoted ''name'''!B3:C4", with an optional leading "=". It returns the
// sheet's own name quoted with doubled quotes plus the upper-cased reference, for example "='Caja
// ''A'''!B3" gives 'Caja ''A'''!B3. Nothing is returned when the text does not parse, the range is
// empty or out of bounds, or it contains or reaches the target cell.
std::optional<std::string> validateUserReference(std::string_view answer, const WorkbookPackage& package,
                                                 std::string_view targetKey) {
    std::string text = core::trimText(answer);
    if (text.starts_with("=")) text.erase(0, 1);
    std::string sheetName;
    std::size_t p = 0;
    if (text.starts_with("'")) {
        std::size_t i = 1;
        for (; i < text.size(); ++i) {
            if (text[i] != '\'') { sheetName += text[i]; continue; }
            if (i + 1 < text.size() && text[i + 1] == '\'') { sheetName += '\''; ++i; continue; }
            break;
        }
        // Running off the end means the quoted sheet name was never closed.
        if (i >= text.size()) return std::nullopt;
        p = i + 1;
    } else {
        p = text.find('!');
        if (p == std::string::npos) return std::nullopt;
        sheetName = text.substr(0, p);
    }
    if (p >= text.size() || text[p] != '!') return std::nullopt;
    const std::string reference = text.substr(p + 1);
    const auto matches = scanReferences(reference);
    // The whole rest must be one cell or cell range, nothing around it.
    if (matches.size() != 1 || matches[0].index != 0 || matches[0].text != reference || matches[0].kind != "cells" ||
        matches[0].sheet)
        return std::nullopt;
    const PracticeSheet* sheet = findSheet(package, sheetName);
    if (!sheet) return std::nullopt;
    const auto [c1, r1] = parseAddress(matches[0].first);
    // A single cell is treated as a range of one.
    const auto [c2, r2] = matches[0].last ? parseAddress(*matches[0].last) : std::pair{c1, r1};
    if (c1 < 1 || r1 < 1 || c2 > maxColumn || r2 > maxRow || c2 < c1 || r2 < r1) return std::nullopt;
    if ((long long)(c2 - c1 + 1) * (r2 - r1 + 1) > answerRectangleLimit) return std::nullopt;
    const auto named = sheet->cells.inside(c1, r1, c2, r2);
    const bool anyFilled = std::any_of(named.begin(), named.end(), [&](std::size_t position) {
        const CellRecord& cell = sheet->cells[position];
        return cell.formula || !core::trimText(cell.value).empty();
    });
    // A range whose cells are all blank after trimming is rejected.
    if (!anyFilled) return std::nullopt;

    // targetKey is split at its last "!", and the sheet part must equal this sheet's name exactly
    // for the containment test.
    const std::size_t bang = targetKey.rfind('!');
    if (bang != std::string_view::npos && targetKey.substr(0, bang) == sheet->name) {
        const auto [tc, tr] = parseAddress(targetKey.substr(bang + 1));
        if (tc >= c1 && tc <= c2 && tr >= r1 && tr <= r2) return std::nullopt;
    }
    // Following formulas from the named cells must not reach the target.
    const ReferenceIndex refs(package);
    const std::size_t sheetPosition = std::size_t(sheet - package.sheets.data());
    const std::optional<CellId> target = refs.idOfKey(targetKey);
    std::vector<CellId> stack;
    for (std::size_t position : named)
        if (const auto id = refs.idOf(sheetPosition, sheet->cells[position].address)) stack.push_back(*id);
    IdMap<char> visited;
    std::vector<CellId> read;
    // Follows formula references from every named cell; reaching the target means the user's
    // reference would make the repaired cell depend on itself.
    while (!stack.empty() && visited.size() < referenceWalkLimit) {
        const CellId id = stack.back();
        stack.pop_back();
        if (!visited.emplace(id, 1).second) continue;
        if (id == target) return std::nullopt;
        const CellRecord* cell = refs.cell(id);
        if (!cell || !cell->formula) continue;
        refs.references(*cell->formula, refs.holder(refs.canonicalOf(id)), read);
        for (const CellId next : read)
            if (!visited.contains(next)) stack.push_back(next);
    }
    std::string normalized = "'";
    for (char c : sheet->name) normalized += c == '\'' ? std::string("''") : std::string(1, c);
    return normalized + "'!" + core::upperAscii(reference);
}

bool isSafeFormula(WorkbookPackage& package, const std::string& sheetName, const std::string& address,
                   const std::string& formula) {
    PracticeSheet* sheet = findSheet(package, sheetName);
    if (!sheet) return false;
    // The new formula sits in the model only for the test.
    struct Restore {
        PracticeSheet& sheet;
        std::string address;
        std::optional<CellRecord> previous;
        ~Restore() {
            if (previous) sheet.cells.put(std::move(*previous));
            else sheet.cells.erase(address);
        }
    };
    const CellRecord* existing = sheet->cells.find(address);
    Restore restore{*sheet, address, existing ? std::optional<CellRecord>(*existing) : std::nullopt};
    sheet->cells.put({address, "", formula, "n"});

    // Built after the trial formula is in place, so the walk starts from the new formula's
    // references.
    const ReferenceIndex refs(package);
    enum : char { onPath = 1, done = 2 };
    IdMap<char> marks;
    struct Frame {
        std::vector<CellId> next;
        std::size_t position = 0;
        CellId id = 0;
    };
    std::vector<Frame> stack;
    // Visits a cell: false when it makes the formula unsafe.
    auto enter = [&](CellId id) {
        // A cell seen before is unsafe only when it is still on the current path, which means a
        // cycle; finished cells are passed.
        if (const char* mark = marks.find(id)) return *mark != onPath;
        if (marks.size() >= guardWalkLimit) return false;
        const CellRecord* cell = refs.cell(id);
        Frame frame{{}, 0, id};
        if (cell) {
            // Reaching a cell holding an error value or a formula with #REF! also makes the
            // formula unsafe, and the start cell's own formula is checked the same way.
            if (isErrorLiteral(core::trimText(cell->value))) return false;
            if (cell->formula) {
                if (!brokenReferenceSpans(*cell->formula).empty()) return false;
                refs.references(*cell->formula, refs.holder(refs.canonicalOf(id)), frame.next);
            }
        }
        marks.emplace(id, onPath);
        stack.push_back(std::move(frame));
        return true;
    };
    // An address that no reference can name holds nothing the walk could reach.
    const std::optional<CellId> start = refs.idOf(std::size_t(sheet - package.sheets.data()), address);
    if (!start) return true;
    if (!enter(*start)) return false;
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.position == frame.next.size()) {
            *marks.find(frame.id) = done;
            stack.pop_back();
            continue;
        }
        const CellId next = frame.next[frame.position++];
        if (!enter(next)) return false;
    }
    return true;
}

// Writes the replacement of every repairable finding that is not a STUDENT_ proposal, when the
// sheet exists under exactly the finding's name. It returns a copy of each finding with the
// formula actually written.
std::vector<WorkbookFinding> applyAutomaticRepairs(WorkbookPackage& package, const std::vector<WorkbookFinding>& findings) {
    std::vector<WorkbookFinding> changes;
    for (const auto& f : findings) {
        if (!f.repairable || !f.replacement || f.code.starts_with(finding::STUDENT_PREFIX)) continue;
        PracticeSheet* sheet = findSheet(package, f.sheet);
        if (!sheet || sheet->name != f.sheet) continue;
        std::string formula = *f.replacement;
        if (f.code == finding::LOCALIZED_FORMULA) {
            const CellRecord* cell = sheet->cells.find(f.cell);
            // The localized name is fixed in the cell's current formula, so an earlier write to
            // the same cell in this loop is kept and only SUMA names change.
            formula = localizeToStandard(cell && cell->formula ? *cell->formula : *f.replacement);
        }
        writeFormulaCell(*sheet, f.cell, formula);
        WorkbookFinding change = f;
        change.replacement = formula;
        changes.push_back(std::move(change));
    }
    return changes;
}

// Answers are keyed by finding id. A #REF! formula is rewritten only when the answer validates,
// the audited formula had exactly one broken span, and the result passes isSafeFormula; each write
// also records a connection from the trimmed answer to the cell.
AnswerRepairs repairBrokenReferences(WorkbookPackage& package, const std::vector<WorkbookFinding>& findings,
                                     const std::map<std::string, std::string>& answers) {
    AnswerRepairs result;
    for (const auto& f : findings) {
        if (f.code != finding::BROKEN_REFERENCE) continue;
        const auto answer = answers.find(f.id);
        if (answer == answers.end()) continue;
        const std::string target = cellKey(f.sheet, f.cell);
        const auto reference = validateUserReference(answer->second, package, target);
        const std::string original = f.original.value_or("");
        if (!reference || brokenReferenceSpans(original).size() != 1) continue;
        PracticeSheet* sheet = findSheet(package, f.sheet);
        if (!sheet) continue;
        const CellRecord* cell = sheet->cells.find(f.cell);
        // The model's current formula is preferred, so earlier writes to this cell are kept.
        const std::string current = cell && cell->formula ? *cell->formula : original;
        const std::string formula = replaceFirstBrokenReference(current, *reference);
        if (!isSafeFormula(package, sheet->name, f.cell, formula)) continue;
        writeFormulaCell(*sheet, f.cell, formula);
        WorkbookFinding change = f;
        change.repairable = true;
        change.replacement = formula;
        result.changes.push_back(std::move(change));
        result.connections.push_back({core::trimText(answer->second), target, userReferenceDescription});
    }
    return result;
}

WorkbookFinding cellFinding(const std::string& code, const char* severity, const std::string& sheet,
                            const std::string& cell, std::string message, std::string suggestion) {
    WorkbookFinding finding;
    // Ids join code, sheet and cell with colons, for example SELF_SUM:Caja:B10; sheet-level
    // findings end with an empty cell, as in EMPTY_REPORT:Balance:.
    finding.id = code + ":" + sheet + ":" + cell;
    finding.code = code;
    finding.title = std::move(message);
    finding.suggestion = std::move(suggestion);
    finding.severity = severity;
    finding.sheet = sheet;
    finding.cell = cell;
    return finding;
}

Json toJson(const WorkbookFinding& f) {
    // The title is exported under the key "message"; original and replacement appear only when
    // set.
    Json json = {{"id", f.id},         {"code", f.code},       {"severity", f.severity},
                 {"sheet", f.sheet},   {"cell", f.cell},       {"message", f.title},
                 {"suggestion", f.suggestion}, {"repairable", f.repairable}};
    if (f.original) json["original"] = *f.original;
    if (f.replacement) json["replacement"] = *f.replacement;
    return json;
}

Json toJson(const WorkbookAudit& audit) {
    Json sheets = Json::array();
    for (const auto& s : audit.sheets) sheets.push_back({{"name", s.name}, {"formulas", s.formulas}, {"populated", s.populated}});
    Json findings = Json::array();
    for (const auto& f : audit.findings) findings.push_back(toJson(f));
    return {{"filename", audit.filename},
            {"sheets", sheets},
            {"findings", findings},
            {"formulaCount", audit.formulaCount},
            {"externalLinks", audit.externalLinks},
            {"hasMacros", audit.hasMacros},
            {"stats", {{"errors", audit.stats.errors}, {"warnings", audit.stats.warnings}, {"repairable", audit.stats.repairable}}},
            {"nativeRecalculationVerified", audit.nativeRecalculationVerified}};
}

Json toJson(const ReviewConnection& c) {
    return {{"source", c.source}, {"target", c.target}, {"description", c.description}};
}

}  // namespace cuadrix::practice
