#pragma once
// The texts a caller of the engine may build on: for each of its sessions (a page load), the
// last requests and replies of each op, so that the next request or reply can be sent as a
// change of one of them (see delta.h). Bounded in bytes and sessions; whatever was dropped is
// simply sent whole again.
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/worker_thread.h"
#include "engine/delta.h"

namespace cuadrix::engine {

class KeptText {
public:
    explicit KeptText(std::string text);
    // `base` with `change` applied, worked out on first use (a change that does not fit leaves
    // an empty text, on which every later change is refused). A base that is itself still a
    // change of a change is worked out first, so that no chain of pending texts keeps more than
    // two bases alive, whatever the store has dropped.
    KeptText(std::shared_ptr<const KeptText> base, std::string change, std::size_t limit);

    // How many changes wait to be applied before the text exists (0 once it is worked out).
    std::size_t pending() const;

    // About the size of the text, known before it is worked out.
    std::size_t size() const { return size_; }
    // Both worked out on first use, by whichever thread asks first. A caller never waits for
    // another thread's work: two threads that ask at once both do it and the first one's stays
    // (the background thread that prepares them runs only when the processor is idle).
    const std::string& text() const;
    const TextIndex& index() const;

private:
    mutable std::mutex mutex_;
    mutable bool made_ = false;
    mutable std::string text_;
    mutable std::shared_ptr<const KeptText> base_;
    mutable std::string change_;
    std::size_t limit_ = 0, size_ = 0, pending_ = 0;
    mutable std::unique_ptr<const TextIndex> index_;
};

class DeltaStore {
public:
    using Handle = std::shared_ptr<const KeptText>;

    explicit DeltaStore(std::size_t byteBudget = std::size_t{384} << 20, std::size_t perSlot = 2,
                        std::size_t sessions = 8);

    // A session's text kept under (slot, id), or null.
    Handle find(std::string_view session, std::string_view slot, std::uint64_t id);
    // Keeps `text` under (slot, id) for the session; the oldest of the slot, of the least used
    // session or of the whole store give way. Returns the kept text (also when it was too large
    // to keep: then it is only handed back).
    Handle keep(std::string_view session, std::string_view slot, std::uint64_t id, std::string text);
    Handle keep(std::string_view session, std::string_view slot, std::uint64_t id, Handle text);

    // The value the session's text (slot, id) was read into, taken out of the store (the caller
    // changes it in place and may keep it again), or nothing. One value per slot, a few in all.
    std::optional<core::Json> takeValue(std::string_view session, std::string_view slot, std::uint64_t id);
    // Keeps the value text (slot, id) of `textBytes` bytes was read into; values of large texts
    // are not kept.
    void keepValue(std::string_view session, std::string_view slot, std::uint64_t id, core::Json value,
                   std::size_t textBytes);
    // Ids for replies, unique within the store.
    std::uint64_t newId();

    std::size_t bytes() const;

private:
    struct Entry {
        std::string session, slot;
        std::uint64_t id;
        Handle text;
        std::uint64_t used;
    };
    struct ValueEntry {
        std::string session, slot;
        std::uint64_t id;
        std::shared_ptr<core::Json> value;
        std::size_t bytes;
        std::uint64_t used;
    };
    void trim();

    mutable std::mutex mutex_;
    // Indexes kept texts after the reply, before the next request needs them, when nothing
    // else wants the processor (a request never waits for it; see KeptText).
    core::WorkerThread indexer_{true};
    std::list<Entry> entries_;  // oldest first
    std::list<ValueEntry> values_;
    std::size_t valueBytes_ = 0;
    std::size_t budget_, perSlot_, sessions_;
    std::size_t bytes_ = 0;
    std::uint64_t clock_ = 0, nextId_ = 1;
};

// A session name a caller may choose: 1 to 64 letters, digits, '-' or '_'.
bool validSessionName(std::string_view name);

}  // namespace cuadrix::engine
