// Opening layers and the posting of operations: checks, posting rules, per-type conditions
// and the guarded step that leaves no trace of an operation that cannot be posted.
#include <algorithm>
#include <utility>

#include "core/failure.h"
#include "core/findings.h"
#include "core/ledger_build.h"
#include "core/rules.h"
#include "core/text.h"

namespace cuadrix::core {
namespace {

using namespace account;

// Each message below is thrown as a Failure while an operation is being posted. postOperations
// catches it, undoes the operation's layer and movement changes, and raises an
// OPERATION_INCOMPLETE finding made of the operation's description, ": " and the message.
const char* const kUnitCostMismatch = "Cantidad × costo unitario no coincide con la base de la compra.";
const char* const kSettlementOnCredit = "Un cobro o pago necesita caja o banco como medio de liquidación.";
const char* const kRelateSettlement = "Relacionar este cobro/pago con la venta, compra o gasto a crédito original.";
const char* const kRelatedNotPosted =
    "La operación a crédito relacionada no está registrada o carece de un saldo de apertura confirmado.";
const char* const kSettlementRate = "La tasa de IVA del cobro/pago no coincide con la operación original.";
const char* const kSettlementExceeds = "El cobro/pago supera la base pendiente de la operación relacionada.";
const char* const kOpeningBalance = "El saldo de la cuenta de apertura no respalda este cobro o pago.";
const char* const kRelateReturn = "Relacionar la devolución con su compra o venta original registrada.";
const char* const kReturnRate = "La tasa de la devolución debe coincidir con el comprobante original.";
const char* const kReturnExceeds = "La devolución supera la base de la operación original.";
const char* const kReturnOnCredit =
    "La devolución a crédito supera el saldo pendiente; confirmar la forma de reembolso.";
const char* const kReturnInCash =
    "No hay un pago/cobro suficiente para justificar el reembolso en efectivo; confirmar si corresponde reducir la "
    "cuenta pendiente.";
const char* const kReturnArticle = "Identificar el producto y la cantidad devuelta.";
const char* const kReturnQuantity = "La cantidad devuelta excede la operación original.";
const char* const kReturnBase = "La base de la devolución no coincide con su cantidad y precio originales.";
const char* const kFreightCapitalization =
    "La capitalización de fletes requiere confirmar el reparto entre existencias y costo vendido; registrar un "
    "ajuste respaldado.";
const char* const kContributionVat = "Confirmar el tratamiento del aporte; el registro automático de capital usa tasa cero.";
const char* const kAdjustment = "El ajuste requiere un asiento manual respaldado con sus cargos y abonos.";
const char* const kMixedCosts = "La venta consumió capas con costos distintos. Confirmar el costo de las unidades devueltas.";
const char* const kCostNotFound = "El costo confirmado no corresponde a suficientes unidades de la venta original.";
const char* const kReturnValue = "La devolución excede el valor disponible del inventario.";
const char* const kValueWithoutUnits = "La devolución deja un valor sin unidades; requiere ajuste confirmado.";

// The Decimal is parsed once, on the first call, and kept in a function-local static. purchase()
// uses it as the tolerance between an entered unit cost times quantity and the base.
const Decimal& oneCent() {
    static const Decimal cent = Decimal::parse("0.01").value();
    return cent;
}

using Amounts = OperationAmounts;

// The figures the checks read, so that posting does not read them again.
struct CheckedValues {
    // passesChecks fills these figures. postOperations reuses one CheckedValues for every
    // operation, and passesChecks resets quantity to zero before it parses an operation's own
    // quantity.
    Decimal amount, rate, quantity;  // quantity: zero when the operation has none
};

// Builds the entry of one operation inside its guarded step; any Failure abandons it.
class OperationPosting {
public:
    // Holds references only, so the build, the operation and the values must outlive the posting.
    // postOperations builds one per operation and keeps it alive until commit().
    OperationPosting(LedgerBuild& build, const OperationView& op, const CheckedValues& values)
        : build_(build), op_(op), values_(values) {}

    // The settlement account is cash only when paymentMethod is exactly "cash"; any other value,
    // including empty, uses the bank. Each listed type has its own builder. Any other type,
    // adjustments included, throws kAdjustment, which asks for a manual entry.
    JournalEntry run() {
        amounts_ = operationAmounts(values_.amount, values_.rate);
        rate_ = values_.rate;
        settlement_ = op_.paymentMethod == "cash" ? kCash : kBank;
        std::string_view type = op_.type;
        if (type == "purchase") return purchase();
        if (type == "sale") return sale();
        if (type == "collection" || type == "payment") return settlement();
        if (type == "sale_return" || type == "purchase_return") return productReturn();
        if (type == "expense") return expense();
        if (type == "contribution") return contribution();
        throw Failure(kAdjustment);
    }

    // A posted sale return takes its units off the sale's consumption record.
    void commit() {
        // Called only after the entry has been posted, so a refused return never touches the
        // sale's record. Each returned portion reduces the takings with the same lot and cost, in
        // record order. Example: a portion of 3 units of lot A at 10, against takings A/10×2 and
        // A/10×5, leaves 0 and 4. The loop has work only after returnSaleUnits has filled
        // returnedPortions_.
        for (const auto& portion : returnedPortions_) {
            Decimal left = portion.quantity;
            for (auto& taking : build_.consumption[op_.relatedKey]) {
                if (left.isZero()) break;
                if (taking.lotId != portion.lotId || taking.cost != portion.cost) continue;
                Decimal take = taking.quantity < left ? taking.quantity : left;
                taking.quantity -= take;
                left -= take;
            }
        }
    }

private:
    // Under perpetual inventory, goods go to the inventory account; otherwise they go to the
    // purchases account.
    const char* goods() const { return build_.perpetual ? kInventory : kPurchases; }
    // Uses the operation's own counterparty account when it names one, else the general customers
    // or suppliers account passed in.
    std::string counterparty(const char* fallback) const {
        return std::string(op_.counterpartyCode.empty() ? std::string_view(fallback) : op_.counterpartyCode);
    }
    JournalEntry entry(const std::vector<PostingLine>& lines, const char* kind) const {
        return build_.entryFromOperation(op_.id, op_.date, op_.description, op_.sourceIds, lines, kind);
    }
    void movement(const Decimal& incoming, const Decimal& outgoing, const Decimal& unitCost, const Decimal& cost) {
        build_.addMovement(op_.id, op_.productId, op_.date, op_.description, incoming, outgoing, unitCost, cost);
    }

    // The layer's unit cost is always base divided by quantity, even when a unit cost was entered.
    // An entered unit cost only has to agree with that within one cent. Example: base 100.00,
    // quantity 3, entered 33.33 gives 99.99, which differs by 0.01, so it is accepted, and the
    // layer cost stays 100/3.
    JournalEntry purchase() {
        const Decimal& base = amounts_.base;
        if (op_.hasArticle()) {
            const Decimal& quantity = values_.quantity;
            Decimal unitCost = base / quantity;
            if (!op_.unitCost.empty() && (requireDecimal(op_.unitCost) * quantity - base).abs() > oneCent())
                throw Failure(kUnitCostMismatch);
            build_.layers.addLayer(op_.productId, op_.id, quantity, unitCost);
            movement(quantity, Decimal(), unitCost, base);
        }
        // A credit purchase parks the VAT as pending and owes the total to the supplier. The
        // pending VAT is moved to paid later by the payment posted through settlement().
        if (op_.onCredit())
            return entry({{goods(), base, {}}, {kVatPaidPending, amounts_.vat, {}}, {counterparty(kSuppliers), {}, amounts_.total}},
                         "diary");
        return entry({{goods(), base, {}}, {kVatPaid, amounts_.vat, {}}, {settlement_, {}, amounts_.total}}, "expense");
    }

    // The consumed layers are stored under the sale's key, so later sale returns can put units
    // back at the cost they left at. Example: takings of 2 units at 10 and 1 unit at 12 give a
    // cost of 32.00, and the movement's unit cost is 32/3.
    JournalEntry sale() {
        Decimal cost;
        if (op_.hasArticle()) {
            const Decimal& quantity = values_.quantity;
            auto& record = build_.consumption[op_.key];
            record = build_.layers.consumeLayers(op_.productId, quantity);
            for (const auto& taking : record) cost += taking.quantity * taking.cost;
            cost = cost.rounded(2);
            movement(Decimal(), quantity, cost / quantity, cost);
        }
        std::vector<PostingLine> lines;
        if (op_.onCredit()) {
            lines = {{counterparty(kCustomers), amounts_.total, {}}, {kSales, {}, amounts_.base}, {kVatCollectedPending, {}, amounts_.vat}};
        } else {
            lines = {{settlement_, amounts_.total, {}}, {kSales, {}, amounts_.base}, {kVatCollected, {}, amounts_.vat}};
        }
        // Cost of sales is booked per sale only under perpetual inventory.
        if (build_.perpetual && op_.hasArticle()) {
            lines.push_back({kCostOfSales, cost, {}});
            lines.push_back({kInventory, {}, cost});
        }
        return entry(lines, op_.onCredit() ? "diary" : "income");
    }

    const OperationView* related() const {
        return build_.operationWithKey(op_.relatedKey);
    }

    // True for a credit operation from before the period that is carried only as an opening
    // reference, when the opening is confirmed and its outstanding base does not exceed its
    // amount. Such an original is never posted in the period, so its settlements are measured
    // against the outstanding base instead.
    bool openingBased(const OperationView& original) const {
        if (!original.referenceOnly || !isCalendarDate(original.date) || !(original.date < build_.start)) return false;
        if (!build_.openingConfirmed) return false;
        auto outstanding = amountValue(original.openingOutstandingBase);
        auto amount = amountValue(original.amount);
        return outstanding && amount && *outstanding <= *amount;
    }

    // The limit counts earlier settlements, this base and credit returns together. Example: a
    // credit sale of base 1000 with 300 returned on credit and 500 collected refuses a collection
    // of base 250 (1050 > 1000) but accepts 200.
    JournalEntry settlement() {
        bool collection = op_.type == "collection";
        if (op_.onCredit()) throw Failure(kSettlementOnCredit);
        const OperationView* original = related();
        bool rightType = original && (collection ? original->type == "sale"
                                                 : (original->type == "purchase" || original->type == "expense"));
        if (!original || !original->onCredit() || !rightType) throw Failure(kRelateSettlement);
        bool fromOpening = openingBased(*original);
        if (!fromOpening && !build_.postedKeys[original->key]) throw Failure(kRelatedNotPosted);
        // The rate must equal the original's exactly, because the entry moves this VAT from
        // pending to collected or paid at the original's terms.
        if (rate_ != requireDecimal(original->vatRate)) throw Failure(kSettlementRate);
        const SettlementTotals& totals = build_.totalsOf(original->key);
        Decimal limit = requireDecimal(fromOpening ? original->openingOutstandingBase : original->amount);
        if (totals.settledBase + amounts_.base + totals.returnedOnCredit > limit) throw Failure(kSettlementExceeds);
        std::string account(original->counterpartyCode.empty() ? std::string_view(collection ? kCustomers : kSuppliers)
                                                                : original->counterpartyCode);
        // For an opening-based original, the counterparty account, opening sums included, must
        // hold at least the total, VAT included. For a collection that is a debit balance; for a
        // payment it is a credit balance.
        if (fromOpening) {
            const AccountSums& s = build_.sums[account];
            Decimal debits = s.openingDebit + s.debit, credits = s.openingCredit + s.credit;
            Decimal balance = collection ? debits - credits : credits - debits;
            if (balance < amounts_.total) throw Failure(kOpeningBalance);
        }
        // Besides the cash movement, a settlement reclassifies its VAT from pending to collected,
        // or from pending to paid for payments.
        if (collection)
            return entry({{settlement_, amounts_.total, {}}, {account, {}, amounts_.total},
                          {kVatCollectedPending, amounts_.vat, {}}, {kVatCollected, {}, amounts_.vat}},
                         "income");
        return entry({{account, amounts_.total, {}}, {settlement_, {}, amounts_.total}, {kVatPaid, amounts_.vat, {}},
                      {kVatPaidPending, {}, amounts_.vat}},
                     "expense");
    }

    // The totals read here change only in bookkeeping, after an operation is posted, so refused
    // returns never count against later ones.
    JournalEntry productReturn() {
        bool saleReturn = op_.type == "sale_return";
        const OperationView* original = related();
        if (!original || original->type != (saleReturn ? "sale" : "purchase") || !build_.postedKeys[original->key])
            throw Failure(kRelateReturn);
        if (rate_ != requireDecimal(original->vatRate)) throw Failure(kReturnRate);
        const SettlementTotals& totals = build_.totalsOf(original->key);
        Decimal originalAmount = requireDecimal(original->amount);
        const Decimal& base = amounts_.base;
        if (totals.returnedBase + base > originalAmount) throw Failure(kReturnExceeds);
        // A cash return against a credit original must be covered by what was already settled.
        // Example: with 400 collected and 300 returned in cash, a cash return of 200 needs 400 ≥
        // 500 and is refused.
        if (op_.onCredit()) {
            if (!original->onCredit() || totals.returnedOnCredit + base + totals.settledBase > originalAmount)
                throw Failure(kReturnOnCredit);
        } else if (original->onCredit() && totals.settledBase < totals.returnedInCash + base) {
            throw Failure(kReturnInCash);
        }
        Decimal cost;
        bool article = original->hasArticle();
        if (article) {
            if (op_.productId != original->productId || op_.quantity.empty()) throw Failure(kReturnArticle);
            const Decimal& quantity = values_.quantity;
            Decimal originalQuantity = requireDecimal(original->quantity);
            // The base must equal the original amount's share for the returned units, to the cent.
            // Example: 90.00 for 4 units, returning 1, requires a base of 22.50.
            if (totals.returnedQuantity + quantity > originalQuantity) throw Failure(kReturnQuantity);
            if (base != (originalAmount * quantity / originalQuantity).rounded(2)) throw Failure(kReturnBase);
            cost = saleReturn ? returnSaleUnits(*original, quantity, originalQuantity, totals.returnedQuantity)
                              : returnPurchaseUnits(*original, quantity, originalAmount, originalQuantity);
        }
        std::string customerOrSupplier(original->counterpartyCode.empty()
                                           ? std::string_view(saleReturn ? kCustomers : kSuppliers)
                                           : original->counterpartyCode);
        // A sale return reverses revenue and VAT, using pending VAT and the customer account when
        // it is on credit. Under perpetual inventory it also puts the returned cost back into
        // inventory.
        if (saleReturn) {
            std::vector<PostingLine> lines = {{kSaleReturns, base, {}},
                                           {op_.onCredit() ? kVatCollectedPending : kVatCollected, amounts_.vat, {}},
                                           {op_.onCredit() ? customerOrSupplier : settlement_, {}, amounts_.total}};
            if (build_.perpetual && article) {
                lines.push_back({kInventory, cost, {}});
                lines.push_back({kCostOfSales, {}, cost});
            }
            return entry(lines, op_.onCredit() ? "diary" : "expense");
        }
        // A purchase return credits inventory under perpetual inventory, else the purchase returns
        // account.
        const char* returnedGoods = build_.perpetual ? kInventory : kPurchaseReturns;
        if (op_.onCredit())
            return entry({{customerOrSupplier, amounts_.total, {}}, {returnedGoods, {}, base}, {kVatPaidPending, {}, amounts_.vat}},
                         "diary");
        return entry({{settlement_, amounts_.total, {}}, {returnedGoods, {}, base}, {kVatPaid, {}, amounts_.vat}}, "income");
    }

    // Reads the sale's consumption record as left by earlier committed returns. When the sale drew
    // layers at different costs and no unit cost is confirmed, only a return of every remaining
    // unit is accepted. A confirmed unit cost limits the takings to those at that cost. Example:
    // takings A 2@10 and B 3@12, returning 3 confirmed at 12, gives one portion B 3@12 and a cost
    // of 36.00.
    Decimal returnSaleUnits(const OperationView& sale, const Decimal& quantity, const Decimal& saleQuantity,
                            const Decimal& returnedSoFar) {
        const auto& record = build_.consumption[sale.key];
        bool distinctCosts = false;
        for (const auto& taking : record)
            if (taking.cost != record.front().cost) distinctCosts = true;
        bool confirmedCost = !op_.unitCost.empty();
        if (distinctCosts && !confirmedCost && quantity != saleQuantity - returnedSoFar) throw Failure(kMixedCosts);
        std::optional<Decimal> unitCost;
        if (confirmedCost) unitCost = requireDecimal(op_.unitCost);
        Decimal left = quantity;
        for (const auto& taking : record) {
            if (left.isZero()) break;
            if (unitCost && taking.cost != *unitCost) continue;
            Decimal take = taking.quantity < left ? taking.quantity : left;
            if (take.isZero()) continue;
            returnedPortions_.push_back(LayerTaking{taking.lotId, take, taking.cost});
            left -= take;
        }
        if (!left.isZero()) throw Failure(kCostNotFound);
        Decimal cost;
        for (const auto& portion : returnedPortions_) cost += portion.quantity * portion.cost;
        cost = cost.rounded(2);
        for (const auto& portion : returnedPortions_) build_.layers.putBack(op_.productId, portion);
        movement(quantity, Decimal(), cost / quantity, cost);
        return cost;
    }

    // The cost is the purchase amount's share for the returned units. Example: 100.00 for 3 units,
    // returning 1, costs 33.33. Under average costing, that cost is taken from the value
    // layers.savedValue reports, and the rest is spread over the units still on hand as one "avg:"
    // layer. With no units left, the value must equal the cost exactly.
    Decimal returnPurchaseUnits(const OperationView& purchase, const Decimal& quantity, const Decimal& amount,
                                const Decimal& purchaseQuantity) {
        Decimal cost = (amount / purchaseQuantity * quantity).rounded(2);
        InventoryLayers& layers = build_.layers;
        layers.consumeLayers(op_.productId, quantity, purchase.id);
        if (layers.average()) {
            Decimal before = layers.savedValue(op_.productId);
            Decimal units = layers.onHand(op_.productId);
            if (before < cost) throw Failure(kReturnValue);
            if (!units.isZero()) {
                layers.replace(op_.productId, {Layer{std::string("avg:").append(op_.productId), units, (before - cost) / units}});
            } else if (before == cost) {
                layers.replace(op_.productId, {});
            } else {
                throw Failure(kValueWithoutUnits);
            }
        }
        movement(Decimal(), quantity, cost / quantity, cost);
        return cost;
    }

    // Booking an expense to inventory is refused, because capitalizing freight needs a supported
    // adjustment. An empty account code falls back to the default expense account.
    JournalEntry expense() {
        if (op_.accountCode == kInventory) throw Failure(kFreightCapitalization);
        std::string account(op_.accountCode.empty() ? std::string_view(kDefaultExpense) : op_.accountCode);
        if (op_.onCredit())
            return entry({{account, amounts_.base, {}}, {kVatPaidPending, amounts_.vat, {}}, {counterparty(kSuppliers), {}, amounts_.total}},
                         "diary");
        return entry({{account, amounts_.base, {}}, {kVatPaid, amounts_.vat, {}}, {settlement_, {}, amounts_.total}}, "expense");
    }

    // Only zero VAT after rounding is accepted, since capital is booked at base alone.
    JournalEntry contribution() {
        if (!amounts_.vat.isZero()) throw Failure(kContributionVat);
        return entry({{settlement_, amounts_.base, {}}, {kCapital, {}, amounts_.base}}, "income");
    }

    // run() sets amounts_, rate_ and settlement_. returnSaleUnits fills returnedPortions_, and
    // commit() applies it.
    LedgerBuild& build_;
    const OperationView& op_;
    const CheckedValues& values_;
    Amounts amounts_;
    Decimal rate_;
    std::string settlement_;
    std::vector<LayerTaking> returnedPortions_;
};

// These are the types that may carry an invoice folio, and the only types allowed as opening
// references.
bool carriesFolio(const OperationView& op) {
    return op.type == "purchase" || op.type == "sale" || op.type == "expense";
}

// The checks that keep an operation out, in order: the first that applies decides. True when
// the operation may be posted.
// folio: the operation's upper-case invoice id when it carries one, for bookkeeping.
bool passesChecks(LedgerBuild& build, const OperationView& op, std::vector<char>& seen, std::string& folio,
                  CheckedValues& values) {
    using namespace finding;
    // std::exchange marks the key and returns its earlier flag, so any repeat of a key is a
    // duplicate, even when its first occurrence was refused by a later check.
    if (std::exchange(seen[op.key], 1)) {
        build.raise(DUPLICATE_OPERATION, op.description, op.id);
        return false;
    }
    if (!op.confirmed) {
        build.raise(OPERATION_PENDING, op.description, op.id);
        return false;
    }
    // A reference-only operation is never posted; it only backs later settlements. A finding is
    // raised only when it could not serve as a valid opening reference.
    if (op.referenceOnly) {
        auto outstanding = amountValue(op.openingOutstandingBase);
        auto amount = amountValue(op.amount);
        bool valid = isCalendarDate(op.date) && op.date < build.start && carriesFolio(op) && op.onCredit() &&
                     outstanding && amount && *outstanding <= *amount;
        if (!valid) build.raise(REFERENCE_OPENING, op.description, op.id);
        return false;
    }
    if (!inPeriod(op.date, build.period)) {
        build.raise(OPERATION_PERIOD, std::string(op.description).append(": ").append(op.date), op.id);
        return false;
    }
    auto amount = amountValue(op.amount);
    auto rate = amountValue(op.vatRate);
    // The amount must parse and be non-zero. The rate must parse and be at most 1, so it reads as
    // a fraction such as 0.16.
    if (!amount || amount->isZero() || !rate || *rate > Decimal(1)) {
        build.raise(OPERATION_AMOUNT, op.description, op.id);
        return false;
    }
    values.amount = *amount;
    values.rate = *rate;
    values.quantity = Decimal();
    // Folios are upper-cased so that case differences do not evade the duplicate check. Only
    // folios of posted operations are known, because bookkeeping inserts them after posting.
    folio = carriesFolio(op) && !op.invoiceId.empty() ? upperAscii(op.invoiceId) : std::string();
    if (!folio.empty() && build.postedFolios.count(folio)) {
        build.raise(DUPLICATE_UUID, op.invoiceId, op.id);
        return false;
    }
    // A product and a quantity must be given together or not at all.
    if (op.productId.empty() != op.quantity.empty()) {
        build.raise(PRODUCT_QUANTITY, op.description, op.id);
        return false;
    }
    if (!op.quantity.empty()) {
        auto quantity = amountValue(op.quantity);
        if (!quantity || quantity->isZero()) {
            build.raise(QUANTITY, op.quantity, op.id);
            return false;
        }
        values.quantity = *quantity;
    }
    return true;
}

// Runs only after the entry is posted. It feeds the per-original totals read by later settlements
// and returns. The base is rounded to cents, as operationAmounts rounds it.
void bookkeeping(LedgerBuild& build, const OperationView& op, std::string folio, const CheckedValues& values) {
    if (!folio.empty()) build.postedFolios.insert(std::move(folio));
    Decimal base = values.amount.rounded(2);
    if (op.type == "collection" || op.type == "payment") {
        build.totalsOf(op.relatedKey).settledBase += base;
    } else if (op.type == "sale_return" || op.type == "purchase_return") {
        SettlementTotals& totals = build.totalsOf(op.relatedKey);
        totals.returnedBase += base;
        if (op.onCredit()) totals.returnedOnCredit += base;
        else totals.returnedInCash += base;
        if (!op.quantity.empty()) totals.returnedQuantity += values.quantity;
    }
}

}  // namespace

// Lots are sorted by date, stably, so lots sharing a date keep their project order. Invalid lots
// and lots dated after the period start raise a finding and are skipped; a lot dated exactly on
// the start is loaded.
void loadOpeningLayers(LedgerBuild& build) {
    using namespace finding;
    std::vector<const Json*> lots;
    for (const auto& lot : arrayOf(build.project, "inventoryInitial")) lots.push_back(&lot);
    std::stable_sort(lots.begin(), lots.end(),
                     [](const Json* a, const Json* b) { return textOf(*a, "date") < textOf(*b, "date"); });
    for (const Json* lot : lots) {
        const std::string& article = textOf(*lot, "productId");
        const std::string& date = textOf(*lot, "date");
        auto quantity = amountValue(textOf(*lot, "quantity"));
        auto unitCost = amountValue(textOf(*lot, "unitCost"));
        if (!isCalendarDate(date) || !quantity || !unitCost || quantity->isZero()) {
            build.raise(INITIAL_INVENTORY, article);
            continue;
        }
        if (date > build.start) {
            build.raise(INITIAL_INVENTORY_DATE, date);
            continue;
        }
        const std::string& id = textOf(*lot, "id");
        build.layers.addLayer(article, id, *quantity, *unitCost);
        build.addMovement(id, article, date, "Inventario inicial", *quantity, Decimal(), *unitCost, Decimal());
    }
}

// Operations are posted in date order, stably, so equal dates keep their order in
// build.operations. Each operation's layers and inventory movements are saved first, so a Failure
// or a rejected entry restores them. Only after posting are the consumption record, the totals and
// the folio set updated.
void postOperations(LedgerBuild& build) {
    std::vector<const OperationView*> ordered;
    ordered.reserve(build.operations.size());
    for (const auto& op : build.operations) ordered.push_back(&op);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const OperationView* a, const OperationView* b) { return a->date < b->date; });
    // Indexed by operation key, so every op.key must be below build.byKey.size().
    std::vector<char> seen(build.byKey.size(), 0);  // by operation key
    std::string folio;
    CheckedValues values;
    build.postedFolios.reserve(ordered.size());
    for (const OperationView* op : ordered) {
        if (!passesChecks(build, *op, seen, folio, values)) continue;
        build.layers.saveLayers();
        size_t movements = build.inventory.size();
        OperationPosting posting(build, *op, values);
        JournalEntry entry;
        try {
            entry = posting.run();
        } catch (const Failure& failure) {
            build.layers.restoreLayers();
            build.dropMovementsFrom(movements);
            build.raise(finding::OPERATION_INCOMPLETE, std::string(op->description).append(": ").append(failure.what()),
                        op->id);
            continue;
        }
        if (!build.validateEntry(entry, true)) {
            build.layers.restoreLayers();
            build.dropMovementsFrom(movements);
            continue;
        }
        build.post(std::move(entry));
        build.posted.push_back(op);
        build.postedAmounts.push_back(values.amount);
        build.postedKeys[op->key] = 1;
        // commit must follow post, so that the sale's consumption record changes only for returns
        // that were actually posted.
        posting.commit();
        bookkeeping(build, *op, std::move(folio), values);
    }
}

// VAT is computed on the base already rounded to cents, and the total is their sum, so the three
// always add up exactly. Example: 99.99 at 0.16 gives 15.9984, rounded to 16.00, for a total of
// 115.99.
OperationAmounts operationAmounts(const Decimal& amount, const Decimal& rate) {
    OperationAmounts amounts;
    amounts.base = amount.rounded(2);
    amounts.vat = (amounts.base * rate).rounded(2);
    amounts.total = amounts.base + amounts.vat;
    return amounts;
}

}  // namespace cuadrix::core
