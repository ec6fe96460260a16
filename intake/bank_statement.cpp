#include "intake/bank_statement.h"

#include <optional>

#include "core/decimal.h"
#include "core/environment.h"
#include "core/text.h"
#include "intake/findings.h"
#include "intake/import_file.h"

namespace cuadrix::intake {
namespace {

using core::Decimal;

constexpr size_t kMappingTextChars = 30'000;
constexpr size_t kNoColumn = static_cast<size_t>(-1);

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
        if (byte >= 0x80) return core::trimText(field).empty();  // Unicode blanks are rare; ask the full trim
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

bool matchesDate(std::string_view h) {
    if (h == "fecha" || h == "date") return true;
    // fecha.*operacion, where "." never crosses a line break
    for (size_t at = h.find("fecha"); at != std::string_view::npos; at = h.find("fecha", at + 1)) {
        size_t end = h.find_first_of("\r\n", at);
        std::string_view line = h.substr(at + 5, end == std::string_view::npos ? std::string_view::npos : end - at - 5);
        if (contains(line, "operacion")) return true;
    }
    return false;
}

bool matchesDescription(std::string_view h) {
    return contains(h, "concepto") || contains(h, "descripcion") || contains(h, "detalle") || contains(h, "description");
}

bool matchesAmount(std::string_view h) { return h == "importe" || h == "monto" || h == "amount"; }
bool matchesDebit(std::string_view h) { return h == "cargo" || h == "retiro" || h == "debit"; }
bool matchesCredit(std::string_view h) { return h == "abono" || h == "deposito" || h == "credit"; }

struct Columns {
    size_t date = kNoColumn, description = kNoColumn, amount = kNoColumn, debit = kNoColumn, credit = kNoColumn;

    bool mapped() const {
        return date != kNoColumn && (amount != kNoColumn || (debit != kNoColumn && credit != kNoColumn));
    }
};

Columns mapColumns(const DelimitedRow& headings) {
    Columns columns;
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
    }
    return columns;
}

const std::string& cell(const DelimitedRow& row, size_t column) {
    static const std::string kEmpty;
    return column < row.size() ? row[column] : kEmpty;
}

std::optional<std::string> rowAmount(const DelimitedRow& row, const Columns& columns) {
    if (columns.amount != kNoColumn) return parseAmount(cell(row, columns.amount));
    std::string credit = trimBlanks(cell(row, columns.credit));
    std::string debit = trimBlanks(cell(row, columns.debit));
    if (credit.empty() && debit.empty()) return std::nullopt;
    std::optional<std::string> in = credit.empty() ? std::optional<std::string>("0") : parseAmount(credit);
    std::optional<std::string> out = debit.empty() ? std::optional<std::string>("0") : parseAmount(debit);
    if (!in || !out) return std::nullopt;
    return canonicalText(*Decimal::parse(*in) - *Decimal::parse(*out));
}

}  // namespace

void forEachDelimitedRow(std::string_view text, const std::function<bool(DelimitedRow&)>& visit) {
    const char delimiter = pickDelimiter(text);
    DelimitedRow row;
    std::string field;
    bool quoted = false;
    bool stopped = false;
    auto closeRow = [&] {
        row.push_back(std::move(field));
        field.clear();
        if (!isBlankRow(row)) stopped = !visit(row);
        row.clear();
    };
    const size_t n = text.size();
    for (size_t i = 0; i < n && !stopped; ++i) {
        char c = text[i];
        if (c == '"') {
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
    if (!stopped) closeRow();
}

std::vector<DelimitedRow> parseDelimited(std::string_view text) {
    std::vector<DelimitedRow> rows;
    forEachDelimitedRow(text, [&](DelimitedRow& row) {
        rows.push_back(std::move(row));
        return true;
    });
    return rows;
}

void readBankStatement(std::string_view text, const Json& project, Json& document, Json& result) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    const std::string& sourceId = core::textOf(document, "id");
    const std::string& period = core::textOf(project, "period");
    Json& issues = result["issues"];
    Json& movements = result["bankTransactions"];

    size_t rows = 0, pending = 0, read = 0;
    Columns columns;
    bool mapped = true;
    forEachDelimitedRow(text, [&](DelimitedRow& row) {
        if (rows++ == 0) {
            columns = mapColumns(row);
            mapped = columns.mapped();
            return true;
        }
        if (!mapped) return false;
        std::optional<std::string> date = parseDate(cell(row, columns.date), period);
        std::optional<std::string> amount = rowAmount(row, columns);
        if (!date || !amount) {
            ++pending;
            return true;
        }
        std::string description =
            columns.description == kNoColumn ? std::string() : trimBlanks(cell(row, columns.description));
        if (description.empty()) description = "Movimiento " + std::to_string(rows - 1);
        // Built member by member: a statement may hold a million of these.
        Json::object_t movement;
        movement.reserve(5);
        movement.emplace_back("id", core::newId());
        movement.emplace_back("date", std::move(*date));
        movement.emplace_back("description", std::move(description));
        movement.emplace_back("amount", std::move(*amount));
        movement.emplace_back("sourceId", sourceId);
        movements.push_back(Json(std::move(movement)));
        ++read;
        return true;
    });

    if (rows < 2) {
        issues.push_back(makeIssue(finding::CSV_EMPTY, "No hay movimientos para importar",
                                   "El archivo no contiene encabezado y registros.",
                                   "Usa columnas Fecha, Concepto e Importe; alternativamente Cargo y Abono.", sourceId));
        return;
    }
    if (!mapped) {
        issues.push_back(makeIssue(finding::CSV_MAPPING, "Falta identificar columnas",
                                   "No se detectó Fecha e Importe, o Fecha/Cargo/Abono.",
                                   "Renombra las columnas; los cargos serán negativos y los abonos positivos.", sourceId));
        document["text"] = firstCharacters(text, kMappingTextChars);
        return;
    }
    if (pending > 0)
        issues.push_back(makeIssue(finding::CSV_ROWS_PENDING, "Hay filas sin fecha o importe válido",
                                   std::to_string(pending) +
                                       " filas necesitan revisión. Los movimientos válidos se conservaron.",
                                   "Corrige las filas en el archivo original y vuelve a importarlo como una revisión.",
                                   sourceId));
    issues.push_back(makeIssue(finding::BANK_RECONCILIATION, "Movimientos bancarios por relacionar",
                               std::to_string(read) +
                                   " movimientos importados. Un movimiento bancario no genera automáticamente otro "
                                   "ingreso o gasto.",
                               "Relaciona cada movimiento con la factura, pago u operación correspondiente.", sourceId,
                               "info"));
}

}  // namespace cuadrix::intake
