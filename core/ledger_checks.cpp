// Period-end adjustments, trial balance, statements, reconciliation and the closing checks.
#include <algorithm>
#include <array>
#include <cmath>

#include "core/findings.h"
#include "core/ledger_build.h"
#include "core/rules.h"
#include "core/text.h"

namespace cuadrix::core {
namespace {

using account::kBank;
using account::kCostOfSales;
using account::kInventory;

// Signed net balance on the debit side: opening and period debits less opening and period credits.
// A negative result is a credit balance, e.g. debits 500 and credits 800 give −300.
Decimal netDebit(const AccountSums& s) { return s.openingDebit + s.debit - s.openingCredit - s.credit; }

// Returns the sums kept for code in build.sums. Every caller in this file only reads through the
// returned const reference.
const AccountSums& sumsOf(LedgerBuild& build, const std::string& code) { return build.sums[code]; }

// Clamps negatives to zero. It is used in pairs, maxZero(net) and maxZero(-net), to split a signed
// net into a debit and a credit column with at most one of them nonzero, e.g. net −250 gives debit
// 0 and credit 250.
Decimal maxZero(const Decimal& value) { return value.isNegative() ? Decimal() : value; }

// The posting of an adjustment entry built from a synthetic operation.
void postAdjustment(LedgerBuild& build, JournalEntry entry) {
    // The entry is posted only when validateEntry accepts it, with true as its second argument for
    // every adjustment here; a rejected entry is dropped, and this function raises no finding of
    // its own.
    if (build.validateEntry(entry, true)) build.post(std::move(entry));
}

// A row's balanceDebit − balanceCredit, read back from its money texts.
Decimal rowNet(const TrialBalanceRow& row) {
    // A text that fails to parse counts as zero. computeTrialBalance fills at most one balance
    // side per row, so the result is the signed balance, positive for a debit balance.
    return Decimal::parse(row.balanceDebit).value_or(Decimal()) - Decimal::parse(row.balanceCredit).value_or(Decimal());
}

// Linear scan by the account's code text. It returns the first matching row or null, and the
// pointer stays valid only while result.trialBalance is not resized.
const TrialBalanceRow* rowOf(const LedgerResult& result, const std::string& code) {
    for (const auto& row : result.trialBalance)
        if (textOf(row.account, "code") == code) return &row;
    return nullptr;
}

// Whole months of life, when usefulLifeMonths is a whole number above zero.
std::optional<Decimal> usefulLife(const Json& asset) {
    auto it = asset.find("usefulLifeMonths");
    if (it == asset.end()) return std::nullopt;
    // An unsigned value becomes a Decimal through its decimal text. Zero is refused as a life.
    if (it->is_number_unsigned()) {
        auto value = it->get<uint64_t>();
        if (value == 0) return std::nullopt;
        return Decimal::parse(std::to_string(value));
    }
    // For signed integers, zero and negatives mean there is no usable life.
    if (it->is_number_integer()) {
        auto value = it->get<int64_t>();
        if (value <= 0) return std::nullopt;
        return Decimal(value);
    }
    if (it->is_number_float()) {
        double value = it->get<double>();
        // A float counts only when it is finite, positive and whole: 36.0 gives 36, while 36.5 is
        // refused. "%.0f" prints the whole number without an exponent, and 400 bytes hold any
        // finite double in that format.
        if (!std::isfinite(value) || value <= 0 || std::floor(value) != value) return std::nullopt;
        char buffer[400];
        std::snprintf(buffer, sizeof buffer, "%.0f", value);
        return Decimal::parse(buffer);
    }
    // Strings, booleans and any other kind give no life, which postDepreciation reports as
    // ASSET_INPUT.
    return std::nullopt;
}

}  // namespace

void postAnalyticalCost(LedgerBuild& build) {
    using namespace finding;
    // Runs only for analytical builds. When build.perpetual is set, nothing is raised or posted
    // here.
    if (build.perpetual) return;
    auto balance = [&](const char* code) {
        const AccountSums& s = sumsOf(build, code);
        return s.openingDebit + s.debit - s.openingCredit - s.credit;
    };
    Decimal purchases = balance("502.01"), expenses = balance("503.01"), returns = balance("504.01");
    Decimal netPurchases = purchases + expenses + returns;  // returns stand on the credit side
    const AccountSums& inventory = sumsOf(build, kInventory);
    // Only the opening side of the inventory account enters the formula; period movements on that
    // account are not read.
    Decimal opening = inventory.openingDebit - inventory.openingCredit;
    // A project without taxConfig falls back to an empty Json for the final-inventory lookup.
    const Json& taxConfig = build.project.is_object() && build.project.contains("taxConfig") ? build.project["taxConfig"] : Json();
    auto finalInventory = amountValue(textOf(taxConfig, "finalInventory"));
    // Without a parseable final inventory the cost cannot be derived, so the finding is raised and
    // nothing is posted.
    if (!finalInventory) {
        build.raise(FINAL_INVENTORY,
                    "El método analítico requiere inventario final confirmado para determinar el costo del periodo.");
        return;
    }
    // Cost of sales is opening plus net purchases minus final inventory. For example, opening
    // 10000, purchases 6000, expenses 500, returns −1000 and final 4000 give 10000 + 5500 − 4000 =
    // 11500.
    Decimal cost = opening + netPurchases - *finalInventory;
    // A negative cost means the final inventory exceeds what was available. It is reported and
    // nothing is posted.
    if (cost.isNegative()) {
        build.raise(ANALYTIC_COST, "El inventario final supera apertura más compras netas.");
        return;
    }
    // A period in which all three figures are zero posts no adjustment at all.
    if (opening.isZero() && netPurchases.isZero() && finalInventory->isZero()) return;
    // Debits cost of sales by the derived cost, debits inventory by the final amount and credits
    // it by the opening amount. It then closes each of 502.01, 503.01 and 504.01 on its opposite
    // side. Debits equal credits because cost + final = opening + purchases + expenses + returns.
    std::vector<PostingLine> adjustmentLines = {{kCostOfSales, cost, {}}, {kInventory, *finalInventory, opening}};
    for (const auto& [code, value] : {std::pair{"502.01", purchases}, std::pair{"503.01", expenses}, std::pair{"504.01", returns}}) {
        if (value.isZero()) continue;
        // A credit-balance account is closed with a debit of its absolute value, and a
        // debit-balance account with a credit of its balance.
        if (value.isNegative()) adjustmentLines.push_back({code, -value, {}});
        else adjustmentLines.push_back({code, {}, value});
    }
    // One analytical operation per period: "analytical:" followed by the period text.
    std::string operationId = "analytical:" + build.period;
    // Dated at periodEnd of the period when the period is well-formed, otherwise at build.start.
    std::string date = isPeriod(build.period) ? periodEnd(build.period) : build.start;
    JournalEntry entry = build.entryFromOperation(operationId, date,
                                                  "Determinación de costo de ventas e inventario final (analítico)",
                                                  {}, adjustmentLines, "adjustment");
    // Each line is reduced to its net side, and lines that net to zero are dropped. For example,
    // an inventory line with debit 4000 and credit 10000 becomes a credit of 6000.
    std::vector<EntryLine> netted;
    for (auto& line : entry.lines) {
        Decimal net = line.debitValue - line.creditValue;
        line.debitValue = maxZero(net);
        line.creditValue = maxZero(-net);
        if (line.debitValue.isZero() && line.creditValue.isZero()) continue;
        // The money texts are rewritten so they agree with the netted values carried on the same
        // line.
        line.debit = moneyText(line.debitValue);
        line.credit = moneyText(line.creditValue);
        netted.push_back(std::move(line));
    }
    // If every line netted away, there is nothing to post.
    if (netted.empty()) return;
    entry.lines = std::move(netted);
    postAdjustment(build, std::move(entry));
}

void postDepreciation(LedgerBuild& build) {
    using namespace finding;
    // With a malformed period, assets are still checked for bad input, but no charge is computed
    // or posted.
    bool periodValid = isPeriod(build.period);
    // Year and month are read from fixed positions of the period text: characters 0–3 and 5–6.
    int periodYear = periodValid ? std::stoi(build.period.substr(0, 4)) : 0;
    int periodMonth = periodValid ? std::stoi(build.period.substr(5, 2)) : 0;
    for (const auto& asset : arrayOf(build.project, "assets")) {
        const std::string& name = textOf(asset, "name");
        const std::string& startDate = textOf(asset, "startDate");
        auto cost = amountValue(textOf(asset, "cost"));
        auto residual = amountValue(textOf(asset, "residual"));
        // usefulLife runs only for object assets. A non-object asset therefore has no life and is
        // reported.
        auto life = asset.is_object() ? usefulLife(asset) : std::nullopt;
        // A bad start date, an unparseable cost or residual, a residual above cost, or no usable
        // life each report the asset by name and skip it.
        if (!isCalendarDate(startDate) || !cost || !residual || *cost < *residual || !life) {
            build.raise(ASSET_INPUT, name);
            continue;
        }
        if (!periodValid) continue;
        // Whole calendar months from the start month, with the day ignored. A start in month 11 of
        // year Y and a period in month 1 of Y+1 give 12 + 1 − 11 = 2, the third month of life; the
        // start month itself is month 0.
        long long elapsedMonths = (periodYear - std::stoll(startDate.substr(0, 4))) * 12LL + periodMonth -
                                  std::stoll(startDate.substr(5, 2));
        Decimal elapsed(elapsedMonths);
        // No charge is posted before the start month or once the life is used up, i.e. when
        // elapsed ≥ life.
        if (elapsedMonths < 0 || elapsed >= *life) continue;
        Decimal depreciable = *cost - *residual;
        // The monthly straight-line charge is rounded to cents, e.g. 1000 over 3 months gives
        // 333.33.
        Decimal charge = (depreciable / *life).rounded(2);
        // In the last month, where elapsed = life − 1, the charge absorbs the rounding: 1000 −
        // 333.33 × 2 = 333.34. The charges then sum exactly to cost − residual.
        if (elapsed == *life - Decimal(1)) charge = depreciable - charge * elapsed;
        bool amortization = textOf(asset, "type") == "amortization";
        // An empty expenseAccountCode falls back to 603.01. The credit goes to 179.01 for
        // amortization and to 159.01 otherwise; the asset's own accountCode is not used here.
        const std::string& expenseAccount = textOf(asset, "expenseAccountCode");
        // One operation per asset and period: "asset:", the asset id, ":", then the period. The
        // entry is dated at build.start.
        std::string operationId = "asset:" + textOf(asset, "id") + ":" + build.period;
        JournalEntry entry = build.entryFromOperation(
            operationId, build.start, std::string(amortization ? "Amortización" : "Depreciación") + ": " + name, {},
            {{expenseAccount.empty() ? "603.01" : expenseAccount, charge, {}},
             {amortization ? "179.01" : "159.01", {}, charge}},
            "adjustment");
        postAdjustment(build, std::move(entry));
        // The policy finding is raised for each asset that reached this point, whether or not
        // postAdjustment accepted its entry.
        build.raise(ASSET_POLICY, name + ": línea recta por mes completo desde el mes de inicio; cargo contable " +
                                      moneyText(charge) + ".");
    }
}

void computeTrialBalance(LedgerBuild& build, LedgerResult& result) {
    // One row per account in the accounts array, in array order. Sums posted to codes missing from
    // that array get no row.
    for (const auto& account : arrayOf(build.project, "accounts")) {
        const AccountSums& s = sumsOf(build, textOf(account, "code"));
        // Only one balance column is filled: net 150 gives balanceDebit 150 and balanceCredit 0,
        // and net −150 gives the reverse.
        Decimal net = netDebit(s);
        result.trialBalance.push_back(TrialBalanceRow{account, moneyText(s.openingDebit), moneyText(s.openingCredit),
                                                      moneyText(s.debit), moneyText(s.credit), moneyText(maxZero(net)),
                                                      moneyText(maxZero(-net))});
    }
}

void computeStatements(LedgerBuild& build, LedgerResult& result) {
    Decimal asset, liability, equity, income, cost, expense;
    // Adds the signed row nets, debit positive, per account type. Rows of any other type count
    // nowhere.
    for (const auto& row : result.trialBalance) {
        const std::string& type = textOf(row.account, "type");
        Decimal net = rowNet(row);
        if (type == "asset") asset += net;
        else if (type == "liability") liability += net;
        else if (type == "equity") equity += net;
        else if (type == "income") income += net;
        else if (type == "cost") cost += net;
        else if (type == "expense") expense += net;
    }
    // Income, liability and equity nets are credit balances, so they are negated to give positive
    // figures, e.g. an income net of −5000 gives revenue 5000.
    Decimal revenue = -income;
    Decimal profit = revenue - cost - expense;
    // Compares assets with liabilities + equity + profit, the profit not yet closed into equity.
    // For example, assets 120000, liabilities 5000, equity 110000 and profit 5000 give a
    // difference of 0.
    Decimal difference = asset - (-liability) - (-equity) - profit;
    result.incomeStatement = {moneyText(revenue), moneyText(cost), moneyText(expense), moneyText(profit)};
    result.balanceSheet = {moneyText(asset), moneyText(-liability), moneyText(-equity), moneyText(profit),
                           moneyText(difference)};
    // Any nonzero difference, however small, raises a finding that carries its amount.
    if (!difference.isZero()) build.raise(finding::BALANCE_DIFFERENCE, moneyText(difference));
}

void checkContraryBalances(LedgerBuild& build, const LedgerResult& result) {
    for (const auto& row : result.trialBalance) {
        const std::string& nature = textOf(row.account, "nature");
        // A debit-nature account with a positive credit balance, or a credit-nature account with a
        // positive debit balance, is contrary. Unparseable texts count as zero, and other nature
        // values never trigger.
        bool contrary = (nature == "debit" && Decimal::parse(row.balanceCredit).value_or(Decimal()) > Decimal()) ||
                        (nature == "credit" && Decimal::parse(row.balanceDebit).value_or(Decimal()) > Decimal());
        if (contrary)
            build.raise(finding::CONTRARY_BALANCE, textOf(row.account, "code") + " " + textOf(row.account, "name"));
    }
}

void checkInventoryAgainstLedger(LedgerBuild& build, const LedgerResult& result) {
    // Only perpetual builds that have inventory records compare the layer total with the ledger.
    if (!build.perpetual || build.inventory.empty()) return;
    Decimal auxiliary = build.layers.totalValue();
    const TrialBalanceRow* row = rowOf(result, kInventory);
    Decimal ledger = row ? rowNet(*row) : Decimal();
    // The layer total is rounded to cents, and a gap of up to 0.01 is tolerated. Layers of
    // 1000.004 against a ledger of 1000.00 pass; 1000.02 is reported.
    if ((auxiliary.rounded(2) - ledger).abs() > Decimal::parse("0.01").value())
        build.raise(finding::INVENTORY_LEDGER,
                    "Auxiliar " + moneyText(auxiliary) + ", mayor " + moneyText(ledger) + ".");
}

namespace {

// The bank movements of the period and, by related operation, the sum of their amounts.
struct BankMovements {
    // One in-period bank record. Its views point into the project Json, which must outlive this
    // struct and stay unchanged while it is in use.
    struct Movement {
        std::string_view amount, matched;  // views into the project
        // Records whether matchedOperationId is a JSON string, which matched's text alone does not
        // show.
        bool matchedIsText;
        std::optional<Decimal> value;  // of amount
    };
    struct Matched {
        // matched is the signed sum of the bank amounts linked to one operation. booked is the net
        // bank-account movement of that operation's posted entries.
        Decimal matched, booked;
    };
    std::vector<Movement> movements;
    std::vector<std::string_view> order;                   // related operations, first seen first
    std::unordered_map<std::string_view, Matched> totals;  // booked: filled by the reconciliation
};

BankMovements readBankMovements(const Json& project, const std::string& period) {
    BankMovements bank;
    // membersOf gives the members in this order: m[0] is date, m[1] is amount and m[2] is
    // matchedOperationId. A missing member comes back as a null pointer, as the m[2] test relies
    // on.
    static constexpr std::array<std::string_view, 3> kNames = {"date", "amount", "matchedOperationId"};
    const Json& records = arrayOf(project, "bankTransactions");
    bank.movements.reserve(records.size());
    for (const auto& record : records) {
        auto m = membersOf(record, kNames);
        // Only records whose date falls in the period are kept.
        if (inPeriod(textIn(m[0]), period)) {
            std::string_view amount = textIn(m[1]);
            // value is the raw parse of the amount, sign included. It stays empty when the text
            // does not parse.
            bank.movements.push_back({amount, textIn(m[2]), m[2] != nullptr && m[2]->is_string(), Decimal::parse(amount)});
        }
    }
    bank.totals.reserve(bank.movements.size());
    for (const auto& movement : bank.movements) {
        const std::string_view operationId = movement.matched;
        // Movements with an empty link are left out of the per-operation totals.
        if (operationId.empty()) continue;
        // The leading minus is stripped before amountValue and restored afterwards, so amountValue
        // sees only unsigned text. "-6960" is read as 6960 and added as −6960.
        std::string_view unsigned_ = movement.amount;
        if (!unsigned_.empty() && unsigned_.front() == '-') unsigned_.remove_prefix(1);
        auto value = amountValue(unsigned_);
        // An amount that amountValue rejects is not totalled, although the movement still counts
        // in the statement if Decimal::parse accepted it.
        if (!value) continue;
        // try_emplace creates a zero total the first time an operation is seen. order records that
        // first sighting, so findings follow input order.
        auto [total, added] = bank.totals.try_emplace(operationId);
        if (added) bank.order.push_back(operationId);
        // The stripped text is shorter than the original exactly when a minus was removed.
        total->second.matched += unsigned_.size() == movement.amount.size() ? *value : -*value;
    }
    return bank;
}

}  // namespace

void reconcileBank(LedgerBuild& build, LedgerResult& result) {
    using namespace finding;
    BankMovements bank = readBankMovements(build.project, build.period);
    // The ledger bank balance comes from the trial balance row, so computeTrialBalance must run
    // first. With no row, the balance is zero.
    const TrialBalanceRow* row = rowOf(result, std::string(kBank));
    Decimal ledger = row ? rowNet(*row) : Decimal();
    const AccountSums& sums = sumsOf(build, std::string(kBank));
    // The computed statement starts from the bank account's opening balance and adds every
    // in-period movement that parsed.
    Decimal openingBank = sums.openingDebit - sums.openingCredit;
    Decimal statement = openingBank;
    long long unmatched = 0;
    for (const auto& movement : bank.movements) {
        if (movement.value) statement += *movement.value;
        // A movement is unmatched when its link is not a string, or when it names an operation
        // with no posted entry.
        if (!movement.matchedIsText || !build.isPosted(movement.matched)) ++unmatched;
    }
    // With no statement movements, any change of the ledger from its opening balance points to
    // postings with no imported statement.
    if (bank.movements.empty() && ledger != openingBank)
        build.raise(BANK_STATEMENT, "Hay movimientos en bancos sin extracto importado.");
    if (unmatched > 0)
        build.raise(BANK_UNMATCHED, std::to_string(unmatched) + " movimientos requieren relación con sus operaciones.");
    // With movements, the ledger must equal opening plus movements exactly. Opening 100000 with
    // −6960, +18560 and −2320 gives 109280.
    if (!bank.movements.empty() && ledger != statement)
        build.raise(BANK_DIFFERENCE,
                    "Mayor " + moneyText(ledger) + ", extracto calculado " + moneyText(statement) + ".");

    // Per-operation matching runs only when some in-period movement names an operation.
    if (!bank.order.empty()) {
        // For each entry whose operation id is linked from the bank, adds the net debit of its
        // bank-account lines. Entries of all dates are included, and entries sharing an operation
        // add together.
        for (const auto& entry : build.entries) {
            if (!entry.operationId) continue;
            bool touchesBank = std::any_of(entry.lines.begin(), entry.lines.end(),
                                           [](const EntryLine& line) { return line.accountCode == kBank; });
            if (!touchesBank) continue;
            auto found = bank.totals.find(*entry.operationId);
            if (found == bank.totals.end()) continue;
            for (const auto& line : entry.lines)
                if (line.accountCode == kBank) found->second.booked += line.debitValue - line.creditValue;
        }
        // Findings follow the order in which operations were first linked. A movement of +18560
        // matches an entry debiting the bank 18560.
        for (std::string_view operationId : bank.order) {
            const BankMovements::Matched& total = bank.totals[operationId];
            if (total.matched != total.booked)
                build.raise(BANK_MATCH_MISMATCH,
                            "Movimiento relacionado " + moneyText(total.matched) + ", asiento " +
                                moneyText(total.booked) + ".",
                            operationId);
        }
    }
    // The difference is ledger − statement, and the unmatched count goes out as an integer.
    result.bankReconciliation = {moneyText(ledger), moneyText(statement), moneyText(ledger - statement), unmatched};
}

}  // namespace cuadrix::core
