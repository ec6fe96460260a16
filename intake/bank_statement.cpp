/*
 * Turns the text of a delimited bank statement export into bank transaction JSON and findings. One
 * quote-aware splitter, forEachRow, does all the reading. findHeader runs it with each delimiter
 * over the opening non-blank rows until a row's headings map to a date plus either an amount or a
 * debit and credit pair. readBankStatement then runs it again over the rows after that heading. It
 * skips opening and closing summary rows and parses dates with month names and amounts with
 * trailing signs. When a balance column exists, checkSigns compares each balance change with its
 * amount and either turns a whole signed column around or reports the rows that contradict it.
 */
#include "intake/bank_statement.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "core/decimal.h"
#include "core/environment.h"
#include "core/text.h"
#include "intake/findings.h"
#include "intake/import_file.h"

namespace cuadrix::intake {
namespace {

using core::Decimal;

// Upper bound on how much of the text is kept on the document when no heading row maps.
constexpr size_t kMappingTextChars = 30'000;
// The maximum size_t, which no real column index reaches, so comparing it with a row index in
// summaryOf never matches.
constexpr size_t kNoColumn = static_cast<size_t>(-1);

// Counts each candidate in the first line, quoted occurrences included; a tie keeps the earlier
// candidate. "Fecha;Importe,Nota" gives two pieces for both comma and semicolon, so comma wins,
// and a line with none gives comma.
char pickDelimiter(std::string_view text) {
    std::string_view header = text.substr(0, text.find('\n'));
    if (!header.empty() && header.back() == '\r') header.remove_suffix(1);
    size_t best = 0;
    char chosen = ',';
    for (char candidate : {',', ';', '\t'}) {
        size_t pieces = 1;
        for (char c : header) pieces += c == candidate;
        if (pieces > best) {
            best = pieces;
            chosen = candidate;
        }
    }
    return chosen;
}

bool isBlankField(const std::string& field) {
    for (char c : field) {
        auto byte = static_cast<unsigned char>(c);
        // Non-ASCII bytes defer to trimText, which decides for the whole field.
        if (byte >= 0x80) return core::trimText(field).empty();  // Unicode blanks are rare; ask the full trim
        // The ASCII blanks are the space and tab through carriage return.
        if (!(byte == ' ' || (byte >= 0x09 && byte <= 0x0D))) return false;
    }
    return true;
}

bool isBlankRow(const DelimitedRow& row) {
    for (const std::string& field : row)
        if (!isBlankField(field)) return false;
    return true;
}

// ---- column roles ----

bool contains(std::string_view heading, std::string_view word) { return heading.find(word) != std::string_view::npos; }

// The literals assume the folded heading that mapColumns passes in.
bool matchesDate(std::string_view h) {
    if (h == "fecha" || h == "date") return true;
    // fecha.*operacion, where "." never crosses a line break
    for (size_t at = h.find("fecha"); at != std::string_view::npos; at = h.find("fecha", at + 1)) {
        size_t end = h.find_first_of("\r\n", at);
        // The offset 5 skips the word "fecha" itself.
        std::string_view line = h.substr(at + 5, end == std::string_view::npos ? std::string_view::npos : end - at - 5);
        if (contains(line, "operacion")) return true;
    }
    return false;
}

bool matchesDescription(std::string_view h) {
    return contains(h, "concepto") || contains(h, "descripcion") || contains(h, "detalle") || contains(h, "description");
}

// Exact matches only, so "importe total" maps no amount column.
bool matchesAmount(std::string_view h) { return h == "importe" || h == "monto" || h == "amount"; }
// Banks head the columns in the plural as often as in the singular ("Cargos", "Depósitos").
bool matchesDebit(std::string_view h) {
    return h == "cargo" || h == "cargos" || h == "retiro" || h == "retiros" || h == "debit" || h == "debits" ||
           h == "withdrawal" || h == "withdrawals";
}
bool matchesCredit(std::string_view h) {
    return h == "abono" || h == "abonos" || h == "deposito" || h == "depositos" || h == "credit" || h == "credits" ||
           h == "deposit" || h == "deposits";
}
// "Saldo", "Saldo operación", "Saldo liquidación", "Balance": the running balance after each row.
bool matchesBalance(std::string_view h) { return h == "saldo" || h.starts_with("saldo ") || h == "balance"; }

struct Columns {
    size_t date = kNoColumn, description = kNoColumn, amount = kNoColumn, debit = kNoColumn, credit = kNoColumn,
           balance = kNoColumn;

    bool mapped() const {
        // Date plus a signed amount, or date plus both debit and credit; description and balance
        // are optional.
        return date != kNoColumn && (amount != kNoColumn || (debit != kNoColumn && credit != kNoColumn));
    }
    // When true, rowAmount reads the amount column and ignores any debit and credit columns.
    bool signedAmount() const { return amount != kNoColumn; }
};

Columns mapColumns(const DelimitedRow& headings) {
    Columns columns;
    // Only the first heading for each role counts, and one heading may fill several roles.
    auto take = [](size_t& column, size_t index, bool matches) {
        if (column == kNoColumn && matches) column = index;
    };
    for (size_t i = 0; i < headings.size(); ++i) {
        std::string h = normalizeText(headings[i]);
        take(columns.date, i, matchesDate(h));
        take(columns.description, i, matchesDescription(h));
        take(columns.amount, i, matchesAmount(h));
        take(columns.debit, i, matchesDebit(h));
        take(columns.credit, i, matchesCredit(h));
        take(columns.balance, i, matchesBalance(h));
    }
    return columns;
}

// A short row reads its missing cells as empty; the static keeps the returned reference valid.
const std::string& cell(const DelimitedRow& row, size_t column) {
    static const std::string kEmpty;
    return column < row.size() ? row[column] : kEmpty;
}

// As parseAmount, also with the sign after the number ("1,250.00-") or a plus sign before it.
std::optional<Decimal> statementAmount(std::string_view text) {
    std::string t = trimBlanks(text);
    // "1,250.00-" becomes "-1,250.00" and "+5" becomes "5"; a lone "-" or "+" is left for
    // parseAmount to reject.
    if (t.size() > 1 && t.back() == '-') t = "-" + t.substr(0, t.size() - 1);
    else if (t.size() > 1 && t.front() == '+') t.erase(0, 1);
    std::optional<std::string> amount = parseAmount(t);
    if (!amount) return std::nullopt;
    return Decimal::parse(*amount);
}

Decimal magnitude(const Decimal& value) { return value < Decimal(0) ? -value : value; }

// The direction comes from the column: a debit is money out and a credit money in, whatever
// sign the bank printed.
std::optional<Decimal> rowAmount(const DelimitedRow& row, const Columns& columns) {
    // The signed column is taken exactly as the bank wrote it.
    if (columns.amount != kNoColumn) return statementAmount(cell(row, columns.amount));
    std::string credit = trimBlanks(cell(row, columns.credit));
    std::string debit = trimBlanks(cell(row, columns.debit));
    // Both cells empty means the row has no amount; the caller counts it as pending.
    if (credit.empty() && debit.empty()) return std::nullopt;
    std::optional<Decimal> in = credit.empty() ? std::optional<Decimal>(Decimal(0)) : statementAmount(credit);
    std::optional<Decimal> out = debit.empty() ? std::optional<Decimal>(Decimal(0)) : statementAmount(debit);
    if (!in || !out) return std::nullopt;
    // Credit empty and debit "300.00" or "-300.00" both give 0 - 300 = -300; an unreadable
    // non-empty cell makes the whole row unreadable.
    return magnitude(*in) - magnitude(*out);
}

// "15/ENE/2026", "15-ene-26", "15 ENE 2026": the month's Spanish (or English) abbreviation or name.
std::optional<std::string> statementDate(std::string_view text, std::string_view period) {
    // Numeric dates take the plain parser; month names are only the fallback.
    if (std::optional<std::string> plain = parseDate(text, period)) return plain;
    static const std::pair<const char*, int> kMonths[] = {
        {"ene", 1},  {"enero", 1},   {"jan", 1},     {"feb", 2},       {"febrero", 2},  {"mar", 3},
        {"marzo", 3}, {"abr", 4},    {"abril", 4},   {"apr", 4},       {"may", 5},      {"mayo", 5},
        {"jun", 6},  {"junio", 6},   {"jul", 7},     {"julio", 7},     {"ago", 8},      {"agosto", 8},
        {"aug", 8},  {"sep", 9},     {"sept", 9},    {"set", 9},       {"septiembre", 9}, {"oct", 10},
        {"octubre", 10}, {"nov", 11}, {"noviembre", 11}, {"dic", 12},  {"diciembre", 12}, {"dec", 12}};
    const std::string folded = normalizeText(text);
    const size_t first = folded.find_first_of("/- ");
    if (first == std::string::npos) return std::nullopt;
    const size_t second = folded.find_first_of("/- ", first + 1);
    // The month is the token between the first and second separators: "15 ENE 2026" gives "ene",
    // rebuilt as "15/1/2026"; "15-ene" with no second separator becomes "15/1".
    std::string month = folded.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    // Accepts an abbreviation with a trailing dot, such as "ene.".
    if (!month.empty() && month.back() == '.') month.pop_back();
    for (const auto& [name, number] : kMonths) {
        if (month != name) continue;
        std::string numeric = folded.substr(0, first) + "/" + std::to_string(number);
        if (second != std::string::npos) numeric += "/" + folded.substr(second + 1);
        return parseDate(numeric, period);
    }
    return std::nullopt;
}

enum class Summary { none, opening, closing };

// A row of totals or balances that the bank prints around the movements: a cell that is
// exactly such a phrase (a movement "TOTAL PLAY" is not one).
Summary summaryOf(const DelimitedRow& row, const Columns& columns) {
    for (size_t i = 0; i < row.size(); ++i) {
        // Money and balance cells are skipped; kNoColumn never equals i.
        if (i == columns.amount || i == columns.debit || i == columns.credit || i == columns.balance) continue;
        // Every phrase starts with s or t; most cells are dismissed before folding them.
        const size_t lead = row[i].find_first_not_of(" \t");
        if (lead == std::string::npos || std::string_view("sStT").find(row[i][lead]) == std::string_view::npos) continue;
        std::string t = normalizeText(row[i]);
        while (!t.empty() && (t.back() == ':' || t.back() == '.')) t.pop_back();
        // The prefixed forms accept text after the phrase, such as "saldo anterior al 31".
        if (t == "saldo inicial" || t == "saldo anterior" || t.starts_with("saldo inicial ") ||
            t.starts_with("saldo anterior "))
            return Summary::opening;
        // "saldo al " also covers "saldo al corte" followed by more text.
        if (t == "total" || t == "totales" || t == "suma" || t == "sumas" || t == "saldo final" || t == "saldo actual" ||
            t == "saldo al corte" || t.starts_with("total de ") || t.starts_with("totales ") ||
            t.starts_with("saldo final ") || t.starts_with("saldo al "))
            return Summary::closing;
    }
    return Summary::none;
}

// Splits text into rows and fields: a quote toggles quoting anywhere in a field, and inside quotes
// delimiters and line breaks are kept as text. Blank rows never reach visit. Returning false from
// visit stops the walk. The visitor may move from the row, which is cleared afterwards.
void forEachRow(std::string_view text, char delimiter, const std::function<bool(DelimitedRow&)>& visit) {
    DelimitedRow row;
    std::string field;
    bool quoted = false;
    bool stopped = false;
    auto closeRow = [&] {
        row.push_back(std::move(field));
        field.clear();
        // Skipped blank rows are not seen by any caller, so row counts and indices refer to
        // non-blank rows only.
        if (!isBlankRow(row)) stopped = !visit(row);
        row.clear();
    };
    const size_t n = text.size();
    for (size_t i = 0; i < n && !stopped; ++i) {
        char c = text[i];
        if (c == '"') {
            // Inside quotes a doubled quote yields one: "a""b" gives a"b. Outside, a quote opens
            // quoting mid-field, so ab"c,d"e is the single field abc,de.
            if (quoted && i + 1 < n && text[i + 1] == '"') {
                field.push_back('"');
                ++i;
            } else {
                quoted = !quoted;
            }
        } else if (quoted) {
            field.push_back(c);
        } else if (c == delimiter) {
            row.push_back(std::move(field));
            field.clear();
        } else if (c == '\n' || c == '\r') {
            // CRLF is a single break, and a lone CR also ends a row.
            if (c == '\r' && i + 1 < n && text[i + 1] == '\n') ++i;
            closeRow();
        } else {
            // A run of ordinary characters is copied at once.
            size_t end = i + 1;
            while (end < n && text[end] != '"' && text[end] != delimiter && text[end] != '\n' && text[end] != '\r')
                ++end;
            field.append(text.substr(i, end - i));
            i = end - 1;
        }
    }
    // Closes a final row that lacks a line break; if the text ended on one, this row is blank and
    // skipped.
    if (!stopped) closeRow();
}

}  // namespace

void forEachDelimitedRow(std::string_view text, const std::function<bool(DelimitedRow&)>& visit) {
    // The delimiter is chosen once from the first line and used for the whole text.
    forEachRow(text, pickDelimiter(text), visit);
}

std::vector<DelimitedRow> parseDelimited(std::string_view text) {
    std::vector<DelimitedRow> rows;
    // The row is moved into the result; closeRow clears the moved-from row afterwards.
    forEachDelimitedRow(text, [&](DelimitedRow& row) {
        rows.push_back(std::move(row));
        return true;
    });
    return rows;
}

namespace {

// How many non-blank rows findHeader inspects for each delimiter.
constexpr size_t kHeaderSearchRows = 30;
// How many contradicting rows the balance finding names before ending with an ellipsis.
constexpr size_t kListedRows = 5;

struct Header {
    char delimiter = ',';
    size_t row = 0;  // index among the non-blank rows
    Columns columns;
};

// The table's heading row: the first of the opening rows that maps, with the delimiter of the
// first line, else with another one (a bank's title lines may hold none or a different one).
std::optional<Header> findHeader(std::string_view text) {
    // The first line's delimiter is tried first, then the other two in fixed order.
    const char first = pickDelimiter(text);
    std::vector<char> delimiters{first};
    for (char candidate : {',', ';', '\t'})
        if (candidate != first) delimiters.push_back(candidate);
    for (char delimiter : delimiters) {
        std::optional<Header> found;
        size_t index = 0;
        forEachRow(text, delimiter, [&](DelimitedRow& row) {
            Columns columns = mapColumns(row);
            if (columns.mapped()) found = Header{delimiter, index, columns};
            // index grows only while nothing is found, so the header's index is its position among
            // non-blank rows; the walk stops at that row or after 30 rows.
            return !found && ++index < kHeaderSearchRows;
        });
        if (found) return found;
    }
    return std::nullopt;
}

struct Checked {
    // Index into result["bankTransactions"], so checkSigns can rewrite that movement's amount.
    size_t movement;  // position in the result's movements
    Decimal amount;
    std::optional<Decimal> balance;
    std::string label;  // date and description, for the finding
};

// Rows whose balance change confirms their amount, and rows whose change is the same size with
// the other sign.
struct BalanceCheck {
    // Rows whose balance change equals their amount exactly.
    size_t agreeing = 0;
    std::vector<const Checked*> contradicting;
};

// Walks the rows oldest first and newest first and keeps the order the balances follow. A row
// whose balance moved by another size says nothing (a row may be missing before it).
BalanceCheck checkBalances(const std::vector<Checked>& rows, const std::optional<Decimal>& opening) {
    // Oldest first starts from the opening balance, if any; newest first has no baseline for its
    // first row. A row with no readable balance leaves the next row unchecked, because previous
    // then points to an empty optional.
    auto walk = [&](bool newestFirst) {
        BalanceCheck check;
        const std::optional<Decimal>* previous = newestFirst ? nullptr : &opening;
        for (size_t k = 0; k < rows.size(); ++k) {
            const Checked& row = rows[newestFirst ? rows.size() - 1 - k : k];
            if (previous && *previous && row.balance) {
                // Opening 1000, then a row of -200 with balance 800: the change is -200, so it
                // agrees. With +200 it contradicts, and with 50 it counts for neither.
                const Decimal change = *row.balance - **previous;
                if (change == row.amount) ++check.agreeing;
                else if (change == -row.amount && !row.amount.isZero()) check.contradicting.push_back(&row);
            }
            previous = &row.balance;
        }
        // Restores file order for the rows listed in the finding.
        if (newestFirst) std::reverse(check.contradicting.begin(), check.contradicting.end());
        return check;
    };
    BalanceCheck oldestFirst = walk(false);
    BalanceCheck newestFirst = walk(true);
    const size_t forward = oldestFirst.agreeing + oldestFirst.contradicting.size();
    const size_t backward = newestFirst.agreeing + newestFirst.contradicting.size();
    // Keeps the direction that decided more rows; a tie keeps oldest first.
    return backward > forward ? newestFirst : oldestFirst;
}

std::string negated(const std::string& amount) {
    // "0" is kept as is so no "-0" appears; other amounts flip by adding or dropping the leading
    // minus.
    if (amount == "0") return amount;
    return amount.starts_with("-") ? amount.substr(1) : "-" + amount;
}

// The running balance checks each movement's sign. One signed amount column that the balance
// contradicts on every row it can check (at least two) is written from the bank's side, money
// out positive: all its amounts turn around. Any other contradicted row keeps the sign of its
// column and is named in a finding.
void checkSigns(const Columns& columns, const std::vector<Checked>& rows, const std::optional<Decimal>& opening,
                Json& movements, const std::string& sourceId, Json& issues) {
    const BalanceCheck check = checkBalances(rows, opening);
    if (check.contradicting.empty()) return;
    // A whole-column turn needs a signed column, no agreeing row and at least two contradicting
    // rows. When a balance column exists, rows holds every movement, so each imported amount turns
    // around, including rows whose balance could not be read.
    if (columns.signedAmount() && check.agreeing == 0 && check.contradicting.size() >= 2) {
        for (const Checked& row : rows) {
            Json& amount = movements[row.movement]["amount"];
            amount = negated(amount.get<std::string>());
        }
        issues.push_back(makeIssue(
            finding::BANK_SIGN_CONVENTION, "Importes con el signo del banco",
            "El saldo del estado de cuenta muestra que la columna de importe escribe los retiros como positivos y los "
            "depósitos como negativos; " + std::to_string(check.contradicting.size()) +
                " movimientos lo confirman. Se importaron con el signo invertido: entradas positivas, salidas negativas.",
            "Revisa que las entradas y salidas coincidan con el estado de cuenta antes de conciliar.", sourceId, "info"));
        return;
    }
    // Names at most kListedRows rows by date and description, then "…" if there are more.
    std::string listed;
    for (size_t i = 0; i < check.contradicting.size() && i < kListedRows; ++i)
        listed += (i ? "; " : "") + check.contradicting[i]->label;
    if (check.contradicting.size() > kListedRows) listed += "; …";
    issues.push_back(makeIssue(
        finding::BANK_BALANCE_SIGN, "El saldo contradice el signo de algunos movimientos",
        "Movimientos con el signo contrario al cambio del saldo (" + std::to_string(check.contradicting.size()) +
            "): " + listed + ". Se importaron como indica su columna, sin adivinar.",
        "Compara esos movimientos con el estado de cuenta y corrige el archivo o el movimiento antes de conciliar.",
        sourceId));
}

}  // namespace

void readBankStatement(std::string_view text, const Json& project, Json& document, Json& result) {
    // A UTF-8 byte order mark is dropped so the first heading can still match.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    const std::string& sourceId = core::textOf(document, "id");
    const std::string& period = core::textOf(project, "period");
    Json& issues = result["issues"];
    Json& movements = result["bankTransactions"];

    const std::optional<Header> header = findHeader(text);
    // rows counts visited rows while no header exists. dataRows counts every row after the
    // heading, summaries and bad rows included. pending counts rows lacking a valid date or
    // amount, and read counts imported movements.
    size_t rows = 0, dataRows = 0, pending = 0, read = 0;
    std::vector<Checked> checked;
    std::optional<Decimal> opening;
    forEachRow(text, header ? header->delimiter : pickDelimiter(text), [&](DelimitedRow& row) {
        // With no header the walk stops after two non-blank rows; that is enough to tell an empty
        // file from an unmapped one.
        if (!header) return ++rows < 2;
        // Skips the rows up to and including the heading; the same splitter and delimiter
        // reproduce findHeader's non-blank row indices.
        if (rows++ <= header->row) return true;
        ++dataRows;
        const Columns& columns = header->columns;
        const std::optional<Decimal> balance =
            columns.balance == kNoColumn ? std::nullopt : statementAmount(cell(row, columns.balance));
        // Totals and balances printed around the movements are not movements.
        if (const Summary summary = summaryOf(row, columns); summary != Summary::none) {
            // Only an opening row before the first movement with a balance sets the baseline, and
            // its balance may be unreadable.
            if (summary == Summary::opening && checked.empty()) opening = balance;
            return true;
        }
        std::optional<std::string> date = statementDate(cell(row, columns.date), period);
        std::optional<Decimal> amount = rowAmount(row, columns);
        if (!date || !amount) {
            ++pending;
            return true;
        }
        std::string description =
            columns.description == kNoColumn ? std::string() : trimBlanks(cell(row, columns.description));
        // The fallback uses the row's 1-based position after the heading, such as "Movimiento 3".
        if (description.empty()) description = "Movimiento " + std::to_string(dataRows);
        if (columns.balance != kNoColumn)
            checked.push_back({movements.size(), *amount, balance, *date + " «" + description + "»"});
        // Built member by member: a statement may hold a million of these.
        Json::object_t movement;
        movement.reserve(5);
        movement.emplace_back("id", core::newId());
        movement.emplace_back("date", std::move(*date));
        movement.emplace_back("description", std::move(description));
        movement.emplace_back("amount", canonicalText(*amount));
        movement.emplace_back("sourceId", sourceId);
        movements.push_back(Json(std::move(movement)));
        ++read;
        return true;
    });

    // Empty means a heading with no rows after it, or no heading and fewer than two non-blank
    // rows.
    if (header ? dataRows == 0 : rows < 2) {
        issues.push_back(makeIssue(finding::CSV_EMPTY, "No hay movimientos para importar",
                                   "El archivo no contiene encabezado y registros.",
                                   "Usa columnas Fecha, Concepto e Importe; alternativamente Cargo y Abono.", sourceId));
        return;
    }
    if (!header) {
        issues.push_back(makeIssue(finding::CSV_MAPPING, "Falta identificar columnas",
                                   "No se detectó Fecha e Importe, o Fecha/Cargo/Abono.",
                                   "Renombra las columnas; los cargos serán negativos y los abonos positivos.", sourceId));
        // Keeps up to kMappingTextChars characters of the text on the document when the columns
        // cannot be mapped.
        document["text"] = firstCharacters(text, kMappingTextChars);
        return;
    }
    if (pending > 0)
        issues.push_back(makeIssue(finding::CSV_ROWS_PENDING, "Hay filas sin fecha o importe válido",
                                   std::to_string(pending) +
                                       " filas necesitan revisión. Los movimientos válidos se conservaron.",
                                   "Corrige las filas en el archivo original y vuelve a importarlo como una revisión.",
                                   sourceId));
    // The sign check may rewrite amounts already stored in movements, so it runs after every row
    // has been read.
    checkSigns(header->columns, checked, opening, movements, sourceId, issues);
    issues.push_back(makeIssue(finding::BANK_RECONCILIATION, "Movimientos bancarios por relacionar",
                               std::to_string(read) +
                                   " movimientos importados. Un movimiento bancario no genera automáticamente otro "
                                   "ingreso o gasto.",
                               "Relaciona cada movimiento con la factura, pago u operación correspondiente.", sourceId,
                               "info"));
}

}  // namespace cuadrix::intake
