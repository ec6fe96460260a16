/*
 * Turns a stored project into a LedgerResult. The LedgerBuild constructor reads every operation
 * once into an OperationView and numbers the distinct ids; buildLedger then runs the steps in a
 * fixed order over that shared state. Problems go through raise, which takes each finding's title,
 * suggestion and severity from a fixed catalogue and appends an Issue. Manual entries are read,
 * checked with validateEntry and posted here, which adds their amounts to the per-account sums.
 * Entries for operations come from entryFromOperation with rounded values and their money texts;
 * once the journal is complete, later steps only read it.
 */
#include <algorithm>
#include <charconv>
#include <optional>
#include <unordered_map>

#include "core/failure.h"
#include "core/findings.h"
#include "core/ledger_build.h"
#include "core/text.h"

namespace cuadrix::core {
namespace {

// Fixed texts and severity of one finding code; the pointers refer to string literals, so they
// never dangle.
struct FindingKind {
    const char* title;
    const char* suggestion;
    const char* severity;
};

// Built once, on the first call. raise looks codes up with at(), so a code missing from this table
// throws std::out_of_range instead of raising an Issue.
const std::unordered_map<std::string, FindingKind>& catalogue() {
    using namespace finding;
    static const std::unordered_map<std::string, FindingKind> kinds = {
        {JURISDICTION, {"Jurisdicción no compatible", "Crear un proyecto mexicano compatible.", "error"}},
        {PERIOD, {"Periodo inválido", "Elegir año y mes.", "error"}},
        {EMPTY, {"No hay operaciones para comprobar", "Agregar apertura y operaciones o importar sus documentos.", "error"}},
        {OPENING_UNCONFIRMED, {"Saldos iniciales sin confirmar", "Revisar y confirmar los saldos iniciales.", "warning"}},
        {DUPLICATE_SOURCE, {"Documento duplicado", "Relacionar los documentos con una misma operación; no registrarla dos veces.", "warning"}},
        {DOCUMENT_PENDING, {"Documento pendiente de confirmar", "Confirmar sus datos extraídos antes de usarlos.", "warning"}},
        {DUPLICATE_ENTRY, {"Identificador de asiento repetido", "Eliminar el duplicado después de revisar su origen.", "error"}},
        {ENTRY_SOURCE_PENDING, {"Asiento importado sin confirmar", "Confirmar los datos del documento de origen antes de registrar este asiento.", "warning"}},
        {ENTRY_PERIOD, {"Asiento fuera del periodo", "Corregir o confirmar el periodo del asiento.", "error"}},
        {ENTRY_LINES, {"Asiento incompleto", "Capturar al menos dos renglones que representen la operación.", "error"}},
        {ACCOUNT_UNKNOWN, {"Cuenta inexistente", "Agregar la cuenta al catálogo o corregir su código.", "error"}},
        {ENTRY_AMOUNT, {"Importe inválido", "Usar importes numéricos no negativos.", "error"}},
        {ENTRY_BOTH, {"Cargo y abono en el mismo renglón", "Separar el movimiento en sus renglones correctos.", "error"}},
        {UNBALANCED, {"Asiento descuadrado", "Corregir la operación y sus documentos; no agregar una cuenta de cuadre.", "error"}},
        {INITIAL_INVENTORY, {"Inventario inicial inválido", "Capturar una fecha real, cantidades positivas y costos no negativos.", "error"}},
        {INITIAL_INVENTORY_DATE, {"Inventario inicial posterior al inicio", "Separar las compras del mes del inventario inicial.", "error"}},
        {DUPLICATE_OPERATION, {"Operación repetida", "Revisar el identificador y el documento de origen.", "error"}},
        {OPERATION_PENDING, {"Operación pendiente de confirmar", "Confirmar sus datos antes de registrarla.", "warning"}},
        {REFERENCE_OPENING, {"Documento anterior sin saldo confirmado", "Confirmar base pendiente al inicio, documento a crédito anterior y su relación con los saldos de apertura.", "error"}},
        {OPERATION_PERIOD, {"Operación fuera del periodo", "Confirmar el mes o corregir la fecha.", "error"}},
        {OPERATION_AMOUNT, {"Importe o tasa inválidos", "Capturar base sin IVA positiva y tasa decimal entre 0 y 1.", "error"}},
        {DUPLICATE_UUID, {"Comprobante ya registrado", "Relacionar los archivos con la operación existente.", "error"}},
        {PRODUCT_QUANTITY, {"Producto o cantidad faltante", "Capturar ambos datos para controlar inventario.", "error"}},
        {QUANTITY, {"Cantidad inválida", "Usar una cantidad positiva.", "error"}},
        {OPERATION_INCOMPLETE, {"No se registró una operación", "Aclarar el dato señalado o capturar un asiento manual respaldado.", "error"}},
        {FINAL_INVENTORY, {"Inventario final pendiente", "Capturar su valuación o confirmar un inventario final de cero.", "error"}},
        {ANALYTIC_COST, {"Costo de ventas negativo", "Revisar el inventario físico, su valuación y las compras.", "error"}},
        {ASSET_INPUT, {"Activo con datos incompletos", "Capturar una fecha real, costo, valor residual y vida útil en meses.", "error"}},
        {ASSET_POLICY, {"Revisar política de depreciación/amortización", "Confirmar fecha disponible para uso, vida útil y política; el cálculo fiscal se revisa por separado.", "info"}},
        {BALANCE_DIFFERENCE, {"Diferencia en balance", "Revisar asientos omitidos y clasificación de las cuentas.", "error"}},
        {CONTRARY_BALANCE, {"Saldo contrario a la naturaleza habitual", "Revisar el soporte; puede corresponder a un anticipo o ajuste válido. No se corrige automáticamente.", "warning"}},
        {INVENTORY_LEDGER, {"Inventario auxiliar y mayor no coinciden", "Relacionar el inventario inicial con la apertura y revisar compras, ventas y ajustes.", "error"}},
        {BANK_STATEMENT, {"Falta estado de cuenta", "Importar el estado de cuenta para comprobar la conciliación.", "warning"}},
        {BANK_UNMATCHED, {"Movimientos bancarios sin relacionar", "Revisar coincidencias, fechas, comisiones y partidas en tránsito.", "warning"}},
        {BANK_DIFFERENCE, {"Diferencia en conciliación bancaria", "Revisar partidas en tránsito, comisiones, movimientos omitidos y fechas.", "warning"}},
        {BANK_MATCH_MISMATCH, {"Relación bancaria con importe diferente", "Corregir la relación del movimiento o confirmar el pago parcial; relacionar por identificador no comprueba el importe.", "warning"}},
        {NO_POSTED_ENTRIES, {"Todavía no hay asientos registrados", "Confirmar datos válidos y resolver las operaciones excluidas.", "error"}},
    };
    return kinds;
}

// Detail text of a stored value: texts as they are, other JSON values as written.
std::string shown(const Json& object, const char* key) {
    // A non-object or an absent member gives an empty text. A text comes back without quotes; any
    // other value as dump writes it, so the number 12.5 shows as "12.5" and a JSON null as "null".
    if (!object.is_object()) return "";
    auto it = object.find(key);
    if (it == object.end()) return "";
    if (it->is_string()) return it->get<std::string>();
    return it->dump();
}

// Items that are not texts are dropped without a finding.
std::vector<std::string> textList(const Json& object, const char* key) {
    std::vector<std::string> out;
    for (const auto& item : arrayOf(object, key))
        if (item.is_string()) out.push_back(item.get<std::string>());
    return out;
}

// What amountValue reads from moneyText(value), for a value already rounded to cents: the
// text of a negative amount fails the amount text test.
std::optional<Decimal> engineAmount(const Decimal& value) {
    // Zero and positive values pass unchanged, so an engine line gets the same ENTRY_AMOUNT
    // verdict a typed negative text would.
    if (value.isNegative()) return std::nullopt;
    return value;
}

}  // namespace

// Example: operation "v-7", index 2 gives "v-7:2". The 24-character buffer holds any 64-bit size_t
// in decimal, and the reserve sizes the id exactly.
std::string engineLineId(std::string_view operationId, std::size_t index) {
    char number[24];
    auto end = std::to_chars(number, number + sizeof number, index).ptr;
    std::string id;
    id.reserve(operationId.size() + 1 + static_cast<size_t>(end - number));
    id.append(operationId).append(1, ':').append(number, end);
    return id;
}

// Unlike the checks that raise Issues, this throws a Failure whose message quotes the rejected
// text.
Decimal requireDecimal(std::string_view text) {
    auto value = Decimal::parse(text);
    if (!value) throw Failure("El valor «" + std::string(text) + "» no es un número decimal válido.");
    return *value;
}

// m[i] is the member named kNames[i]; the indices below and the array size must change together
// with the list.
OperationView readOperation(const Json& record) {
    static constexpr std::array<std::string_view, 19> kNames = {
        "id", "date", "type", "description", "amount", "vatRate", "paymentMethod", "sourceIds", "confirmed",
        "accountCode", "counterpartyCode", "productId", "quantity", "unitCost", "relatedOperationId", "invoiceId",
        "openingOutstandingBase", "taxDeductible", "referenceOnly"};
    auto m = membersOf(record, kNames);
    // Only a JSON true counts; the text "true" or the number 1 reads as false.
    auto isTrueIn = [](const Json* member) { return member && member->is_boolean() && member->get<bool>(); };
    OperationView op;
    op.id = textIn(m[0]);
    op.date = textIn(m[1]);
    op.type = textIn(m[2]);
    op.description = textIn(m[3]);
    op.amount = textIn(m[4]);
    op.vatRate = textIn(m[5]);
    op.paymentMethod = textIn(m[6]);
    if (m[7] && m[7]->is_array())
        for (const auto& item : *m[7])
            if (item.is_string()) op.sourceIds.push_back(item.get<std::string>());
    op.confirmed = isTrueIn(m[8]);
    op.accountCode = textIn(m[9]);
    op.counterpartyCode = textIn(m[10]);
    op.productId = textIn(m[11]);
    op.quantity = textIn(m[12]);
    op.unitCost = textIn(m[13]);
    op.relatedOperationId = textIn(m[14]);
    op.invoiceId = textIn(m[15]);
    op.openingOutstandingBase = textIn(m[16]);
    // Left empty unless the member is a boolean, so an absent value stays distinguishable from
    // false.
    if (m[17] && m[17]->is_boolean()) op.taxDeductible = m[17]->get<bool>();
    op.referenceOnly = isTrueIn(m[18]);
    return op;
}

// Initializers run in declaration order, and start is declared after period, so periodStart sees
// the period already read. Any inventorySystem other than "analytical", absent included, makes the
// build perpetual.
LedgerBuild::LedgerBuild(const Json& p)
    : project(p),
      period(textOf(p, "period")),
      start(periodStart(period)),
      perpetual(textOf(p, "inventorySystem") != "analytical"),
      openingConfirmed(isTrue(p.is_object() && p.contains("taxConfig") ? p["taxConfig"] : Json(), "openingBalancesConfirmed")),
      layers(textOf(p, "valuation") == "average") {
    for (const auto& account : arrayOf(p, "accounts")) accountSet.insert(textOf(account, "code"));
    const Json& stored = arrayOf(p, "operations");
    operations.reserve(stored.size());
    // Every OperationView is created before any pointer to one is taken below; byKey and posted
    // point into this vector.
    for (const auto& record : stored) operations.push_back(readOperation(record));
    keys.reserve(operations.size());
    byKey.reserve(operations.size());
    // Repeated ids share one key, and the later record replaces the earlier in byKey. Example: ids
    // a, b, a get keys 0, 1, 0, and byKey has two slots, slot 0 pointing at the third record.
    for (auto& op : operations) {
        auto [found, added] = keys.try_emplace(op.id, static_cast<uint32_t>(byKey.size()));
        if (added) byKey.push_back(&op);
        else byKey[found->second] = &op;
        op.key = found->second;
    }
    for (auto& op : operations) {
        // relatedKey stays kNoKey when no stored operation has that id.
        auto found = keys.find(op.relatedOperationId);
        if (found != keys.end()) op.relatedKey = found->second;
    }
    // Every operation and manual entry can add an entry and an inventory row; sized once.
    entries.reserve(arrayOf(p, "manualEntries").size() + operations.size() + arrayOf(p, "assets").size() + 1);
    inventory.reserve(operations.size() + arrayOf(p, "inventoryInitial").size());
    posted.reserve(operations.size());
    postedAmounts.reserve(operations.size());
    // These three are indexed by operation key, so their size is the number of distinct ids, not
    // of records.
    consumption.resize(byKey.size());
    postedKeys.assign(byKey.size(), 0);
    totalsSlot_.assign(byKey.size(), OperationView::kNoKey);
}

// The key must be a real key below byKey.size(), never kNoKey. A deque only grows at its end here,
// so references handed out earlier stay valid while later keys get their totals.
SettlementTotals& LedgerBuild::totalsOf(uint32_t key) {
    uint32_t& slot = totalsSlot_[key];
    if (slot == OperationView::kNoKey) {
        slot = static_cast<uint32_t>(totals_.size());
        totals_.emplace_back();
    }
    return totals_[slot];
}

// The id joins code, operation id and detail with colons; with no operation and detail "x" it is
// the code followed by "::x". The location is not part of the id, so findings that differ only
// there share one id.
void LedgerBuild::raise(const char* code, std::string_view detail, std::optional<std::string_view> operationId,
                        std::optional<std::string_view> location) {
    const FindingKind& kind = catalogue().at(code);
    Issue issue;
    issue.id.append(code).append(1, ':').append(operationId.value_or("")).append(1, ':').append(detail);
    issue.code = code;
    issue.title = kind.title;
    issue.detail = detail;
    issue.suggestion = kind.suggestion;
    issue.severity = kind.severity;
    if (operationId) issue.operationId.emplace(*operationId);
    if (location) issue.location.emplace(*location);
    issues.push_back(std::move(issue));
}

// A linear scan over every issue raised so far.
bool LedgerBuild::hasIssue(const char* code) const {
    return std::any_of(issues.begin(), issues.end(), [&](const Issue& i) { return i.code == code; });
}

// Runs in two phases: every field check raises its own finding, and the balance test runs only
// when none of them fired, since it sums debitValue and creditValue, which are only meaningful for
// accepted amounts.
bool LedgerBuild::validateEntry(const JournalEntry& entry, bool engineTexts) {
    using namespace finding;
    size_t before = issues.size();
    const std::string& at = entry.id;
    // An opening entry needs a real calendar date no later than the period start; any other kind
    // must fall inside the period.
    bool dateOk = entry.kind == "opening" ? isCalendarDate(entry.date) && entry.date <= start
                                          : inPeriod(entry.date, period);
    if (!dateOk) raise(ENTRY_PERIOD, entry.conceptText + ": " + entry.date, std::nullopt, at);
    if (entry.lines.size() < 2) raise(ENTRY_LINES, entry.conceptText, std::nullopt, at);
    for (const auto& line : entry.lines) {
        if (!accountSet.count(line.accountCode)) raise(ACCOUNT_UNKNOWN, line.accountCode, std::nullopt, at);
        auto debit = engineTexts ? engineAmount(line.debitValue) : amountValue(line.debit);
        auto credit = engineTexts ? engineAmount(line.creditValue) : amountValue(line.credit);
        // A manual line whose debit or credit is not a JSON text fails here even when its value
        // would parse.
        if (!debit || !credit || !line.amountsAreText) {
            raise(ENTRY_AMOUNT, line.accountCode + ": " + line.debit + " / " + line.credit, std::nullopt, at);
        } else if (!debit->isZero() && !credit->isZero()) {
            raise(ENTRY_BOTH, line.accountCode, std::nullopt, at);
        }
    }
    // Compares the count of issues to the count on entry, so only findings of this call stop it.
    if (issues.size() != before) return false;
    Decimal debits, credits;
    for (const auto& line : entry.lines) {
        debits += line.debitValue;
        credits += line.creditValue;
    }
    // Exact decimal comparison: debits 100.00 against credits 99.99 raises UNBALANCED with both
    // totals in the detail.
    if (debits != credits) {
        raise(UNBALANCED, entry.conceptText + ": debe " + moneyText(debits) + ", haber " + moneyText(credits),
              std::nullopt, at);
        return false;
    }
    return true;
}

// Does no checking; callers post only entries that passed validateEntry. Opening entries feed the
// opening columns, all others the period columns, and an account gets its sums on first use.
void LedgerBuild::post(JournalEntry entry) {
    bool opening = entry.kind == "opening";
    for (const auto& line : entry.lines) {
        AccountSums& s = sums[line.accountCode];
        if (opening) {
            s.openingDebit += line.debitValue;
            s.openingCredit += line.creditValue;
        } else {
            s.debit += line.debitValue;
            s.credit += line.creditValue;
        }
    }
    entries.push_back(std::move(entry));
}

// Builds but does not post; the caller validates with engineTexts set and then posts.
JournalEntry LedgerBuild::entryFromOperation(std::string_view operationId, std::string_view date,
                                             std::string_view conceptText, const std::vector<std::string>& sourceIds,
                                             const std::vector<PostingLine>& lines, const char* kind) const {
    JournalEntry entry;
    entry.id.reserve(operationId.size() + 3);
    entry.id.append("op:").append(operationId);
    entry.operationId.emplace(operationId);
    entry.date = date;
    entry.conceptText = conceptText;
    entry.kind = kind;
    entry.sourceIds = sourceIds;
    entry.lines.reserve(lines.size());
    for (const auto& posted : lines) {
        // The zero test is on the unrounded values, so a debit of 0.001 keeps its line and rounds
        // to 0.00.
        if (posted.debit.isZero() && posted.credit.isZero()) continue;
        EntryLine line;
        line.accountCode = posted.accountCode;
        line.debitValue = posted.debit.rounded(2);
        line.creditValue = posted.credit.rounded(2);
        // The index counts kept lines, so skipped lines leave no gap: lines A, an all-zero B and C
        // of operation "x" get the ids "x:0" and "x:1".
        line.id = engineLineId(operationId, entry.lines.size());
        line.debit = moneyText(line.debitValue);
        line.credit = moneyText(line.creditValue);
        entry.lines.push_back(std::move(line));
    }
    return entry;
}

// Quantity and balance come from the layers as they stand at the call, so the row shows whatever
// the caller applied to the layers beforehand; this method does not change them.
void LedgerBuild::addMovement(std::string_view operationId, std::string_view article, std::string_view date,
                              std::string_view description, const Decimal& incoming, const Decimal& outgoing,
                              const Decimal& unitCost, const Decimal& cost) {
    InventoryLayers::Stock stock = layers.stock(article);
    inventory.push_back(InventoryMovement{std::string(operationId), std::string(article), std::string(date),
                                          std::string(description), quantityText(incoming), quantityText(outgoing),
                                          quantityText(stock.quantity), quantityText(unitCost), moneyText(cost),
                                          moneyText(stock.value)});
}

// Both the jurisdiction "MX" and the currency "MXN" are required. EMPTY fires only when operations
// and manual entries are both empty.
void checkProject(LedgerBuild& build) {
    using namespace finding;
    const Json& p = build.project;
    if (textOf(p, "jurisdiction") != "MX" || textOf(p, "currency") != "MXN")
        build.raise(JURISDICTION, "Este proyecto no está configurado para México y MXN.");
    if (!isPeriod(build.period)) build.raise(PERIOD, build.period);
    if (arrayOf(p, "operations").empty() && arrayOf(p, "manualEntries").empty())
        build.raise(EMPTY, "Un reporte vacío no demuestra que una contabilidad esté completa.");
    if (!build.openingConfirmed)
        build.raise(OPENING_UNCONFIRMED, "Falta confirmar la apertura o que la entidad realmente inicia sin saldos.");
}

// Uuids compare after ASCII upper-casing, so case alone does not make a document new. The first
// document with a hash or uuid passes and later ones are flagged; empty values never count. A
// document can be both duplicate and pending and raise two findings.
void checkDocuments(LedgerBuild& build) {
    using namespace finding;
    std::unordered_set<std::string> hashes, uuids;
    for (const auto& document : arrayOf(build.project, "documents")) {
        const std::string& hash = textOf(document, "hash");
        std::string uuid = upperAscii(textOf(document, "uuid"));
        bool duplicate = (!hash.empty() && hashes.count(hash)) || (!uuid.empty() && uuids.count(uuid));
        const std::string& name = textOf(document, "name");
        if (duplicate) build.raise(DUPLICATE_SOURCE, name);
        if (!hash.empty()) hashes.insert(hash);
        if (!uuid.empty()) uuids.insert(uuid);
        if (textOf(document, "status") == "pending") build.raise(DOCUMENT_PENDING, name);
    }
}

// Ids of documents still pending; an entry citing any of them is held back whole.
void postManualEntries(LedgerBuild& build) {
    using namespace finding;
    std::unordered_set<std::string> pendingDocuments;
    for (const auto& document : arrayOf(build.project, "documents"))
        if (textOf(document, "status") == "pending") pendingDocuments.insert(textOf(document, "id"));
    std::unordered_set<std::string> seen;
    for (const auto& stored : arrayOf(build.project, "manualEntries")) {
        JournalEntry entry;
        entry.id = textOf(stored, "id");
        entry.date = textOf(stored, "date");
        entry.conceptText = textOf(stored, "concept");
        entry.kind = textOf(stored, "kind");
        entry.sourceIds = textList(stored, "sourceIds");
        // The id is recorded before any other check, so a repeated id is refused even when its
        // first occurrence was itself rejected.
        if (!seen.insert(entry.id).second) {
            build.raise(DUPLICATE_ENTRY, entry.id);
            continue;
        }
        bool pending = std::any_of(entry.sourceIds.begin(), entry.sourceIds.end(),
                                   [&](const std::string& id) { return pendingDocuments.count(id) > 0; });
        // Held back before its lines are read, so a pending entry gets no line findings.
        if (pending) {
            build.raise(ENTRY_SOURCE_PENDING, entry.conceptText, std::nullopt, entry.id);
            continue;
        }
        for (const auto& storedLine : arrayOf(stored, "lines")) {
            EntryLine line;
            line.id = textOf(storedLine, "id");
            line.accountCode = textOf(storedLine, "accountCode");
            // The shown texts keep what was stored for the findings, while the values come from
            // the text form only. A numeric debit reads as empty text, keeps a zero value and
            // clears amountsAreText, so validateEntry raises ENTRY_AMOUNT for it.
            line.debit = shown(storedLine, "debit");
            line.credit = shown(storedLine, "credit");
            line.amountsAreText = hasText(storedLine, "debit") && hasText(storedLine, "credit");
            if (auto v = amountValue(textOf(storedLine, "debit"))) line.debitValue = *v;
            if (auto v = amountValue(textOf(storedLine, "credit"))) line.creditValue = *v;
            entry.lines.push_back(std::move(line));
        }
        if (!build.validateEntry(entry)) continue;
        // Only accepted entries copy their stored record.
        entry.stored = stored;
        build.post(std::move(entry));
    }
}

// Runs after every posting step; skipped when EMPTY already explains the empty journal.
void checkNothingPosted(LedgerBuild& build) {
    if (build.entries.empty() && !build.hasIssue(finding::EMPTY))
        build.raise(finding::NO_POSTED_ENTRIES, "Las fuentes y propuestas pendientes no se han incorporado al cálculo.");
}

// Order matters: manual entries post before operations, opening layers load before operations
// consume them, and the checks read the final journal.
LedgerResult buildLedger(const Json& project) {
    LedgerBuild build(project);
    LedgerResult result;
    checkProject(build);
    checkDocuments(build);
    postManualEntries(build);
    loadOpeningLayers(build);
    postOperations(build);
    postAnalyticalCost(build);
    postDepreciation(build);
    // The journal is final; the steps below only read it.
    computeTrialBalance(build, result);
    computeStatements(build, result);
    checkContraryBalances(build, result);
    checkInventoryAgainstLedger(build, result);
    reconcileBank(build, result);
    checkNothingPosted(build);
    // Must run before the moves below, since it reads the entries and the issues.
    result.taxes = buildTaxWorksheet(build.project, build.entries, build.posted, build.postedAmounts, build.issues);
    result.entries = std::move(build.entries);
    result.inventory = std::move(build.inventory);
    result.issues = std::move(build.issues);
    return result;
}

}  // namespace cuadrix::core
