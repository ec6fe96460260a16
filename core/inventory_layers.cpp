#include "core/inventory_layers.h"

#include "core/failure.h"

namespace cuadrix::core {

const char* const kInsufficientStock = "No hay existencias suficientes con el origen y cantidades indicados.";

void InventoryLayers::touch(const std::string& article) {
    if (saved_.count(article)) return;
    auto it = store_.find(article);
    if (it == store_.end()) saved_.emplace(article, std::nullopt);
    else saved_.emplace(article, it->second);
}

void InventoryLayers::saveLayers() { saved_.clear(); }

void InventoryLayers::restoreLayers() {
    for (auto& [article, layers] : saved_) {
        if (layers) store_[article] = std::move(*layers);
        else store_.erase(article);
    }
    saved_.clear();
}

Decimal InventoryLayers::valueOf(const std::vector<Layer>& layers) {
    Decimal value;
    for (const auto& layer : layers) value += layer.quantity * layer.cost;
    return value;
}

Decimal InventoryLayers::savedValue(const std::string& article) const {
    auto saved = saved_.find(article);
    if (saved != saved_.end()) return saved->second ? valueOf(*saved->second) : Decimal();
    return valueOnHand(article);
}

void InventoryLayers::addLayer(const std::string& article, const std::string& id, const Decimal& quantity,
                               const Decimal& unitCost) {
    touch(article);
    auto& layers = store_[article];
    if (average_ && !layers.empty()) {
        Decimal existingQuantity, existingValue;
        for (const auto& layer : layers) {
            existingQuantity += layer.quantity;
            existingValue += layer.quantity * layer.cost;
        }
        Decimal total = existingQuantity + quantity;
        Decimal cost = total.isZero() ? Decimal() : (existingValue + quantity * unitCost) / total;
        layers.assign(1, Layer{"avg:" + article, total, cost});
        return;
    }
    layers.push_back(Layer{id, quantity, unitCost});
}

std::vector<LayerTaking> InventoryLayers::consumeLayers(const std::string& article, const Decimal& quantity,
                                                        const std::string* layerId) {
    touch(article);
    auto& layers = store_[article];
    bool onlyLayer = !average_ && layerId != nullptr;
    Decimal available;
    for (const auto& layer : layers)
        if (!onlyLayer || layer.id == *layerId) available += layer.quantity;
    if (available < quantity) throw Failure(kInsufficientStock);
    std::vector<LayerTaking> takings;
    Decimal needed = quantity;
    for (auto& layer : layers) {
        if (needed.isZero()) break;
        if (onlyLayer && layer.id != *layerId) continue;
        if (layer.quantity.isZero()) continue;
        Decimal take = layer.quantity < needed ? layer.quantity : needed;
        layer.quantity -= take;
        needed -= take;
        takings.push_back(LayerTaking{layer.id, take, layer.cost});
    }
    return takings;
}

void InventoryLayers::putBack(const std::string& article, const LayerTaking& portion) {
    touch(article);
    if (!average_) {
        for (auto& layer : store_[article]) {
            if (layer.id == portion.lotId && layer.cost == portion.cost) {
                layer.quantity += portion.quantity;
                return;
            }
        }
    }
    addLayer(article, portion.lotId, portion.quantity, portion.cost);
}

void InventoryLayers::replace(const std::string& article, std::vector<Layer> layers) {
    touch(article);
    store_[article] = std::move(layers);
}

Decimal InventoryLayers::onHand(const std::string& article) const {
    Decimal total;
    auto it = store_.find(article);
    if (it != store_.end())
        for (const auto& layer : it->second) total += layer.quantity;
    return total;
}

Decimal InventoryLayers::valueOnHand(const std::string& article) const {
    auto it = store_.find(article);
    return it == store_.end() ? Decimal() : valueOf(it->second);
}

Decimal InventoryLayers::totalValue() const {
    Decimal total;
    for (const auto& [article, layers] : store_) total += valueOf(layers);
    return total;
}

}  // namespace cuadrix::core
