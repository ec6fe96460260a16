#pragma once
// The diagnostic log of the desktop host: a text file in the data folder where the screens
// leave what a user or a helper may want to read later (the observations of an import).
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace cuadrix::host {

inline constexpr const char* kDiagnosticLogFileName = "diagnostico.log";
// Past this size the log becomes diagnostico.log.1 (replacing an older one) and starts again.
inline constexpr std::size_t kDiagnosticLogBytes = 1'000'000;
inline constexpr std::size_t kDiagnosticLineBytes = 2'000;
inline constexpr std::size_t kDiagnosticLines = 500;

// Appends "== {at} · {heading}" and one "- {line}" per line to the log in `folder` (created when
// missing, readable by its owner only). Line breaks and other control characters inside a text
// become spaces, so that no text can pass for another entry; longer texts and lists are cut.
// Throws core::Failure with a Spanish text when the file cannot be written.
void appendDiagnosticLog(const std::filesystem::path& folder, const std::string& at, const std::string& heading,
                         const std::vector<std::string>& lines);

}  // namespace cuadrix::host
