/*
 * Finds A1-style references (single cells, cell ranges, whole columns and whole rows, each with an
 * optional sheet prefix) in formula text, then uses them to shift relative references and to
 * expand them into packed cell ids. scanReferences first blanks double-quoted literals so text
 * inside strings never matches. It then builds ScanTables over the blanked text and, at each
 * position, tries a sheet prefix and then the reference alternatives. shiftFormula rewrites
 * matches from last to first. ReferenceIndex packs sheet, column, row and leading-zero count into
 * one CellId and keeps a reference to the package, which must outlive it; references() resolves
 * matches to ids, deduplicated in first-seen order.
 */
#include "practice/formula_scan.h"

#include <algorithm>
#include <cctype>
#include <unordered_set>

#include "core/text.h"
#include "practice/id_map.h"

namespace cuadrix::practice {

namespace {

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isWord(char c) { return isLetter(c) || isDigit(c) || c == '_'; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// Where a quoted run opened just before `from` closes: the first quote not doubled, or when
// every later quote is doubled, the first quote of the last pair (the regular expression
// backtracks onto it); npos when there is no quote at all.
std::size_t closingQuote(std::string_view text, std::size_t from, char quote) {
    // Start of the latest doubled pair seen, returned when the scan ends without a lone quote.
    // Example: text "ab''" scanned from 0 with quote ' finds a pair at 2, sets lastPair to 2,
    // reaches the end and returns 2.
    std::size_t lastPair = std::string_view::npos;
    std::size_t p = from;
    while (p < text.size()) {
        if (text[p] != quote) {
            ++p;
        } else if (p + 1 < text.size() && text[p + 1] == quote) {
            lastPair = p;
            p += 2;
        } else {
            return p;
        }
    }
    return lastPair;
}

// Precomputed runs so that every position is tested in constant time.
struct ScanTables {
    std::vector<std::size_t> digitEnd;   // end of the digit run starting here
    std::vector<std::size_t> letterEnd;  // end of the letter run starting here
    std::vector<std::size_t> nameEnd;    // end of the [A-Za-z0-9_ .] run starting here
    std::vector<std::size_t> quoteEnd;   // for an opening ', its closing ' (npos when none)

    // Every table has a sentinel slot at n, so a lookup at i + 1 from the last character is always
    // in range.
    explicit ScanTables(std::string_view s)
        : digitEnd(s.size() + 1), letterEnd(s.size() + 1), nameEnd(s.size() + 1),
          quoteEnd(s.size() + 2, std::string_view::npos) {
        const std::size_t n = s.size();
        digitEnd[n] = letterEnd[n] = nameEnd[n] = n;
        // closer[p]: first undoubled quote at or after p, parsing pairs from p.
        std::vector<std::size_t> closer(n + 2, std::string_view::npos);
        // Filled right to left so each entry can copy the already computed entry to its right.
        // Example: for "A12B", digitEnd[1] is 3 and letterEnd[0] is 1.
        for (std::size_t i = n; i-- > 0;) {
            const char c = s[i];
            digitEnd[i] = isDigit(c) ? digitEnd[i + 1] : i;
            letterEnd[i] = isLetter(c) ? letterEnd[i + 1] : i;
            nameEnd[i] = (isWord(c) || c == ' ' || c == '.') ? nameEnd[i + 1] : i;
            // A doubled quote skips both characters and inherits the answer beyond them. Example:
            // for x''y' the lone quote at 4 gives closer[4] = 4, and the pair at 1–2 gives
            // closer[1] = closer[3] = 4. The quote at 2 is followed by y, so closer[2] is 2.
            if (c != '\'') closer[i] = closer[i + 1];
            else if (i + 1 < n && s[i + 1] == '\'') closer[i] = closer[i + 2];
            else closer[i] = i;
        }
        for (std::size_t i = 0; i < n; ++i) {
            // '(?:[^']|'')+' needs at least one unit before its closing quote.
            if (s[i] == '\'' && i + 1 < n && closer[i + 1] != i + 1) quoteEnd[i] = closer[i + 1];
        }
    }
};

// $?[A-Z]{1,3}$?[1-9]\d* at p; end or npos.
std::size_t matchCell(std::string_view s, const ScanTables& t, std::size_t p) {
    if (p < s.size() && s[p] == '$') ++p;
    if (p >= s.size()) return std::string_view::npos;
    // A run longer than three letters is rejected outright. Any shorter prefix of it would be
    // followed by another letter rather than the row digit, so testing shorter prefixes could not
    // succeed.
    const std::size_t letters = t.letterEnd[p] - p;
    if (letters < 1 || letters > 3) return std::string_view::npos;
    p += letters;
    if (p < s.size() && s[p] == '$') ++p;
    if (p >= s.size() || s[p] < '1' || s[p] > '9') return std::string_view::npos;
    // The row is the whole digit run from the leading 1–9, as \d* takes it greedily.
    return t.digitEnd[p];
}

// With greedy false, the end must be exactly one to three letters, because a ':' has to follow it.
// With greedy true, the end takes the first three letters of a longer run and leaves the rest to
// the badAfter check. Example: in "A:ABCD" the second end covers ABC, the following D is a word
// character, and the match is discarded.
std::size_t matchColumnEnd(std::string_view s, const ScanTables& t, std::size_t p, bool greedy) {
    if (p < s.size() && s[p] == '$') ++p;
    if (p >= s.size()) return std::string_view::npos;
    const std::size_t letters = t.letterEnd[p] - p;
    if (letters < 1 || (!greedy && letters > 3)) return std::string_view::npos;
    return p + std::min<std::size_t>(letters, 3);
}

// `$?[1-9]\d*`; rows start at 1, so a leading zero never starts a row end.
std::size_t matchRowEnd(std::string_view s, const ScanTables& t, std::size_t p) {
    if (p < s.size() && s[p] == '$') ++p;
    if (p >= s.size() || s[p] < '1' || s[p] > '9') return std::string_view::npos;
    return t.digitEnd[p];
}

// end is npos when nothing matched; colon is the position of ':' only for a range; kind points at
// a string literal.
struct RefPart {
    std::size_t end = std::string_view::npos;
    std::size_t colon = std::string_view::npos;
    const char* kind = "";
};

// The reference alternatives in their order: cells, columns, rows.
RefPart matchReference(std::string_view s, const ScanTables& t, std::size_t p) {
    constexpr auto npos = std::string_view::npos;
    // A cell whose ':' is not followed by a valid cell falls back to the single cell. Example:
    // "A1:B" matches just A1.
    if (std::size_t e = matchCell(s, t, p); e != npos) {
        if (e < s.size() && s[e] == ':') {
            if (std::size_t e2 = matchCell(s, t, e + 1); e2 != npos) return {e2, e, "cells"};
        }
        return {e, npos, "cells"};
    }
    // Column and row forms match only as ranges, so a bare "A" or "7" is never a reference. "1:2"
    // fails the column test because it has no letters, and is then taken as rows.
    if (std::size_t e = matchColumnEnd(s, t, p, false); e != npos && e < s.size() && s[e] == ':') {
        if (std::size_t e2 = matchColumnEnd(s, t, e + 1, true); e2 != npos) return {e2, e, "columns"};
    }
    if (std::size_t e = matchRowEnd(s, t, p); e != npos && e < s.size() && s[e] == ':') {
        if (std::size_t e2 = matchRowEnd(s, t, e + 1); e2 != npos) return {e2, e, "rows"};
    }
    return {};
}

// A reference glued to a preceding name, number, "$", "]" or "!" is not counted. After a
// reference, a word character, "." or "(" disqualifies it. Example: "LOG10(" would match cell
// LOG10, but "(" follows, so it stays a function call.
bool badBefore(char c) { return isWord(c) || c == '.' || c == '$' || c == ']' || c == '!'; }
bool badAfter(char c) { return isWord(c) || c == '.' || c == '('; }

// Collapses each doubled quote into one. Example: a''b becomes a'b.
std::string unquoteSheet(std::string_view quoted) {
    std::string name;
    for (std::size_t i = 0; i < quoted.size(); ++i) {
        name += quoted[i];
        if (quoted[i] == '\'' && i + 1 < quoted.size() && quoted[i + 1] == '\'') ++i;
    }
    return name;
}

// One end of a reference moved, or "#REF!" when it leaves the grid.
std::string shiftEnd(std::string_view end, const std::string& kind, int columnOffset, int rowOffset) {
    std::size_t p = 0;
    std::string out;
    const bool hasColumn = kind != "rows";
    const bool hasRow = kind != "columns";
    if (hasColumn) {
        const bool fixed = p < end.size() && end[p] == '$';
        if (fixed) { out += '$'; ++p; }
        std::size_t q = p;
        while (q < end.size() && isLetter(end[q])) ++q;
        int column = columnNumber(end.substr(p, q - p));
        if (!fixed) column += columnOffset;
        if (column < 1 || column > maxColumn) return "#REF!";
        out += columnLetters(column);
        p = q;
    }
    if (hasRow) {
        const bool fixed = p < end.size() && end[p] == '$';
        if (fixed) { out += '$'; ++p; }
        const std::string_view digits = end.substr(p);
        // More than eight digits are treated as maxRow + 1 without parsing, so stoll cannot
        // overflow. Any such row is already outside the grid.
        long long row = digits.size() > 8 ? (long long)maxRow + 1 : std::stoll(std::string(digits));
        if (!fixed) row += rowOffset;
        if (row < 1 || row > maxRow) return "#REF!";
        out += std::to_string(row);
    }
    return out;
}

}  // namespace

// Letters are read as a bijective base-26 number. Example: "AB" gives 1 * 26 + 2 = 28. Up to four
// letters are accepted, so ZZZZ (475254) fits an int. A fifth letter or any other character gives
// 0, and so does text that is empty or only "$".
int columnNumber(std::string_view letters) {
    int number = 0;
    int count = 0;
    for (char c : letters) {
        if (c == '$') continue;
        if (!isLetter(c) || ++count > 4) return 0;
        number = number * 26 + (upper(c) - 'A' + 1);
    }
    return number;
}

// Subtracting 1 before each step accounts for there being no zero digit. Example: 28 gives (27 %
// 26) = 1 → "B", then 27 / 26 = 1 gives "A", for "AB". Zero or a negative number gives an empty
// string.
std::string columnLetters(int number) {
    std::string letters;
    while (number > 0) {
        const int digit = (number - 1) % 26;
        letters.insert(letters.begin(), char('A' + digit));
        number = (number - 1) / 26;
    }
    return letters;
}

std::pair<int, int> parseAddress(std::string_view address) {
    std::size_t p = 0;
    if (p < address.size() && address[p] == '$') ++p;
    const std::size_t lettersStart = p;
    while (p < address.size() && isLetter(address[p])) ++p;
    const std::size_t lettersEnd = p;
    if (p < address.size() && address[p] == '$') ++p;
    const std::size_t digitsStart = p;
    while (p < address.size() && isDigit(address[p])) ++p;
    // At most three letters and seven digits. Seven digits keep the row inside an int and inside
    // the 24 row bits of a CellId. A row of 0 and leading zeros both pass here, so "A0" gives (1,
    // 0) and "A01" gives (1, 1).
    if (lettersEnd == lettersStart || p == digitsStart || p != address.size() || lettersEnd - lettersStart > 3 ||
        p - digitsStart > 7)
        return {0, 0};
    const int column = columnNumber(address.substr(lettersStart, lettersEnd - lettersStart));
    int row = 0;
    for (char c : address.substr(digitsStart)) row = row * 10 + (c - '0');
    return {column, row};
}

// The sheet name is copied as given, with no trimming or case change.
std::string cellKey(std::string_view sheet, std::string_view address) {
    std::string key(sheet);
    key += '!';
    for (char c : address)
        if (c != '$') key += upper(c);
    return key;
}

// The output keeps the input's length, so indices found in it point at the same text in the
// original formula.
std::string blankStringLiterals(std::string_view formula) {
    std::string out(formula);
    std::size_t p = 0;
    while (p < out.size()) {
        if (out[p] != '"') { ++p; continue; }
        // An opening quote with no closer is left in place and scanning resumes at the next
        // character. Example: in ="a""b"&A1 the literal "a""b" becomes spaces and A1 remains.
        const std::size_t close = closingQuote(formula, p + 1, '"');
        if (close == std::string_view::npos) { ++p; continue; }
        std::fill(out.begin() + p, out.begin() + close + 1, ' ');
        p = close + 1;
    }
    return out;
}

std::vector<ReferenceMatch> scanReferences(std::string_view formula) {
    constexpr auto npos = std::string_view::npos;
    // Tables are built over the blanked copy, but every text the scan returns is sliced from the
    // original formula at the same indices.
    const std::string s = blankStringLiterals(formula);
    const ScanTables t(s);
    std::vector<ReferenceMatch> matches;
    std::size_t i = 0;
    while (i < s.size()) {
        // Optional sheet prefix first; without it the reference is tried at the same place.
        std::size_t prefixEnd = npos;
        std::optional<std::string> sheet;
        if (s[i] == '\'') {
            const std::size_t close = t.quoteEnd[i];
            if (close != npos && close + 1 < s.size() && s[close + 1] == '!') {
                prefixEnd = close + 2;
                // The sheet name is cut from the original formula, so a quoted name keeps
                // characters the blanking may have replaced.
                sheet = unquoteSheet(std::string_view(formula).substr(i + 1, close - i - 1));
            }
        } else if (isLetter(s[i]) || s[i] == '_') {
            // An unquoted prefix may contain spaces and dots, as the run allowed in nameEnd.
            // Example: Hoja 1!A1 yields sheet "Hoja 1".
            const std::size_t stop = t.nameEnd[i];
            if (stop < s.size() && s[stop] == '!') {
                prefixEnd = stop + 1;
                sheet = std::string(formula.substr(i, stop - i));
            }
        }
        RefPart ref;
        std::size_t refStart = i;
        if (prefixEnd != npos) {
            ref = matchReference(s, t, prefixEnd);
            refStart = prefixEnd;
            // A prefix with no reference after it is dropped, and the same position is retried as
            // a reference without a sheet.
            if (ref.end == npos) sheet.reset();
        }
        if (ref.end == npos) {
            ref = matchReference(s, t, i);
            refStart = i;
        }
        if (ref.end == npos) { ++i; continue; }
        // The boundary tests use the match start (the prefix, when there is one) and the end of
        // the reference.
        const bool counts = (i == 0 || !badBefore(s[i - 1])) && (ref.end >= s.size() || !badAfter(s[ref.end]));
        if (counts) {
            ReferenceMatch match;
            // index and text cover the sheet prefix too; first and last cover only the reference
            // ends.
            match.index = i;
            match.text = std::string(formula.substr(i, ref.end - i));
            match.sheet = sheet;
            match.kind = ref.kind;
            if (ref.colon == npos) {
                match.first = std::string(formula.substr(refStart, ref.end - refStart));
            } else {
                match.first = std::string(formula.substr(refStart, ref.colon - refStart));
                match.last = std::string(formula.substr(ref.colon + 1, ref.end - ref.colon - 1));
            }
            matches.push_back(std::move(match));
        }
        i = ref.end;  // a discarded match is consumed too, as a global search does
    }
    return matches;
}

std::string shiftFormula(std::string_view formula, int columnOffset, int rowOffset) {
    std::string out(formula);
    const auto matches = scanReferences(formula);
    // Rewriting from last to first keeps the indices of earlier matches valid even when a
    // replacement changes length.
    for (auto m = matches.rbegin(); m != matches.rend(); ++m) {
        std::string moved = shiftEnd(m->first, m->kind, columnOffset, rowOffset);
        if (m->last) moved += ":" + shiftEnd(*m->last, m->kind, columnOffset, rowOffset);
        // prefix is the length of the sheet prefix, which is kept as written. Example: "Hoja!A1"
        // has text length 7 and first length 2, so prefix is 5.
        const std::size_t prefix = m->text.size() - m->first.size() - (m->last ? m->last->size() + 1 : 0);
        out.replace(m->index + prefix, m->text.size() - prefix, moved);
    }
    return out;
}

namespace {

// Seven digits reach at most 9999999, which is below 2^24 = 16777216.
constexpr int idRowBits = 24;     // parseAddress reads up to 7 digits
// ZZZ is 18278, which is below 2^15 = 32768.
constexpr int idColumnBits = 15;  // up to ZZZ
// Three bits hold up to 7.
constexpr int idZeroBits = 3;     // up to 6 zeros before a 7-digit row
// The sheet takes the bits from 42 upward.
constexpr int idSheetShift = idRowBits + idColumnBits + idZeroBits;

// Each part must already fit its width; nothing here masks it.
CellId makeId(std::size_t sheet, int column, int row, int zeros) {
    return (CellId(sheet) << idSheetShift) | (CellId(zeros) << (idRowBits + idColumnBits)) |
           (CellId(column) << idRowBits) | CellId(row);
}
std::size_t idSheet(CellId id) { return std::size_t(id >> idSheetShift); }
int idColumn(CellId id) { return int((id >> idRowBits) & ((CellId(1) << idColumnBits) - 1)); }
int idRow(CellId id) { return int(id & ((CellId(1) << idRowBits) - 1)); }
int idZeros(CellId id) { return int((id >> (idRowBits + idColumnBits)) & ((CellId(1) << idZeroBits) - 1)); }

// Distinct ids in order of first appearance.
void keepFirst(std::vector<CellId>& ids) {
    if (ids.size() < 2) return;
    std::size_t kept = 0;
    // Short lists use a quadratic scan that needs no allocation; longer ones track seen ids in an
    // IdMap. kept never passes the read position, so each slot is read before it is overwritten.
    if (ids.size() <= 32) {
        for (const CellId id : ids)
            if (std::find(ids.begin(), ids.begin() + std::ptrdiff_t(kept), id) == ids.begin() + std::ptrdiff_t(kept))
                ids[kept++] = id;
    } else {
        IdMap<char> seen;
        seen.reserve(ids.size());
        for (const CellId id : ids)
            if (seen.emplace(id, 1).second) ids[kept++] = id;
    }
    ids.resize(kept);
}

}  // namespace

// byName keeps the first position for each exact name, so every sheet maps to the first sheet that
// shares its name. byLowerName_ likewise keeps the first sheet for each lower-cased name. holders_
// is filled only after that loop because sheetNamed reads byLowerName_.
ReferenceIndex::ReferenceIndex(const WorkbookPackage& package) : package_(package) {
    std::unordered_map<std::string_view, std::size_t> byName;
    canonical_.reserve(package.sheets.size());
    for (std::size_t i = 0; i < package.sheets.size(); ++i) {
        canonical_.push_back(byName.emplace(package.sheets[i].name, i).first->second);
        byLowerName_.emplace(core::lowerAscii(package.sheets[i].name), i);
    }
    holders_.reserve(package.sheets.size());
    for (const auto& sheet : package.sheets) holders_.push_back(sheetNamed(sheet.name));
}

std::optional<CellId> ReferenceIndex::idOfKey(std::string_view key) const {
    // rfind splits at the last "!", so a sheet name that itself contains "!" still resolves.
    const std::size_t bang = key.rfind('!');
    if (bang == std::string_view::npos) return std::nullopt;
    const std::string_view name = key.substr(0, bang);
    for (std::size_t i = 0; i < package_.sheets.size(); ++i) {
        if (package_.sheets[i].name != name) continue;
        const auto id = idOf(i, key.substr(bang + 1));
        // The id is accepted only if rebuilding its key gives back the same text. This rejects
        // lower-case letters, "$", or text the address parser does not accept. Example: "Hoja!a1"
        // resolves to A1, but its key "Hoja!A1" differs, so the result is nothing. Only the first
        // sheet with that exact name is tried.
        if (id && this->key(*id) == key) return id;
        return std::nullopt;
    }
    return std::nullopt;
}

// The match ignores case and surrounding space, and returns the first sheet with that lower-cased
// name.
std::optional<std::size_t> ReferenceIndex::sheetNamed(std::string_view name) const {
    const auto hit = byLowerName_.find(core::lowerAscii(core::trimText(name)));
    if (hit == byLowerName_.end()) return std::nullopt;
    return hit->second;
}

// The leading zeros are counted as the written digits minus the digits of the row value. Example:
// "A007" has row 7, three written digits and one shown digit, so two zeros are kept and key()
// gives "A007" again. Sheets with the same exact name share ids through canonical_.
std::optional<CellId> ReferenceIndex::idOf(std::size_t sheet, std::string_view address) const {
    const auto [column, row] = parseAddress(address);
    if (column == 0) return std::nullopt;
    std::size_t digits = address.size();
    while (digits > 0 && isDigit(address[digits - 1])) --digits;
    const int written = int(address.size() - digits);
    int shown = 1;
    for (int value = row; value >= 10; value /= 10) ++shown;
    return makeId(canonical_[sheet], column, row, written - shown);
}

std::size_t ReferenceIndex::canonicalOf(CellId id) { return idSheet(id); }

const PracticeSheet& ReferenceIndex::sheetOf(CellId id) const { return package_.sheets[idSheet(id)]; }

const CellRecord* ReferenceIndex::cell(CellId id) const {
    return package_.sheets[idSheet(id)].cells.at(idColumn(id), idRow(id));
}

// Appends the recorded zeros before the row, so written leading zeros reappear.
std::string ReferenceIndex::key(CellId id) const {
    std::string key = package_.sheets[idSheet(id)].name;
    key += '!';
    key += columnLetters(idColumn(id));
    key.append(std::size_t(idZeros(id)), '0');
    key += std::to_string(idRow(id));
    return key;
}

void ReferenceIndex::references(std::string_view formula, std::optional<std::size_t> holder,
                                std::vector<CellId>& out) const {
    // out is cleared first. A prefix is resolved with sheetNamed and a bare reference uses holder;
    // when neither resolves, the match is skipped.
    out.clear();
    for (const auto& match : scanReferences(formula)) {
        const std::optional<std::size_t> sheetPosition = match.sheet ? sheetNamed(*match.sheet) : holder;
        if (!sheetPosition) continue;
        const PracticeSheet& sheet = package_.sheets[*sheetPosition];
        int c1 = 0, r1 = 0, c2 = 0, r2 = 0;
        if (match.kind == "columns") {
            c1 = columnNumber(match.first);
            c2 = columnNumber(*match.last);
            r1 = 1;
            r2 = maxRow;
        } else if (match.kind == "rows") {
            c1 = 1;
            c2 = maxColumn;
            // "A" is prepended so the row goes through parseAddress's digit limits. The bool index
            // skips one leading "$". Example: "$3" becomes "A3", giving row 3.
            r1 = parseAddress("A" + std::string(match.first.substr(match.first[0] == '$'))).second;
            r2 = parseAddress("A" + std::string(match.last->substr((*match.last)[0] == '$'))).second;
        } else {
            std::tie(c1, r1) = parseAddress(match.first);
            std::tie(c2, r2) = match.last ? parseAddress(*match.last) : std::pair{c1, r1};
        }
        // Reversed ranges such as B:A or 3:1 and ends beyond the grid produce nothing.
        if (c1 < 1 || r1 < 1 || c2 > maxColumn || r2 > maxRow || c2 < c1 || r2 < r1) continue;
        // A single cell yields its id whether or not a record exists there; ranges yield only
        // positions that inside() finds in the sheet.
        if (match.kind == "cells" && !match.last) {
            if (const auto id = idOf(*sheetPosition, match.first)) out.push_back(*id);
            continue;
        }
        for (std::size_t position : sheet.cells.inside(c1, r1, c2, r2))
            if (const auto id = idOf(*sheetPosition, sheet.cells[position].address)) out.push_back(*id);
    }
    keepFirst(out);
}

std::vector<std::string> referencedCells(std::string_view formula, std::string_view sheetName,
                                         const WorkbookPackage& package) {
    // A new index is built on every call, so a caller with many formulas can keep one
    // ReferenceIndex and call references instead.
    const ReferenceIndex index(package);
    std::vector<CellId> ids;
    index.references(formula, index.sheetNamed(sheetName), ids);
    std::vector<std::string> keys;
    keys.reserve(ids.size());
    for (const CellId id : ids) keys.push_back(index.key(id));
    return keys;
}

}  // namespace cuadrix::practice
