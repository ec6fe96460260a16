/*
 * Checks the tax worksheet that buildLedger derives from a project: VAT collected, paid and due,
 * taxable revenue, deductions, ISR base, ISR, status and notes. individualProject reshapes the
 * shared referenceProject into a fully confirmed individual case. Each test changes one field of
 * it, or of referenceProject, and compares the resulting worksheet figures. A missing or
 * unconfirmed datum leaves the status incomplete and both ISR figures empty, while VAT is still
 * computed.
 */
#include <gtest/gtest.h>

#include "core/ledger.h"
#include "ledger_fixture.h"

using namespace cuadrix::core;
using cuadrix::core::testing::line;
using cuadrix::core::testing::operation;
using cuadrix::core::testing::referenceProject;

namespace {

// Expected as the first note in the worksheets checked below, whether they are draft or
// incomplete.
const char* const kPreliminary =
    "Papel de trabajo preliminar. Confirmar acreditamiento, deducibilidad, retenciones, acumulados y ajustes del "
    "contribuyente antes de presentar.";

// An individual with a bank service sale of 20000 and a deductible bank expense of 3000, all confirmed.
Json individualProject() {
    // Starts from the shared reference project and replaces only what differs here, so every
    // setting not touched stays as referenceProject defines it.
    Json p = referenceProject();
    p["mode"] = "individual";
    p["regime"] = "612";
    p["inventoryInitial"] = Json::array();
    // Keeps the first manual entry but gives it one balanced pair of lines: 100000.00 debited to
    // 102.01 and credited to 301.01.
    p["manualEntries"][0]["lines"] = Json::array({line("l1", "102.01", "100000.00", "0.00"), line("l3", "301.01", "0.00", "100000.00")});
    // A sale of 20000 and an expense of 3000, both paid by bank. The expense is marked
    // taxDeductible so the deductibility check has a decision.
    p["operations"] = Json::array({operation("svc", "sale", "2026-01-08", "20000", "bank"),
                                   operation("off", "expense", "2026-01-16", "3000", "bank", {{"taxDeductible", true}})});
    // The bank amounts include VAT: 20000 + 3200 = 23200 received and 3000 + 480 = 3480 paid. Each
    // movement is matched to its operation by id.
    p["bankTransactions"] = Json::array({
        Json{{"id", "b1"}, {"date", "2026-01-08"}, {"description", "Cobro"}, {"amount", "23200"}, {"matchedOperationId", "svc"}},
        Json{{"id", "b2"}, {"date", "2026-01-16"}, {"description", "Pago"}, {"amount", "-3480"}, {"matchedOperationId", "off"}},
    });
    return p;
}

}  // namespace

TEST(TaxWorksheet, IndividualTariff) {
    LedgerResult r = buildLedger(individualProject());
    EXPECT_TRUE(r.issues.empty());
    const TaxWorksheet& t = r.taxes;
    EXPECT_EQ(t.vatCollected, "3200.00");
    EXPECT_EQ(t.vatPaid, "480.00");
    // 2720.00 = 3200.00 collected - 480.00 paid.
    EXPECT_EQ(t.vatDue, "2720.00");
    EXPECT_EQ(t.taxableRevenue, "20000.00");
    EXPECT_EQ(t.deductions, "3000.00");
    // 17000.00 = 20000.00 revenue - 3000.00 deductions. With the month-1 tariff this gives the
    // 1761.22 below, the same figure the rules tests expect from isrForBase.
    EXPECT_EQ(t.isrBase.value_or(""), "17000.00");
    EXPECT_EQ(t.isr.value_or(""), "1761.22");
    EXPECT_EQ(t.status, "draft");
    ASSERT_EQ(t.notes.size(), 2u);
    EXPECT_EQ(t.notes[0], kPreliminary);
    EXPECT_EQ(t.notes[1], "PF actividad empresarial/profesional: utilidad fiscal acumulada y tarifa B.VI del Anexo 8 de 2026, menos pagos y retenciones anteriores capturados. No incluye RESICO.");
    Json json = toJson(t);
    EXPECT_EQ(json["isr"], "1761.22");
}

TEST(TaxWorksheet, CashBasisForStudentsAccrualForCompanies) {
    Json student = referenceProject();
    student["mode"] = "student";
    student["regime"] = "school";
    TaxWorksheet t = buildLedger(student).taxes;
    // Student mode counts revenue when it is collected, so only what was received enters.
    EXPECT_EQ(t.taxableRevenue, "16000.00");  // from the collection
    EXPECT_EQ(t.status, "incomplete");
    EXPECT_FALSE(t.isr.has_value());
    EXPECT_EQ(toJson(t)["isr"], nullptr);
    EXPECT_EQ(t.notes, (std::vector<std::string>{kPreliminary, "Modo académico: los impuestos se muestran para la práctica; no constituye determinación fiscal del contribuyente."}));

    TaxWorksheet business = buildLedger(referenceProject()).taxes;
    EXPECT_EQ(business.taxableRevenue, "16000.00");  // the credit sale counts when made
    EXPECT_EQ(business.isrBase.value_or(""), "1920.00");
    EXPECT_EQ(business.isr.value_or(""), "576.00");
}

TEST(TaxWorksheet, StopsAtTheFirstMissingDatum) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*change)(Json&);
        const char* note;  // last note, or nullptr when it stops without a note of its own
    };
    const Case cases[] = {
        {"package of another year", [](Json& p) { p["period"] = "2025-12"; p["ruleSetId"] = "mx-2025-v1";
                                                  p["manualEntries"][0]["date"] = "2025-12-01";
                                                  for (auto& o : p["operations"]) o["date"] = "2025-12-" + o["date"].get<std::string>().substr(8);
                                                  for (auto& b : p["bankTransactions"]) b["date"] = "2025-12-" + b["date"].get<std::string>().substr(8); },
         "ISR automático disponible únicamente con el paquete fiscal 2026. Seleccionar el paquete correspondiente al ejercicio."},
        {"previous ISR not captured", [](Json& p) { p["taxConfig"]["previousIsr"] = ""; },
         "Faltan acumulados fiscales anteriores y pagos provisionales/retenciones; capturar cero si realmente no existen."},
        {"prior period not confirmed", [](Json& p) { p["period"] = "2026-03"; p["taxConfig"]["priorPeriodConfirmed"] = false;
                                                     // The day becomes 0 plus its last digit, so 08 gives
                                                     // 2026-03-08 and 16 gives 2026-03-06, which keeps
                                                     // every date inside March.
                                                     for (auto& o : p["operations"]) o["date"] = "2026-03-0" + o["date"].get<std::string>().substr(9);
                                                     // All bank movements go to the first of March so
                                                     // they stay in the new period.
                                                     for (auto& b : p["bankTransactions"]) b["date"] = "2026-03-01"; },
         "Confirmar que los acumulados anteriores cubren de enero al mes anterior."},
        {"an error finding", [](Json& p) { p["manualEntries"].push_back(Json{{"id", "bad"}, {"date", "2026-01-20"}, {"concept", "X"}, {"kind", "diary"}, {"sourceIds", Json::array()},
                                                                           {"lines", Json::array({line("1", "601.01", "100", "0"), line("2", "101.01", "0", "99")})}}); },
         "PF actividad"},
        {"deductibility undecided", [](Json& p) { p["operations"][1].erase("taxDeductible"); },
         "Falta confirmar la deducibilidad de uno o más gastos/pagos."},
        {"retentions not confirmed", [](Json& p) { p["taxConfig"]["retentionsConfirmed"] = false; },
         "Falta confirmar el IVA retenido al contribuyente (un cero confirmado es válido)."},
    };
    for (const auto& c : cases) {
        Json p = individualProject();
        c.change(p);
        TaxWorksheet t = buildLedger(p).taxes;
        // Whatever datum is missing, the worksheet withholds both the ISR and its base but still
        // reports VAT, as the 3200.00 check below shows.
        EXPECT_EQ(t.status, "incomplete") << c.name;
        EXPECT_FALSE(t.isr.has_value()) << c.name;
        EXPECT_FALSE(t.isrBase.has_value()) << c.name;
        // This marks the unbalanced-entry case (100 debited against 99 credited). It stops the ISR
        // without a note of its own, so only the preliminary note remains.
        if (std::string(c.note) == "PF actividad") {
            EXPECT_EQ(t.notes, std::vector<std::string>{kPreliminary}) << c.name;  // no note of its own
        } else {
            EXPECT_EQ(t.notes.back(), c.note) << c.name;
        }
        EXPECT_EQ(t.vatCollected, "3200.00") << c.name;
    }
}

TEST(TaxWorksheet, FiguresAndLimits) {
    {
        Json p = individualProject();
        // false is a decision, unlike the removed key in the deductibility case above, so the
        // worksheet stays draft with nothing deducted.
        p["operations"][1]["taxDeductible"] = false;  // decided, simply not deducted
        TaxWorksheet t = buildLedger(p).taxes;
        EXPECT_EQ(t.deductions, "0.00");
        EXPECT_EQ(t.status, "draft");
    }
    {
        Json p = individualProject();
        p["taxConfig"]["previousIsr"] = "5000";
        // Previous payments of 5000, above the computed 1761.22, bring the ISR down to 0.00 rather
        // than a negative value.
        EXPECT_EQ(buildLedger(p).taxes.isr.value_or(""), "0.00");
    }
    {
        Json p = individualProject();
        p["taxConfig"]["vatRetentions"] = "500";
        EXPECT_EQ(buildLedger(p).taxes.vatDue, "2220.00");
        p["taxConfig"]["vatRetentions"] = "3000";
        // Unlike the ISR, the VAT due can go negative: 2720.00 - 3000 = -280.00.
        EXPECT_EQ(buildLedger(p).taxes.vatDue, "-280.00");
    }
    {
        Json p = individualProject();
        // A coefficient outside 0 to 1 matters only in business mode, so 1.2 leaves the individual
        // worksheet draft.
        p["taxConfig"]["coefficient"] = "1.2";  // not used for individuals
        EXPECT_EQ(buildLedger(p).taxes.status, "draft");
        Json business = referenceProject();
        business["taxConfig"]["coefficient"] = "1.2";
        TaxWorksheet t = buildLedger(business).taxes;
        EXPECT_EQ(t.status, "incomplete");
        EXPECT_EQ(t.notes.back(), "Falta un coeficiente de utilidad válido (0 a 1), sustentado en el ejercicio correspondiente.");
    }
}
