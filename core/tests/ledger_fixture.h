/*
 * Builds project records as JSON for the ledger tests. operation and line fill in the common
 * fields of an operation or a journal line, and referenceProject puts together a complete
 * one-month project whose figures the ledger tests check. Each helper returns a fresh value, so a
 * test can change single fields of its copy.
 */
#pragma once
// Small projects built in code for the ledger tests.
#include <string>

#include "core/json.h"
#include "core/rules.h"

namespace cuadrix::core::testing {

// Every operation starts confirmed, at a VAT rate of 0.16, with no sources and a description made
// from its id. Keys in extra are then assigned over these defaults, so a test can change one field
// such as confirmed or vatRate, or add productId and quantity.
inline Json operation(const std::string& id, const std::string& type, const std::string& date,
                      const std::string& amount, const std::string& payment, Json extra = Json::object()) {
    Json op = {{"id", id},          {"date", date},         {"type", type},       {"description", "op " + id},
               {"amount", amount},  {"vatRate", "0.16"},     {"paymentMethod", payment},
               {"sourceIds", Json::array()}, {"confirmed", true}};
    for (auto& [key, value] : extra.items()) op[key] = value;
    return op;
}

// Amounts stay as written text. The ledger tests read a debit of "0.00" as a credit line, so an
// unused side should be written that way.
inline Json line(const std::string& id, const std::string& code, const std::string& debit, const std::string& credit) {
    return {{"id", id}, {"accountCode", code}, {"debit", debit}, {"credit", credit}};
}

// Period 2026-01, perpetual FIFO; opening bank 100000, stock 10000 (OMEGA 100 at 100), capital 110000;
// a bank purchase of 50 OMEGA for 6000, a credit sale of 80 for 16000, its collection and an expense
// of 2000, with the three bank movements matched.
inline Json referenceProject() {
    Json p = Json::object();
    p["schemaVersion"] = 1;
    p["id"] = "p1";
    p["name"] = "Referencia";
    p["mode"] = "business";
    p["period"] = "2026-01";
    p["rfc"] = "AAA010101AAA";
    p["regime"] = "601";
    p["inventorySystem"] = "perpetual";
    p["valuation"] = "fifo";
    p["currency"] = "MXN";
    p["jurisdiction"] = "MX";
    p["ruleSetId"] = "mx-2026-v1";
    p["accounts"] = baseChart();
    p["documents"] = Json::array();
    // Amounts are bases before VAT. Under FIFO, the sale of 80 takes 80 of the 100 opening units
    // at 100, a cost of 8000. That leaves 20 at 100 and 50 at 6000 / 50 = 120, worth 8000.
    p["operations"] = Json::array({
        operation("buy", "purchase", "2026-01-03", "6000", "bank", {{"productId", "OMEGA"}, {"quantity", "50"}, {"unitCost", "120"}, {"taxDeductible", true}}),
        operation("sell", "sale", "2026-01-08", "16000", "credit", {{"productId", "OMEGA"}, {"quantity", "80"}}),
        operation("collect", "collection", "2026-01-12", "16000", "bank", {{"relatedOperationId", "sell"}}),
        operation("spend", "expense", "2026-01-16", "2000", "bank", {{"taxDeductible", true}}),
    });
    // The debits 100000 + 10000 equal the 110000 credit, so the opening entry balances. A test
    // that changes one debit changes the other to keep that sum.
    p["manualEntries"] = Json::array({Json{{"id", "open"}, {"date", "2026-01-01"}, {"concept", "Apertura"}, {"kind", "opening"},
                                           {"sourceIds", Json::array()},
                                           {"lines", Json::array({line("l1", "102.01", "100000.00", "0.00"),
                                                                  line("l2", "115.01", "10000.00", "0.00"),
                                                                  line("l3", "301.01", "0.00", "110000.00")})}}});
    // The opening layer of 100 units at 100 equals the 10000 debited in the opening entry, so the
    // card and the ledger start equal.
    p["inventoryInitial"] = Json::array({Json{{"id", "lot1"}, {"productId", "OMEGA"}, {"date", "2026-01-01"}, {"quantity", "100"}, {"unitCost", "100"}}});
    // Each statement amount is the matched operation's base plus 16 percent VAT, with payments
    // negative: 6000 gives -6960, 16000 gives 18560 and 2000 gives -2320. Starting from the
    // opening 100000, they leave 109280.
    p["bankTransactions"] = Json::array({
        Json{{"id", "b1"}, {"date", "2026-01-03"}, {"description", "Pago compra"}, {"amount", "-6960"}, {"matchedOperationId", "buy"}},
        Json{{"id", "b2"}, {"date", "2026-01-12"}, {"description", "Cobro"}, {"amount", "18560"}, {"matchedOperationId", "collect"}},
        Json{{"id", "b3"}, {"date", "2026-01-16"}, {"description", "Gasto"}, {"amount", "-2320"}, {"matchedOperationId", "spend"}},
    });
    p["assets"] = Json::array();
    p["chat"] = Json::array();
    p["revisions"] = Json::array();
    p["notes"] = Json::array();
    p["closed"] = false;
    // Tax settings are strings. finalInventory stays empty here, and tests fill it in when they
    // switch the project to the analytical system.
    p["taxConfig"] = {{"coefficient", ".12"}, {"previousIsr", "0"}, {"priorTaxableIncome", "0"}, {"priorDeductions", "0"},
                      {"priorRetentions", "0"}, {"openingBalancesConfirmed", true}, {"finalInventory", ""},
                      {"priorPeriodConfirmed", true}, {"vatRetentions", "0"}, {"retentionsConfirmed", true}};
    p["createdAt"] = "2026-01-01T00:00:00.000Z";
    p["updatedAt"] = "2026-01-01T00:00:00.000Z";
    return p;
}

}  // namespace cuadrix::core::testing
