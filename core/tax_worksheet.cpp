// The provisional VAT and ISR working paper of the period.
#include <algorithm>

#include "core/ledger_build.h"
#include "core/rules.h"
#include "core/text.h"

namespace cuadrix::core {
namespace {

const char* const kPreliminary =
    "Papel de trabajo preliminar. Confirmar acreditamiento, deducibilidad, retenciones, acumulados y ajustes del "
    "contribuyente antes de presentar.";
const char* const kAcademic =
    "Modo académico: los impuestos se muestran para la práctica; no constituye determinación fiscal del contribuyente.";
const char* const kRetentionsPending = "Falta confirmar el IVA retenido al contribuyente (un cero confirmado es válido).";
const char* const kOpeningPending = "Falta confirmar saldos iniciales y continuidad del ejercicio.";
const char* const kPackageOnly2026 =
    "ISR automático disponible únicamente con el paquete fiscal 2026. Seleccionar el paquete correspondiente al "
    "ejercicio.";
const char* const kPriorFigures =
    "Faltan acumulados fiscales anteriores y pagos provisionales/retenciones; capturar cero si realmente no existen.";
const char* const kPriorPeriod = "Confirmar que los acumulados anteriores cubren de enero al mes anterior.";
const char* const kDeductibility = "Falta confirmar la deducibilidad de uno o más gastos/pagos.";
const char* const kCoefficient =
    "Falta un coeficiente de utilidad válido (0 a 1), sustentado en el ejercicio correspondiente.";
const char* const kBusinessMethod =
    "Régimen general PM: ingresos nominales acumulados × coeficiente × 30%, menos pagos provisionales y retenciones "
    "capturados. Capturar PTU, pérdidas fiscales u otros ajustes mediante revisión profesional antes de utilizar el "
    "resultado.";
const char* const kIndividualMethod =
    "PF actividad empresarial/profesional: utilidad fiscal acumulada y tarifa B.VI del Anexo 8 de 2026, menos pagos y "
    "retenciones anteriores capturados. No incluye RESICO.";

using account::kVatCollected;
using account::kVatPaid;

// Floors a figure at zero. A negative value gives a default Decimal, the same value the sums below
// start from as zero; anything else is returned unchanged.
Decimal maxZero(const Decimal& value) { return value.isNegative() ? Decimal() : value; }

}  // namespace

// Fills the sheet in stages, each of which may stop early. VAT figures always come first, then
// notes for missing confirmations, and an ISR base and amount only when every check passes.
// `amounts[i]` is read as the amount of `postedOperations[i]`, so the vectors must be parallel.
TaxWorksheet buildTaxWorksheet(const Json& project, const std::vector<JournalEntry>& entries,
                               const std::vector<const OperationView*>& postedOperations,
                               const std::vector<Decimal>& amounts, const std::vector<Issue>& issues) {
    // VAT comes from the journal, not from operations. Collected is the net credit of the
    // collected-VAT account and paid is the net debit of the paid-VAT account. Opening entries are
    // skipped, so balances carried in do not count as this period's tax.
    Decimal collected, paid;
    for (const auto& entry : entries) {
        if (entry.kind == "opening") continue;
        for (const auto& line : entry.lines) {
            std::string_view account = line.accountCode;
            if (account == kVatCollected) collected += line.creditValue - line.debitValue;
            else if (account == kVatPaid) paid += line.debitValue - line.creditValue;
        }
    }
    const std::string& mode = textOf(project, "mode");
    const bool business = mode == "business";
    Decimal revenue, deductions;
    for (std::size_t i = 0; i < postedOperations.size(); ++i) {
        const OperationView* op = postedOperations[i];
        const Decimal& amount = amounts[i];
        std::string_view type = op->type;
        // Business mode counts a sale when it is made, on credit or not. Any other mode counts
        // cash sales and collections, so a credit sale of 1000 that is later collected adds 1000
        // once, at the collection.
        if (business) {
            if (type == "sale") revenue += amount;
            else if (type == "sale_return") revenue -= amount;
        } else {
            if ((type == "sale" && !op->onCredit()) || type == "collection") revenue += amount;
            else if (type == "sale_return" && !op->onCredit()) revenue -= amount;
        }
        // An operation never marked deductible is treated as not deductible here, and the
        // undecided check below keeps such a sheet from reaching ISR. Credit purchases and
        // expenses count only through their payments.
        bool deductible = op->taxDeductible.value_or(false);
        if (deductible && (((type == "purchase" || type == "expense") && !op->onCredit()) || type == "payment"))
            deductions += amount;
        else if (deductible && type == "purchase_return" && !op->onCredit())
            deductions -= amount;
    }

    TaxWorksheet sheet;
    Decimal due = collected - paid;
    sheet.vatCollected = moneyText(collected);
    sheet.vatPaid = moneyText(paid);
    sheet.vatDue = moneyText(due);
    sheet.taxableRevenue = moneyText(revenue);
    sheet.deductions = moneyText(deductions);
    sheet.notes.push_back(kPreliminary);
    // Student mode stops after the VAT figures and the academic note, with no retention, opening
    // or ISR notes.
    if (mode == "student") {
        sheet.notes.push_back(kAcademic);
        return sheet;
    }

    const Json& config = project.is_object() && project.contains("taxConfig") ? project["taxConfig"] : Json();
    bool retentionsConfirmed = isTrue(config, "retentionsConfirmed");
    auto vatRetentions = amountValue(textOf(config, "vatRetentions"));
    // VAT due is reduced by retentions only when both the flag and a readable amount are present:
    // due 1600 with retentions 200 gives 1400. Otherwise the note is added and the unreduced
    // figure stays.
    if (retentionsConfirmed && vatRetentions) {
        sheet.vatDue = moneyText(due - *vatRetentions);
    } else {
        sheet.notes.push_back(kRetentionsPending);
    }
    bool openingConfirmed = isTrue(config, "openingBalancesConfirmed");
    if (!openingConfirmed) sheet.notes.push_back(kOpeningPending);

    const std::string& period = textOf(project, "period");
    // ISR needs a valid 2026 period and the current rule set. The later `stoi` of the month relies
    // on the period having passed `isPeriod` here.
    if (!isPeriod(period) || period.substr(0, 4) != "2026" || textOf(project, "ruleSetId") != kRuleSetId) {
        sheet.notes.push_back(kPackageOnly2026);
        return sheet;
    }
    auto priorIncome = amountValue(textOf(config, "priorTaxableIncome"));
    auto priorDeductions = amountValue(textOf(config, "priorDeductions"));
    auto priorRetentions = amountValue(textOf(config, "priorRetentions"));
    auto previousIsr = amountValue(textOf(config, "previousIsr"));
    if (!priorIncome || !priorDeductions || !priorRetentions || !previousIsr) {
        sheet.notes.push_back(kPriorFigures);
        return sheet;
    }
    int month = std::stoi(period.substr(5, 2));
    // January has no earlier months in the year, so only later months need the prior-period
    // confirmation.
    if (month > 1 && !isTrue(config, "priorPeriodConfirmed")) {
        sheet.notes.push_back(kPriorPeriod);
        return sheet;
    }
    bool anyError = std::any_of(issues.begin(), issues.end(), [](const Issue& i) { return i.severity == "error"; });
    // Missing retentions or opening balances already have their notes. An error issue stops here
    // silently, before any base is set.
    if (!retentionsConfirmed || !vatRetentions || !openingConfirmed || anyError) return sheet;
    // Only an unset `taxDeductible` counts as undecided; an explicit false is a decision.
    bool undecided = std::any_of(postedOperations.begin(), postedOperations.end(), [](const OperationView* op) {
        std::string_view t = op->type;
        return (t == "purchase" || t == "expense" || t == "payment" || t == "purchase_return") && !op->taxDeductible;
    });
    if (undecided) {
        sheet.notes.push_back(kDeductibility);
        return sheet;
    }
    Decimal accumulatedRevenue = *priorIncome + revenue;
    Decimal accumulatedDeductions = *priorDeductions + deductions;
    Decimal base, tax;
    if (mode == "business") {
        auto coefficient = amountValue(textOf(config, "coefficient"));
        // The coefficient must read as an amount, and this check refuses values above 1.
        if (!coefficient || *coefficient > Decimal(1)) {
            sheet.notes.push_back(kCoefficient);
            return sheet;
        }
        // Deductions play no part in this method: revenue 100000 with coefficient 0.2 gives a base
        // of 20000 and tax of 6000.
        base = maxZero(accumulatedRevenue * *coefficient);
        tax = base * Decimal::parse("0.30").value();
        sheet.notes.push_back(kBusinessMethod);
    } else {
        // The base is accumulated profit floored at zero, and the tax comes from the tariff text
        // `isrForBase` returns for that base and month.
        base = maxZero(accumulatedRevenue - accumulatedDeductions);
        tax = Decimal::parse(isrForBase(moneyText(base), month)).value();
        sheet.notes.push_back(kIndividualMethod);
    }
    sheet.isrBase = moneyText(base);
    // Earlier payments and retentions reduce the tax but never below zero: tax 6000, previous ISR
    // 4000 and retentions 500 leave 1500.
    sheet.isr = moneyText(maxZero(tax - *previousIsr - *priorRetentions));
    // Only this full path marks the sheet as a draft; every early return leaves the status
    // untouched.
    sheet.status = "draft";
    return sheet;
}

}  // namespace cuadrix::core
