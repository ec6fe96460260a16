#pragma once
// Cost layers of every article during one ledger build, valued FIFO or by moving average.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/decimal.h"

namespace cuadrix::core {

struct Layer {
    std::string id;
    Decimal quantity;
    Decimal cost;  // unit cost, unrounded
};

struct LayerTaking {
    std::string lotId;
    Decimal quantity;
    Decimal cost;
};

// A sum of terms added in order, with rounding after every addition, that also tells when it
// is exact: every term is non-negative and a multiple of 10^floor, and the total stays below
// 10^(floor + 32). Then no partial sum of those terms, in any order, needs rounding, so
// the sum can be kept up to date by adding and taking away terms instead of adding them all again.
class ExactSum {
public:
    const Decimal& value() const { return value_; }
    bool exact() const { return exact_; }

    // Adds in order like a plain sum; the sum stops being exact when it cannot show it still is.
    void add(const Decimal& term);
    // Takes away a term that an exact sum holds (a partial sum of its terms is exact).
    void remove(const Decimal& term) { value_ = value_ - term; }

private:
    Decimal value_;
    int64_t floor_ = kNoFloor;
    bool exact_ = true;
    static constexpr int64_t kNoFloor = INT64_MAX;
};

class InventoryLayers {
public:
    explicit InventoryLayers(bool average) : average_(average) {}

    bool average() const { return average_; }
    void addLayer(std::string_view article, std::string_view id, const Decimal& quantity, const Decimal& unitCost);
    // Throws Failure when the candidate layers hold less than the quantity.
    // With a layer id, only that layer (FIFO) is a candidate.
    std::vector<LayerTaking> consumeLayers(std::string_view article, const Decimal& quantity,
                                           std::optional<std::string_view> layerId = std::nullopt);
    // Puts returned units back: into their own layer under FIFO when it still exists.
    void putBack(std::string_view article, const LayerTaking& portion);
    // Replaces the article's layers (average purchase returns).
    void replace(std::string_view article, std::vector<Layer> layers);

    // saveLayers/restoreLayers behave as a deep copy of the whole store and putting it back;
    // only the articles touched since the save are actually copied.
    void saveLayers();
    void restoreLayers();
    // Value of an article in the store as it was at the last save.
    Decimal savedValue(std::string_view article) const;

    struct Stock {
        Decimal quantity;
        Decimal value;
    };
    // Units and value on hand of an article: the sums of its layers, each added in layer order.
    Stock stock(std::string_view article);
    Decimal onHand(std::string_view article);
    Decimal valueOnHand(std::string_view article) { return stock(article).value; }
    Decimal totalValue();

private:
    struct Article {
        std::vector<Layer> layers;
        size_t firstActive = 0;  // every layer before it is at zero; FIFO consumes from here
        // Sums of the layers while they are exact (see ExactSum); counted again when not.
        bool counted = false;
        ExactSum quantity, value;
        // Positions of each layer id among the first `indexed` layers; ids never change in place.
        std::unordered_map<std::string, std::vector<size_t>> positions;
        size_t indexed = 0;

        // After the layers were replaced or cut short.
        void forget() {
            counted = false;
            positions.clear();
            indexed = 0;
        }
    };
    // What an article looked like at the last save. FIFO lists only grow at the end and change
    // quantities in place, so the save keeps their length and the quantities it overwrote
    // instead of a copy of a list that can hold thousands of spent layers.
    struct Saved {
        std::string article;
        bool existed = false;
        bool full = false;
        Article copy;  // the whole article, when full
        size_t size = 0;
        size_t firstActive = 0;
        std::vector<std::pair<size_t, Decimal>> quantities;
    };

    Article& touch(std::string_view article);
    Saved* findSaved(std::string_view article);
    const Saved* findSaved(std::string_view article) const;
    void setQuantity(Saved& saved, Article& entry, size_t index, const Decimal& quantity);
    void push(Article& entry, Layer layer);
    Article original(const Saved& saved, const Article* current) const;
    static Article& count(Article& article);
    static Decimal valueOf(const Article& article);

    bool average_;
    std::map<std::string, Article, std::less<>> store_;  // article order: totalValue adds in it
    std::vector<Saved> saved_;  // articles touched since the save; one or two per operation
};

}  // namespace cuadrix::core
