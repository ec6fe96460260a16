#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "core/failure.h"
#include "core/inventory_layers.h"

using cuadrix::core::Decimal;
using cuadrix::core::ExactSum;
using cuadrix::core::InventoryLayers;
using cuadrix::core::LayerTaking;

namespace {
Decimal d(const char* text) { return Decimal::parse(text).value(); }

Decimal plainSum(const std::vector<Decimal>& terms) {
    Decimal sum;
    for (const auto& term : terms) sum += term;
    return sum;
}
}  // namespace

// The running sum must always hold the plain ordered sum, and call itself exact only when
// no addition could have rounded.
TEST(ExactSum, TellsWhenNoAdditionRounds) {
    struct Case {
        std::vector<const char*> terms;
        bool exact;
    };
    const Case cases[] = {
        {{"1", "2", "3"}, true},
        {{"0.01", "1234.56", "0", "7"}, true},
        {{"99999999999999999999999999999999"}, true},
        {{"99999999999999999999999999999999", "1"}, false},                 // 33 digits above the ones
        {{"12345678901234567890123456789012", "0.1"}, false},               // rounds the tenth away
        {{"1e40", "1"}, false},
        {{"0.33333333333333333333333333333333", "0.33333333333333333333333333333333"}, true},
        {{"0.33333333333333333333333333333333", "1"}, false},
        {{"5", "-2"}, false},                                               // only non-negative terms
    };
    for (const auto& c : cases) {
        ExactSum sum;
        std::vector<Decimal> terms;
        for (const char* text : c.terms) {
            terms.push_back(d(text));
            sum.add(terms.back());
        }
        EXPECT_EQ(sum.exact(), c.exact) << c.terms.front();
        EXPECT_EQ(sum.value().toPlain(), plainSum(terms).toPlain()) << c.terms.front();
    }
}

TEST(ExactSum, TakingAwayATermGivesTheSumOfTheRest) {
    ExactSum sum;
    for (const char* text : {"10.5", "0.25", "300"}) sum.add(d(text));
    sum.remove(d("0.25"));
    sum.add(d("0.75"));
    EXPECT_TRUE(sum.exact());
    EXPECT_EQ(sum.value().toPlain(), "311.25");
}

namespace {
// FIFO layers kept by hand, re-summed in layer order as the stock card shows them.
struct Model {
    std::deque<std::pair<Decimal, Decimal>> layers;  // quantity, unit cost

    void consume(Decimal quantity) {
        for (auto& [q, c] : layers) {
            Decimal take = q < quantity ? q : quantity;
            q -= take;
            quantity -= take;
        }
    }
    InventoryLayers::Stock stock() const {
        InventoryLayers::Stock s;
        for (const auto& [q, c] : layers) {
            s.quantity += q;
            if (!q.isZero()) s.value += q * c;
        }
        return s;
    }
};

void expectSame(InventoryLayers& store, const Model& model, const std::string& step) {
    InventoryLayers::Stock got = store.stock("A"), want = model.stock();
    EXPECT_EQ(got.quantity.toPlain(), want.quantity.toPlain()) << step;
    EXPECT_EQ(got.value.toPlain(), want.value.toPlain()) << step;
}
}  // namespace

// The store keeps running totals where they are exact; with costs of 32 digits they are not,
// and every step must still show what adding the layers again gives.
TEST(InventoryLayers, StockEqualsTheSumOfItsLayersAfterEveryChange) {
    for (const char* oddCost : {"12.5", "0.33333333333333333333333333333333", "123456789.12345678901234567890123"}) {
        SCOPED_TRACE(oddCost);
        InventoryLayers store(false);
        Model model;
        auto add = [&](const char* id, const char* quantity, const char* cost) {
            store.addLayer("A", id, d(quantity), d(cost));
            model.layers.emplace_back(d(quantity), d(cost));
        };
        add("lot", "3", "10");
        add("p1", "5", oddCost);
        add("p2", "2", "7.25");
        expectSame(store, model, "added");

        store.saveLayers();
        std::vector<LayerTaking> taken = store.consumeLayers("A", d("4"));
        model.consume(d("4"));
        expectSame(store, model, "consumed");

        store.saveLayers();
        store.putBack("A", taken.back());  // one unit back into p1
        model.layers[1].first += taken.back().quantity;
        expectSame(store, model, "put back");

        Model before = model;
        store.saveLayers();
        store.consumeLayers("A", d("5.5"));
        store.addLayer("A", "p3", d("1"), d("3"));
        store.restoreLayers();
        expectSame(store, before, "restored");

        store.saveLayers();
        store.consumeLayers("A", d("2"), std::string_view("p2"));
        model.layers[2].first -= d("2");
        expectSame(store, model, "one layer");
        EXPECT_THROW(store.consumeLayers("A", d("100")), cuadrix::core::Failure);  // and nothing changes
        EXPECT_EQ(store.totalValue().toPlain(), model.stock().value.toPlain());
    }
}
