#pragma once
// An open-addressing hash map from 64-bit numbers (packed cell places and cell ids) to small
// values. Workbooks hold hundreds of thousands of cells; one flat table per lookup structure
// keeps memory and time far below a node-based map.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace cuadrix::practice {

template <typename Value>
class IdMap {
public:
    // Reserved: never a packed place or a cell id.
    static constexpr std::uint64_t noKey = ~std::uint64_t(0);

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    void clear() {
        keys_.clear();
        values_.clear();
        size_ = 0;
    }

    void reserve(std::size_t count) {
        std::size_t capacity = 16;
        while (capacity < count * 2) capacity *= 2;
        if (capacity > keys_.size()) rehash(capacity);
    }

    const Value* find(std::uint64_t key) const {
        if (keys_.empty()) return nullptr;
        for (std::size_t slot = home(key);; slot = (slot + 1) & mask()) {
            if (keys_[slot] == key) return &values_[slot];
            if (keys_[slot] == noKey) return nullptr;
        }
    }
    Value* find(std::uint64_t key) { return const_cast<Value*>(static_cast<const IdMap&>(*this).find(key)); }
    bool contains(std::uint64_t key) const { return find(key) != nullptr; }

    // The value under `key`, inserted when absent; the flag tells whether it was.
    std::pair<Value*, bool> emplace(std::uint64_t key, Value value) {
        if ((size_ + 1) * 2 > keys_.size()) rehash(keys_.empty() ? 16 : keys_.size() * 2);
        std::size_t slot = home(key);
        for (; keys_[slot] != noKey; slot = (slot + 1) & mask())
            if (keys_[slot] == key) return {&values_[slot], false};
        keys_[slot] = key;
        values_[slot] = std::move(value);
        ++size_;
        return {&values_[slot], true};
    }

    Value& operator[](std::uint64_t key) { return *emplace(key, Value{}).first; }

    bool erase(std::uint64_t key) {
        if (keys_.empty()) return false;
        std::size_t slot = home(key);
        while (keys_[slot] != key) {
            if (keys_[slot] == noKey) return false;
            slot = (slot + 1) & mask();
        }
        // Backward shift: later members of the probe run move up so no tombstone is needed.
        std::size_t hole = slot;
        for (std::size_t next = (hole + 1) & mask(); keys_[next] != noKey; next = (next + 1) & mask()) {
            const std::size_t want = home(keys_[next]);
            const bool movable = hole <= next ? (want <= hole || want > next) : (want <= hole && want > next);
            if (!movable) continue;
            keys_[hole] = keys_[next];
            values_[hole] = std::move(values_[next]);
            hole = next;
        }
        keys_[hole] = noKey;
        values_[hole] = Value{};
        --size_;
        return true;
    }

    // Every entry, in table order.
    template <typename Visit>
    void forEach(Visit visit) const {
        for (std::size_t slot = 0; slot < keys_.size(); ++slot)
            if (keys_[slot] != noKey) visit(keys_[slot], values_[slot]);
    }

private:
    std::size_t mask() const { return keys_.size() - 1; }
    std::size_t home(std::uint64_t key) const {
        key ^= key >> 33;
        key *= 0xff51afd7ed558ccdULL;
        key ^= key >> 33;
        key *= 0xc4ceb9fe1a85ec53ULL;
        key ^= key >> 33;
        return std::size_t(key) & mask();
    }
    void rehash(std::size_t capacity) {
        std::vector<std::uint64_t> keys(capacity, noKey);
        std::vector<Value> values(capacity);
        keys.swap(keys_);
        values.swap(values_);
        for (std::size_t slot = 0; slot < keys.size(); ++slot) {
            if (keys[slot] == noKey) continue;
            std::size_t to = home(keys[slot]);
            while (keys_[to] != noKey) to = (to + 1) & mask();
            keys_[to] = keys[slot];
            values_[to] = std::move(values[slot]);
        }
    }

    std::vector<std::uint64_t> keys_;
    std::vector<Value> values_;
    std::size_t size_ = 0;
};

}  // namespace cuadrix::practice
