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
    void touch(const std::string& article);
    static Decimal valueOf(const std::vector<Layer>& layers);

    bool average_;
    std::map<std::string, std::vector<Layer>> store_;
    std::unordered_map<std::string, std::optional<std::vector<Layer>>> saved_;
};

}  // namespace cuadrix::core
