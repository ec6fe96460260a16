#pragma once
// The kinds of failure an entry point meets, thrown on demand, and the diagnostic log captured
// while a test runs.
#include <gtest/gtest.h>

#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/failure.h"

namespace cuadrix::core::testing {

enum class FailureKind { failure, failureWithDetail, library, memory, unknown };

struct NamedKind {
    FailureKind kind;
    const char* name;
};

inline constexpr NamedKind kFailureKinds[] = {
    {FailureKind::failure, "Failure"},
    {FailureKind::failureWithDetail, "Failure with the library's detail"},
    {FailureKind::library, "std::runtime_error with English text"},
    {FailureKind::memory, "std::bad_alloc"},
    {FailureKind::unknown, "an exception of no std type"},
};

inline const std::string kSpanishFailure = "No se pudo leer el archivo de prueba. Revisa la ruta e inténtalo de nuevo.";
// English as a library writes it; the user must never read it.
inline const std::string kLibraryText = "database disk image is malformed";

[[noreturn]] inline void throwKind(FailureKind kind) {
    switch (kind) {
        case FailureKind::failure: throw Failure(kSpanishFailure);
        case FailureKind::failureWithDetail: throw Failure(kSpanishFailure, kLibraryText);
        case FailureKind::library: throw std::runtime_error(kLibraryText);
        case FailureKind::memory: throw std::bad_alloc();
        case FailureKind::unknown: throw 42;
    }
    throw 0;
}

// The sentence the user must read for `kind` at an entry point whose unexpected text is `unexpected`.
inline std::string expectedText(FailureKind kind, const std::string& unexpected) {
    switch (kind) {
        case FailureKind::failure:
        case FailureKind::failureWithDetail: return kSpanishFailure;
        case FailureKind::memory: return kNoMemoryText;
        default: return unexpected;
    }
}

// True when the library's words for `kind` must reach the log.
inline bool logsLibraryText(FailureKind kind) {
    return kind == FailureKind::failureWithDetail || kind == FailureKind::library;
}

// The diagnostic log's lines while it lives, instead of stderr.
class CapturedLog {
public:
    CapturedLog() {
        previous_ = setDiagnosticSink([this](std::string_view line) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
        });
    }
    ~CapturedLog() { setDiagnosticSink(std::move(previous_)); }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::string text() const {
        std::string all;
        for (const std::string& line : lines()) all += line + "\n";
        return all;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    DiagnosticSink previous_;
};

// The user's text and the log after one failure of `kind` at an entry point: the sentence is
// the expected Spanish one and never holds the library's words, which the log holds instead.
inline void expectSpanishAndLogged(const std::string& shown, FailureKind kind, const std::string& unexpected,
                                   const CapturedLog& log) {
    EXPECT_EQ(shown, expectedText(kind, unexpected));
    EXPECT_EQ(shown.find(kLibraryText), std::string::npos) << shown;
    if (logsLibraryText(kind)) {
        EXPECT_NE(log.text().find(kLibraryText), std::string::npos) << log.text();
    }
}

}  // namespace cuadrix::core::testing
