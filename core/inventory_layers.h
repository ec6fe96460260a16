#pragma once
// Cost layers of every article during one ledger build, valued FIFO or by moving average.
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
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

class InventoryLayers {
public:
    explicit InventoryLayers(bool average) : average_(average) {}

    bool average() const { return average_; }
    void addLayer(const std::string& article, const std::string& id, const Decimal& quantity, const Decimal& unitCost);
    // Throws Failure when the candidate layers hold less than the quantity.
    std::vector<LayerTaking> consumeLayers(const std::string& article, const Decimal& quantity,
                                           const std::string* layerId = nullptr);
    // Puts returned units back: into their own layer under FIFO when it still exists.
    void putBack(const std::string& article, const LayerTaking& portion);
    // Replaces the article's layers (average purchase returns).
    void replace(const std::string& article, std::vector<Layer> layers);

    // saveLayers/restoreLayers behave as a deep copy of the whole store and putting it back;
    // only the articles touched since the save are actually copied.
    void saveLayers();
    void restoreLayers();
    // Value of an article in the store as it was at the last save.
    Decimal savedValue(const std::string& article) const;

    Decimal onHand(const std::string& article) const;
    Decimal valueOnHand(const std::string& article) const;
    Decimal totalValue() const;

private:
    struct Article {
        std::vector<Layer> layers;
        size_t firstActive = 0;  // every layer before it is at zero; FIFO consumes from here
    };
    // What an article looked like at the last save. FIFO lists only grow at the end and change
    // quantities in place, so the save keeps their length and the quantities it overwrote
    // instead of a copy of a list that can hold thousands of spent layers.
    struct Saved {
        bool existed = false;
        bool full = false;
        Article copy;  // the whole article, when full
        size_t size = 0;
        size_t firstActive = 0;
        std::vector<std::pair<size_t, Decimal>> quantities;
    };

    Article& touch(const std::string& article);
    void setQuantity(const std::string& article, Article& entry, size_t index, const Decimal& quantity);
    Article original(const std::string& article) const;
    static Decimal valueOf(const Article& article);
    static Decimal quantityOf(const Article& article);

    bool average_;
    std::map<std::string, Article> store_;
    std::unordered_map<std::string, Saved> saved_;
};

}  // namespace cuadrix::core
