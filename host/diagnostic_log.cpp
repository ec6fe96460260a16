/*
 * Appends one entry to a size-capped log. Once the file reaches the limit it is first rotated to a
 * ".1" sibling. The entry is then built in memory from sanitised texts and sent through an
 * append-mode descriptor that writeAll drains. Every failure along the way becomes the same
 * Spanish Failure.
 */
#include "host/diagnostic_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "core/failure.h"

namespace cuadrix::host {
namespace {

const char* const kCannotWrite = "No se pudo escribir el registro de diagnóstico en la carpeta de datos de Cuadrix.";

// One line of text: control characters become spaces, cut at `limit` bytes on a character boundary.
std::string oneLine(const std::string& text, std::size_t limit) {
    std::string out;
    out.reserve(std::min(text.size(), limit));
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        out.push_back(byte < 0x20 || byte == 0x7F ? ' ' : c);
    }
    if (out.size() > limit) {
        std::size_t end = limit;
        while (end > 0 && (static_cast<unsigned char>(out[end]) & 0xC0) == 0x80) --end;
        out.resize(end);
        out += "…";
    }
    return out;
}

void writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        // Short writes resume at the first unwritten byte, and interrupted calls are retried.
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) throw core::Failure(kCannotWrite);
        done += static_cast<std::size_t>(written);
    }
}

}  // namespace

void appendDiagnosticLog(const std::filesystem::path& folder, const std::string& at, const std::string& heading,
                         const std::vector<std::string>& lines) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) throw core::Failure(kCannotWrite);
    const std::filesystem::path path = folder / kDiagnosticLogFileName;
    // For a missing file, file_size sets error, so no rotation happens. Because rotation comes
    // before writing, one entry may carry the file past the limit until the next call.
    if (std::filesystem::file_size(path, error) >= kDiagnosticLogBytes && !error) {
        std::filesystem::path older = path;
        older += ".1";
        std::filesystem::rename(path, older, error);
        if (error) throw core::Failure(kCannotWrite);
    }

    std::string text = "== " + oneLine(at, 64) + " · " + oneLine(heading, kDiagnosticLineBytes) + "\n";
    const std::size_t shown = std::min(lines.size(), kDiagnosticLines);
    for (std::size_t i = 0; i < shown; ++i) text += "- " + oneLine(lines[i], kDiagnosticLineBytes) + "\n";
    // With 502 lines, 500 are printed and the entry ends with "… y 2 más".
    if (lines.size() > shown) text += "- … y " + std::to_string(lines.size() - shown) + " más\n";

    // The owner-only permissions apply only when this call creates the file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) throw core::Failure(kCannotWrite);
    try {
        writeAll(fd, text);
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (::close(fd) != 0) throw core::Failure(kCannotWrite);
}

}  // namespace cuadrix::host
