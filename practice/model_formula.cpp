/*
 * Reads a formula taken from a model workbook against the practice workbook and decides whether it
 * may be offered, throwing core::Failure with a Spanish reason at the first problem. Tokenizer
 * turns the text into tokens and resolves every reference to a practice sheet, refusing ranges out
 * of bounds or with no filled cell. Parser builds a flat ModelFormula whose nodes point at their
 * children by index. checkModelConstants then rejects fixed numbers and foreign text.
 * verifyModelFormula runs these steps in order, puts the formula into the target cell for the time
 * of a DependencyWalk, and restores the cell afterwards.
 */
#include "practice/model_formula.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "core/failure.h"
#include "core/text.h"
#include "practice/formula_audit.h"
#include "practice/formula_scan.h"
#include "practice/model_context.h"
#include "practice/sheet_recognition.h"

namespace cuadrix::practice {

namespace {

// Reasons carried by core::Failure back to the caller; each rejection path below throws exactly
// one of them.
constexpr const char* tooLongText = "La fórmula supera el alcance de esta comparación.";
constexpr const char* unsupportedSyntaxText =
    "La fórmula contiene un vínculo externo, nombre, rango dinámico o sintaxis no admitida.";
constexpr const char* invalidNumberText = "Número de fórmula inválido.";
constexpr const char* openParenthesisText = "Paréntesis incompletos.";
constexpr const char* outOfScopeFunctionText = "La función o nombre de fórmula no está dentro del alcance verificable.";
constexpr const char* badArgumentsText = "Argumentos de fórmula inválidos.";
constexpr const char* divisionByZeroText = "La fórmula divide entre cero.";
constexpr const char* incompleteText = "Fórmula incompleta.";
constexpr const char* unknownExpressionText = "No se reconoce una expresión de la fórmula.";
constexpr const char* leftoverText = "La fórmula contiene una expresión no admitida.";
constexpr const char* rangeScopeText = "El rango queda fuera del alcance verificable (máximo 50 000 celdas).";
constexpr const char* fixedConstantsText =
    "La fórmula del modelo contiene importes o constantes fijas que no se copiarán.";
constexpr const char* foreignTextText =
    "La fórmula contiene texto del modelo que no coincide con las cuentas o criterios de la práctica.";
constexpr const char* noSourcesText = "El modelo no aporta una fórmula con fuentes del propio libro.";
constexpr const char* cycleText = "La fórmula produciría o mantendría un ciclo.";
constexpr const char* dependenciesText = "Las dependencias superan el alcance verificable.";

// Cells read while walking dependencies, ranges included: a sheet of running totals over
// ever longer ranges would otherwise cost the square of its length.
constexpr std::size_t maxExaminedCells = 2'000'000;

// Deeper nesting than any spreadsheet program accepts (Excel stops at 64 levels) is refused
// instead of being parsed on the call stack.
constexpr int maxNesting = 100;

// Every rejection leaves through this throw, so nothing here returns a half-checked formula.
[[noreturn]] void fail(const std::string& text) { throw core::Failure(text); }

std::string missingSheetText(std::string_view name) {
    return "La fórmula requiere una hoja que falta: " + std::string(name) + ".";
}
std::string storedErrorText(std::string_view where) { return "La fuente " + std::string(where) + " tiene un error guardado."; }

// These tests are ASCII only; upper changes only a to z, so the bytes of UTF-8 sheet names pass
// through unchanged.
bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
// Bytes of a multi-byte UTF-8 sequence count as letters, so accented sheet names read whole.
bool isNameStart(char c) { return isAsciiLetter(c) || c == '_' || static_cast<unsigned char>(c) >= 0x80; }
bool isNamePart(char c) { return isNameStart(c) || isDigit(c); }
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// Argument count bounds for one supported function; parity adds an odd or even rule on top of
// least and most.
struct Function {
    const char* name;
    int least;
    int most;
    int parity;  // 0: any count; 1: odd; 2: even
};

// The only callable functions. SUMIFS takes a sum range plus range and criteria pairs, so its
// count is odd; COUNTIFS takes pairs only, so its count is even.
constexpr std::array<Function, 20> functions{{
    {"SUM", 1, 255, 0},     {"SUMIF", 2, 3, 0},   {"SUMIFS", 3, 255, 1}, {"MAX", 1, 255, 0},
    {"MIN", 1, 255, 0},     {"AVERAGE", 1, 255, 0}, {"COUNT", 1, 255, 0}, {"COUNTA", 1, 255, 0},
    {"COUNTIF", 2, 2, 0},   {"COUNTIFS", 2, 254, 2}, {"IF", 2, 3, 0},     {"IFERROR", 2, 2, 0},
    {"ROUND", 2, 2, 0},     {"ROUNDUP", 2, 2, 0},  {"ROUNDDOWN", 2, 2, 0}, {"ABS", 1, 1, 0},
    {"AND", 1, 255, 0},     {"OR", 1, 255, 0},     {"NOT", 1, 1, 0},      {"SUMPRODUCT", 1, 255, 0},
}};

// Exact comparison with upper-case names; word tokens are already upper-cased, so sum( and SUM(
// both match.
const Function* supportedFunction(std::string_view name) {
    for (const auto& function : functions)
        if (name == function.name) return &function;
    return nullptr;
}

// Example: COUNTIFS with 3 arguments is inside 2..254 but odd, so it is refused; SUMIFS with 4
// arguments fails the odd rule.
bool acceptsArguments(const Function& function, int count) {
    if (count < function.least || count > function.most) return false;
    if (function.parity == 1) return count % 2 == 1;
    if (function.parity == 2) return count % 2 == 0;
    return true;
}

// ---- Tokens -------------------------------------------------------------------------------

enum class TokenKind { text, reference, number, word, op };

// number holds the parsed value, while text keeps the spelling as written so the constants test
// can compare it with cell text; reference is filled only for reference tokens.
struct Token {
    TokenKind kind;
    std::string text;
    double number = 0;
    ModelNode reference;
};

// end is the position just past the cell's text.
struct CellEnd {
    int column = 0;
    int row = 0;
    std::size_t end = 0;
};

// $?[A-Za-z]{1,3}$?[1-9][0-9]* at `p`; rows beyond the grid read as maxRow + 1.
std::optional<CellEnd> cellAt(std::string_view s, std::size_t p) {
    std::size_t q = p;
    if (q < s.size() && s[q] == '$') ++q;
    const std::size_t letters = q;
    while (q < s.size() && isAsciiLetter(s[q]) && q - letters < 4) ++q;
    if (q == letters || q - letters > 3) return std::nullopt;
    CellEnd cell;
    cell.column = columnNumber(s.substr(letters, q - letters));
    if (q < s.size() && s[q] == '$') ++q;
    if (q >= s.size() || s[q] < '1' || s[q] > '9') return std::nullopt;
    long long row = 0;
    while (q < s.size() && isDigit(s[q])) {
        // Clamping keeps long digit runs from overflowing: A99999999999 becomes row maxRow + 1,
        // which checkRange then refuses.
        row = std::min<long long>(row * 10 + (s[q] - '0'), maxRow + 1LL);
        ++q;
    }
    cell.row = int(row);
    cell.end = q;
    return cell;
}

// A reference must not run into a name character, so A1B or A1_x is not read as a cell.
bool endsReference(std::string_view s, std::size_t p) { return p >= s.size() || !isNamePart(s[p]); }

std::string address(int column, int row) { return columnLetters(column) + std::to_string(row); }

// Splits the formula into tokens in one pass. Unprefixed references belong to holder_, and
// prefixed ones are looked up in package_.
class Tokenizer {
public:
    Tokenizer(std::string_view formula, const PracticeSheet& holder, const WorkbookPackage& package)
        : s_(formula), holder_(holder), package_(package), nameEnd_(formula.size() + 1, formula.size()) {
        for (std::size_t i = formula.size(); i-- > 0;)
            nameEnd_[i] = (isNamePart(formula[i]) || formula[i] == ' ' || formula[i] == '.') ? nameEnd_[i + 1] : i;
    }

    // Order matters: a reference is tried before numbers and words, so A1 and Hoja!B2 become
    // references and not words. Anything left over goes to op, which throws on unknown characters.
    std::vector<Token> run() {
        std::vector<Token> tokens;
        std::size_t p = 0;
        while (p < s_.size()) {
            const char c = s_[p];
            if (isSpace(c)) {
                ++p;
            } else if (c == '"') {
                p = text(p, tokens);
            } else if (auto end = reference(p, tokens)) {
                p = *end;
            } else if (isDigit(c) || (c == '.' && p + 1 < s_.size() && isDigit(s_[p + 1]))) {
                p = number(p, tokens);
            } else if (isNameStart(c)) {
                std::size_t q = p + 1;
                while (q < s_.size() && (isNamePart(s_[q]) || s_[q] == '.')) ++q;
                Token token{TokenKind::word, {}, 0, {}};
                for (std::size_t i = p; i < q; ++i) token.text += upper(s_[i]);
                tokens.push_back(std::move(token));
                p = q;
            } else {
                p = op(p, tokens);
            }
        }
        return tokens;
    }

private:
    // A doubled quote stands for one quote, so "a""b" yields a"b. A string without a closing quote
    // is refused, and the returned position lies past that quote.
    std::size_t text(std::size_t p, std::vector<Token>& tokens) {
        std::string value;
        std::size_t q = p + 1;
        for (;;) {
            if (q >= s_.size()) fail(unsupportedSyntaxText);
            if (s_[q] == '"') {
                if (q + 1 < s_.size() && s_[q + 1] == '"') {
                    value += '"';
                    q += 2;
                    continue;
                }
                break;
            }
            value += s_[q++];
        }
        tokens.push_back(Token{TokenKind::text, std::move(value), 0, {}});
        return q + 1;
    }

    // The quoted or unquoted sheet prefix at `p`: (name, position after "!").
    std::optional<std::pair<std::string, std::size_t>> prefix(std::size_t p) const {
        if (s_[p] == '\'') {
            std::string name;
            std::size_t q = p + 1;
            while (q < s_.size()) {
                if (s_[q] != '\'') {
                    name += s_[q++];
                } else if (q + 1 < s_.size() && s_[q + 1] == '\'') {
                    name += '\'';
                    q += 2;
                } else {
                    break;
                }
            }
            if (q >= s_.size() || name.empty() || q + 1 >= s_.size() || s_[q + 1] != '!') return std::nullopt;
            return std::pair{name, q + 2};
        }
        if (!isNameStart(s_[p])) return std::nullopt;
        const std::size_t end = nameEnd_[p];
        if (end >= s_.size() || s_[end] != '!') return std::nullopt;
        return std::pair{std::string(s_.substr(p, end - p)), end + 1};
    }

    // When a prefix is found but no cell follows it, the same position is read again as a plain
    // cell. When the end of a range is followed by a name character, the range is dropped; the ":"
    // left behind then reaches op, which refuses it.
    std::optional<std::size_t> reference(std::size_t p, std::vector<Token>& tokens) const {
        std::optional<std::string> sheetName;
        std::optional<CellEnd> first;
        if (auto given = prefix(p)) {
            first = cellAt(s_, given->second);
            if (first) sheetName = given->first;
        }
        if (!first) first = cellAt(s_, p);
        if (!first) return std::nullopt;
        std::optional<CellEnd> last;
        if (first->end < s_.size() && s_[first->end] == ':') {
            last = cellAt(s_, first->end + 1);
            if (last && !endsReference(s_, last->end)) last.reset();
        }
        const std::size_t end = last ? last->end : first->end;
        if (!endsReference(s_, end)) return std::nullopt;

        const PracticeSheet* sheet = &holder_;
        if (sheetName) {
            // A sheet named in the formula but absent from the practice fails the whole formula
            // instead of being skipped.
            sheet = findSheet(package_, *sheetName);
            if (!sheet) fail(missingSheetText(*sheetName));
        }
        Token token{TokenKind::reference, {}, 0, {}};
        ModelNode& node = token.reference;
        node.kind = ModelNodeKind::reference;
        // The node stores the practice sheet's own name and not the spelling in the formula, so
        // later lookups by exact name, such as sheetIndex_, find it.
        node.sheet = sheet->name;
        node.firstColumn = first->column;
        node.firstRow = first->row;
        node.lastColumn = last ? last->column : first->column;
        node.lastRow = last ? last->row : first->row;
        node.range = last.has_value();
        checkRange(*sheet, node);
        tokens.push_back(std::move(token));
        return end;
    }

    // Enforces grid bounds, the cell cap and a filled source. Example: B2:C4 gives 2 * 3 = 6
    // cells; the product is formed in long long, not int.
    static void checkRange(const PracticeSheet& sheet, const ModelNode& node) {
        const bool inside = node.firstColumn >= 1 && node.lastColumn <= maxColumn && node.firstRow >= 1 &&
                            node.lastRow <= maxRow && node.firstColumn <= node.lastColumn &&
                            node.firstRow <= node.lastRow;
        if (!inside) fail(rangeScopeText);
        const long long cells = (long long)(node.lastColumn - node.firstColumn + 1) * (node.lastRow - node.firstRow + 1);
        if (cells > maxModelRangeCells) fail(rangeScopeText);
        bool filled = false;
        if (!node.range) {
            filled = !isEmptyCell(sheet.cells.at(node.firstColumn, node.firstRow));
        } else {
            for (std::size_t position : sheet.cells.inside(node.firstColumn, node.firstRow, node.lastColumn, node.lastRow))
                if (!isEmptyCell(&sheet.cells[position])) {
                    filled = true;
                    break;
                }
        }
        // A model formula that reads only blank practice cells is refused, naming the missing
        // source, for example Hoja!B2:B9.
        if (!filled) {
            std::string where = sheet.name + "!" + address(node.firstColumn, node.firstRow);
            if (node.range) where += ":" + address(node.lastColumn, node.lastRow);
            fail("Falta la fuente " + where + " en la práctica.");
        }
    }

    // Reads digits, an optional fraction and an exponent only when digits follow it. In 1e the e
    // is left behind and is read next as a word.
    std::size_t number(std::size_t p, std::vector<Token>& tokens) const {
        std::size_t q = p;
        while (q < s_.size() && isDigit(s_[q])) ++q;
        if (q < s_.size() && s_[q] == '.') {
            ++q;
            while (q < s_.size() && isDigit(s_[q])) ++q;
        }
        if (q < s_.size() && (s_[q] == 'e' || s_[q] == 'E')) {
            std::size_t e = q + 1;
            if (e < s_.size() && (s_[e] == '+' || s_[e] == '-')) ++e;
            if (e < s_.size() && isDigit(s_[e])) {
                while (e < s_.size() && isDigit(s_[e])) ++e;
                q = e;
            }
        }
        // from_chars reads no leading "+" and no trailing "." forms it does not know; both
        // spellings are plain decimals, so they are rewritten before reading.
        std::string written(s_.substr(p, q - p));
        std::string readable = written;
        if (readable.front() == '.') readable.insert(readable.begin(), '0');
        double value = 0;
        const auto [end, error] = std::from_chars(readable.data(), readable.data() + readable.size(), value);
        // A value that from_chars cannot hold, such as 1e999, is refused here along with malformed
        // text.
        if (error != std::errc() || end != readable.data() + readable.size() || !std::isfinite(value))
            fail(invalidNumberText);
        tokens.push_back(Token{TokenKind::number, std::move(written), value, {}});
        return q;
    }

    // Two-character comparisons are tried first so that <= is not split into < and =. Any
    // character outside the list, such as ":" or "{", is refused.
    std::size_t op(std::size_t p, std::vector<Token>& tokens) const {
        if (p + 1 < s_.size()) {
            const std::string_view two = s_.substr(p, 2);
            if (two == "<>" || two == "<=" || two == ">=") {
                tokens.push_back(Token{TokenKind::op, std::string(two), 0, {}});
                return p + 2;
            }
        }
        static constexpr std::string_view singles = "+-*/^&=<>%(),";
        if (singles.find(s_[p]) == std::string_view::npos) fail(unsupportedSyntaxText);
        tokens.push_back(Token{TokenKind::op, std::string(1, s_[p]), 0, {}});
        return p + 1;
    }

    std::string_view s_;
    const PracticeSheet& holder_;
    const WorkbookPackage& package_;
    std::vector<std::size_t> nameEnd_;
};

// ---- Grammar ------------------------------------------------------------------------------

class Parser {
public:
    // Recursive descent, from lowest to highest precedence: comparison, &, + and -, * and /, ^,
    // then signs and %, and finally primary. Children are added before their parent, so a child's
    // index is always lower than its parent's.
    explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

    // Tokens left over after a full expression, as in 1 2, are refused.
    ModelFormula run() {
        formula_.root = comparison();
        if (at_ < tokens_.size()) fail(leftoverText);
        return std::move(formula_);
    }

private:
    bool isOp(std::string_view text) const {
        return at_ < tokens_.size() && tokens_[at_].kind == TokenKind::op && tokens_[at_].text == text;
    }

    int add(ModelNode node) {
        formula_.nodes.push_back(std::move(node));
        return int(formula_.nodes.size() - 1);
    }

    int binary(std::string op, int left, int right) {
        ModelNode node;
        node.kind = ModelNodeKind::binary;
        node.text = std::move(op);
        node.children = {left, right};
        return add(std::move(node));
    }

    // next is a member function pointer for the tighter level. Example: 1-2-3 builds (1-2) first,
    // then ((1-2)-3).
    template <typename Next>
    int leftAssociative(std::initializer_list<std::string_view> ops, Next next) {
        int left = (this->*next)();
        for (;;) {
            std::optional<std::string> found;
            for (std::string_view op : ops)
                if (isOp(op)) found = std::string(op);
            if (!found) return left;
            ++at_;
            const int right = (this->*next)();
            // Only a divisor that is the literal number node itself is refused, as in 5/0 or
            // 5/(0); 5/A1 is not judged here.
            if (*found == "/" && formula_.nodes[std::size_t(right)].kind == ModelNodeKind::number &&
                formula_.nodes[std::size_t(right)].number == 0)
                fail(divisionByZeroText);
            left = binary(*found, left, right);
        }
    }

    int comparison() {
        // Parentheses and call arguments both come back through comparison, so this counter bounds
        // the recursion. A nested call also counts in word, so each call level adds two.
        if (++depth_ > maxNesting) fail(tooLongText);
        const int node = leftAssociative({"=", "<>", "<", ">", "<=", ">="}, &Parser::concatenation);
        --depth_;
        return node;
    }
    int concatenation() { return leftAssociative({"&"}, &Parser::additive); }
    int additive() { return leftAssociative({"+", "-"}, &Parser::multiplicative); }
    int multiplicative() { return leftAssociative({"*", "/"}, &Parser::power); }

    // Right-associative: the operands are gathered first and joined from the right.
    int power() {
        std::vector<int> operands{operand()};
        while (isOp("^")) {
            ++at_;
            operands.push_back(operand());
        }
        int node = operands.back();
        for (std::size_t i = operands.size() - 1; i-- > 0;) node = binary("^", operands[i], node);
        return node;
    }

    // Signs are applied from the innermost outward: -+A1 wraps A1 in + and then in -. A trailing %
    // wraps the signed value, so -5% is (-5)%.
    int operand() {
        std::vector<std::string> signs;
        while (isOp("+") || isOp("-")) signs.push_back(tokens_[at_++].text);
        int node = primary();
        for (auto sign = signs.rbegin(); sign != signs.rend(); ++sign) {
            ModelNode unary;
            unary.kind = ModelNodeKind::unary;
            unary.text = *sign;
            unary.children = {node};
            node = add(std::move(unary));
        }
        while (isOp("%")) {
            ++at_;
            ModelNode percent;
            percent.kind = ModelNodeKind::percent;
            percent.text = "%";
            percent.children = {node};
            node = add(std::move(percent));
        }
        return node;
    }

    int primary() {
        if (at_ >= tokens_.size()) fail(incompleteText);
        Token& token = tokens_[at_];
        switch (token.kind) {
        case TokenKind::number: {
            ++at_;
            ModelNode node;
            node.kind = ModelNodeKind::number;
            node.text = token.text;
            node.number = token.number;
            return add(std::move(node));
        }
        case TokenKind::text: {
            ++at_;
            ModelNode node;
            node.kind = ModelNodeKind::text;
            node.text = token.text;
            return add(std::move(node));
        }
        case TokenKind::reference:
            ++at_;
            // The reference node is moved out of the token; that token is never read again because
            // at_ has moved past it.
            return add(std::move(token.reference));
        case TokenKind::word:
            return word();
        case TokenKind::op:
            if (token.text == "(") {
                ++at_;
                const int inner = comparison();
                if (!isOp(")")) fail(openParenthesisText);
                ++at_;
                return inner;
            }
            fail(unknownExpressionText);
        }
        // Reached only if the token kind were none of those above; it keeps every path ending in a
        // return or a throw.
        fail(unknownExpressionText);
    }

    // TRUE and FALSE are literals only without "(", so TRUE() goes to the function table and is
    // refused. Every other bare word is refused as out of scope. The argument count is checked
    // after parsing: IF(A1) has 1 child and fails, and SUM() has 0.
    int word() {
        const std::string name = tokens_[at_].text;
        const bool call = at_ + 1 < tokens_.size() && tokens_[at_ + 1].kind == TokenKind::op && tokens_[at_ + 1].text == "(";
        if (!call && (name == "TRUE" || name == "FALSE")) {
            ++at_;
            ModelNode node;
            node.kind = ModelNodeKind::boolean;
            node.text = name;
            return add(std::move(node));
        }
        const Function* function = call ? supportedFunction(name) : nullptr;
        if (!function) fail(outOfScopeFunctionText);
        // Skips the function name and its "(".
        at_ += 2;
        if (++depth_ > maxNesting) fail(tooLongText);
        ModelNode node;
        node.kind = ModelNodeKind::call;
        node.text = name;
        if (!isOp(")")) {
            node.children.push_back(comparison());
            while (isOp(",")) {
                ++at_;
                node.children.push_back(comparison());
            }
        }
        if (!isOp(")")) fail(openParenthesisText);
        ++at_;
        --depth_;
        if (!acceptsArguments(*function, int(node.children.size()))) fail(badArgumentsText);
        return add(std::move(node));
    }

    std::vector<Token> tokens_;
    std::size_t at_ = 0;
    int depth_ = 0;
    ModelFormula formula_;
};

// ---- Constants test -----------------------------------------------------------------------

enum class Allowance { none, roundDigits, criteria };

// 1-based positions of the criteria arguments of the conditional functions.
bool isCriteriaArgument(std::string_view function, std::size_t position) {
    // Example: in SUMIFS(s, r1, c1, r2, c2) positions 3 and 5 are criteria, and in COUNTIFS(r1,
    // c1, r2, c2) positions 2 and 4 are. Position 1 never qualifies, so the preceding range
    // argument always exists.
    if (function == "SUMIF" || function == "COUNTIF") return position == 2;
    if (function == "SUMIFS") return position >= 3 && position % 2 == 1;
    if (function == "COUNTIFS") return position % 2 == 0;
    return false;
}

// Returns the stored cells inside the node's rectangle, or nothing when the sheet is not in the
// package.
std::vector<const CellRecord*> cellsOf(const WorkbookPackage& package, const ModelNode& node) {
    std::vector<const CellRecord*> out;
    const PracticeSheet* sheet = findSheet(package, node.sheet);
    if (!sheet) return out;
    for (std::size_t position : sheet->cells.inside(node.firstColumn, node.firstRow, node.lastColumn, node.lastRow))
        out.push_back(&sheet->cells[position]);
    return out;
}

// A literal matches either the exact trimmed text or the same numeric value, so the text 10.0 in a
// cell accepts the literal 10.
bool holdsNumber(const CellRecord& cell, const ModelNode& number) {
    const std::string value = core::trimText(cell.value);
    if (value == number.text) return true;
    double read = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), read);
    return error == std::errc() && end == value.data() + value.size() && read == number.number;
}

}  // namespace

// Strips one leading "=" before the length check. The whole text is tokenized first, so a missing
// sheet or an empty source fails before any grammar error can show.
ModelFormula parseModelFormula(std::string_view formula, std::string_view sheetName, const WorkbookPackage& package) {
    if (formula.starts_with('=')) formula.remove_prefix(1);
    if (formula.size() > maxModelFormulaLength) fail(tooLongText);
    const PracticeSheet* holder = findSheet(package, sheetName);
    if (!holder) fail(missingSheetText(sheetName));
    return Parser(Tokenizer(formula, *holder, package).run()).run();
}

// Walks the tree with an explicit stack. Each number other than 0 and 1, and each non-empty text,
// must be excused by its place. ROUND(A1,2) passes, while ROUND(A1,12) and A1*1.16 fail. In
// SUMIF(A1:A9,"Caja",B1:B9) the text passes only if some cell of A1:A9 folds to the same text,
// ignoring accents and case.
void checkModelConstants(const ModelFormula& formula, const WorkbookPackage& package) {
    if (formula.root < 0) return;
    struct Visit {
        int node;
        Allowance allowance;
        int range;  // the argument before a criteria argument, or -1
    };
    std::vector<Visit> stack{{formula.root, Allowance::none, -1}};
    while (!stack.empty()) {
        const Visit visit = stack.back();
        stack.pop_back();
        const ModelNode& node = formula.nodes[std::size_t(visit.node)];
        const ModelNode* range = visit.range >= 0 ? &formula.nodes[std::size_t(visit.range)] : nullptr;
        // The range must be a plain reference; a criteria value after a computed range argument is
        // never excused.
        const bool rangeCells = range && range->kind == ModelNodeKind::reference;
        if (node.kind == ModelNodeKind::number) {
            if (node.number == 0 || node.number == 1) continue;
            if (visit.allowance == Allowance::roundDigits && node.number >= 0 && node.number <= 10 &&
                std::floor(node.number) == node.number)
                continue;
            if (visit.allowance == Allowance::criteria && rangeCells) {
                bool held = false;
                for (const CellRecord* cell : cellsOf(package, *range)) held = held || holdsNumber(*cell, node);
                if (held) continue;
            }
            fail(fixedConstantsText);
        }
        if (node.kind == ModelNodeKind::text) {
            if (node.text.empty()) continue;
            if (visit.allowance == Allowance::criteria && rangeCells) {
                const std::string folded = foldComparison(node.text);
                bool held = false;
                for (const CellRecord* cell : cellsOf(package, *range))
                    if (foldComparison(cell->value) == folded) {
                        held = true;
                        break;
                    }
                if (held) continue;
            }
            fail(foreignTextText);
        }
        // An allowance reaches only direct children: in ROUND(A1, 1+2) the 2 sits under the + node
        // with no allowance and is refused.
        for (std::size_t i = 0; i < node.children.size(); ++i) {
            Visit child{node.children[i], Allowance::none, -1};
            if (node.kind == ModelNodeKind::call) {
                const bool rounding = node.text == "ROUND" || node.text == "ROUNDUP" || node.text == "ROUNDDOWN";
                if (rounding && i == 1) child.allowance = Allowance::roundDigits;
                if (isCriteriaArgument(node.text, i + 1)) {
                    child.allowance = Allowance::criteria;
                    child.range = node.children[i - 1];
                }
            }
            stack.push_back(child);
        }
    }
}

namespace {

// Most values hold no "#" at all; only those are trimmed and compared.
bool holdsError(const CellRecord& cell) {
    // The cheap "#" search runs first, so only values containing it are trimmed and tested as
    // error literals.
    return cell.value.find('#') != std::string::npos && isErrorLiteral(core::trimText(cell.value));
}

// A cell of the workbook as one number: sheet position, column, row.
using CellId = std::uint64_t;
// The row fills the low 21 bits, the column the next 19, and the sheet position starts at bit 40.
CellId cellId(std::size_t sheet, int column, int row) {
    return (CellId(sheet) << 40) | (CellId(std::uint32_t(column)) << 21) | CellId(std::uint32_t(row));
}

// Puts the formula into the cell for the duration of a test and restores the cell after.
class TemporaryFormula {
public:
    // An existing cell is copied and keeps its other fields, with its stored value cleared;
    // otherwise a new cell is made. The destructor restores the copy or erases the new address, so
    // the package is restored even when the walk throws. Copies are deleted so the restore happens
    // once.
    TemporaryFormula(PracticeSheet& sheet, int column, int row, const std::string& formula) : sheet_(sheet) {
        if (const CellRecord* cell = sheet.cells.at(column, row)) {
            saved_ = *cell;
            CellRecord changed = *cell;
            changed.formula = formula;
            changed.value.clear();
            sheet.cells.put(std::move(changed));
        } else {
            address_ = address(column, row);
            sheet.cells.put(CellRecord{address_, "", formula, "n"});
        }
    }
    ~TemporaryFormula() {
        if (saved_) sheet_.cells.put(std::move(*saved_));
        else sheet_.cells.erase(address_);
    }
    TemporaryFormula(const TemporaryFormula&) = delete;
    TemporaryFormula& operator=(const TemporaryFormula&) = delete;

private:
    PracticeSheet& sheet_;
    std::optional<CellRecord> saved_;
    std::string address_;
};

// Depth-first walk over the formula cells reachable from the target. onPath_ holds the cells on
// the current path and done_ the finished ones, so meeting a cell on the path means a cycle. Each
// dependency is parsed with parseModelFormula, so a dependency the grammar refuses or one with an
// empty source fails the whole check.
class DependencyWalk {
public:
    DependencyWalk(const WorkbookPackage& package, std::size_t targetSheet, int column, int row, const ModelFormula& parsed)
        : package_(package), target_(cellId(targetSheet, column, row)), parsed_(parsed) {
        for (std::size_t i = 0; i < package.sheets.size(); ++i) sheetIndex_.emplace(package.sheets[i].name, i);
    }

    // Example: target B5 = SUM(B1:B4) with B4 = B5*2. B5 is entered, B4 is among its children, and
    // B4's child B5 is still on the path, so the walk throws cycleText.
    void run(std::size_t targetSheet, int column, int row) {
        enter(targetSheet, column, row);
        while (!stack_.empty()) {
            Frame& frame = stack_.back();
            if (frame.next < frame.children.size()) {
                // The child is copied by value because enter pushes onto stack_, which may
                // reallocate and leave frame dangling.
                const Child child = frame.children[frame.next++];
                const CellId id = cellId(child.sheet, child.column, child.row);
                if (onPath_.contains(id)) fail(cycleText);
                // Finished cells are skipped, so a cell read by many formulas is expanded only
                // once.
                if (done_.contains(id)) continue;
                enter(child.sheet, child.column, child.row);
            } else {
                onPath_.erase(frame.id);
                done_.insert(frame.id);
                stack_.pop_back();
            }
        }
    }

private:
    struct Child {
        std::size_t sheet;
        int column;
        int row;
    };
    struct Frame {
        CellId id;
        std::vector<Child> children;
        std::size_t next = 0;
    };

    // Every entered cell counts against maxModelDependencies and is tested for a stored error,
    // even without a formula. The target's children come from the parsed model formula, and an
    // empty cell has none.
    void enter(std::size_t sheetPosition, int column, int row) {
        if (++visited_ > maxModelDependencies) fail(dependenciesText);
        const PracticeSheet& sheet = package_.sheets[sheetPosition];
        const CellId id = cellId(sheetPosition, column, row);
        const CellRecord* cell = sheet.cells.at(column, row);
        if (cell && holdsError(*cell))
            fail(storedErrorText(cellKey(sheet.name, address(column, row))));
        Frame frame{id, {}, 0};
        if (id == target_) {
            collect(parsed_, frame.children);
        } else if (cell && cell->formula) {
            collect(parseModelFormula(*cell->formula, sheet.name, package_), frame.children);
        }
        onPath_.insert(id);
        stack_.push_back(std::move(frame));
    }

    // The formula cells (and the target) read by each reference, every cell tested for a
    // stored error once per distinct rectangle.
    void collect(const ModelFormula& formula, std::vector<Child>& children) {
        for (const ModelNode& node : formula.nodes) {
            if (node.kind != ModelNodeKind::reference) continue;
            const auto found = sheetIndex_.find(node.sheet);
            if (found == sheetIndex_.end()) continue;
            const auto key = std::tuple(found->second, node.firstColumn, node.firstRow, node.lastColumn, node.lastRow);
            auto cached = rectangles_.find(key);
            if (cached == rectangles_.end()) cached = rectangles_.emplace(key, scan(found->second, node)).first;
            children.insert(children.end(), cached->second.begin(), cached->second.end());
        }
    }

    // Positions are counted before the loop, so an oversized total fails before the cells are
    // read. Every stored cell is tested for an error, but only formula cells become children.
    std::vector<Child> scan(std::size_t sheetPosition, const ModelNode& node) {
        const PracticeSheet& sheet = package_.sheets[sheetPosition];
        std::vector<Child> out;
        const auto positions = sheet.cells.inside(node.firstColumn, node.firstRow, node.lastColumn, node.lastRow);
        examined_ += positions.size();
        if (examined_ > maxExaminedCells) fail(dependenciesText);
        for (std::size_t position : positions) {
            const CellRecord& cell = sheet.cells[position];
            if (holdsError(cell)) fail(storedErrorText(sheet.name + "!" + cell.address));
            // The target holds its new formula during the walk, so it is among these.
            if (!cell.formula) continue;
            const auto [column, row] = parseAddress(cell.address);
            out.push_back({sheetPosition, column, row});
        }
        return out;
    }

    const WorkbookPackage& package_;
    CellId target_;
    const ModelFormula& parsed_;
    std::unordered_map<std::string, std::size_t> sheetIndex_;
    std::map<std::tuple<std::size_t, int, int, int, int>, std::vector<Child>> rectangles_;
    std::vector<Frame> stack_;
    std::unordered_set<CellId> onPath_;
    std::unordered_set<CellId> done_;
    std::size_t visited_ = 0;
    std::size_t examined_ = 0;
};

}  // namespace

// Order: parse, require at least one reference (=2+3 fails for lack of sources), optionally test
// constants, resolve the sheet and cell, then place and walk. The package is changed only while
// placed is alive.
void verifyModelFormula(WorkbookPackage& package, const std::string& sheet, const std::string& cell,
                        const std::string& formula, bool checkConstants) {
    const ModelFormula parsed = parseModelFormula(formula, sheet, package);
    bool sourced = false;
    for (const ModelNode& node : parsed.nodes) sourced = sourced || node.kind == ModelNodeKind::reference;
    if (!sourced) fail(noSourcesText);
    if (checkConstants) checkModelConstants(parsed, package);

    // An exact name is preferred; position stays at size() when none matches.
    std::size_t position = package.sheets.size();
    for (std::size_t i = 0; i < package.sheets.size() && position == package.sheets.size(); ++i)
        if (package.sheets[i].name == sheet) position = i;
    if (position == package.sheets.size()) {
        // The parse above found the sheet by its case-insensitive name.
        const PracticeSheet* found = findSheet(package, sheet);
        if (!found) fail(missingSheetText(sheet));
        // Pointer difference from data() gives the index of the matched sheet in the vector.
        position = std::size_t(found - package.sheets.data());
    }
    const auto [column, row] = parseAddress(cell);
    // Guards cellId and the walk against addresses outside the grid.
    if (column < 1 || column > maxColumn || row < 1 || row > maxRow) fail(rangeScopeText);

    const std::string stored = formula.starts_with('=') ? formula.substr(1) : formula;
    // Placed before the walk so scan sees the target as a formula cell; it is declared first, so
    // it is destroyed after walk.
    TemporaryFormula placed(package.sheets[position], column, row, stored);
    DependencyWalk walk(package, position, column, row, parsed);
    walk.run(position, column, row);
}

}  // namespace cuadrix::practice
