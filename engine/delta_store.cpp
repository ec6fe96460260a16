/*
 * Keeps, for each session, recent texts and the values read from them, so that a later request or
 * reply can be sent as a change of one of them. A KeptText holds either a finished text or a base
 * plus a change that is applied on first use; it does the work outside its mutex and then
 * publishes the result under it. DeltaStore keeps entries in one list, stamps every keep and find
 * with a shared clock, and after each keep trims by slot, then by session count, then by bytes.
 * Parsed values sit in a second list with their own estimated byte budget, and every value dropped
 * from it goes through releaseLater.
 */
#include "engine/delta_store.h"

#include <algorithm>
#include <set>

#include "core/failure.h"
#include "engine/background_release.h"

namespace cuadrix::engine {

namespace {
// A value read from text takes about this many times the text's bytes.
constexpr std::size_t kValueBytesPerTextByte = 10;
// Values are kept for texts up to this size (a project of some 40,000 operations) ...
constexpr std::size_t kLargestValueText = std::size_t{16} << 20;
// ... and this much in all.
constexpr std::size_t kValueBudget = std::size_t{320} << 20;
// A pending text may build on one pending base at most: the base's own base is let go once the
// base is worked out.
constexpr std::size_t kLongestPendingChain = 1;
}  // namespace

KeptText::KeptText(std::string text) : made_(true), text_(std::move(text)), size_(text_.size()) {}

KeptText::KeptText(std::shared_ptr<const KeptText> base, std::string change, std::size_t limit)
    : base_(std::move(base)), change_(std::move(change)), limit_(limit), size_(base_->size() + change_.size()) {
    // Either the base is already made, or it is made here, so pending_ always ends up 1. This text
    // then holds a single unmade base, and that base has already let go of its own base.
    if (base_->pending() >= kLongestPendingChain) base_->text();
    pending_ = base_->pending() + 1;
}

std::size_t KeptText::pending() const {
    std::lock_guard lock(mutex_);
    return made_ ? 0 : pending_;
}

const std::string& KeptText::text() const {
    std::shared_ptr<const KeptText> base;
    std::string change;
    {
        std::lock_guard lock(mutex_);
        if (made_) return text_;
        base = base_;
        change = change_;
    }
    // The change is applied without the lock, so readers of a made text are never held up. Two
    // threads may both do the work, and only the first result is stored.
    std::string made;
    try {
        made = applyJsonDelta(base->index(), change, limit_);
    } catch (const core::Failure&) {
        // A change that does not apply leaves an empty text, and that empty text is still marked
        // as made.
        made.clear();
    }
    std::lock_guard lock(mutex_);
    if (!made_) {
        text_ = std::move(made);
        made_ = true;
        // Once the text is made, dropping the base and the change frees the chain behind it.
        base_.reset();
        std::string().swap(change_);
    }
    // This reference stays valid because text_ is never written again after made_ is set.
    return text_;
}

const TextIndex& KeptText::index() const {
    {
        std::lock_guard lock(mutex_);
        if (index_) return *index_;
    }
    // The text, once made, never changes: an index of it stays valid whoever built it.
    auto built = std::make_unique<const TextIndex>(text());
    std::lock_guard lock(mutex_);
    // If two threads built an index at once, the loser's index is destroyed here.
    if (!index_) index_ = std::move(built);
    return *index_;
}

DeltaStore::DeltaStore(std::size_t byteBudget, std::size_t perSlot, std::size_t sessions)
    : budget_(byteBudget), perSlot_(std::max<std::size_t>(1, perSlot)), sessions_(std::max<std::size_t>(1, sessions)) {}

DeltaStore::Handle DeltaStore::find(std::string_view session, std::string_view slot, std::uint64_t id) {
    std::lock_guard lock(mutex_);
    for (Entry& entry : entries_) {
        if (entry.id == id && entry.session == session && entry.slot == slot) {
            // A hit refreshes the stamp, which moves the entry to the back of every
            // least-recently-used order in trim.
            entry.used = ++clock_;
            return entry.text;
        }
    }
    return nullptr;
}

DeltaStore::Handle DeltaStore::keep(std::string_view session, std::string_view slot, std::uint64_t id,
                                    std::string text) {
    return keep(session, slot, id, std::make_shared<const KeptText>(std::move(text)));
}

DeltaStore::Handle DeltaStore::keep(std::string_view session, std::string_view slot, std::uint64_t id,
                                    Handle kept) {
    const std::size_t size = kept->size();
    // A text larger than the whole budget is never kept. This means the byte trim cannot end up
    // evicting the entry just added.
    if (size > budget_) return kept;
    std::lock_guard lock(mutex_);
    // Under the same name only the newest counts.
    std::erase_if(entries_, [&](const Entry& entry) {
        const bool same = entry.id == id && entry.session == session && entry.slot == slot;
        // The replaced entry's bytes leave the count before the new entry's bytes are added.
        if (same) bytes_ -= entry.text->size();
        return same;
    });
    entries_.push_back({std::string(session), std::string(slot), id, kept, ++clock_});
    bytes_ += size;
    trim();
    // The index is built in the background so that a later request finds it ready. The lambda's
    // shared_ptr copy keeps the text alive until that work runs.
    indexer_.queue([kept] { kept->index(); }, 4);
    return kept;
}

void DeltaStore::trim() {
    // The slot keeps its newest few.
    const Entry& newest = entries_.back();
    std::size_t inSlot = 0;
    // This walks newest to oldest, so the first perSlot entries of the slot survive. For example,
    // with perSlot 2 and ids 5, 6, 7 kept in order, only 5 is marked. Real stamps start at 1, so 0
    // can serve as the removal mark.
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        if (it->session != newest.session || it->slot != newest.slot) continue;
        if (++inSlot > perSlot_) it->used = 0;  // marked for removal below
    }
    std::erase_if(entries_, [&](const Entry& entry) {
        if (entry.used != 0) return false;
        bytes_ -= entry.text->size();
        return true;
    });
    // Sessions beyond the limit go whole, least recently used first.
    for (;;) {
        // The set is rebuilt each round because every pass removes one whole session.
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
        // The name is copied because the views in the set point into entries that the erase below
        // destroys.
        const std::string gone(idlest);
        std::erase_if(entries_, [&](const Entry& entry) {
            if (entry.session != gone) return false;
            bytes_ -= entry.text->size();
            return true;
        });
        // A dropped session also loses its values, and they are freed through releaseLater.
        std::erase_if(values_, [&](const ValueEntry& entry) {
            if (entry.session != gone) return false;
            valueBytes_ -= entry.bytes;
            releaseLater(std::shared_ptr<core::Json>(entry.value));
            return true;
        });
    }
    // Then bytes: the least recently used texts first.
    while (bytes_ > budget_ && !entries_.empty()) {
        auto idlest = std::min_element(entries_.begin(), entries_.end(),
                                       [](const Entry& a, const Entry& b) { return a.used < b.used; });
        bytes_ -= idlest->text->size();
        entries_.erase(idlest);
    }
}

std::optional<core::Json> DeltaStore::takeValue(std::string_view session, std::string_view slot,
                                                std::uint64_t id) {
    std::lock_guard lock(mutex_);
    for (auto it = values_.begin(); it != values_.end(); ++it) {
        if (it->id != id || it->session != session || it->slot != slot) continue;
        std::optional<core::Json> value(std::move(*it->value));
        valueBytes_ -= it->bytes;
        values_.erase(it);
        return value;
    }
    return std::nullopt;
}

void DeltaStore::keepValue(std::string_view session, std::string_view slot, std::uint64_t id, core::Json value,
                           std::size_t textBytes) {
    // This is an estimate: a 1 MiB text is counted as 10 MiB of value.
    const std::size_t bytes = textBytes * kValueBytesPerTextByte;
    if (textBytes > kLargestValueText) return releaseLater(std::move(value));
    std::vector<std::shared_ptr<core::Json>> dropped;
    {
        std::lock_guard lock(mutex_);
        // One value a slot: an older one is of no more use.
        std::erase_if(values_, [&](const ValueEntry& entry) {
            if (entry.session != session || entry.slot != slot) return false;
            valueBytes_ -= entry.bytes;
            dropped.push_back(entry.value);
            return true;
        });
        values_.push_back({std::string(session), std::string(slot), id,
                           std::make_shared<core::Json>(std::move(value)), bytes, ++clock_});
        valueBytes_ += bytes;
        // The oldest values go first, but the value just added stays even if it alone exceeds the
        // budget.
        while (valueBytes_ > kValueBudget && values_.size() > 1) {
            valueBytes_ -= values_.front().bytes;
            dropped.push_back(values_.front().value);
            values_.pop_front();
        }
    }
    // Freed after the reply, away from the request.
    for (auto& value : dropped) releaseLater(std::move(value));
}

std::uint64_t DeltaStore::newId() {
    std::lock_guard lock(mutex_);
    // Ids start at 1 and increase under the lock.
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
