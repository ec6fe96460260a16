/*
 * Builds a synthetic one-month trading project as JSON, the same for the same options on every
 * platform, and helpers that turn a built ledger into ledger-cli journal text and into posting
 * counts. MonthGenerator opens fifty articles with opening lots, then for each day emits that
 * day's even share of operations, chosen by a weighted random draw. Each operation updates the
 * generator's own state: bank balance, FIFO layers and open originals in four pools. Later
 * collections, payments and returns only pick originals that state still allows. Pools take new
 * originals only when a day closes, and the manual entries are generated last.
 */
#include "bench/project_generator.h"

#include <algorithm>
#include <cstdio>
#include <functional>

#include "core/lifecycle.h"
#include "core/text.h"

namespace cuadrix::bench {
namespace {

using core::Json;

constexpr int kDays = 31;  // January 2026
constexpr std::size_t kArticles = 50;
constexpr const char* kPeriod = "2026-01";
constexpr const char* kTimestamp = "2026-01-01T00:00:00.000Z";
// Five million in cents; bank_ starts from it and the opening entry debits it to the bank account.
constexpr std::int64_t kOpeningBank = 5'000'000'00;

// splitmix64: the same sequence on every platform, which the standard distributions do not promise.
class Sequence {
public:
    // The seed is the whole state, so one seed always gives one sequence.
    explicit Sequence(std::uint64_t seed) : state_(seed) {}

    // Each call adds a fixed increment to the state and scrambles the sum; the state changes only
    // by that increment.
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // In [0, n); the modulo bias is irrelevant for test data.
    std::uint64_t below(std::uint64_t n) { return n == 0 ? 0 : next() % n; }
    // Inclusive at both ends: between(5, 30) draws below(26) and yields 5 to 30.
    std::int64_t between(std::int64_t low, std::int64_t high) {
        return low + static_cast<std::int64_t>(below(static_cast<std::uint64_t>(high - low + 1)));
    }
    // True when a draw in [0, 100) falls below the percent, so chance(30) succeeds on 0 to 29.
    bool chance(int percent) { return below(100) < static_cast<std::uint64_t>(percent); }

private:
    std::uint64_t state_;
};

// Negates through unsigned arithmetic so the most negative value still formats; -1234 gives
// "-12.34" and 5 gives "0.05".
std::string money(std::int64_t cents) {
    bool negative = cents < 0;
    std::uint64_t magnitude = negative ? 0ULL - static_cast<std::uint64_t>(cents) : static_cast<std::uint64_t>(cents);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%s%llu.%02llu", negative ? "-" : "", static_cast<unsigned long long>(magnitude / 100),
                  static_cast<unsigned long long>(magnitude % 100));
    return buffer;
}

std::string dateOf(int day) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%s-%02d", kPeriod, day);
    return buffer;
}

// numbered("op-", 42, 6) gives "op-000042"; numbers wider than the width are written in full.
std::string numbered(const char* prefix, std::size_t number, int width) {
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%s%0*zu", prefix, width, number);
    return buffer;
}

// Half-up VAT of a non-negative base in cents at a whole percent.
std::int64_t vatOf(std::int64_t base, int percent) { return (base * percent + 50) / 100; }

// Only 16 and 8 have their own text; every other percent, 0 included, gives "0".
std::string rateText(int percent) {
    if (percent == 16) return "0.16";
    if (percent == 8) return "0.08";
    return "0";
}

struct Article {
    std::string id;
    std::int64_t unitCost;  // cents; one cost all month, see generateProject
    std::int64_t price;     // cents
    // Every operation below keeps this equal to the units left in the article's layers.
    std::int64_t onHand = 0;
    std::vector<std::size_t> layers;  // FIFO order, indices into MonthGenerator::layers_
};

// Units one sale took from one layer; a return lowers the quantity as it gives units back, so no
// layer gets back more than the sale took from it.
struct Taking {
    std::size_t layer;
    std::int64_t quantity;
};

// A sale, purchase or expense that collections, payments and returns refer to, with the
// running totals the engine keeps for it.
struct Original {
    std::string id;
    bool credit = false;
    int percent = 16;
    std::int64_t base = 0;
    std::size_t article = kArticles;  // kArticles: none
    std::int64_t quantity = 0;
    std::size_t layer = 0;        // purchases of an article: the layer they added
    std::vector<Taking> takings;  // sales of an article: the layers they consumed
    // Bases and quantities in cents and units; a return counts in returnedBase and in exactly one
    // of the credit or cash totals.
    std::int64_t settled = 0, returnedBase = 0, returnedOnCredit = 0, returnedInCash = 0, returnedQuantity = 0;

    // What remains owed: base 1000, settled 500 and 200 returned on credit leave 300.
    std::int64_t outstanding() const { return base - settled - returnedOnCredit; }
    // Cash already received or paid that a return may still refund.
    std::int64_t refundable() const { return settled - returnedInCash; }
};

// Originals a later operation may refer to; an original joins only at the end of its day,
// so every reference points to an earlier date.
class Pool {
public:
    // New originals wait in today_ and cannot be picked until closeDay.
    void add(std::size_t original) { today_.push_back(original); }
    void closeDay() {
        open_.insert(open_.end(), today_.begin(), today_.end());
        today_.clear();
    }
    // A random open original that still qualifies; those that no longer do are dropped.
    template <typename Qualifies>
    Original* pick(Sequence& random, std::vector<Original>& originals, Qualifies qualifies) {
        // At most eight draws. A candidate that fails is removed at once by moving the last entry
        // into its slot, so order is not kept. The pool can return null while qualifying originals
        // remain, and callers then report that nothing was done.
        for (int attempt = 0; attempt < 8 && !open_.empty(); ++attempt) {
            std::size_t slot = random.below(open_.size());
            Original& candidate = originals[open_[slot]];
            if (qualifies(candidate)) return &candidate;
            open_[slot] = open_.back();
            open_.pop_back();
        }
        return nullptr;
    }

private:
    std::vector<std::size_t> open_;
    std::vector<std::size_t> today_;
};

class MonthGenerator {
public:
    // The options are copied and their seed starts the sequence.
    explicit MonthGenerator(const GeneratorOptions& options) : options_(options), random_(options.seed) {}

    // Steps draw from one sequence in a fixed order: articles first, then the days, then manual
    // entries, so changing the operation count also changes the manual entries. The arrays are
    // moved into the project, so each generator serves one run.
    Json run() {
        Json project = core::newProject("business", "Comercializadora de prueba", kPeriod);
        project["id"] = "bench-" + std::to_string(options_.operations) + "-" + std::to_string(options_.seed);
        project["rfc"] = "AAA010101AAA";
        project["valuation"] = options_.valuation;
        openArticles();
        for (int day = 1; day <= kDays; ++day) {
            // Each nextOperation adds exactly one operation, so the month ends with exactly
            // options.operations of them.
            std::size_t count = share(options_.operations, day);
            for (std::size_t i = 0; i < count; ++i) nextOperation(day);
            // Closing every pool at day end lets only originals from earlier days be referenced.
            receivables_.closeDay();
            payables_.closeDay();
            returnableSales_.closeDay();
            returnablePurchases_.closeDay();
        }
        project["operations"] = std::move(operations_);
        project["manualEntries"] = manualEntries();
        project["inventoryInitial"] = std::move(lots_);
        project["bankTransactions"] = std::move(movements_);
        Json& tax = project["taxConfig"];
        tax["coefficient"] = ".12";
        for (const char* key : {"previousIsr", "priorTaxableIncome", "priorDeductions", "priorRetentions"}) tax[key] = "0";
        tax["openingBalancesConfirmed"] = true;
        tax["priorPeriodConfirmed"] = true;
        tax["vatRetentions"] = "0";
        tax["retentionsConfirmed"] = true;
        project["createdAt"] = kTimestamp;
        project["updatedAt"] = kTimestamp;
        return project;
    }

private:
    // Items of a total that fall on one day, spread evenly over the month.
    static std::size_t share(std::size_t total, int day) {
        // Difference of floors of total·day/31, which adds up to exactly total over the month. For
        // 100: day 1 gets 3, day 2 gets 6 − 3 = 3, day 31 gets 100 − 96 = 4.
        return total * static_cast<std::size_t>(day) / kDays - total * static_cast<std::size_t>(day - 1) / kDays;
    }

    // Each article gets one opening layer of 200 to 600 units and a price of 130 % to 180 % of
    // cost, truncated to cents: cost 10000 at 150 gives 15000. openingStock_ sums the layer values
    // for the opening entry.
    void openArticles() {
        for (std::size_t i = 0; i < kArticles; ++i) {
            Article article;
            article.id = numbered("ART-", i + 1, 2);
            article.unitCost = random_.between(20'00, 900'00);
            article.price = article.unitCost * random_.between(130, 180) / 100;
            std::int64_t quantity = random_.between(200, 600);
            std::string lotId = "lot-" + article.id;
            lots_.push_back({{"id", lotId},
                             {"productId", article.id},
                             {"date", dateOf(1)},
                             {"quantity", std::to_string(quantity)},
                             {"unitCost", money(article.unitCost)}});
            // The index is taken before the push, so it names the new layer's slot.
            article.layers.push_back(layers_.size());
            layers_.push_back(quantity);
            article.onHand = quantity;
            openingStock_ += quantity * article.unitCost;
            articles_.push_back(std::move(article));
        }
    }

    void nextOperation(int day) {
        day_ = day;
        // Weights in percent: bank purchase 12, credit purchase 12, bank sale 20, credit sale 18,
        // collection 12, payment 10, bank expense 5, credit expense 3, sale return 4, purchase
        // return 4.
        std::uint64_t draw = random_.below(100);
        bool done = false;
        if (draw < 12) done = purchase(false);
        else if (draw < 24) done = purchase(true);
        else if (draw < 44) done = sale(false);
        else if (draw < 62) done = sale(true);
        else if (draw < 74) done = collection();
        else if (draw < 84) done = payment();
        else if (draw < 89) done = expense(false);
        else if (draw < 92) done = expense(true);
        else if (draw < 96) done = saleReturn();
        else done = purchaseReturn();
        // Early in the month nothing is open yet to collect, pay or return.
        if (!done) done = sale(random_.chance(50));
        // A purchase always succeeds, so this last fallback guarantees one operation per call and
        // its result needs no check.
        if (!done) purchase(random_.chance(50));
    }

    // The amount is the base without VAT; every operation starts confirmed and with no sources.
    Json operation(const std::string& type, const std::string& description, std::int64_t base, int percent,
                   const std::string& method) {
        std::string id = numbered("op-", ++operationCount_, 6);
        return {{"id", id},
                {"date", dateOf(day_)},
                {"type", type},
                {"description", description},
                {"amount", money(base)},
                {"vatRate", rateText(percent)},
                {"paymentMethod", method},
                {"sourceIds", Json::array()},
                {"confirmed", true}};
    }

    // A UUID-shaped id from four random draws, with the operation count in the last group so ids
    // differ across operations. The four draws move every later draw in the sequence.
    std::string invoiceId() {
        char buffer[40];
        std::snprintf(buffer, sizeof buffer, "%08llX-%04llX-4%03llX-8%03llX-%012zX",
                      static_cast<unsigned long long>(random_.next() & 0xFFFFFFFF),
                      static_cast<unsigned long long>(random_.next() & 0xFFFF),
                      static_cast<unsigned long long>(random_.next() & 0xFFF),
                      static_cast<unsigned long long>(random_.next() & 0xFFF), operationCount_);
        return buffer;
    }

    // Positive totals are deposits and negative totals withdrawals. Keeping bank_ here lets bank
    // purchases and expenses switch to credit, and payments and cash refunds be refused, rather
    // than overdraw.
    void bankMovement(const Json& op, std::int64_t signedTotal) {
        bank_ += signedTotal;
        movements_.push_back({{"id", numbered("mov-", movements_.size() + 1, 6)},
                              {"date", op["date"]},
                              {"description", op["description"]},
                              {"amount", money(signedTotal)},
                              {"matchedOperationId", op["id"]}});
    }

    // The returned reference is used only before the next remember, since a later push may move
    // the vector.
    Original& remember(const Json& op, bool credit, int percent, std::int64_t base) {
        Original original;
        original.id = op["id"].get<std::string>();
        original.credit = credit;
        original.percent = percent;
        original.base = base;
        originals_.push_back(std::move(original));
        return originals_.back();
    }

    void add(Json op) { operations_.push_back(std::move(op)); }

    // Always 16 % VAT at the article's fixed cost: 10 units at 5000 give base 50000, VAT 8000,
    // total 58000. Each purchase opens a new FIFO layer.
    bool purchase(bool credit) {
        std::size_t index = random_.below(kArticles);
        Article& article = articles_[index];
        std::int64_t quantity = random_.between(5, 30);
        std::int64_t base = quantity * article.unitCost;
        std::int64_t total = base + vatOf(base, 16);
        if (!credit && bank_ < total) credit = true;
        std::string description = "Compra de " + std::to_string(quantity) + " pzas " + article.id;
        Json op = operation("purchase", description, base, 16, credit ? "credit" : "bank");
        op["productId"] = article.id;
        op["quantity"] = std::to_string(quantity);
        op["unitCost"] = money(article.unitCost);
        op["invoiceId"] = invoiceId();
        op["taxDeductible"] = true;
        Original& original = remember(op, credit, 16, base);
        original.article = index;
        original.quantity = quantity;
        original.layer = layers_.size();
        article.layers.push_back(layers_.size());
        layers_.push_back(quantity);
        article.onHand += quantity;
        // The original's index, which the pools hold instead of pointers.
        std::size_t number = originals_.size() - 1;
        returnablePurchases_.add(number);
        if (credit) payables_.add(number);
        else bankMovement(op, -total);
        add(std::move(op));
        return true;
    }

    // Fails only when the chosen article has no stock. VAT is 16 % with chance 85, else 8 % with
    // chance 66 of the rest, else 0: about 85 %, 9.9 % and 5.1 %.
    bool sale(bool credit) {
        std::size_t index = random_.below(kArticles);
        Article& article = articles_[index];
        if (article.onHand < 1) return false;
        std::int64_t quantity = random_.between(1, std::min<std::int64_t>(15, article.onHand));
        int percent = random_.chance(85) ? 16 : random_.chance(66) ? 8 : 0;
        std::int64_t base = quantity * article.price;
        std::string description = "Venta de " + std::to_string(quantity) + " pzas " + article.id;
        Json op = operation("sale", description, base, percent, credit ? "credit" : "bank");
        op["productId"] = article.id;
        op["quantity"] = std::to_string(quantity);
        op["invoiceId"] = invoiceId();
        Original& original = remember(op, credit, percent, base);
        original.article = index;
        original.quantity = quantity;
        // FIFO: oldest layers first, as the layer store consumes them.
        std::int64_t needed = quantity;
        // Since the layers hold exactly onHand units and quantity never exceeds it, needed always
        // reaches zero. Emptied layers stay in the list and are skipped.
        for (std::size_t layer : article.layers) {
            if (needed == 0) break;
            std::int64_t take = std::min(layers_[layer], needed);
            if (take == 0) continue;
            layers_[layer] -= take;
            needed -= take;
            original.takings.push_back({layer, take});
        }
        article.onHand -= quantity;
        std::size_t number = originals_.size() - 1;
        returnableSales_.add(number);
        if (credit) receivables_.add(number);
        else bankMovement(op, base + vatOf(base, percent));
        add(std::move(op));
        return true;
    }

    // Settles all that is outstanding, or half of it.
    std::int64_t settlementBase(const Original& original) {
        // With at least 2 cents owed, a 30 % chance settles half, truncated: 1001 settles 500.
        std::int64_t outstanding = original.outstanding();
        return outstanding >= 2 && random_.chance(30) ? outstanding / 2 : outstanding;
    }

    bool collection() {
        Original* sale = receivables_.pick(random_, originals_, [](const Original& o) { return o.outstanding() > 0; });
        if (!sale) return false;
        std::int64_t base = settlementBase(*sale);
        // The collection carries the sale's percent, so its VAT matches the sale's.
        Json op = operation("collection", "Cobro de la venta " + sale->id, base, sale->percent, "bank");
        op["relatedOperationId"] = sale->id;
        sale->settled += base;
        bankMovement(op, base + vatOf(base, sale->percent));
        add(std::move(op));
        return true;
    }

    bool payment() {
        Original* debt = payables_.pick(random_, originals_, [](const Original& o) { return o.outstanding() > 0; });
        if (!debt) return false;
        std::int64_t base = settlementBase(*debt);
        std::int64_t total = base + vatOf(base, debt->percent);
        // A payment the bank cannot cover is refused, and the debt stays in the pool for a later
        // draw.
        if (bank_ < total) return false;
        Json op = operation("payment", "Pago de " + debt->id, base, debt->percent, "bank");
        op["relatedOperationId"] = debt->id;
        op["taxDeductible"] = true;
        debt->settled += base;
        bankMovement(op, -total);
        add(std::move(op));
        return true;
    }

    // 40 % go to the selling account and 80 % carry 16 % VAT, on a base of 100.00 to 3,000.00.
    // Expenses join only the payables pool, so no return ever picks one.
    bool expense(bool credit) {
        bool selling = random_.chance(40);
        int percent = random_.chance(80) ? 16 : 0;
        std::int64_t base = random_.between(100'00, 3'000'00);
        std::int64_t total = base + vatOf(base, percent);
        if (!credit && bank_ < total) credit = true;
        std::string description = std::string(selling ? "Gasto de venta " : "Gasto de administración ") +
                                  std::to_string(operationCount_ + 1);
        Json op = operation("expense", description, base, percent, credit ? "credit" : "bank");
        op["accountCode"] = selling ? "602.01" : "601.01";
        op["invoiceId"] = invoiceId();
        op["taxDeductible"] = true;
        remember(op, credit, percent, base);
        if (credit) payables_.add(originals_.size() - 1);
        else bankMovement(op, -total);
        add(std::move(op));
        return true;
    }

    // Payment method of a return worth `base`: on credit while the debt covers it, otherwise
    // by bank when what was settled covers the refund; empty when neither does.
    static std::string returnMethod(const Original& original, std::int64_t base) {
        // An original paid by bank always refunds by bank. A credit sale of 1000 with 800 settled
        // owes 200, so a return of 300 goes by bank because 800 covers it.
        if (!original.credit) return "bank";
        if (original.outstanding() >= base) return "credit";
        if (original.refundable() >= base) return "bank";
        return "";
    }

    // Adds to exactly one of the credit or cash totals, which outstanding and refundable then
    // reflect.
    static void recordReturn(Original& original, std::int64_t base, std::int64_t quantity, bool credit) {
        original.returnedBase += base;
        original.returnedQuantity += quantity;
        (credit ? original.returnedOnCredit : original.returnedInCash) += base;
    }

    // Up to five units not yet returned, valued at the article's single price, so the same base as
    // the sale. A cash refund the bank cannot cover is refused.
    bool saleReturn() {
        Original* sale = returnableSales_.pick(random_, originals_,
                                               [](const Original& o) { return o.returnedQuantity < o.quantity; });
        if (!sale) return false;
        Article& article = articles_[sale->article];
        std::int64_t quantity = random_.between(1, std::min<std::int64_t>(5, sale->quantity - sale->returnedQuantity));
        std::int64_t base = quantity * article.price;
        std::string method = returnMethod(*sale, base);
        std::int64_t total = base + vatOf(base, sale->percent);
        if (method.empty() || (method == "bank" && bank_ < total)) return false;
        std::string description = "Devolución de " + std::to_string(quantity) + " pzas " + article.id + " de " + sale->id;
        Json op = operation("sale_return", description, base, sale->percent, method);
        op["productId"] = article.id;
        op["quantity"] = std::to_string(quantity);
        op["relatedOperationId"] = sale->id;
        // The units go back to the layers the sale took them from, in the same order.
        std::int64_t left = quantity;
        // Units go back in the order the sale took them, and each taking shrinks so repeated
        // returns can't restore more than was taken.
        for (Taking& taking : sale->takings) {
            if (left == 0) break;
            std::int64_t back = std::min(taking.quantity, left);
            taking.quantity -= back;
            layers_[taking.layer] += back;
            left -= back;
        }
        article.onHand += quantity;
        recordReturn(*sale, base, quantity, method == "credit");
        if (method == "bank") bankMovement(op, -total);
        add(std::move(op));
        return true;
    }

    // Qualifies only while units remain in the purchase's own layer. No bank check is needed,
    // since a refund from a supplier comes in.
    bool purchaseReturn() {
        auto returnable = [this](const Original& o) { return o.returnedQuantity < o.quantity && layers_[o.layer] > 0; };
        Original* purchase = returnablePurchases_.pick(random_, originals_, returnable);
        if (!purchase) return false;
        Article& article = articles_[purchase->article];
        // Under FIFO the units must still be in the purchase's own layer.
        std::int64_t most = std::min({std::int64_t{5}, purchase->quantity - purchase->returnedQuantity, layers_[purchase->layer]});
        std::int64_t quantity = random_.between(1, most);
        std::int64_t base = quantity * article.unitCost;
        std::string method = returnMethod(*purchase, base);
        if (method.empty()) return false;
        std::string description =
            "Devolución a proveedor de " + std::to_string(quantity) + " pzas " + article.id + " de " + purchase->id;
        Json op = operation("purchase_return", description, base, purchase->percent, method);
        op["productId"] = article.id;
        op["quantity"] = std::to_string(quantity);
        op["relatedOperationId"] = purchase->id;
        op["taxDeductible"] = true;
        layers_[purchase->layer] -= quantity;
        article.onHand -= quantity;
        recordReturn(*purchase, base, quantity, method == "credit");
        // The refund is a deposit including VAT at the purchase's percent.
        if (method == "bank") bankMovement(op, base + vatOf(base, purchase->percent));
        add(std::move(op));
        return true;
    }

    // One side carries the amount and the other zero, both as money text.
    static Json line(const std::string& id, const char* account, std::int64_t debit, std::int64_t credit) {
        return {{"id", id}, {"accountCode", account}, {"debit", money(debit)}, {"credit", money(credit)}};
    }

    // The confirmed opening, then accruals of expenses not yet invoiced, spread over the month.
    Json manualEntries() {
        // The opening debits bank and stock and credits capital with their sum, so it balances.
        // Each accrual debits 601.01 and sometimes 602.01 and credits 215.01 with the total.
        // Spreading by share makes the count exactly options.manualEntries.
        Json entries = Json::array();
        entries.push_back({{"id", "opening"},
                           {"date", dateOf(1)},
                           {"concept", "Asiento de apertura"},
                           {"kind", "opening"},
                           {"sourceIds", Json::array()},
                           {"lines", Json::array({line("opening-bank", "102.01", kOpeningBank, 0),
                                                  line("opening-stock", "115.01", openingStock_, 0),
                                                  line("opening-capital", "301.01", 0, kOpeningBank + openingStock_)})}});
        std::size_t number = 0;
        for (int day = 1; day <= kDays; ++day) {
            for (std::size_t i = share(options_.manualEntries, day); i > 0; --i) {
                std::string id = numbered("man-", ++number, 4);
                std::int64_t administration = random_.between(50'00, 1'500'00);
                Json lines = Json::array({line(id + "-1", "601.01", administration, 0)});
                std::int64_t selling = random_.chance(40) ? random_.between(50'00, 1'500'00) : 0;
                // With no selling part the "-2" line is left out, so line ids may skip a number.
                if (selling > 0) lines.push_back(line(id + "-2", "602.01", selling, 0));
                lines.push_back(line(id + "-3", "215.01", 0, administration + selling));
                entries.push_back({{"id", id},
                                   {"date", dateOf(day)},
                                   {"concept", "Provisión de gastos " + std::to_string(number)},
                                   {"kind", "diary"},
                                   {"sourceIds", Json::array()},
                                   {"lines", std::move(lines)}});
            }
        }
        return entries;
    }

    GeneratorOptions options_;
    Sequence random_;
    // Set by nextOperation and read by operation() for the date.
    int day_ = 1;
    std::size_t operationCount_ = 0;
    std::int64_t bank_ = kOpeningBank;
    std::int64_t openingStock_ = 0;
    std::vector<Article> articles_;
    // Indexed by the layer numbers stored in articles and originals; layers are never removed.
    std::vector<std::int64_t> layers_;  // units left in each FIFO layer
    std::vector<Original> originals_;
    // receivables and payables feed collections and payments; the returnable pools feed returns.
    Pool receivables_, payables_, returnableSales_, returnablePurchases_;
    Json operations_ = Json::array();
    Json lots_ = Json::array();
    Json movements_ = Json::array();
};

// Payee text on one line that ledger-cli reads as plain text.
std::string payee(const std::string& conceptText) {
    // Control characters become spaces, runs of spaces collapse and ends are trimmed: "
    // Venta\t\tx " gives "Venta x".
    std::string text;
    for (char c : conceptText) {
        char shown = static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
        if (shown == ' ' && (text.empty() || text.back() == ' ')) continue;
        text += shown;
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    // '*', '!' and '(' at the start are a state or a code to ledger-cli; ';' starts a note.
    if (text.empty() || std::string_view("*!(").find(text.front()) != std::string_view::npos) text = "- " + text;
    std::replace(text.begin(), text.end(), ';', ',');
    return text;
}

}  // namespace

// Each article keeps one unit cost all month. With varying costs a moving average stops
// being whole cents, each sale's cost is rounded, and the card drifts from account 115.01
// until the build reports INVENTORY_LEDGER; one cost keeps both valuations exact.
Json generateProject(const GeneratorOptions& options) { return MonthGenerator(options).run(); }

// Dates take slashes and every line is one posting with debit minus credit as a signed amount.
// Amounts exact to the cent use money text; others keep every digit in plain form. A blank line
// separates entries, and the reserve is only a size estimate.
std::string ledgerJournal(const std::vector<core::JournalEntry>& entries) {
    std::string out;
    out.reserve(entries.size() * 160);
    for (const auto& entry : entries) {
        std::string date = entry.date;
        std::replace(date.begin(), date.end(), '-', '/');
        out += date;
        out += ' ';
        out += payee(entry.conceptText);
        out += '\n';
        for (const auto& line : entry.lines) {
            core::Decimal amount = line.debitValue - line.creditValue;
            out += "    Account:";
            out += line.accountCode;
            out += "  $";
            out += amount.rounded(2) == amount ? core::moneyText(amount) : amount.toPlain();
            out += '\n';
        }
        out += '\n';
    }
    return out;
}

// Entries without an operation id count as manual; those whose id starts with "analytical:" or
// "asset:" count in neither total. Every issue counts under its code, but only errors and warnings
// count by severity.
PostingSummary summarize(const core::Json& project, const core::LedgerResult& result) {
    PostingSummary summary;
    summary.operations = core::arrayOf(project, "operations").size();
    summary.manualEntries = core::arrayOf(project, "manualEntries").size();
    for (const auto& entry : result.entries) {
        if (!entry.operationId) ++summary.postedManualEntries;
        else if (!entry.operationId->starts_with("analytical:") && !entry.operationId->starts_with("asset:"))
            ++summary.postedOperations;
    }
    for (const auto& issue : result.issues) {
        ++summary.issuesByCode[issue.code];
        if (issue.severity == "error") ++summary.errors;
        else if (issue.severity == "warning") ++summary.warnings;
    }
    return summary;
}

// Plain multi-line text, one line per issue code after the totals, ending with a newline.
std::string describe(const PostingSummary& summary) {
    std::string text = "operaciones: " + std::to_string(summary.operations) +
                       ", registradas: " + std::to_string(summary.postedOperations) + "\n" +
                       "asientos manuales: " + std::to_string(summary.manualEntries) +
                       ", registrados: " + std::to_string(summary.postedManualEntries) + "\n" +
                       "errores: " + std::to_string(summary.errors) + ", advertencias: " + std::to_string(summary.warnings) +
                       "\n";
    for (const auto& [code, count] : summary.issuesByCode) text += "  " + code + ": " + std::to_string(count) + "\n";
    return text;
}

}  // namespace cuadrix::bench
