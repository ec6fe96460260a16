/*
 * Creates, validates, snapshots, closes and reopens accounting projects held as Json trees.
 * normalizeProject checks a loaded project against the expected shape: schema 1, the allowed mode
 * and regime pair, required texts, arrays and record kinds. It throws a Failure with a fixed
 * Spanish message on the first mismatch, then completes the stored chunk data. Closing, reopening,
 * restores and non-clarification chat proposals go through withRevision, which snapshots the
 * project, appends new pieces to the revision pools, keeps the last 30 revisions and refuses
 * oversized results. Closing needs a ledger without blocking issues and confirmed opening
 * balances, plus, outside student mode, an RFC and complete taxes.
 */
#include "core/lifecycle.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include "core/environment.h"
#include "core/failure.h"
#include "core/findings.h"
#include "core/json_input.h"
#include "core/json_writer.h"
#include "core/ledger.h"
#include "core/rules.h"
#include "core/snapshot.h"
#include "core/text.h"
#include "core/utf8.h"

namespace cuadrix::core {
namespace {

// User-facing texts thrown as Failure messages, one per kind of refusal.
const char* const kIncompatible =
    "El archivo no es un proyecto Cuadrix compatible. Conserva el original y revisa su formato.";
const char* const kRegimeMismatch =
    "La modalidad y el régimen del archivo no coinciden con una combinación admitida por Cuadrix.";
const char* const kUnknownMode = "La modalidad del proyecto debe ser práctica, empresa o persona física.";
const char* const kRevisionMissing = "No se encontró la revisión seleccionada.";
const char* const kCloseBlocked =
    "Resolver incidencias, documentos/operaciones pendientes y conciliación; confirmar saldos iniciales antes de "
    "cerrar.";
const char* const kCloseRfc = "Capturar y confirmar el RFC antes de cerrar el proyecto profesional.";
const char* const kCloseTaxes = "Completar los datos del papel de trabajo fiscal antes de cerrar este proyecto profesional.";
const char* const kReopenReason = "Indicar el motivo de la reapertura.";
const char* const kProjectClosed = "Reabrir el proyecto con motivo antes de aplicar cambios.";

// Caps the revisions array. withRevision drops the oldest entries beyond this many, e.g. a 31st
// revision removes the first.
constexpr size_t kRevisionLimit = 30;


using Names = std::initializer_list<std::string_view>;

// ---- shape checks used by normalizeProject ----

bool isOneOf(const Json& value, Names allowed) {
    // Non-strings never match, so a number or null always fails an allowed-values test.
    if (!value.is_string()) return false;
    const auto& text = value.get_ref<const std::string&>();
    return std::find(allowed.begin(), allowed.end(), text) != allowed.end();
}

// A missing member fails, unlike with optionalTexts.
bool memberIn(const Json& object, const char* key, Names allowed) {
    auto it = object.find(key);
    return it != object.end() && isOneOf(*it, allowed);
}

bool textsAt(const Json& object, Names keys) {
    for (std::string_view key : keys) {
        auto it = object.find(key);
        if (it == object.end() || !it->is_string()) return false;
    }
    return true;
}

// Takes a Json type test as a member pointer, e.g. &Json::is_boolean. An absent key fails.
bool isKind(const Json& object, std::string_view key, bool (Json::*test)() const noexcept) {
    auto it = object.find(key);
    return it != object.end() && ((*it).*test)();
}

bool arraysAt(const Json& object, Names keys) {
    for (std::string_view key : keys)
        if (!isKind(object, key, &Json::is_array)) return false;
    return true;
}

// An optional member may be left out but never holds another type (null included).
bool optionalTexts(const Json& object, Names keys) {
    for (std::string_view key : keys) {
        auto it = object.find(key);
        if (it != object.end() && !it->is_string()) return false;
    }
    return true;
}

bool optionalBooleans(const Json& object, Names keys) {
    for (std::string_view key : keys) {
        auto it = object.find(key);
        if (it != object.end() && !it->is_boolean()) return false;
    }
    return true;
}

bool isTextArray(const Json& value) {
    // An empty array passes.
    return value.is_array() && std::all_of(value.begin(), value.end(), [](const Json& item) { return item.is_string(); });
}

bool isPeriodValue(const Json& value) {
    return value.is_string() && isPeriod(value.get_ref<const std::string&>());
}

template <typename Rule>
bool everyElement(const Json& project, const char* key, Rule rule) {
    // Uses at(), so the key must exist; each element must be an object before rule runs.
    // hasProjectFields checks beforehand that every key used with this holds an array.
    const Json& items = project.at(key);
    return std::all_of(items.begin(), items.end(), [&](const Json& item) { return item.is_object() && rule(item); });
}

// Accepts 1, 1u and 1.0 alike, whichever numeric kind the reader stored.
bool schemaIsOne(const Json& value) {
    if (value.is_number_integer()) return value.get<long long>() == 1;
    if (value.is_number_unsigned()) return value.get<unsigned long long>() == 1;
    if (value.is_number_float()) return value.get<double>() == 1.0;
    return false;
}

// Gives the single allowed regime for each mode. An unknown mode gives an empty text, which
// buildProject refuses.
std::string expectedRegime(std::string_view mode) {
    if (mode == "student") return "school";
    if (mode == "business") return "601";
    if (mode == "individual") return "612";
    return {};
}

bool isAccount(const Json& account) {
    return textsAt(account, {"code", "name", "type", "nature"}) &&
           memberIn(account, "type", {"asset", "liability", "equity", "income", "cost", "expense"}) &&
           memberIn(account, "nature", {"debit", "credit"});
}

bool isOperation(const Json& operation) {
    if (!operation.is_object()) return false;
    // Amount, rate and the other values are only checked to be texts here, not parsed.
    if (!textsAt(operation, {"id", "date", "type", "description", "amount", "vatRate", "paymentMethod"})) return false;
    if (!memberIn(operation, "type",
                  {"purchase", "sale", "collection", "payment", "purchase_return", "sale_return", "expense",
                   "contribution", "adjustment"}))
        return false;
    if (!memberIn(operation, "paymentMethod", {"cash", "bank", "credit"})) return false;
    auto sources = operation.find("sourceIds");
    if (sources == operation.end() || !isTextArray(*sources)) return false;
    // confirmed is required and must be a boolean.
    if (!isKind(operation, "confirmed", &Json::is_boolean)) return false;
    return optionalTexts(operation, {"accountCode", "counterpartyCode", "productId", "quantity", "unitCost",
                                     "relatedOperationId", "invoiceId", "openingOutstandingBase"}) &&
           optionalBooleans(operation, {"taxDeductible", "referenceOnly"});
}

bool isManualEntry(const Json& entry) {
    if (!textsAt(entry, {"id", "date", "concept", "kind"})) return false;
    if (!memberIn(entry, "kind", {"opening", "income", "expense", "diary", "adjustment"})) return false;
    auto sources = entry.find("sourceIds");
    if (sources == entry.end() || !isTextArray(*sources)) return false;
    auto lines = entry.find("lines");
    if (lines == entry.end() || !lines->is_array()) return false;
    // Each line needs all four texts; debit and credit are not parsed here.
    return std::all_of(lines->begin(), lines->end(), [](const Json& line) {
        return line.is_object() && textsAt(line, {"id", "accountCode", "debit", "credit"});
    });
}

bool isDocument(const Json& document) {
    return textsAt(document, {"id", "name", "mime", "hash", "importedAt", "status"}) &&
           memberIn(document, "status", {"pending", "confirmed", "duplicate"}) &&
           optionalTexts(document, {"contentBase64"});
}

bool isInventoryLot(const Json& lot) { return textsAt(lot, {"id", "productId", "date", "quantity", "unitCost"}); }

bool isBankTransaction(const Json& movement) { return textsAt(movement, {"id", "date", "description", "amount"}); }

bool isAsset(const Json& asset) {
    return textsAt(asset, {"id", "name", "type", "cost", "residual", "startDate", "accountCode", "expenseAccountCode"}) &&
           memberIn(asset, "type", {"depreciation", "amortization"}) &&
           isKind(asset, "usefulLifeMonths", &Json::is_number);
}

bool isRevision(const Json& revision) { return textsAt(revision, {"id", "at", "label", "snapshot"}); }

bool isPatch(const Json& patch) {
    if (!patch.is_object()) return false;
    // Every key must be one of the three patchable settings with a valid value. Any other key
    // rejects the whole patch, e.g. {"closed": false} fails; an empty object passes.
    for (auto it = patch.begin(); it != patch.end(); ++it) {
        const std::string& key = it.key();
        bool valid = key == "period"            ? isPeriodValue(*it)
                     : key == "inventorySystem" ? isOneOf(*it, {"analytical", "perpetual"})
                     : key == "valuation"       ? isOneOf(*it, {"fifo", "average"})
                                                : false;
        if (!valid) return false;
    }
    return true;
}

bool isProposal(const Json& proposal) {
    if (!proposal.is_object()) return false;
    if (!memberIn(proposal, "kind", {"period", "method", "operation", "note", "clarification"})) return false;
    if (!isKind(proposal, "message", &Json::is_string)) return false;
    auto operation = proposal.find("operation");
    // An embedded operation must meet the full operation shape.
    if (operation != proposal.end() && !isOperation(*operation)) return false;
    if (!optionalTexts(proposal, {"note"})) return false;
    auto patch = proposal.find("patch");
    return patch == proposal.end() || isPatch(*patch);
}

bool isChatMessage(const Json& message) {
    if (!textsAt(message, {"id", "role", "text", "at"}) || !memberIn(message, "role", {"user", "assistant"}))
        return false;
    auto proposal = message.find("proposal");
    return proposal == message.end() || isProposal(*proposal);
}

bool hasProjectFields(const Json& value) {
    if (!textsAt(value, {"id", "name", "period", "rfc", "ruleSetId", "createdAt", "updatedAt"})) return false;
    if (!isPeriodValue(value.at("period"))) return false;
    if (!memberIn(value, "inventorySystem", {"analytical", "perpetual"})) return false;
    if (!memberIn(value, "valuation", {"fifo", "average"})) return false;
    if (!isKind(value, "closed", &Json::is_boolean)) return false;
    if (!arraysAt(value, {"accounts", "documents", "operations", "manualEntries", "inventoryInitial",
                          "bankTransactions", "assets", "chat", "revisions", "notes"}))
        return false;
    auto taxConfig = value.find("taxConfig");
    // priorPeriodConfirmed, vatRetentions and retentionsConfirmed, which emptyTaxConfig writes,
    // are not required, so a taxConfig without them still passes.
    return taxConfig != value.end() && taxConfig->is_object() &&
           textsAt(*taxConfig, {"coefficient", "previousIsr", "priorTaxableIncome", "priorDeductions",
                                "priorRetentions", "finalInventory"}) &&
           isKind(*taxConfig, "openingBalancesConfirmed", &Json::is_boolean);
}

bool hasValidRecords(const Json& value) {
    // Relies on hasProjectFields having passed, since everyElement and at() need these arrays
    // present.
    return everyElement(value, "accounts", isAccount) && everyElement(value, "operations", isOperation) &&
           everyElement(value, "manualEntries", isManualEntry) && everyElement(value, "documents", isDocument) &&
           everyElement(value, "inventoryInitial", isInventoryLot) &&
           everyElement(value, "bankTransactions", isBankTransaction) && everyElement(value, "assets", isAsset) &&
           everyElement(value, "revisions", isRevision) && everyElement(value, "chat", isChatMessage) &&
           isTextArray(value.at("notes"));
}

// ---- builders ----

Json emptyTaxConfig() {
    // Empty texts and false flags mark every tax input as not yet entered or confirmed.
    return {{"coefficient", ""},
            {"previousIsr", ""},
            {"priorTaxableIncome", ""},
            {"priorDeductions", ""},
            {"priorRetentions", ""},
            {"openingBalancesConfirmed", false},
            {"finalInventory", ""},
            {"priorPeriodConfirmed", false},
            {"vatRetentions", ""},
            {"retentionsConfirmed", false}};
}

std::string defaultName(std::string_view mode) {
    if (mode == "student") return "Mi práctica contable";
    if (mode == "business") return "Mi empresa comercial";
    return "Mi actividad profesional";
}

Json buildProject(const std::string& mode, const std::string& name, const std::string& period, const std::string& now) {
    std::string regime = expectedRegime(mode);
    if (regime.empty()) throw Failure(kUnknownMode);
    // A name that is blank after trimming falls back to the mode's default name.
    std::string trimmed = trimText(name);
    return {{"schemaVersion", 1},
            {"id", newId()},
            {"name", trimmed.empty() ? defaultName(mode) : trimmed},
            {"mode", mode},
            {"period", period},
            {"rfc", ""},
            {"regime", regime},
            {"inventorySystem", "perpetual"},
            {"valuation", "fifo"},
            {"currency", "MXN"},
            {"jurisdiction", "MX"},
            {"ruleSetId", kRuleSetId},
            {"accounts", baseChart()},
            {"documents", Json::array()},
            {"operations", Json::array()},
            {"manualEntries", Json::array()},
            {"inventoryInitial", Json::array()},
            {"bankTransactions", Json::array()},
            {"assets", Json::array()},
            {"chat", Json::array()},
            {"revisions", Json::array()},
            {"notes", Json::array()},
            {"closed", false},
            {"taxConfig", emptyTaxConfig()},
            {"createdAt", now},
            {"updatedAt", now}};
}

// One clock reading per operation, so the revision and the project share the same instant.
Json revisionRecord(TakenSnapshot& taken, const std::string& label, const std::string& now) {
    // taken.snapshot is moved out here; taken's piece lists remain for the caller.
    return {{"id", newId()}, {"at", now}, {"label", label}, {"snapshot", std::move(taken.snapshot)}};
}

Json withRevision(const Json& project, const std::string& label, const std::string& now) {
    TakenSnapshot taken = takeSnapshot(project);
    Json result = project;
    // New chunk and content pieces are appended to the project's pool arrays. A missing or
    // non-array member is replaced by a new array first.
    for (auto [pool, pieces] : {std::pair{kRevisionChunksKey, &taken.newChunks},
                                std::pair{kRevisionContentsKey, &taken.newContents}}) {
        if (pieces->empty()) continue;
        Json& into = result[pool];
        if (!into.is_array()) into = Json::array();
        for (Json& entry : *pieces) into.push_back(std::move(entry));
    }
    // The new record is appended to the project's revisions as they stood before this call.
    Json revisions = arrayOf(project, "revisions");
    revisions.push_back(revisionRecord(taken, label, now));
    // The oldest revisions are dropped from the front, e.g. 31 entries lose the first one.
    if (revisions.size() > kRevisionLimit)
        revisions.erase(revisions.begin(), revisions.begin() + static_cast<long>(revisions.size() - kRevisionLimit));
    result["revisions"] = std::move(revisions);
    // Pools are settled after trimming, and the size check runs last, so it sees the final
    // document.
    settleRevisionPools(result, nullptr, &taken.heldContents);
    result["updatedAt"] = now;
    refuseOversizedProject(result);
    return result;
}

bool blocksClosing(const Issue& issue) {
    // Every error blocks closing; a warning blocks only when its code is listed in
    // kBlockingWarnings.
    if (issue.severity == "error") return true;
    return std::find(std::begin(finding::kBlockingWarnings), std::end(finding::kBlockingWarnings), issue.code) !=
           std::end(finding::kBlockingWarnings);
}

Json operationRecord(const char* id, const char* type, const char* date, const char* amount, const char* payment,
                     const char* description) {
    return {{"id", id},         {"date", date},           {"type", type},
            {"description", description}, {"amount", amount}, {"vatRate", ".16"},
            {"paymentMethod", payment},   {"sourceIds", Json::array()}, {"confirmed", true}};
}

Json bankRecord(const char* id, const char* date, const char* description, const char* amount,
                const char* operationId) {
    return {{"id", id}, {"date", date}, {"description", description}, {"amount", amount},
            {"matchedOperationId", operationId}};
}

Json entryLine(const char* id, const char* account, const char* debit, const char* credit) {
    return {{"id", id}, {"accountCode", account}, {"debit", debit}, {"credit", credit}};
}

// The individual sample has a service sale and an office expense. The other modes get a purchase
// of 50 units, a credit sale of 80 units drawn on the 100 opening units, its collection and an
// expense.
Json sampleOperations(bool individual) {
    Json operations = Json::array();
    if (individual) {
        operations.push_back(operationRecord("demo-service", "sale", "2026-01-08", "20000", "bank",
                                             "Servicio profesional cobrado"));
        operations.push_back(operationRecord("demo-office", "expense", "2026-01-16", "3000", "bank",
                                             "Gasto de oficina deducible confirmado"));
    } else {
        Json purchase = operationRecord("demo-purchase", "purchase", "2026-01-03", "6000", "bank",
                                        "Compra 50 unidades OMEGA a $120");
        purchase["productId"] = "OMEGA";
        purchase["quantity"] = "50";
        purchase["unitCost"] = "120";
        Json sale = operationRecord("demo-sale", "sale", "2026-01-08", "16000", "credit",
                                    "Venta 80 unidades OMEGA a $200");
        sale["productId"] = "OMEGA";
        sale["quantity"] = "80";
        Json collection = operationRecord("demo-collection", "collection", "2026-01-12", "16000", "bank",
                                          "Cobro de la venta del 8 de enero");
        collection["relatedOperationId"] = "demo-sale";
        operations.push_back(std::move(purchase));
        operations.push_back(std::move(sale));
        operations.push_back(std::move(collection));
        operations.push_back(operationRecord("demo-expense", "expense", "2026-01-16", "2000", "bank",
                                             "Gasto administrativo confirmado"));
    }
    // Last among the optional keys, as in the record's key order.
    for (Json& operation : operations) operation["taxDeductible"] = true;
    return operations;
}

Json sampleBankTransactions(bool individual) {
    // Each bank amount is the operation amount plus .16 VAT, e.g. 6000 → 6960, 16000 → 18560 and
    // 20000 → 23200; payments are negative.
    if (individual)
        return Json::array({bankRecord("bank-1", "2026-01-08", "Cobro servicio", "23200", "demo-service"),
                            bankRecord("bank-2", "2026-01-16", "Pago oficina", "-3480", "demo-office")});
    return Json::array({bankRecord("bank-1", "2026-01-03", "Pago compra OMEGA", "-6960", "demo-purchase"),
                        bankRecord("bank-2", "2026-01-12", "Cobro cliente", "18560", "demo-collection"),
                        bankRecord("bank-3", "2026-01-16", "Pago gasto", "-2320", "demo-expense")});
}

std::string sampleName(std::string_view mode) {
    if (mode == "student") return "Práctica · Comercial del Pacífico";
    if (mode == "business") return "Comercial del Pacífico · Empresa";
    return "Servicios profesionales · Persona física";
}

// Student samples get an empty RFC, which closeProject only requires outside student mode.
std::string sampleRfc(std::string_view mode) {
    if (mode == "business") return "AAA010101AAA";
    if (mode == "individual") return "AAAA010101AAA";
    return "";
}

}  // namespace

namespace {
void checkProjectShape(const Json& value) {
    // Checks in stages with distinct messages: version, mode, jurisdiction and currency first,
    // then the mode's regime, then all fields, records and revision pools. mode is read with
    // get_ref only after memberIn has shown it is a string.
    if (!value.is_object() || !value.contains("schemaVersion") || !schemaIsOne(value.at("schemaVersion")) ||
        !memberIn(value, "mode", {"student", "business", "individual"}) || !memberIn(value, "jurisdiction", {"MX"}) ||
        !memberIn(value, "currency", {"MXN"}))
        throw Failure(kIncompatible);
    const std::string& mode = value.at("mode").get_ref<const std::string&>();
    if (!memberIn(value, "regime", {expectedRegime(mode)})) throw Failure(kRegimeMismatch);
    if (!hasProjectFields(value) || !hasValidRecords(value) || !hasValidRevisionPools(value))
        throw Failure(kIncompatible);
}
}  // namespace

// Copies the value and forwards it to the rvalue overload.
Json normalizeProject(const Json& value) { return normalizeProject(Json(value)); }

// A project read from storage gets back the chunk texts its stored form left out; snapshots of
// the earlier whole-text form are kept as pieces from here on.
Json normalizeProject(Json&& value) {
    // The shape check runs first, so completeStoredProject and compactOlderSnapshots only see
    // documents that passed.
    checkProjectShape(value);
    completeStoredProject(value);
    compactOlderSnapshots(value);
    return std::move(value);
}

Json newProject(const std::string& mode, const std::string& name, const std::string& period) {
    return buildProject(mode, name, period, clock().nowIso());
}

Json sampleProject(const std::string& mode) {
    std::string now = clock().nowIso();
    Json project = buildProject(mode, sampleName(mode), "2026-01", now);
    const bool individual = mode == "individual";

    project["rfc"] = sampleRfc(mode);
    project["notes"] =
        Json::array({"Proyecto de demostración con datos ficticios. Sustituye estos datos al crear tu contabilidad."});
    Json& tax = project["taxConfig"];
    tax["coefficient"] = ".12";
    for (const char* key : {"previousIsr", "priorTaxableIncome", "priorDeductions", "priorRetentions"}) tax[key] = "0";
    tax["openingBalancesConfirmed"] = true;
    tax["priorPeriodConfirmed"] = true;
    tax["vatRetentions"] = "0";
    tax["retentionsConfirmed"] = true;

    // The opening entry balances. In the commercial sample, bank 100000 plus stock 10000 equals
    // capital 110000, and the stock is the 100 opening units at 100. The individual sample has no
    // stock and capital 100000.
    project["manualEntries"] = Json::array(
        {{{"id", "demo-opening"},
          {"date", "2026-01-01"},
          {"concept", "Asiento de apertura confirmado"},
          {"kind", "opening"},
          {"sourceIds", Json::array()},
          {"lines", Json::array({entryLine("opening-bank", "102.01", "100000.00", "0.00"),
                                 entryLine("opening-stock", "115.01", individual ? "0.00" : "10000.00", "0.00"),
                                 entryLine("opening-capital", "301.01", "0.00",
                                           individual ? "100000.00" : "110000.00")})}}});
    project["operations"] = sampleOperations(individual);
    if (!individual)
        project["inventoryInitial"] = Json::array({{{"id", "opening-product"},
                                                    {"productId", "OMEGA"},
                                                    {"date", "2026-01-01"},
                                                    {"quantity", "100"},
                                                    {"unitCost", "100"}}});
    project["bankTransactions"] = sampleBankTransactions(individual);
    project["chat"] = Json::array(
        {{{"id", "welcome"},
          {"role", "assistant"},
          {"text",
           "Este ejemplo ya contiene apertura, operaciones y movimientos bancarios relacionados. Puedes revisar el "
           "diario, comparar PEPS con promedio o exportar el Excel. Cada cambio confirmado genera una revisión."},
          {"at", now}}});
    return project;
}

void refuseOversizedProject(const Json& project, std::size_t adding) {
    // adding counts bytes about to join the project but not yet in it. The sum is compared with
    // kMaxProjectBytes and throws kProjectTooLarge when it is larger.
    if (JsonWriter::sizeHint(project) + adding > kMaxProjectBytes) throw Failure(kProjectTooLarge);
}

Json newRevision(const Json& project, const std::string& label, const std::string& now) {
    TakenSnapshot taken = takeSnapshot(project);
    // The caller appends the pieces to the project it holds (without them in the request).
    refuseOversizedProject(project, JsonWriter::sizeHint(taken.newChunks) + JsonWriter::sizeHint(taken.newContents));
    // Unlike withRevision, this leaves the project unchanged and untrimmed. The pieces travel
    // inside the revision, under chunks and contents, only when there are any.
    Json revision = revisionRecord(taken, label, now);
    if (!taken.newChunks.empty()) revision["chunks"] = std::move(taken.newChunks);
    if (!taken.newContents.empty()) revision["contents"] = std::move(taken.newContents);
    return revision;
}

Json addRevision(const Json& project, const std::string& label) {
    return withRevision(project, label, clock().nowIso());
}

Json restoreRevision(const Json& project, const std::string& revisionId) {
    const Json& revisions = arrayOf(project, "revisions");
    auto found = std::find_if(revisions.begin(), revisions.end(),
                              [&](const Json& revision) { return textOf(revision, "id") == revisionId; });
    if (found == revisions.end()) throw Failure(kRevisionMissing);

    // The snapshot is outside data like any file: read it through the guarded reader.
    const std::string text = snapshotTextOf(project, *found);
    Json parsed;
    try {
        // A snapshot that does not parse is reported as an incompatible file rather than with the
        // reader's own message.
        parsed = readJson(text);
    } catch (const Failure&) {
        throw Failure(kIncompatible);
    }
    // The full shape check applies, so a restored snapshot must pass the current checks.
    Json restored = normalizeProject(std::move(parsed));

    std::string now = clock().nowIso();
    // The revision is taken of the current project, and its revisions list replaces the snapshot's
    // own, so history keeps growing instead of reverting.
    Json recorded = withRevision(project, "Antes de restaurar: " + textOf(*found, "label"), now);
    restored["revisions"] = std::move(recorded["revisions"]);
    // The pools now serve the restored documents: what only the replaced ones held moves in.
    settleRevisionPools(restored, &recorded);
    // A restored project is always open, even when the snapshot was closed.
    restored["closed"] = false;
    restored["updatedAt"] = now;
    refuseOversizedProject(restored);
    return restored;
}

Json closeProject(const Json& project) {
    LedgerResult ledger = buildLedger(project);
    bool blocked = std::any_of(ledger.issues.begin(), ledger.issues.end(), blocksClosing) ||
                   !isTrue(project.value("taxConfig", Json::object()), "openingBalancesConfirmed");
    if (blocked) throw Failure(kCloseBlocked);
    // Every mode other than student counts as professional.
    bool professional = textOf(project, "mode") != "student";
    if (professional && trimText(textOf(project, "rfc")).empty()) throw Failure(kCloseRfc);
    if (professional && ledger.taxes.status == "incomplete") throw Failure(kCloseTaxes);

    // The closing revision snapshots the project while it is still open; closed is set only on the
    // result.
    Json closed = addRevision(project, "Cierre " + textOf(project, "period") + " · " + textOf(project, "ruleSetId"));
    closed["closed"] = true;
    return closed;
}

Json reopenProject(const Json& project, const std::string& reason) {
    std::string trimmed = trimText(reason);
    // Fewer than five characters after trimming are refused: "Error" passes and "Err" does not.
    if (characterCount(trimmed) < 5) throw Failure(kReopenReason);
    Json reopened = addRevision(project, "Reapertura: " + trimmed);
    reopened["closed"] = false;
    return reopened;
}

Json applyProposal(const Json& project, const Json& proposal) {
    if (isTrue(project, "closed")) throw Failure(kProjectClosed);
    const std::string& kind = textOf(proposal, "kind");
    // A clarification changes nothing and records no revision, even on a closed-check pass.
    if (kind == "clarification") return project;

    std::string now = clock().nowIso();
    // The revision captures the project before the patch, operation and note are applied.
    Json changed = withRevision(project, "Chat: " + kind, now);
    if (proposal.is_object()) {
        auto patch = proposal.find("patch");
        if (patch != proposal.end() && patch->is_object())
            for (const char* key : {"period", "inventorySystem", "valuation"})
                if (patch->contains(key)) changed[key] = patch->at(key);
        auto operation = proposal.find("operation");
        // The operation is appended as given, with no shape check in this function.
        if (operation != proposal.end() && operation->is_object()) changed["operations"].push_back(*operation);
        // A note with text is appended to the project's notes.
        if (hasText(proposal, "note")) changed["notes"].push_back(textOf(proposal, "note"));
    }
    changed["updatedAt"] = now;
    return changed;
}

}  // namespace cuadrix::core
