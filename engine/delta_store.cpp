#include "engine/delta_store.h"

#include <algorithm>
#include <set>

namespace cuadrix::engine {

const TextIndex& KeptText::index() const {
    std::call_once(once_, [this] { index_.emplace(text_); });
    return *index_;
}

DeltaStore::DeltaStore(std::size_t byteBudget, std::size_t perSlot, std::size_t sessions)
    : budget_(byteBudget), perSlot_(std::max<std::size_t>(1, perSlot)), sessions_(std::max<std::size_t>(1, sessions)) {}

DeltaStore::Handle DeltaStore::find(std::string_view session, std::string_view slot, std::uint64_t id) {
    std::lock_guard lock(mutex_);
    for (Entry& entry : entries_) {
        if (entry.id == id && entry.session == session && entry.slot == slot) {
            entry.used = ++clock_;
            return entry.text;
        }
    }
    return nullptr;
}

DeltaStore::Handle DeltaStore::keep(std::string_view session, std::string_view slot, std::uint64_t id,
                                    std::string text) {
    auto kept = std::make_shared<const KeptText>(std::move(text));
    const std::size_t size = kept->text().size();
    if (size > budget_) return kept;
    std::lock_guard lock(mutex_);
    // Under the same name only the newest counts.
    std::erase_if(entries_, [&](const Entry& entry) {
        const bool same = entry.id == id && entry.session == session && entry.slot == slot;
        if (same) bytes_ -= entry.text->text().size();
        return same;
    });
    entries_.push_back({std::string(session), std::string(slot), id, kept, ++clock_});
    bytes_ += size;
    trim();
    return kept;
}

void DeltaStore::trim() {
    // The slot keeps its newest few.
    const Entry& newest = entries_.back();
    std::size_t inSlot = 0;
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        if (it->session != newest.session || it->slot != newest.slot) continue;
        if (++inSlot > perSlot_) it->used = 0;  // marked for removal below
    }
    std::erase_if(entries_, [&](const Entry& entry) {
        if (entry.used != 0) return false;
        bytes_ -= entry.text->text().size();
        return true;
    });
    // Sessions beyond the limit go whole, least recently used first.
    for (;;) {
        std::set<std::string_view> names;
        for (const Entry& entry : entries_) names.insert(entry.session);
        if (names.size() <= sessions_) break;
        std::string_view idlest;
        std::uint64_t idlestUse = UINT64_MAX;
        for (std::string_view name : names) {
            std::uint64_t last = 0;
            for (const Entry& entry : entries_) {
                if (entry.session == name) last = std::max(last, entry.used);
            }
            if (last < idlestUse) {
                idlestUse = last;
                idlest = name;
            }
        }
        const std::string gone(idlest);
        std::erase_if(entries_, [&](const Entry& entry) {
            if (entry.session != gone) return false;
            bytes_ -= entry.text->text().size();
            return true;
        });
    }
    // Then bytes: the least recently used texts first.
    while (bytes_ > budget_ && !entries_.empty()) {
        auto idlest = std::min_element(entries_.begin(), entries_.end(),
                                       [](const Entry& a, const Entry& b) { return a.used < b.used; });
        bytes_ -= idlest->text->text().size();
        entries_.erase(idlest);
    }
}

std::uint64_t DeltaStore::newId() {
    std::lock_guard lock(mutex_);
    return nextId_++;
}

std::size_t DeltaStore::bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

bool validSessionName(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

}  // namespace cuadrix::engine
