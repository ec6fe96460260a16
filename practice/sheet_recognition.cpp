/*
 * Recognizes accounting tables in a practice workbook's sheets and builds formulas from them.
 * Sheet names are normalized and matched against patterns to mark journals, trial balances,
 * ledgers and statements. On journal sheets, findJournalBlocks finds tables whose header row has
 * one debit and one credit column and a single account header, findJournalLines keeps rows with an
 * account name and an amount, and buildAccountSumFormula turns one account's lines into SUMIF
 * terms. dependsOn and sumCoefficient walk same-sheet formula references to tie partial amounts to
 * the totals above them. findAccountBlocks gives the debit and credit columns of trial balance and
 * ledger tables their roles.
 */
#include "practice/sheet_recognition.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/text.h"
#include "core/utf8.h"
#include "practice/formula_scan.h"

namespace cuadrix::practice {

namespace {

// dependsOn gives up with false once it has seen more than this many distinct cells.
constexpr std::size_t dependencyWalkLimit = 80;
// sumCoefficient gives up once its chain of nested sums reaches this depth.
constexpr std::size_t coefficientPathLimit = 80;
// The largest SUM range plainSumTerms expands, counted as columns times rows; a larger range makes
// the formula count as not plain.
constexpr long long coefficientRangeLimit = 50'000;
// Header rows are searched only in the first 100 rows of a journal sheet and the first 150 rows of
// a trial balance or ledger sheet.
constexpr int journalHeaderRows = 100;
constexpr int accountHeaderRows = 150;
// How many rows above a partial amount tiePartial searches for its total.
constexpr int partialLookBack = 8;

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Letters beyond ASCII (ñ, ç…) stay; Latin-1 and general punctuation separate words.
bool isWordCodePoint(std::uint32_t c) {
    // In ASCII only letters and digits count, so every ASCII space and punctuation mark separates
    // words.
    if (c < 0x80) return isAsciiLetter(char(c)) || isDigit(char(c));
    if (c >= 0xA0 && c <= 0xBF) return false;
    if (c == 0xD7 || c == 0xF7) return false;
    if (c >= 0x2000 && c <= 0x206F) return false;
    return true;
}

// Owns one compiled pattern and frees it once. A compile error leaves code null, and match then
// reports no match instead of throwing. PCRE2_MATCH_INVALID_UTF lets subjects with bad UTF-8 be
// searched.
struct PcreCode {
    pcre2_code* code = nullptr;
    explicit PcreCode(const char* pattern) {
        int error = 0;
        PCRE2_SIZE offset = 0;
        code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                             PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
    }
    PcreCode(const PcreCode&) = delete;
    PcreCode& operator=(const PcreCode&) = delete;
    ~PcreCode() { pcre2_code_free(code); }

    // Captured groups (whole match first), or nothing without a match.
    std::optional<std::vector<std::string>> match(std::string_view subject) const {
        if (!code) return std::nullopt;
        // The match data is sized for the pattern's groups and freed on every return path.
        std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
            pcre2_match_data_create_from_pattern(code, nullptr), pcre2_match_data_free);
        const int count = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0,
                                      data.get(), nullptr);
        // Negative results, which mean no match or a match error, and zero all report no match.
        if (count <= 0) return std::nullopt;
        const PCRE2_SIZE* v = pcre2_get_ovector_pointer(data.get());
        std::vector<std::string> groups;
        for (int g = 0; g < count; ++g)
            groups.emplace_back(v[2 * g] == PCRE2_UNSET ? std::string_view{} : subject.substr(v[2 * g], v[2 * g + 1] - v[2 * g]));
        return groups;
    }
};

// Patterns are compiled once, on first use, and are matched against normalizeLabel output:
// lower-case words joined by single spaces. The total pattern is anchored at the start only, so
// "Sumas iguales:" and "Total cargos" match while "Subtotal" does not.
const PcreCode& totalPattern() {
    static const PcreCode p(R"(^(?:sumas? iguales|sumas?|totales?|diferencias?|comprobacion)\b)");
    return p;
}
// Anchored at both ends, so the whole sheet name must be one of these phrases: "Libro diario"
// matches, but "Diario 2" does not.
const PcreCode& journalPattern() {
    static const PcreCode p(R"(^(?:diario|libro diario|polizas?(?: de)? (?:diario|ingresos?|egresos?)|ingresos?|egresos?)$)");
    return p;
}
// Unanchored, so the words may appear anywhere in the sheet name, and several spelling variants
// are accepted.
const PcreCode& trialBalancePattern() {
    static const PcreCode p(R"(bala[nz]*[az]?[ao]? de comprobacion|balanza|balaza)");
    return p;
}
const PcreCode& statementPattern() {
    static const PcreCode p(R"(balance general|estado[s]? de resultado)");
    return p;
}
// Adjustment words may appear anywhere within a label, as whole words.
const PcreCode& adjustmentPattern() {
    static const PcreCode p(R"(\b(?:sin ajustes|con ajustes|ajustad[ao]s?)\b)");
    return p;
}

// Exact equality with one option; callers pass normalized text, so the options are written in that
// form.
bool oneOf(const std::string& text, std::initializer_list<const char*> options) {
    return std::any_of(options.begin(), options.end(), [&](const char* o) { return text == o; });
}

// After normalization, a label counts as having a letter when it holds an ASCII letter or any byte
// of a multi-byte character. Digits and punctuation alone, as in "1,200.00", do not count.
bool hasLetter(std::string_view text) {
    const std::string n = normalizeLabel(text);
    return std::any_of(n.begin(), n.end(), [](char c) { return isAsciiLetter(c) || static_cast<unsigned char>(c) >= 0x80; });
}

std::string cellText(const PracticeSheet& sheet, int column, int row) {
    const CellRecord* cell = sheet.cells.at(column, row);
    return cell ? cell->value : std::string();
}

std::string address(int column, int row) { return columnLetters(column) + std::to_string(row); }

// Never below 1, so an empty sheet still yields a one-row range.
int sheetLastRow(const PracticeSheet& sheet) { return std::max(sheet.cells.lastRow(), 1); }

// Cells of one row in column order.
std::vector<const CellRecord*> rowCells(const SheetRows& rows, int row) {
    const auto hit = rows.find(row);
    return hit == rows.end() ? std::vector<const CellRecord*>{} : hit->second;
}

// A cell that can stand for an account name in a table row.
bool isAccountRowCell(const CellRecord* cell) {
    // Formulas and total labels are excluded, so computed cells and "Sumas iguales" rows are not
    // read as account names.
    return cell && !cell->formula && hasLetter(cell->value) && !isTotalLabel(cell->value);
}

// The search resumes after the inserted text, so a replacement containing `what` cannot loop; an
// empty `what` changes nothing.
void replaceAll(std::string& text, const std::string& what, const std::string& with) {
    if (what.empty()) return;
    std::size_t at = 0;
    while ((at = text.find(what, at)) != std::string::npos) {
        text.replace(at, what.size(), with);
        at += with.size();
    }
}

// True when the key is this sheet's name followed by '!', e.g. "Diario!B4" for sheet Diario.
// "Diario2!B4" fails on the character after the name.
bool sameSheetKey(const std::string& key, const PracticeSheet& sheet) {
    return key.size() > sheet.name.size() && key.compare(0, sheet.name.size(), sheet.name) == 0 &&
           key[sheet.name.size()] == '!';
}

// Only meaningful after sameSheetKey has accepted the key, since it simply drops the name and the
// '!'.
std::string keyAddress(const std::string& key, const PracticeSheet& sheet) { return key.substr(sheet.name.size() + 1); }

}  // namespace

// Cells whose address parses to column 0 are left out. The stable sort orders each row by column
// and keeps the stored order of cells that share a column.
SheetRows indexRows(const PracticeSheet& sheet) {
    SheetRows rows;
    for (const auto& cell : sheet.cells) {
        const auto [column, row] = parseAddress(cell.address);
        if (column > 0) rows[row].push_back(&cell);
    }
    for (auto& [row, cells] : rows)
        std::stable_sort(cells.begin(), cells.end(), [](const CellRecord* a, const CellRecord* b) {
            return parseAddress(a->address).first < parseAddress(b->address).first;
        });
    return rows;
}

// Folds the text, then keeps its runs of word characters joined by exactly one space and
// lower-cases ASCII bytes. For example "  Nombre  de la\tCuenta:" becomes "nombre de la cuenta".
// Multi-byte characters are copied byte for byte.
std::string normalizeLabel(std::string_view text) {
    const std::string folded = core::foldText(text);
    std::string out;
    bool gap = false;
    for (std::size_t i = 0; i < folded.size();) {
        const auto [c, length] = core::decodeUtf8At(folded, i);
        if (isWordCodePoint(c)) {
            // A space is written only before a later word, so leading and trailing separators
            // never reach the output.
            if (gap && !out.empty()) out += ' ';
            gap = false;
            for (std::size_t k = 0; k < length; ++k) {
                const char b = folded[i + k];
                out += (b >= 'A' && b <= 'Z') ? char(b - 'A' + 'a') : b;
            }
        } else {
            gap = true;
        }
        i += length;
    }
    return out;
}

// Missing cells and blank constants are empty. A formula cell is never empty, even when its cached
// value is blank.
bool isEmptyCell(const CellRecord* cell) { return !cell || (!cell->formula && core::trimText(cell->value).empty()); }

// A non-empty formula counts as an amount whatever it yields, and string cells never do. Other
// values must be plain decimal notation: "-12.5e3" and ".5" pass, "." fails for lack of digits,
// "1e1000" fails for a four-digit exponent, and "1,200" fails on the comma.
bool isAmountCell(const CellRecord* cell) {
    if (!cell) return false;
    if (cell->formula && !cell->formula->empty()) return true;
    if (cell->type == "s" || cell->type == "inlineStr") return false;
    const std::string value = core::trimText(cell->value);
    // Plain decimal notation with an optional sign and exponent: always finite.
    std::size_t i = 0;
    if (i < value.size() && (value[i] == '+' || value[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < value.size() && isDigit(value[i])) ++i, ++digits;
    if (i < value.size() && value[i] == '.') {
        ++i;
        while (i < value.size() && isDigit(value[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < value.size() && (value[i] == 'e' || value[i] == 'E')) {
        ++i;
        if (i < value.size() && (value[i] == '+' || value[i] == '-')) ++i;
        std::size_t exponent = 0;
        while (i < value.size() && isDigit(value[i])) ++i, ++exponent;
        if (exponent == 0 || exponent > 3) return false;
    }
    return i == value.size();
}

bool isTotalLabel(std::string_view text) { return totalPattern().match(normalizeLabel(text)).has_value(); }

bool isAccountHeader(std::string_view text) {
    return oneOf(normalizeLabel(text), {"cuenta", "nombre cuenta", "nombre de la cuenta", "nombre de cuenta", "concepto",
                                        "denominacion", "descripcion de la cuenta"});
}

bool isCodeHeader(std::string_view text) {
    return oneOf(normalizeLabel(text),
                 {"codigo", "codigo de cuenta", "clave", "clave de cuenta", "numero de cuenta", "no cuenta", "cta"});
}

// Only whole normalized labels count, e.g. "Cargos" is debit and "Acreedor" is credit, but "Cargos
// del mes" is neither.
Side sideOfHeader(std::string_view text) {
    const std::string n = normalizeLabel(text);
    if (oneOf(n, {"debe", "deudor", "deudores", "cargo", "cargos"})) return Side::debit;
    if (oneOf(n, {"haber", "acreedor", "acreedores", "abono", "abonos"})) return Side::credit;
    return Side::none;
}

// The flags are independent, so one sheet can be several kinds at once. A ledger is any sheet
// whose name contains "mayor".
SheetKinds sheetKinds(std::string_view sheetName) {
    const std::string n = normalizeLabel(sheetName);
    SheetKinds kinds;
    kinds.journal = journalPattern().match(n).has_value();
    kinds.trialBalance = trialBalancePattern().match(n).has_value();
    kinds.ledger = n.find("mayor") != std::string::npos;
    kinds.statement = statementPattern().match(n).has_value();
    return kinds;
}

// Scans the account column below the header and ends the block on the row just above the first
// total label or repeated account header that `inside` yields. Without one, the block runs to the
// sheet's last row. For example, a header on row 5 with "Sumas iguales" on row 20 gives an end of
// 19.
int blockEnd(const PracticeSheet& sheet, int headerRow, int accountColumn) {
    for (std::size_t position : sheet.cells.inside(accountColumn, headerRow + 1, accountColumn, maxRow)) {
        const CellRecord& cell = sheet.cells[position];
        if (isTotalLabel(cell.value) || isAccountHeader(cell.value)) return parseAddress(cell.address).second - 1;
    }
    return sheetLastRow(sheet);
}

namespace {

struct HeaderColumns {
    int account = 0;
    std::optional<int> code;
};

// The single account header of a row and the row above, with the first code header.
std::optional<HeaderColumns> headerColumns(const SheetRows& rows, int row) {
    HeaderColumns found;
    int accounts = 0;
    for (int r : {row, row - 1}) {
        for (const CellRecord* cell : rowCells(rows, r)) {
            const int column = parseAddress(cell->address).first;
            if (isAccountHeader(cell->value)) {
                ++accounts;
                found.account = column;
            }
            if (!found.code && isCodeHeader(cell->value)) found.code = column;
        }
    }
    if (accounts != 1) return std::nullopt;
    return found;
}

}  // namespace

std::vector<JournalBlock> findJournalBlocks(const WorkbookPackage& package) {
    std::vector<JournalBlock> blocks;
    for (const auto& sheet : package.sheets) {
        if (!sheetKinds(sheet.name).journal) continue;
        const SheetRows rows = indexRows(sheet);
        const int last = std::min(journalHeaderRows, sheetLastRow(sheet));
        // After a block is taken, h jumps to its end, so the search resumes below it and blocks on
        // one sheet never overlap.
        for (int h = 1; h <= last; ++h) {
            JournalBlock block;
            int debits = 0, credits = 0;
            for (const CellRecord* cell : rowCells(rows, h)) {
                const int column = parseAddress(cell->address).first;
                const Side side = sideOfHeader(cell->value);
                if (side == Side::debit) ++debits, block.debit = column;
                if (side == Side::credit) ++credits, block.credit = column;
                if (!block.partial && normalizeLabel(cell->value) == "parcial") block.partial = column;
            }
            // The row must name exactly one debit and one credit column; the partial column is
            // optional, and the first one found is kept.
            if (debits != 1 || credits != 1) continue;
            const auto headers = headerColumns(rows, h);
            if (!headers) continue;
            block.sheet = sheet.name;
            block.row = h;
            block.start = h + 1;
            block.account = headers->account;
            block.code = headers->code;
            block.end = blockEnd(sheet, h, block.account);
            // A header followed directly by a total or another header gives an empty block, which
            // is dropped.
            if (block.end < block.start) continue;
            h = block.end;
            blocks.push_back(std::move(block));
        }
    }
    return blocks;
}

namespace {

// Ties a partial amount to the total above it; the side of the total when tied.
std::optional<Side> tiePartial(const WorkbookPackage& package, const PracticeSheet& sheet, const JournalBlock& block,
                               int row) {
    const std::string partial = address(*block.partial, row);
    for (int r = row - 1; r >= std::max(block.start, row - partialLookBack); --r) {
        const bool debit = isAmountCell(sheet.cells.at(block.debit, r));
        const bool credit = isAmountCell(sheet.cells.at(block.credit, r));
        if (!debit && !credit) continue;
        // Amounts in both columns of the nearest total row leave the side undecided.
        if (debit && credit) return std::nullopt;
        const std::string total = address(debit ? block.debit : block.credit, r);
        const bool totalDepends = dependsOn(package, sheet, total, partial);
        const bool partialDepends = dependsOn(package, sheet, partial, total);
        // Equal answers mean either no link at all or a cycle, so neither cell can be taken as the
        // total.
        if (totalDepends == partialDepends) return std::nullopt;
        const auto coefficient = totalDepends ? sumCoefficient(package, sheet, total, partial)
                                              : sumCoefficient(package, sheet, partial, total);
        // The partial must be added exactly once; a coefficient of 2 or 0, or a sum that is not
        // plain, gives no tie.
        if (coefficient != 1) return std::nullopt;
        return debit ? Side::debit : Side::credit;
    }
    return std::nullopt;
}

}  // namespace

// A block row becomes a line only when its account cell holds a name. Lines with a debit or credit
// amount are kept as they are. Otherwise a partial amount is tied to the total above it, or the
// line is kept as unresolved so buildAccountSumFormula can refuse that account. Rows without any
// amount are skipped.
std::vector<JournalLine> findJournalLines(const WorkbookPackage& package, const std::vector<JournalBlock>& blocks) {
    std::vector<JournalLine> lines;
    for (const auto& block : blocks) {
        const PracticeSheet* sheet = findSheet(package, block.sheet);
        if (!sheet) continue;
        for (int row = block.start; row <= block.end; ++row) {
            if (!isAccountRowCell(sheet->cells.at(block.account, row))) continue;
            JournalLine line;
            line.journal = block;
            line.row = row;
            line.account = address(block.account, row);
            if (block.code) line.code = address(*block.code, row);
            if (isAmountCell(sheet->cells.at(block.debit, row)) || isAmountCell(sheet->cells.at(block.credit, row))) {
                lines.push_back(std::move(line));
                continue;
            }
            if (!block.partial || !isAmountCell(sheet->cells.at(*block.partial, row))) continue;
            if (const auto side = tiePartial(package, *sheet, block, row))
                line.partial = PartialAmount{address(*block.partial, row), *side};
            else
                line.unresolved = true;
            lines.push_back(std::move(line));
        }
    }
    return lines;
}

// Depth-first walk over same-sheet references, starting at `from`, that returns true once `to` is
// reached; a cell counts as depending on itself. References to other sheets are not followed. The
// walk stops with false once more than dependencyWalkLimit distinct cells are seen.
bool dependsOn(const WorkbookPackage& package, const PracticeSheet& sheet, std::string_view from, std::string_view to) {
    const std::string target = cellKey(sheet.name, to);
    const std::string start = cellKey(sheet.name, from);
    if (start == target) return true;
    std::unordered_set<std::string> seen{start};
    std::vector<std::string> stack{start};
    while (!stack.empty()) {
        const std::string key = std::move(stack.back());
        stack.pop_back();
        const CellRecord* cell = sheet.cells.find(keyAddress(key, sheet));
        if (!cell || !cell->formula) continue;
        const auto references = referencedCells(*cell->formula, sheet.name, package);
        // Pushed in reverse so the walk follows the formula's own order.
        for (auto it = references.rbegin(); it != references.rend(); ++it) {
            if (!sameSheetKey(*it, sheet)) continue;
            if (*it == target) return true;
            if (!seen.insert(*it).second || seen.size() > dependencyWalkLimit) return false;
            stack.push_back(*it);
        }
    }
    return false;
}

namespace {

// The cells a plain sum adds, with their multiplicity; nothing when the formula is anything else.
std::optional<std::map<std::string, long long>> plainSumTerms(const PracticeSheet& sheet, std::string formula) {
    if (!formula.empty() && formula[0] == '=') formula.erase(0, 1);
    formula = core::upperAscii(formula);
    std::string quoted = "'";
    for (char c : sheet.name) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    // The quoted and plain prefixes of this sheet are removed, so 'Mi hoja'!B2 becomes B2.
    // References to other sheets keep their prefix and then fail the grammar, since the letters
    // are not followed by a row number.
    replaceAll(formula, core::upperAscii(quoted + "'!"), "");
    replaceAll(formula, core::upperAscii(sheet.name + "!"), "");
    std::string text;
    for (char c : formula)
        if (c != '$' && c != ' ') text += c;

    enum class Context { sum, group };
    std::vector<Context> contexts;
    std::map<std::string, long long> terms;
    // expectTerm alternates: a term is expected at the start and after '+', ',' or '('; an
    // operator or ')' is expected after a term. A '+' in term position is taken as a unary plus.
    bool expectTerm = true;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (expectTerm) {
            if (c == '+') {
                ++i;
            } else if (c == '(') {
                contexts.push_back(Context::group);
                ++i;
            } else if (isDigit(c) || c == '.') {
                while (i < text.size() && (isDigit(text[i]) || text[i] == '.')) ++i;
                expectTerm = false;
            } else if (isAsciiLetter(c)) {
                std::size_t j = i;
                while (j < text.size() && isAsciiLetter(text[j])) ++j;
                const std::string letters = text.substr(i, j - i);
                // SUM opens a sum context only when '(' follows at once; any other run of letters
                // must begin a cell address.
                if (letters == "SUM" && j < text.size() && text[j] == '(') {
                    contexts.push_back(Context::sum);
                    i = j + 1;
                    continue;
                }
                std::size_t k = j;
                while (k < text.size() && isDigit(text[k])) ++k;
                if (k == j) return std::nullopt;
                const std::string first = text.substr(i, k - i);
                if (parseAddress(first).first == 0) return std::nullopt;
                i = k;
                if (i < text.size() && text[i] == ':') {
                    // Ranges are accepted only directly inside SUM, not inside bare parentheses.
                    if (contexts.empty() || contexts.back() != Context::sum) return std::nullopt;
                    std::size_t m = i + 1;
                    while (m < text.size() && isAsciiLetter(text[m])) ++m;
                    std::size_t n = m;
                    while (n < text.size() && isDigit(text[n])) ++n;
                    if (m == i + 1 || n == m) return std::nullopt;
                    const auto [c1, r1] = parseAddress(first);
                    const auto [c2, r2] = parseAddress(text.substr(i + 1, n - i - 1));
                    // A reversed range such as B5:B2 is refused instead of swapped.
                    if (c2 == 0 || c2 < c1 || r2 < r1) return std::nullopt;
                    if (static_cast<long long>(c2 - c1 + 1) * (r2 - r1 + 1) > coefficientRangeLimit) return std::nullopt;
                    for (std::size_t position : sheet.cells.inside(c1, r1, c2, r2))
                        ++terms[cellKey(sheet.name, sheet.cells[position].address)];
                    i = n;
                } else {
                    ++terms[cellKey(sheet.name, first)];
                }
                expectTerm = false;
            } else {
                return std::nullopt;
            }
        } else {
            if (c == '+') {
                expectTerm = true;
            } else if (c == ',') {
                // Commas separate arguments only inside SUM; anywhere else they make the formula
                // not plain.
                if (contexts.empty() || contexts.back() != Context::sum) return std::nullopt;
                expectTerm = true;
            } else if (c == ')') {
                // ')' closes the innermost context, so a SUM call and a bare group end the same
                // way.
                if (contexts.empty()) return std::nullopt;
                contexts.pop_back();
            } else {
                return std::nullopt;
            }
            ++i;
        }
    }
    // A formula that ends after an operator, or leaves a parenthesis open, is not plain.
    if (expectTerm || !contexts.empty()) return std::nullopt;
    return terms;
}

}  // namespace

// Counts how many times `to` is added into `from` through nested plain sums, using an explicit
// stack instead of recursion. The target counts 1 and a cell without a formula counts 0. Any sum
// that is not plain, a cycle, or a chain reaching coefficientPathLimit makes the whole answer
// nothing. Example: A1=B1+B2, B1=SUM(C1:C2), B2=C1 gives C1 a coefficient of 1·1 + 1·1 = 2 in A1.
std::optional<long long> sumCoefficient(const WorkbookPackage&, const PracticeSheet& sheet, std::string_view from,
                                        std::string_view to) {
    const std::string target = cellKey(sheet.name, to);
    struct Frame {
        std::string key;
        std::vector<std::pair<std::string, long long>> terms;
        std::size_t next = 0;
        long long total = 0;
    };
    // Finished cells keep their coefficient so shared sub-sums are added without walking again.
    std::unordered_map<std::string, long long> done;
    std::unordered_set<std::string> onPath;
    std::vector<Frame> stack;
    // Opens a cell; false when the sum is not plain.
    auto open = [&](const std::string& key) -> std::optional<long long> {
        if (key == target) return 1;
        if (const auto hit = done.find(key); hit != done.end()) return hit->second;
        if (onPath.count(key) || stack.size() >= coefficientPathLimit) return std::nullopt;
        const CellRecord* cell = sheet.cells.find(key.substr(sheet.name.size() + 1));
        if (!cell || !cell->formula) return 0;
        const auto terms = plainSumTerms(sheet, *cell->formula);
        if (!terms) return std::nullopt;
        // Terms are copied out of the map, so a frame visits them in key order.
        stack.push_back({key, {terms->begin(), terms->end()}, 0, 0});
        onPath.insert(key);
        return std::nullopt;
    };
    const std::string start = cellKey(sheet.name, from);
    if (start == target) return 1;
    {
        const std::size_t before = stack.size();
        const auto value = open(start);
        // The start cell was settled without a frame (target, no formula, or not plain), so that
        // answer is final.
        if (stack.size() == before) return value;
    }
    while (true) {
        Frame& frame = stack.back();
        // A finished frame stores its total in `done`, then adds it into the parent's current
        // term, times that term's multiplicity, and moves the parent on.
        if (frame.next == frame.terms.size()) {
            const long long total = frame.total;
            done[frame.key] = total;
            onPath.erase(frame.key);
            stack.pop_back();
            if (stack.empty()) return total;
            Frame& parent = stack.back();
            parent.total += total * parent.terms[parent.next].second;
            ++parent.next;
            continue;
        }
        const auto& [key, times] = frame.terms[frame.next];
        const std::size_t before = stack.size();
        const auto value = open(key);
        // A frame was pushed for this term, so the loop descends into it before the term is
        // counted.
        if (stack.size() != before) continue;
        if (!value) return std::nullopt;
        // The frame at before-1 is the one that asked, and it takes the settled value times the
        // term's multiplicity.
        stack[before - 1].total += *value * times;
        ++stack[before - 1].next;
    }
}

// Always quotes the name and doubles embedded apostrophes, e.g. Caja 'A' becomes 'Caja ''A'''.
std::string quoteSheetName(std::string_view name) {
    std::string out = "'";
    for (char c : name) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

// Makes a SUMIF criterion match literally: ~, * and ? get a ~ prefix so they are not wildcards,
// and double quotes are doubled inside the quoted text. For example, Caja*1 becomes "Caja~*1".
std::string escapeCriterion(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '~') out += "~~";
        else if (c == '*' || c == '?') out += std::string("~") + c;
        else if (c == '"') out += "\"\"";
        else out += c;
    }
    return out + "\"";
}

namespace {

// The block's rows in one column, absolute for formulas and relative for the readable source text,
// e.g. $D$6:$D$19 or D6:D19.
std::string columnRange(const JournalBlock& block, int column, bool absolute) {
    const std::string letters = columnLetters(column);
    if (!absolute) return letters + std::to_string(block.start) + ":" + letters + std::to_string(block.end);
    return "$" + letters + "$" + std::to_string(block.start) + ":$" + letters + "$" + std::to_string(block.end);
}

// Produces text such as SUMIF('Diario'!$B$6:$B$19,"Caja",'Diario'!$D$6:$D$19).
std::string sumIf(const JournalBlock& block, int criteriaColumn, const std::string& criterion, int sumColumn) {
    const std::string sheet = quoteSheetName(block.sheet);
    return "SUMIF(" + sheet + "!" + columnRange(block, criteriaColumn, true) + "," + escapeCriterion(criterion) + "," +
           sheet + "!" + columnRange(block, sumColumn, true) + ")";
}

// The cells holding the line's amount.
std::vector<std::string> sourceCells(const JournalLine& line) {
    // A partial line's amount lives only in its partial cell; any other line may hold it in either
    // side column.
    if (line.partial) return {line.partial->address};
    return {address(line.journal.debit, line.row), address(line.journal.credit, line.row)};
}

bool sameBlock(const JournalBlock& a, const JournalBlock& b) { return a.sheet == b.sheet && a.row == b.row; }

// An amount on one journal sheet that copies another selected line's amount from another sheet.
bool countedTwice(const WorkbookPackage& package, const std::vector<const JournalLine*>& selected) {
    std::unordered_map<std::string, std::string> sheetOfSource;
    for (const JournalLine* line : selected)
        for (const auto& cell : sourceCells(*line)) sheetOfSource[cellKey(line->journal.sheet, cell)] = line->journal.sheet;
    for (const JournalLine* line : selected) {
        const PracticeSheet* sheet = findSheet(package, line->journal.sheet);
        if (!sheet) continue;
        for (const auto& cell : sourceCells(*line)) {
            const CellRecord* record = sheet->cells.find(cell);
            if (!record || !record->formula) continue;
            for (const auto& key : referencedCells(*record->formula, sheet->name, package)) {
                const auto hit = sheetOfSource.find(key);
                if (hit != sheetOfSource.end() && hit->second != line->journal.sheet) return true;
            }
        }
    }
    return false;
}

}  // namespace

// The result is parallel to `lines`, so entry i belongs to lines[i]. The sheet lookup is reused
// while consecutive lines share a sheet. A missing sheet or cell gives empty text.
std::vector<JournalLineText> journalLineTexts(const WorkbookPackage& package, const std::vector<JournalLine>& lines) {
    std::vector<JournalLineText> texts;
    texts.reserve(lines.size());
    const PracticeSheet* sheet = nullptr;
    const std::string* sheetName = nullptr;
    auto textAt = [&](const std::string& cell) {
        const CellRecord* record = sheet ? sheet->cells.find(cell) : nullptr;
        return record ? record->value : std::string();
    };
    for (const auto& line : lines) {
        if (!sheetName || *sheetName != line.journal.sheet) {
            sheet = findSheet(package, line.journal.sheet);
            sheetName = &line.journal.sheet;
        }
        JournalLineText text;
        text.account = textAt(line.account);
        if (line.code) text.code = textAt(*line.code);
        text.normalizedAccount = normalizeLabel(text.account);
        text.normalizedCode = normalizeLabel(text.code);
        texts.push_back(std::move(text));
    }
    return texts;
}

std::optional<AccountSum> buildAccountSumFormula(const WorkbookPackage& package, const std::vector<JournalLine>& lines,
                                                 std::string_view account, Side side,
                                                 const std::optional<std::string>& code) {
    if (side == Side::none) return std::nullopt;
    return buildAccountSumFormula(package, lines, journalLineTexts(package, lines), account, side, code);
}

std::optional<AccountSum> buildAccountSumFormula(const WorkbookPackage& package, const std::vector<JournalLine>& lines,
                                                 const std::vector<JournalLineText>& texts, std::string_view account,
                                                 Side side, const std::optional<std::string>& code) {
    if (side == Side::none) return std::nullopt;
    const std::string wantedAccount = normalizeLabel(account);
    const std::string wantedCode = code ? normalizeLabel(*code) : std::string();
    auto textOf = [&](const JournalLine& line) -> const JournalLineText& {
        // `texts` must be parallel to `lines`, since the index comes from the line's position in
        // that vector.
        return texts[std::size_t(&line - lines.data())];
    };

    std::vector<const JournalLine*> selected;
    std::set<std::string> codes;
    for (const auto& line : lines) {
        const JournalLineText& text = textOf(line);
        const std::string& lineCode = text.normalizedCode;
        // When a code is asked and the line has one, the line is chosen by code alone; otherwise
        // it is chosen by its normalized account name.
        const bool chosen = code && !lineCode.empty() ? lineCode == wantedCode : text.normalizedAccount == wantedAccount;
        if (!chosen) continue;
        // One unresolved partial among the chosen lines makes the whole account refused, since its
        // side is unknown.
        if (line.unresolved) return std::nullopt;
        selected.push_back(&line);
        if (!lineCode.empty()) codes.insert(lineCode);
    }
    // Without a requested code, one name spread over two different codes is ambiguous and refused.
    if (selected.empty() || (!code && codes.size() > 1)) return std::nullopt;
    if (countedTwice(package, selected)) return std::nullopt;

    std::vector<std::string> terms, sources;
    auto addSource = [&](std::string source) {
        if (std::find(sources.begin(), sources.end(), source) == sources.end()) sources.push_back(std::move(source));
    };
    // Blocks keep their first-seen order, and a block is identified by its sheet and header row.
    std::vector<const JournalBlock*> blocks;
    for (const JournalLine* line : selected)
        if (std::none_of(blocks.begin(), blocks.end(), [&](const JournalBlock* b) { return sameBlock(*b, line->journal); }))
            blocks.push_back(&line->journal);
    for (const JournalBlock* block : blocks) {
        const int sumColumn = side == Side::debit ? block->debit : block->credit;
        struct Criterion {
            std::string folded, text;
            bool byCode = false;
        };
        std::vector<Criterion> criteria;
        for (const JournalLine* line : selected) {
            if (!sameBlock(line->journal, *block) || line->partial) continue;
            const std::string& lineCode = textOf(*line).code;
            // A SUMIF matches by code only when a code was asked, the block has a code column and
            // the line's code is not blank; otherwise it matches by account text.
            const bool byCode = code && block->code && !core::trimText(lineCode).empty();
            Criterion c{"", byCode ? lineCode : textOf(*line).account, byCode};
            // Criteria merge without regard to ASCII case, and the "c"/"a" prefix keeps a code and
            // a name with the same text apart, e.g. "Caja" and "CAJA" give one SUMIF.
            c.folded = (byCode ? "c" : "a") + core::lowerAscii(c.text);
            auto hit = std::find_if(criteria.begin(), criteria.end(), [&](const Criterion& o) { return o.folded == c.folded; });
            if (hit == criteria.end()) criteria.push_back(std::move(c));
            else hit->text = c.text;  // the last spelling wins
        }
        for (const auto& c : criteria) {
            terms.push_back(sumIf(*block, c.byCode ? *block->code : block->account, c.text, sumColumn));
            addSource(block->sheet + "!" + columnRange(*block, sumColumn, false));
        }
        // Partials on the requested side are added as direct cell references, because SUMIF over
        // the side column would miss them; partials of the other side are left out.
        for (const JournalLine* line : selected) {
            if (!sameBlock(line->journal, *block) || !line->partial || line->partial->side != side) continue;
            terms.push_back(quoteSheetName(block->sheet) + "!" + line->partial->address);
            addSource(block->sheet + "!" + line->partial->address);
        }
    }
    // When every chosen line is a partial of the other side, a SUMIF by name over the first line's
    // block is used so that a formula still results.
    if (terms.empty()) {
        const JournalLine& first = *selected.front();
        const int sumColumn = side == Side::debit ? first.journal.debit : first.journal.credit;
        terms.push_back(sumIf(first.journal, first.journal.account, textOf(first).account, sumColumn));
        addSource(first.journal.sheet + "!" + columnRange(first.journal, sumColumn, false));
    }
    AccountSum result;
    // A single term stands alone; several are wrapped in SUM, e.g. SUM(SUMIF(...),'Diario'!C7).
    if (terms.size() == 1) {
        result.formula = terms.front();
    } else {
        result.formula = "SUM(";
        for (std::size_t i = 0; i < terms.size(); ++i) result.formula += (i ? "," : "") + terms[i];
        result.formula += ")";
    }
    // Each distinct range or cell appears once in the source text, joined by " + ".
    for (std::size_t i = 0; i < sources.size(); ++i) result.source += (i ? " + " : "") + sources[i];
    return result;
}

namespace {

bool containsAny(const std::string& text, std::initializer_list<const char*> words) {
    return std::any_of(words.begin(), words.end(), [&](const char* w) { return text.find(w) != std::string::npos; });
}

// Gives each side header of the block row a role from the label above it. Opening words start an
// opening group, "sald" a balance group, and movement or sum words a movement group; the group
// carries over to later columns until another such label appears. Without any group, a trial
// balance reads "deudor"/"acreedor" headers as balances. A second column for a filled role marks
// the block ambiguous and keeps the first.
void assignRoles(const PracticeSheet& sheet, const SheetRows& rows, AccountBlock& block) {
    std::string group;
    for (const CellRecord* cell : rowCells(rows, block.row)) {
        const Side side = sideOfHeader(cell->value);
        if (side == Side::none) continue;
        const int column = parseAddress(cell->address).first;
        const std::string above = normalizeLabel(cellText(sheet, column, block.row - 1));
        // The row-1 guard keeps a header on the first row from reading the nonexistent row 0.
        if (block.row > 1 && containsAny(above, {"sald", "movim", "sumas", "inicial", "anterior", "apertura"})) group = above;
        std::optional<int> AccountBlock::*role = nullptr;
        const std::string own = normalizeLabel(cell->value);
        const bool opening = containsAny(group, {"inicial", "anterior", "apertura"});
        const bool balance = !opening && (group.find("sald") != std::string::npos ||
                                          (group.empty() && block.trialBalance && containsAny(own, {"deudor", "acreedor"})));
        if (opening) role = side == Side::debit ? &AccountBlock::openingDebit : &AccountBlock::openingCredit;
        else if (balance) role = side == Side::debit ? &AccountBlock::balanceDebit : &AccountBlock::balanceCredit;
        else role = side == Side::debit ? &AccountBlock::movementDebit : &AccountBlock::movementCredit;
        if (block.*role) block.ambiguous = true;
        else block.*role = column;
    }
}

}  // namespace

// Only trial balance and ledger sheets are searched. A header row needs at least two side headers
// and one account header. Unlike journal blocks, blocks here are kept even when empty. Adjustment
// words anywhere from four rows above the header down to the block's end set adjustmentScope.
std::vector<AccountBlock> findAccountBlocks(const WorkbookPackage& package) {
    std::vector<AccountBlock> blocks;
    for (const auto& sheet : package.sheets) {
        const SheetKinds kinds = sheetKinds(sheet.name);
        if (!kinds.trialBalance && !kinds.ledger) continue;
        const SheetRows rows = indexRows(sheet);
        const int last = std::min(accountHeaderRows, sheetLastRow(sheet));
        for (int h = 1; h <= last; ++h) {
            const auto cells = rowCells(rows, h);
            const auto sides = std::count_if(cells.begin(), cells.end(),
                                             [](const CellRecord* c) { return sideOfHeader(c->value) != Side::none; });
            if (sides < 2) continue;
            const auto headers = headerColumns(rows, h);
            if (!headers) continue;
            AccountBlock block;
            block.sheet = sheet.name;
            block.trialBalance = kinds.trialBalance;
            block.row = h;
            block.start = h + 1;
            block.account = headers->account;
            block.code = headers->code;
            block.end = blockEnd(sheet, h, block.account);
            for (auto it = rows.lower_bound(std::max(1, h - 4)); it != rows.end() && it->first <= block.end; ++it)
                for (const CellRecord* cell : it->second)
                    if (adjustmentPattern().match(normalizeLabel(cell->value))) block.adjustmentScope = true;
            assignRoles(sheet, rows, block);
            // The search resumes after the block, so blocks on one sheet do not overlap.
            h = std::max(h, block.end);
            blocks.push_back(std::move(block));
        }
    }
    return blocks;
}

}  // namespace cuadrix::practice
