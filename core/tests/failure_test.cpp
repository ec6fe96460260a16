/*
 * Tests how failures reach the user and the diagnostic log. guarded runs some work and returns its
 * result; when the work throws, it turns the exception into one Spanish sentence handed to the
 * failure callback and writes any library text to the log as a line prefixed "cuadrix: <name>: ".
 * The log goes to stderr unless a sink replaces it, which CapturedLog does for the length of a
 * test. Failure keeps the user's text apart from its detail, and systemErrorText names errno
 * causes in Spanish.
 */
#include "core/failure.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/tests/failure_kinds.h"

namespace cuadrix::core {
namespace {

using testing::CapturedLog;
using testing::FailureKind;
using testing::kFailureKinds;
using testing::kLibraryText;

// The entry's own sentence for unexpected errors, passed as guarded's last argument.
const std::string kEntryUnexpected = "Ocurrió un error inesperado en la prueba. Conserva tus datos.";

TEST(Guarded, EveryKindOfFailureBecomesTheUsersSentenceAndTheLibraryTextIsLogged) {
    for (const auto& [kind, name] : kFailureKinds) {
        SCOPED_TRACE(name);
        CapturedLog log;
        // The failure callback returns the sentence unchanged, so the test compares exactly what
        // the user would read.
        const std::string shown = guarded(
            "prueba", [&]() -> std::string { testing::throwKind(kind); },
            [](const std::string& text) { return text; }, kEntryUnexpected);
        testing::expectSpanishAndLogged(shown, kind, kEntryUnexpected, log);
        // Every logged line starts with the prefix built from the entry's name.
        for (const std::string& line : log.lines()) EXPECT_EQ(line.rfind("cuadrix: prueba: ", 0), 0u) << line;
        // A Failure without a detail is an ordinary outcome: nothing to log.
        EXPECT_EQ(log.lines().size(), kind == FailureKind::failure ? 0u : 1u) << log.text();
    }
}

TEST(Guarded, WorkThatSucceedsKeepsItsResultAndLogsNothing) {
    CapturedLog log;
    int failures = 0;
    // The callback counts its calls; staying at 0 shows it runs only on failure.
    const int result = guarded("prueba", [] { return 7; }, [&](const std::string&) { return ++failures; });
    EXPECT_EQ(result, 7);
    EXPECT_EQ(failures, 0);
    EXPECT_TRUE(log.lines().empty());
}

TEST(Guarded, WithoutAnEntryTextTheGeneralSentenceIsUsed) {
    CapturedLog log;
    const std::string shown = guarded(
        "prueba", []() -> std::string { throw std::logic_error("vector::_M_range_check"); },
        [](const std::string& text) { return text; });
    // With no entry sentence the general kUnexpectedText is shown, while the exception's own words
    // go only to the log.
    EXPECT_EQ(shown, kUnexpectedText);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"cuadrix: prueba: vector::_M_range_check"});
}

TEST(DiagnosticLog, WritesOnePrefixedLineOnStderrByDefault) {
    ::testing::internal::CaptureStderr();
    logDiagnostic("motor", "first line\nsecond line");
    // The newline in the message becomes a space, so each entry stays on one line.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "cuadrix: motor: first line second line\n");

    // A replaced sink gets the lines instead; an empty one gives stderr back.
    std::optional<CapturedLog> log;
    // optional lets the capture end in the middle of the test; its destructor puts back the sink
    // it replaced.
    log.emplace();
    ::testing::internal::CaptureStderr();
    logDiagnostic("motor", "a la bitácora");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(log->lines(), std::vector<std::string>{"cuadrix: motor: a la bitácora"});
    log.reset();
    ::testing::internal::CaptureStderr();
    logDiagnostic("motor", "de vuelta");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "cuadrix: motor: de vuelta\n");
}

TEST(DiagnosticLog, LinesFromManyThreadsStayWhole) {
    CapturedLog log;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) logDiagnostic("hilo", std::to_string(t) + ":" + std::to_string(i));
        });
    for (std::thread& thread : threads) thread.join();
    const std::vector<std::string> lines = log.lines();
    // 4 threads of 200 lines give 800, and each line must arrive whole, starting with the prefix.
    ASSERT_EQ(lines.size(), 800u);
    for (const std::string& line : lines) EXPECT_EQ(line.rfind("cuadrix: hilo: ", 0), 0u) << line;
}

TEST(FailureDetail, IsKeptApartFromTheUsersTextAndSurvivesACopy) {
    const Failure plain("Texto para el usuario.");
    // Without a detail, detail() gives an empty string rather than null.
    EXPECT_STREQ(plain.detail(), "");
    const Failure withDetail("Texto para el usuario.", kLibraryText);
    const Failure copy = withDetail;
    EXPECT_STREQ(copy.what(), "Texto para el usuario.");
    // The copy keeps both the user's text and the detail.
    EXPECT_EQ(copy.detail(), kLibraryText);
}

TEST(SystemErrorText, NamesCommonCausesInSpanishAndNeverTheSystemsText) {
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {ENOENT, "no existe el archivo o la carpeta"},
        {EACCES, "no tienes permiso"},
        {EPERM, "no tienes permiso"},
        {EEXIST, "ya existe un archivo con ese nombre"},
        {ENOSPC, "no queda espacio en el disco"},
        {EROFS, "el disco es de solo lectura"},
        {EFBIG, "el archivo es demasiado grande para este disco"},
        {EISDIR, "la ruta es una carpeta"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(systemErrorText(c.code), c.text) << c.code;
        // Each phrase must differ from strerror's, so the system's wording never reaches the user.
        EXPECT_NE(systemErrorText(c.code), std::strerror(c.code)) << c.code;
    }
    // A code outside the list, here ENOTSOCK, falls back to a general phrase that carries the
    // number.
    EXPECT_EQ(systemErrorText(ENOTSOCK), "el sistema rechazó la operación (código " + std::to_string(ENOTSOCK) + ")");
}

}  // namespace
}  // namespace cuadrix::core
