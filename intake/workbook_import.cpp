/*
 * Turns an uploaded .xlsx package into proposed operations, journal entries and issues for a
 * project, and never modifies the project itself. importWorkbook reads the package, runs the
 * formula audit and gathers everything in one WorkbookReading: audit findings first, then either
 * an exported "Operaciones" sheet (when the book has one) or the student "Ingresos"/"Gastos"
 * sheets, then the manual lines of an exported "Diario", and last a WORKBOOK_MAPPING summary.
 * Every gathered string is made valid UTF-8 before the records are appended to the result. The
 * document also receives a plain-text digest of the book's text cells.
 */
#include "intake/workbook_import.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/decimal.h"
#include "core/environment.h"
#include "core/issue.h"
#include "core/text.h"
#include "intake/findings.h"
#include "intake/import_file.h"
#include "practice/formula_audit.h"
#include "practice/formula_scan.h"
#include "practice/workbook_package.h"

namespace cuadrix::intake {
namespace {

using core::Decimal;
using practice::PracticeSheet;
using practice::WorkbookPackage;

// Exported sheets carry their headings on row 4; importWorkbook checks A4 and C4 before trusting a
// sheet's columns.
constexpr int kFirstDataRow = 5;    // exported sheets: headings on row 4
// Exercise sheets keep one heading row, so their data starts on row 2.
constexpr int kFirstExerciseRow = 2;
// Caps how many text cells each sheet adds to the document digest.
constexpr std::size_t kTextCellsPerSheet = 200;
// Exercise descriptions are cut to this many characters. Exported operations keep their
// description uncut.
constexpr std::size_t kDescriptionChars = 400;

// Column numbers by letter, A = 1.
constexpr int A = 1, B = 2, C = 3, D = 4, E = 5, F = 6, G = 7, H = 8, I = 9, J = 10, K = 11, L = 12, M = 13,
              N = 14;

// Column C of an exported row must hold one of these exact, case-sensitive texts for the row to
// count as an operation.
const std::unordered_set<std::string> kOperationTypes = {
    "purchase", "sale", "collection", "payment", "purchase_return", "sale_return", "expense", "contribution",
    "adjustment"};

// The stored value of a cell; a cell that does not exist reads as an empty text.
const std::string& cellValue(const PracticeSheet& sheet, int column, int row) {
    // A static object, so the returned reference stays valid when no cell exists.
    static const std::string kEmpty;
    const practice::CellRecord* cell = sheet.cells.at(column, row);
    return cell ? cell->value : kEmpty;
}

std::string trimmedValue(const PracticeSheet& sheet, int column, int row) {
    return trimBlanks(cellValue(sheet, column, row));
}

// Empty when the cell text is not an amount or its parsed text is not a valid Decimal. Either way
// the caller treats the value as missing, never as zero.
std::optional<Decimal> amountIn(const PracticeSheet& sheet, int column, int row) {
    std::optional<std::string> text = parseAmount(cellValue(sheet, column, row));
    if (!text) return std::nullopt;
    return Decimal::parse(*text);
}

// The caller passes the already folded name, such as "operaciones". Only the first match is
// returned, so a later sheet that folds to the same name is ignored.
const PracticeSheet* firstSheetNamed(const WorkbookPackage& package, std::string_view folded) {
    for (const PracticeSheet& sheet : package.sheets)
        if (normalizeText(sheet.name) == folded) return &sheet;
    return nullptr;
}

// Row numbers at or below `first`, each once, in the order their first cell appears.
std::vector<int> rowsInCellOrder(const PracticeSheet& sheet, int first) {
    // The order is by first appearance, not by row number. readExerciseSheet sorts the result, but
    // readExportedOperations does not, so its issues follow the cell order.
    std::vector<int> rows;
    std::unordered_set<int> seen;
    for (const practice::CellRecord& cell : sheet.cells) {
        int row = practice::parseAddress(cell.address).second;
        if (row >= first && seen.insert(row).second) rows.push_back(row);
    }
    return rows;
}

std::unordered_set<std::string> textsOf(const Json& project, const char* list, const char* key) {
    std::unordered_set<std::string> texts;
    for (const Json& item : core::arrayOf(project, list)) texts.insert(core::textOf(item, key));
    return texts;
}

// What one import gathers before it is handed to the result all at once.
struct WorkbookReading {
    // Both references are borrowed from importWorkbook's arguments, so a reading must not outlive
    // that call.
    const WorkbookPackage& package;
    const Json& project;
    // The document id, copied into every operation, entry and issue gathered here.
    std::string sourceId;
    // The project's period, which date parsing receives and the journal reader uses to fill a
    // missing date.
    std::string period;
    Json operations = Json::array();
    Json entries = Json::array();
    Json issues = Json::array();

    // Issues default to "warning". Only the closing mapping summary passes "info".
    void issue(const std::string& code, const std::string& title, const std::string& detail,
               const std::string& suggestion, const std::string& severity = "warning") {
        issues.push_back(makeIssue(code, title, detail, suggestion, sourceId, severity));
    }
};

void addAuditIssues(WorkbookReading& reading, const practice::WorkbookAudit& audit) {
    // Audit findings become issues in the audit's own order, and they come before any issue the
    // readers add.
    for (const practice::WorkbookFinding& finding : audit.findings) {
        // Starts from the fields the finding already shares with an issue; the lines below replace
        // id, code, location, detail and source.
        core::Issue issue = finding;  // title, suggestion and severity as the audit gave them
        issue.id = core::newId();
        issue.code = finding::XLSX_PREFIX + finding.code;
        // A finding about the whole package has an empty cell, so its location ends in "!" (for
        // example "Libro!").
        issue.location = finding.sheet + "!" + finding.cell;
        issue.detail = *issue.location;
        // When the finding keeps the original formula, the detail becomes "Diario!B2: SUM(#REF!)"
        // instead of the bare location.
        if (finding.original) issue.detail += ": " + *finding.original;
        issue.sourceId = reading.sourceId;
        reading.issues.push_back(core::toJson(issue));
    }
}

// ---- "Operaciones" of an exported workbook ----

void readExportedOperations(WorkbookReading& reading, const PracticeSheet& sheet) {
    // Ids already in the project; a file row with one of these is reported and never proposed
    // again.
    const std::unordered_set<std::string> present = textsOf(reading.project, "operations", "id");
    for (int row : rowsInCellOrder(sheet, kFirstDataRow)) {
        const std::string type = trimmedValue(sheet, C, row);
        std::optional<std::string> amount = parseAmount(cellValue(sheet, E, row));
        std::optional<std::string> vatRate = parseAmount(cellValue(sheet, F, row));
        // Heading rows, blank rows and rows with an unknown type or non-numeric amount or rate are
        // skipped silently, with no issue.
        if (!kOperationTypes.contains(type) || !amount || !vatRate) continue;  // not an operation row

        const std::string id = trimmedValue(sheet, A, row);
        // An empty id is not a collision; such a row gets a freshly generated id below.
        if (!id.empty() && present.contains(id)) {
            reading.issue(finding::OPERATION_REVISION, "Una operación ya existe",
                          id + ": se conserva el registro vigente; el archivo se trata como evidencia de otra "
                               "revisión.",
                          "Compara cambios en el proyecto antes de reemplazar registros.");
            // The existing record is kept and the row is dropped, so re-importing a project's own
            // export proposes nothing.
            continue;
        }
        std::optional<std::string> date =
            parseDateOrSerial(cellValue(sheet, B, row), reading.period, reading.package.date1904);
        // A row whose date cannot be read is reported by its sheet row number instead of being
        // given a default date.
        if (!date) {
            reading.issue(finding::WORKBOOK_DATE, "Fecha de operación pendiente",
                          "Fila " + std::to_string(row) + ": no se pudo interpretar la fecha.",
                          "Confirma la fecha; no se sustituyó por el primer día del mes.");
            continue;
        }
        // Only an exact "cash", "bank" or "credit" is kept. Any other text, including an empty
        // cell or "Cash", becomes "credit".
        const std::string method = trimmedValue(sheet, G, row);
        // Amount and rate keep the text parseAmount produced (for example "12500.5"), with no
        // fixed decimals; the description is the raw cell text.
        Json operation = {{"id", id.empty() ? core::newId() : id},
                          {"date", *date},
                          {"type", type},
                          {"description", cellValue(sheet, D, row)},
                          {"amount", *amount},
                          {"vatRate", *vatRate},
                          {"paymentMethod", method == "cash" || method == "bank" || method == "credit" ? method
                                                                                                     : "credit"}};
        // Quantity, unit cost and product are added only when their cells hold something usable.
        if (std::optional<std::string> quantity = parseAmount(cellValue(sheet, H, row)))
            operation["quantity"] = *quantity;
        if (std::optional<std::string> unitCost = parseAmount(cellValue(sheet, I, row)))
            operation["unitCost"] = *unitCost;
        if (std::string product = trimmedValue(sheet, J, row); !product.empty()) operation["productId"] = product;
        operation["sourceIds"] = Json::array({reading.sourceId});
        operation["confirmed"] = false;
        reading.operations.push_back(std::move(operation));
    }
}

// ---- "Ingresos" and "Gastos" of a student exercise ----

struct ExerciseColumns {
    const char* type;
    // Each field is a column number from the letter constants above. In readExerciseSheet, a
    // non-zero folio also marks the sales sheet.
    int description, folio, quantity, subtracted, base, vat, total, terms;
};
// Zero marks a column the sheet does not have.
constexpr ExerciseColumns kIngresos = {"sale", G, E, H, 0, J, K, L, M};
constexpr ExerciseColumns kGastos = {"expense", D, 0, 0, H, G, J, K, L};

// Returns the canonical text of 0, 8 % or 16 % when the computed rate is within 0.00001 of it.
// Example: 144/900 = 0.16 matches, while 120/1000 = 0.12 gives null and the row becomes pending.
const char* matchedRate(const Decimal& rate) {
    static const Decimal kTolerance = *Decimal::parse("0.00001");
    for (const char* candidate : {"0", "0.08", "0.16"})
        if ((rate - *Decimal::parse(candidate)).abs() <= kTolerance) return candidate;
    return nullptr;
}

bool containsText(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// "credito" or "ppd" in either text wins, so "Contado" in M with "PPD" in N gives credit.
// Otherwise "efectivo" or "cash" in the first text gives cash, and anything else, an empty cell
// included, gives bank. The texts are normalized first, so "Crédito" matches.
std::string paymentMethod(const std::string& terms, const std::string& secondTerms) {
    const std::string first = normalizeText(terms);
    const std::string second = normalizeText(secondTerms);
    for (const std::string* text : {&first, &second})
        if (containsText(*text, "credito") || containsText(*text, "ppd")) return "credit";
    if (containsText(first, "efectivo") || containsText(first, "cash")) return "cash";
    return "bank";
}

// "cemento" is looked for in the normalized text but the digits in the raw one, and 25 is tried
// before 50. "Cemento gris 25kg" gives CEMENTO_25KG; "Cemento blanco" gives no product.
std::optional<std::string> cementProduct(const std::string& description) {
    if (!containsText(normalizeText(description), "cemento")) return std::nullopt;
    if (containsText(description, "25")) return "CEMENTO_25KG";
    if (containsText(description, "50")) return "CEMENTO_50KG";
    return std::nullopt;
}

void readExerciseSheet(WorkbookReading& reading, const PracticeSheet& sheet, const ExerciseColumns& columns,
                       const std::unordered_set<std::string>& folios) {
    std::vector<int> rows = rowsInCellOrder(sheet, kFirstExerciseRow);
    // Sorted so the operations follow the sheet's row order, whatever order the cells were stored
    // in.
    std::sort(rows.begin(), rows.end());
    int pending = 0;
    for (int row : rows) {
        const std::string description = trimmedValue(sheet, columns.description, row);
        // A row without a description is ignored entirely and is not counted as pending.
        if (description.empty()) continue;

        std::optional<Decimal> base = amountIn(sheet, columns.base, row);
        std::optional<Decimal> vat = amountIn(sheet, columns.vat, row);
        std::optional<Decimal> total = amountIn(sheet, columns.total, row);
        // Missing or unreadable amounts, or a base that is not above zero, count as pending rather
        // than as zero.
        if (!base || !vat || !total || !(*base > Decimal())) {
            ++pending;
            continue;
        }
        Decimal netBase = *base;
        // The deduction applies only when its cell parses. A note such as "sin descuento" leaves
        // the base unchanged: 500 stays 500.
        if (columns.subtracted)
            if (std::optional<Decimal> subtracted = amountIn(sheet, columns.subtracted, row)) netBase -= *subtracted;
        // A deduction larger than the base leaves nothing that can be posted as written.
        if (netBase.isNegative()) {
            ++pending;
            continue;
        }
        // A deduction equal to the base leaves a net base of zero, so the rate is taken as 0
        // instead of dividing by zero. Example: 1000 − 100 = 900 and 144 / 900 = 0.16.
        const Decimal rate = netBase.isZero() ? Decimal() : *vat / netBase;
        const char* vatRate = matchedRate(rate);
        // The total may differ from base plus VAT by at most 0.02. So 1000 + 160 against 1160.02
        // passes, and against 1170 it is pending.
        if (!vatRate || (netBase + *vat - *total).abs() > *Decimal::parse("0.02")) {
            ++pending;
            continue;
        }
        std::optional<std::string> date =
            parseDateOrSerial(cellValue(sheet, A, row), reading.period, reading.package.date1904);
        // Dates are checked only after the amounts, so an impossible date such as 31/02 adds one
        // pending row like any other failure.
        if (!date) {
            ++pending;
            continue;
        }
        // Folios are upper-cased on both sides, so "folio-ya-capturado" matches a stored
        // "FOLIO-YA-CAPTURADO".
        std::string folio = columns.folio ? upperText(trimmedValue(sheet, columns.folio, row)) : "";
        // A folio already in the project drops the row silently, without counting it as pending.
        // The set is not updated here, so two new rows sharing a folio are both proposed.
        if (!folio.empty() && folios.contains(folio)) continue;

        Json operation = {{"id", core::newId()},
                          {"date", *date},
                          {"type", columns.type},
                          {"description", firstCharacters(description, kDescriptionChars)},
                          {"amount", netBase.toFixed(2)},
                          {"vatRate", vatRate},
                          {"paymentMethod",
                           paymentMethod(cellValue(sheet, columns.terms, row), cellValue(sheet, N, row))}};
        if (columns.folio) {  // the sales sheet
            if (std::optional<std::string> product = cementProduct(description)) operation["productId"] = *product;
            if (std::optional<std::string> quantity = parseAmount(cellValue(sheet, columns.quantity, row)))
                operation["quantity"] = *quantity;
            if (!folio.empty()) operation["invoiceId"] = folio;
        }
        operation["sourceIds"] = Json::array({reading.sourceId});
        operation["confirmed"] = false;
        operation["taxDeductible"] = false;
        reading.operations.push_back(std::move(operation));
    }
    // Each exercise sheet raises at most one issue, counting its pending rows; the title keeps the
    // sheet name as written.
    if (pending > 0)
        reading.issue(finding::SOURCE_ROWS_PENDING, sheet.name + ": registros que requieren captura",
                      std::to_string(pending) +
                          " conceptos no tienen base/impuesto/total inequívocos o contienen impuestos mixtos. Se "
                          "conserva su texto sin convertirlos en ceros.",
                      "Completa o desglosa cada operación con las instrucciones del ejercicio.");
}

void readExerciseSheets(WorkbookReading& reading) {
    std::unordered_set<std::string> folios;
    // Folios of existing operations, upper-cased once and shared by every exercise sheet.
    for (const Json& operation : core::arrayOf(reading.project, "operations"))
        if (const std::string& folio = core::textOf(operation, "invoiceId"); !folio.empty())
            folios.insert(upperText(folio));
    for (const PracticeSheet& sheet : reading.package.sheets) {
        // Every sheet whose normalized name is "ingresos" or "gastos" is read, so a book with two
        // such sheets contributes both.
        const std::string name = normalizeText(sheet.name);
        if (name == "ingresos") readExerciseSheet(reading, sheet, kIngresos, folios);
        else if (name == "gastos") readExerciseSheet(reading, sheet, kGastos, folios);
    }
}

// ---- "Diario" of an exported workbook ----

// Manual journal lines only: lines of an operation (J filled) come back with their operation.
void readExportedJournal(WorkbookReading& reading, const PracticeSheet& sheet) {
    const std::unordered_set<std::string> accounts = textsOf(reading.project, "accounts", "code");
    const std::unordered_set<std::string> present = textsOf(reading.project, "manualEntries", "id");
    std::vector<Json> grouped;
    std::unordered_map<std::string, std::size_t> groupOf;
    for (const practice::CellRecord& cell : sheet.cells) {
        const auto [column, row] = practice::parseAddress(cell.address);
        if (column != I || row < kFirstDataRow) continue;
        const std::string entryId = trimBlanks(cell.value);
        if (entryId.empty() || !trimmedValue(sheet, J, row).empty()) continue;
        const std::string account = trimmedValue(sheet, C, row);
        // A line on an account missing from the project's chart is dropped silently, so the entry
        // may come back with debits and credits that no longer match.
        if (!accounts.contains(account)) continue;

        // Lines are grouped by entry id in the order the ids first appear; the first row of a
        // group supplies its date and concept.
        auto [at, added] = groupOf.try_emplace(entryId, grouped.size());
        if (added) {
            const std::string date = trimmedValue(sheet, A, row);
            const std::string conceptText = cellValue(sheet, E, row);
            // Each imported entry is marked "opening". A missing date falls back to the first day
            // of the period, and a missing concept to a fixed text.
            grouped.push_back({{"id", entryId},
                               {"date", date.empty() ? reading.period + "-01" : date},
                               {"kind", "opening"},
                               {"concept", conceptText.empty() ? "Asiento importado" : conceptText},
                               {"sourceIds", Json::array({reading.sourceId})},
                               {"lines", Json::array()}});
        }
        grouped[at->second]["lines"].push_back(
            {{"id", core::newId()},
             {"accountCode", account},
             {"debit", parseAmount(cellValue(sheet, G, row)).value_or("0")},
             {"credit", parseAmount(cellValue(sheet, H, row)).value_or("0")}});
    }
    // An entry whose id is already among the project's manual entries is dropped whole.
    for (Json& entry : grouped)
        if (!present.contains(core::textOf(entry, "id"))) reading.entries.push_back(std::move(entry));
}

// ---- text of the records ----

// The XML reader does not check that texts are UTF-8; records must be, or they cannot be written.
void replaceInvalidUtf8(Json& value) {
    // Strings are replaced only when decodeUtf8 changes them, so valid text is left exactly as
    // read.
    if (value.is_string()) {
        std::string& text = value.get_ref<std::string&>();
        if (std::string valid = decodeUtf8(text); valid != text) text = std::move(valid);
    } else if (value.is_structured()) {  // records of our own making: a few levels deep
        for (Json& member : value) replaceInvalidUtf8(member);
    }
}

// Lists each sheet as "Name: " followed by "address value" pairs of its shared-string and
// inline-string cells, joined with " | ", with sheets separated by newlines. Numbers and formulas
// are left out, and an empty sheet still shows its name.
std::string documentText(const WorkbookPackage& package) {
    std::string text;
    for (std::size_t s = 0; s < package.sheets.size(); ++s) {
        const PracticeSheet& sheet = package.sheets[s];
        if (s > 0) text += "\n";
        text += decodeUtf8(sheet.name) + ": ";
        std::size_t taken = 0;
        for (const practice::CellRecord& cell : sheet.cells) {
            // At most kTextCellsPerSheet text cells per sheet; the cells skipped as non-text do
            // not count.
            if (taken == kTextCellsPerSheet) break;
            if (cell.type != "s" && cell.type != "inlineStr") continue;
            if (taken++ > 0) text += " | ";
            text += decodeUtf8(cell.address) + " " + decodeUtf8(cell.value);
            // Past the cut nothing more can show.
            if (text.size() > 4 * kMaxDocumentChars) return firstCharacters(text, kMaxDocumentChars);
        }
    }
    return firstCharacters(text, kMaxDocumentChars);
}

}  // namespace

void importWorkbook(std::string_view bytes, const Json& project, Json& document, Json& result) {
    // Nothing is written to document or result until the end, so a failure while reading or
    // auditing the package leaves both unchanged.
    const WorkbookPackage package = practice::readWorkbookPackage(bytes);
    const practice::WorkbookAudit audit = practice::analyzeWorkbook(package, core::textOf(document, "name"));

    WorkbookReading reading{package, project, core::textOf(document, "id"), core::textOf(project, "period")};
    addAuditIssues(reading, audit);

    // A sheet folding to "operaciones" rules out the exercise sheets even when its heading does
    // not match, in which case no operation is read at all.
    if (const PracticeSheet* operaciones = firstSheetNamed(package, "operaciones")) {
        if (normalizeText(cellValue(*operaciones, A, 4)) == "id") readExportedOperations(reading, *operaciones);
    } else {
        readExerciseSheets(reading);
    }
    // The journal is read independently of the operations; its C4 heading must normalize to
    // "codigo".
    if (const PracticeSheet* diario = firstSheetNamed(package, "diario"))
        if (normalizeText(cellValue(*diario, C, 4)) == "codigo") readExportedJournal(reading, *diario);

    // Only operations count; recovered journal entries alone still produce the "not an operations
    // table" text.
    const std::size_t proposed = reading.operations.size();
    reading.issue(finding::WORKBOOK_MAPPING, "Libro recibido y revisado",
                  proposed > 0 ? std::to_string(proposed) + " operaciones propuestas; requieren confirmación."
                               : "La estructura no es una tabla de operaciones Cuadrix. El diagnóstico está "
                                 "disponible; sus cifras no se incorporaron automáticamente al diario.",
                  "Revisa la copia reparada y confirma los datos mediante captura o el chat. No se usará una "
                  "respuesta posiblemente equivocada como enunciado.",
                  "info");

    // The audit is sanitized too, since it carries sheet names and formula text straight from the
    // file.
    Json auditJson = practice::toJson(audit);
    for (Json* records : {&reading.operations, &reading.entries, &reading.issues, &auditJson})
        replaceInvalidUtf8(*records);
    document["text"] = documentText(package);
    result["audit"] = std::move(auditJson);
    // Records are appended after whatever the result already holds, keeping the gathered order.
    for (Json& operation : reading.operations) result["operations"].push_back(std::move(operation));
    for (Json& entry : reading.entries) result["entries"].push_back(std::move(entry));
    for (Json& issue : reading.issues) result["issues"].push_back(std::move(issue));
}

}  // namespace cuadrix::intake
