#include "core/inventory_layers.h"

#include "core/failure.h"

namespace cuadrix::core {

const char* const kInsufficientStock = "No hay existencias suficientes con el origen y cantidades indicados.";

InventoryLayers::Article& InventoryLayers::touch(const std::string& article) {
    auto found = store_.find(article);
    if (!saved_.count(article)) {
        Saved saved;
        saved.existed = found != store_.end();
        if (saved.existed) {
            // Moving-average lists hold a single layer: a copy is cheapest.
            saved.full = average_;
            if (saved.full) saved.copy = found->second;
            saved.size = found->second.layers.size();
            saved.firstActive = found->second.firstActive;
        }
        saved_.emplace(article, std::move(saved));
    }
    if (found == store_.end()) found = store_.emplace(article, Article{}).first;
    return found->second;
}

void InventoryLayers::setQuantity(const std::string& article, Article& entry, size_t index, const Decimal& quantity) {
    Saved& saved = saved_.at(article);
    if (!saved.full && index < saved.size) saved.quantities.emplace_back(index, entry.layers[index].quantity);
    entry.layers[index].quantity = quantity;
}

InventoryLayers::Article InventoryLayers::original(const std::string& article) const {
    auto saved = saved_.find(article);
    auto current = store_.find(article);
    if (saved == saved_.end()) return current == store_.end() ? Article{} : current->second;
    if (!saved->second.existed) return Article{};
    if (saved->second.full) return saved->second.copy;
    Article restored = current->second;
    restored.layers.resize(saved->second.size);
    for (auto it = saved->second.quantities.rbegin(); it != saved->second.quantities.rend(); ++it)
        restored.layers[it->first].quantity = it->second;
    restored.firstActive = saved->second.firstActive;
    return restored;
}

void InventoryLayers::saveLayers() { saved_.clear(); }

void InventoryLayers::restoreLayers() {
    for (const auto& [article, saved] : saved_) {
        if (saved.existed) store_[article] = original(article);
        else store_.erase(article);
    }
    saved_.clear();
}

Decimal InventoryLayers::valueOf(const Article& article) {
    Decimal value;
    for (size_t i = article.firstActive; i < article.layers.size(); ++i) {
        const Layer& layer = article.layers[i];
        if (!layer.quantity.isZero()) value += layer.quantity * layer.cost;
    }
    return value;
}

Decimal InventoryLayers::quantityOf(const Article& article) {
    Decimal total;
    for (size_t i = article.firstActive; i < article.layers.size(); ++i) total += article.layers[i].quantity;
    return total;
}

Decimal InventoryLayers::savedValue(const std::string& article) const { return valueOf(original(article)); }

void InventoryLayers::addLayer(const std::string& article, const std::string& id, const Decimal& quantity,
                               const Decimal& unitCost) {
    Article& entry = touch(article);
    if (average_ && !entry.layers.empty()) {
        Decimal existingQuantity = quantityOf(entry), existingValue = valueOf(entry);
        Decimal total = existingQuantity + quantity;
        Decimal cost = total.isZero() ? Decimal() : (existingValue + quantity * unitCost) / total;
        entry.layers.assign(1, Layer{"avg:" + article, total, cost});
        entry.firstActive = 0;
        return;
    }
    entry.layers.push_back(Layer{id, quantity, unitCost});
}

std::vector<LayerTaking> InventoryLayers::consumeLayers(const std::string& article, const Decimal& quantity,
                                                        const std::string* layerId) {
    Article& entry = touch(article);
    bool onlyLayer = !average_ && layerId != nullptr;
    Decimal available;
    for (size_t i = entry.firstActive; i < entry.layers.size(); ++i)
        if (!onlyLayer || entry.layers[i].id == *layerId) available += entry.layers[i].quantity;
    if (available < quantity) throw Failure(kInsufficientStock);
    std::vector<LayerTaking> takings;
    Decimal needed = quantity;
    for (size_t i = entry.firstActive; i < entry.layers.size() && !needed.isZero(); ++i) {
        const Layer& layer = entry.layers[i];
        if (onlyLayer && layer.id != *layerId) continue;
        if (layer.quantity.isZero()) continue;
        Decimal take = layer.quantity < needed ? layer.quantity : needed;
        needed -= take;
        takings.push_back(LayerTaking{layer.id, take, layer.cost});
        setQuantity(article, entry, i, layer.quantity - take);
    }
    while (entry.firstActive < entry.layers.size() && entry.layers[entry.firstActive].quantity.isZero())
        ++entry.firstActive;
    return takings;
}

void InventoryLayers::putBack(const std::string& article, const LayerTaking& portion) {
    Article& entry = touch(article);
    if (!average_) {
        for (size_t i = 0; i < entry.layers.size(); ++i) {
            const Layer& layer = entry.layers[i];
            if (layer.id == portion.lotId && layer.cost == portion.cost) {
                setQuantity(article, entry, i, layer.quantity + portion.quantity);
                if (i < entry.firstActive) entry.firstActive = i;
                return;
            }
        }
    }
    addLayer(article, portion.lotId, portion.quantity, portion.cost);
}

void InventoryLayers::replace(const std::string& article, std::vector<Layer> layers) {
    Article& entry = touch(article);
    Saved& saved = saved_.at(article);
    if (saved.existed && !saved.full) {
        saved.copy = original(article);
        saved.full = true;
    }
    entry.layers = std::move(layers);
    entry.firstActive = 0;
}

Decimal InventoryLayers::onHand(const std::string& article) const {
    auto it = store_.find(article);
    return it == store_.end() ? Decimal() : quantityOf(it->second);
}

Decimal InventoryLayers::valueOnHand(const std::string& article) const {
    auto it = store_.find(article);
    return it == store_.end() ? Decimal() : valueOf(it->second);
}

Decimal InventoryLayers::totalValue() const {
    Decimal total;
    for (const auto& [article, entry] : store_) total += valueOf(entry);
    return total;
}

}  // namespace cuadrix::core
