/*
 * Keeps each article's cost layers in store_, consuming units from the first active layer onward
 * or, under moving average, folding every later purchase into a single layer. Every change goes
 * through touch(), which records an article in saved_ the first time it is touched after
 * saveLayers(), so restoreLayers() can undo every change since. For FIFO lists, setQuantity adds
 * the quantities it overwrites to that record. Quantity and value totals are cached in a pair of
 * ExactSum values and patched on each change while they stay exact, and recounted from the layers
 * when they are not.
 */
#include "core/inventory_layers.h"

#include <algorithm>

#include "core/failure.h"

namespace cuadrix::core {

// It is thrown as a Failure, so this sentence reaches the user unchanged.
const char* const kInsufficientStock = "No hay existencias suficientes con el origen y cantidades indicados.";

namespace {
// A zero quantity gives zero without multiplying, so a spent layer adds a zero term, which leaves
// ExactSum's floor alone.
Decimal layerValue(const Layer& layer) { return layer.quantity.isZero() ? Decimal() : layer.quantity * layer.cost; }
}  // namespace

// The term is always added to value_, so the total matches a plain in-order sum; only the
// exactness bookkeeping depends on the term.
void ExactSum::add(const Decimal& term) {
    value_ = value_ + term;
    // Zero terms never change exactness, and once the sum is inexact it stays so until count()
    // starts a new ExactSum.
    if (!exact_ || term.isZero()) return;
    // A negative term breaks the non-negative rule, so the sum can no longer show that it is
    // exact.
    if (term.isNegative()) {
        exact_ = false;
        return;
    }
    // For example, the terms 1.25 and 3 give a floor of -2, and their total 4.25 has its first
    // digit at 10^0, well below 10^(-2 + kPrecision).
    floor_ = std::min(floor_, term.lastDigitExponent());
    exact_ = !value_.isZero() && value_.firstDigitExponent() < floor_ + Decimal::kPrecision;
}

// This is a linear search, because saved_ holds only the articles touched since the last save.
InventoryLayers::Saved* InventoryLayers::findSaved(std::string_view article) {
    for (auto& saved : saved_)
        if (saved.article == article) return &saved;
    return nullptr;
}

const InventoryLayers::Saved* InventoryLayers::findSaved(std::string_view article) const {
    for (const auto& saved : saved_)
        if (saved.article == article) return &saved;
    return nullptr;
}

// This must come before every change to an article, so that the record restoreLayers needs is made
// before anything changes.
InventoryLayers::Article& InventoryLayers::touch(std::string_view article) {
    auto found = store_.find(article);
    // Only the first touch after a save records anything; a later touch would record a state that
    // has already changed.
    if (!findSaved(article)) {
        Saved& saved = saved_.emplace_back();
        saved.article = article;
        // An article that did not exist here is erased on restore.
        saved.existed = found != store_.end();
        if (saved.existed) {
            // Moving-average lists hold a single layer: a copy is cheapest.
            saved.full = average_;
            if (saved.full) {
                saved.copy.layers = found->second.layers;
                saved.copy.firstActive = found->second.firstActive;
            }
            // For a FIFO list, only its length and firstActive are kept; setQuantity adds the
            // overwritten quantities later.
            saved.size = found->second.layers.size();
            saved.firstActive = found->second.firstActive;
        }
    }
    // The article is created after the record is made, so existed reflects the store before this
    // call.
    if (found == store_.end()) found = store_.emplace(std::string(article), Article{}).first;
    return found->second;
}

// This returns the cached sums while they are exact; otherwise it adds up the active layers again
// in layer order.
InventoryLayers::Article& InventoryLayers::count(Article& article) {
    if (article.counted) return article;
    article.quantity = ExactSum();
    article.value = ExactSum();
    for (size_t i = article.firstActive; i < article.layers.size(); ++i) {
        const Layer& layer = article.layers[i];
        article.quantity.add(layer.quantity);
        if (!layer.quantity.isZero()) article.value.add(layer.quantity * layer.cost);
    }
    // If either sum is inexact, counted stays false and the next call recounts from scratch.
    article.counted = article.quantity.exact() && article.value.exact();
    return article;
}

void InventoryLayers::setQuantity(Saved& saved, Article& entry, size_t index, const Decimal& quantity) {
    Layer& layer = entry.layers[index];
    // Only layers that existed at the save need a record; layers pushed later are cut off when the
    // list is restored to saved.size.
    if (!saved.full && index < saved.size) saved.quantities.emplace_back(index, layer.quantity);
    // The old term is taken away and the new one added instead of recounting. For example,
    // quantities 5 and 3 sum to 8, and setting the 5 to 2 gives 8 - 5 + 2 = 5.
    if (entry.counted) {
        entry.quantity.remove(layer.quantity);
        entry.value.remove(layerValue(layer));
    }
    layer.quantity = quantity;
    if (entry.counted) {
        entry.quantity.add(layer.quantity);
        entry.value.add(layerValue(layer));
        entry.counted = entry.quantity.exact() && entry.value.exact();
    }
}

// No record is needed here, because restoring a FIFO list to saved.size drops the appended layer.
void InventoryLayers::push(Article& entry, Layer layer) {
    entry.layers.push_back(std::move(layer));
    if (!entry.counted) return;
    const Layer& added = entry.layers.back();
    entry.quantity.add(added.quantity);
    entry.value.add(layerValue(added));
    entry.counted = entry.quantity.exact() && entry.value.exact();
}

// Rebuilds the article as it was at the save without touching the store. A full copy is returned
// as it is; otherwise current must be given, and its first saved.size layers are taken with every
// recorded quantity written back.
InventoryLayers::Article InventoryLayers::original(const Saved& saved, const Article* current) const {
    Article restored;
    if (!saved.existed) return restored;
    if (saved.full) {
        restored.layers = saved.copy.layers;
        restored.firstActive = saved.copy.firstActive;
        return restored;
    }
    restored.layers.assign(current->layers.begin(), current->layers.begin() + static_cast<std::ptrdiff_t>(saved.size));
    // The records are walked newest first, so a layer changed twice ends with its oldest record,
    // which is its quantity at the save.
    for (auto it = saved.quantities.rbegin(); it != saved.quantities.rend(); ++it)
        restored.layers[it->first].quantity = it->second;
    restored.firstActive = saved.firstActive;
    return restored;
}

// Clearing the records is the whole save: from here, each first touch records the article again.
void InventoryLayers::saveLayers() { saved_.clear(); }

void InventoryLayers::restoreLayers() {
    for (const Saved& saved : saved_) {
        auto found = store_.find(saved.article);
        if (!saved.existed) {
            // Articles created since the save are removed.
            if (found != store_.end()) store_.erase(found);
            continue;
        }
        Article restored = original(saved, &found->second);
        Article& entry = found->second;
        entry.layers = std::move(restored.layers);
        entry.firstActive = restored.firstActive;
        // The cached sums and the id index were built from the list just replaced, so they are
        // dropped.
        entry.forget();
    }
    // The store now matches the save, so the records start empty, as after saveLayers().
    saved_.clear();
}

// This is a plain sum with no cache, for restored copies that are not in the store.
Decimal InventoryLayers::valueOf(const Article& article) {
    Decimal value;
    for (size_t i = article.firstActive; i < article.layers.size(); ++i) {
        const Layer& layer = article.layers[i];
        if (!layer.quantity.isZero()) value += layer.quantity * layer.cost;
    }
    return value;
}

Decimal InventoryLayers::savedValue(std::string_view article) const {
    auto current = store_.find(article);
    const Saved* saved = findSaved(article);
    // An article not touched since the save is still as it was then.
    if (!saved) return current == store_.end() ? Decimal() : valueOf(current->second);
    return valueOf(original(*saved, current == store_.end() ? nullptr : &current->second));
}

void InventoryLayers::addLayer(std::string_view article, std::string_view id, const Decimal& quantity,
                               const Decimal& unitCost) {
    Article& entry = touch(article);
    // Under moving average, the first purchase becomes a layer of its own; each later one merges
    // into it.
    if (average_ && !entry.layers.empty()) {
        count(entry);
        Decimal existingQuantity = entry.quantity.value(), existingValue = entry.value.value();
        Decimal total = existingQuantity + quantity;
        // For example, 10 units worth 100 plus 5 units at 16 give 15 units at (100 + 80) / 15 =
        // 12. A total of zero gives a cost of zero instead of dividing by zero.
        Decimal cost = total.isZero() ? Decimal() : (existingValue + quantity * unitCost) / total;
        std::string averageId = "avg:";
        averageId.append(article);
        entry.layers.assign(1, Layer{std::move(averageId), total, cost});
        entry.firstActive = 0;
        entry.forget();
        return;
    }
    push(entry, Layer{std::string(id), quantity, unitCost});
}

std::vector<LayerTaking> InventoryLayers::consumeLayers(std::string_view article, const Decimal& quantity,
                                                        std::optional<std::string_view> layerId) {
    Article& entry = touch(article);
    // touch() has just made a record, so findSaved finds one here.
    Saved& saved = *findSaved(article);
    // A layer id narrows the candidates only under FIFO; moving average ignores it.
    bool onlyLayer = !average_ && layerId.has_value();
    Decimal available;
    if (onlyLayer) {
        for (size_t i = entry.firstActive; i < entry.layers.size(); ++i)
            if (entry.layers[i].id == *layerId) available += entry.layers[i].quantity;
    } else {
        available = count(entry).quantity.value();
    }
    // The check comes before any layer changes, so a refused request leaves the article as it was.
    if (available < quantity) throw Failure(kInsufficientStock);
    std::vector<LayerTaking> takings;
    Decimal needed = quantity;
    // For example, layers of 4 and 10 units and a request for 6 give takings of 4 and 2, leaving 0
    // and 8.
    for (size_t i = entry.firstActive; i < entry.layers.size() && !needed.isZero(); ++i) {
        const Layer& layer = entry.layers[i];
        if (onlyLayer && layer.id != *layerId) continue;
        if (layer.quantity.isZero()) continue;
        Decimal take = layer.quantity < needed ? layer.quantity : needed;
        needed -= take;
        takings.push_back(LayerTaking{layer.id, take, layer.cost});
        setQuantity(saved, entry, i, layer.quantity - take);
    }
    // firstActive moves past spent layers, so later scans and sums skip them.
    while (entry.firstActive < entry.layers.size() && entry.layers[entry.firstActive].quantity.isZero())
        ++entry.firstActive;
    return takings;
}

void InventoryLayers::putBack(std::string_view article, const LayerTaking& portion) {
    Article& entry = touch(article);
    if (!average_) {
        // The index is extended over the layers added since it was last built; ids never change in
        // place, so older positions stay valid.
        for (; entry.indexed < entry.layers.size(); ++entry.indexed)
            entry.positions[entry.layers[entry.indexed].id].push_back(entry.indexed);
        auto found = entry.positions.find(portion.lotId);
        if (found != entry.positions.end()) {
            for (size_t i : found->second) {
                const Layer& layer = entry.layers[i];
                // Only a layer with the same unit cost takes the units back.
                if (layer.cost != portion.cost) continue;
                setQuantity(*findSaved(article), entry, i, layer.quantity + portion.quantity);
                // A spent layer that gets units back moves firstActive back, so it is consumed
                // first again.
                if (i < entry.firstActive) entry.firstActive = i;
                return;
            }
        }
    }
    // Under moving average, or when no layer matches, the units come back like a purchase at their
    // own cost.
    addLayer(article, portion.lotId, portion.quantity, portion.cost);
}

void InventoryLayers::replace(std::string_view article, std::vector<Layer> layers) {
    Article& entry = touch(article);
    Saved& saved = *findSaved(article);
    // A replacement breaks the grow-at-the-end rule that the length-and-quantities record depends
    // on, so the state at the save becomes a full copy first.
    if (saved.existed && !saved.full) {
        Article before = original(saved, &entry);
        saved.copy.layers = std::move(before.layers);
        saved.copy.firstActive = before.firstActive;
        saved.full = true;
    }
    entry.layers = std::move(layers);
    entry.firstActive = 0;
    entry.forget();
}

InventoryLayers::Stock InventoryLayers::stock(std::string_view article) {
    auto it = store_.find(article);
    // An article never seen has zero units and zero value.
    if (it == store_.end()) return {};
    const Article& entry = count(it->second);
    return {entry.quantity.value(), entry.value.value()};
}

Decimal InventoryLayers::onHand(std::string_view article) { return stock(article).quantity; }

Decimal InventoryLayers::totalValue() {
    Decimal total;
    // Adds in store_'s key order, so the rounded total does not depend on the order in which
    // articles were added.
    for (auto& [article, entry] : store_) total += count(entry).value.value();
    return total;
}

}  // namespace cuadrix::core
