#pragma once
// Dropping a large tree (a parsed project, a ledger of many thousand entries) takes a
// noticeable part of a request. The reply does not need to wait for it: such values are
// handed to one worker thread that frees them while the next reply is being written.
#include <memory>
#include <type_traits>
#include <utility>

namespace cuadrix::engine {

struct Releasable {
    virtual ~Releasable() = default;
};

// Frees `value` on the worker thread; inline when the thread cannot be used (a forked child,
// a failed start) or after the process began to exit. At most a few values wait at a time: a
// caller that gets ahead of the worker frees its own.
void releaseInBackground(std::unique_ptr<Releasable> value);

template <typename T>
void releaseLater(T&& value) {
    static_assert(!std::is_lvalue_reference_v<T>, "releaseLater takes the value it frees");
    struct Holder final : Releasable {
        explicit Holder(T&& v) : held(std::move(v)) {}
        std::remove_cvref_t<T> held;
    };
    releaseInBackground(std::make_unique<Holder>(std::move(value)));
}

// Returns once everything handed over so far has been freed (benchmarks, tests).
void waitForReleases();

}  // namespace cuadrix::engine
