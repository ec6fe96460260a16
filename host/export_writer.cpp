/*
 * Saves exported bytes where the user picks. saveExport rejects oversized data, then builds a
 * SaveRequest from a sanitised name, the Downloads folder and an Excel filter for .xlsx names, and
 * asks the dialog. writeFileAtomically then writes a temporary sibling, synchronises it and
 * renames it over the target. Each write failure joins a Spanish sentence to the system's
 * description of errno.
 */
#include "host/export_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/environment.h"
#include "core/failure.h"

namespace cuadrix::host {
namespace {

using core::Failure;

// The user's sentence names the cause in Spanish; the system's own text goes to the log.
Failure writeFailure(const std::string& sentence, int error) {
    return Failure(sentence + core::systemErrorText(error) + ".", std::strerror(error));
}

// Opening the folder itself lets fsync flush the directory entry that the rename changed.
void syncFolder(const std::filesystem::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);  // makes the rename itself durable; a failure leaves the file complete anyway
    ::close(fd);
}

// Writes, synchronises and closes; throws the errno of the first failure.
int writeAll(int fd, std::span<const uint8_t> data) {
    // Returns 0 or the errno value; closing and removing the temporary are left to the caller.
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t written = ::write(fd, data.data() + done, data.size() - done);
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<std::size_t>(written);
    }
    if (::fsync(fd) != 0) return errno;
    return 0;
}

}  // namespace

std::string suggestedExportName(const std::string& name) {
    std::string last;
    std::size_t start = 0;
    // Splits on '/' and keeps the last part that is neither empty nor ".", so
    // "informes/cuadro.xlsx/." gives "cuadro.xlsx". The <= makes an empty name run once, which
    // leaves last empty.
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        std::string part = name.substr(start, end - start);
        if (!part.empty() && part != ".") last = part;
        start = end + 1;
    }
    // The name ".." and names holding a NUL byte cannot name a file, so they fall back to the
    // default.
    if (last.empty() || last == ".." || last.find('\0') != std::string::npos) return kDefaultExportName;
    return last;
}

bool offersExcelFilter(const std::string& suggestedName) {
    if (suggestedName.size() < 5) return false;
    std::string tail = suggestedName.substr(suggestedName.size() - 5);
    for (char& c : tail)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return tail == ".xlsx";
}

std::optional<std::filesystem::path> downloadsFolder() {
    const char* home = std::getenv("HOME");
    if (!home || !home[0]) return std::nullopt;
    std::filesystem::path folder = std::filesystem::path(home) / "Downloads";
    std::error_code error;
    // The error_code overload reports a missing or unreadable folder as false instead of throwing.
    if (!std::filesystem::is_directory(folder, error)) return std::nullopt;
    return folder;
}

void writeFileAtomically(const std::filesystem::path& target, std::span<const uint8_t> data) {
    // The temporary sits in the target's folder so the rename stays on one file system and
    // replaces the target in a single step.
    std::filesystem::path temporary = target.parent_path() / ("cuadrix-" + core::newId() + ".tmp");
    // O_EXCL refuses an existing file, so a name clash fails here rather than writing into someone
    // else's file.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw writeFailure("No se pudo preparar la copia: ", errno);
    // From here the temporary file is ours and is removed whatever happens.
    int error = writeAll(fd, data);
    // A close error is kept only when writing succeeded, so the first failure is the one reported.
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) {
        ::unlink(temporary.c_str());
        throw writeFailure("No se pudo guardar el archivo completo: ", error);
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        error = errno;
        ::unlink(temporary.c_str());
        throw writeFailure("No se pudo finalizar la copia; el destino anterior se conserva: ", error);
    }
    syncFolder(target.parent_path());
}

bool saveExport(std::span<const uint8_t> data, const std::string& name, SaveDialog& dialog) {
    // The size is checked before the dialog opens, so the user is never asked where to put a file
    // that will be refused.
    if (data.size() > kExportSizeLimit) throw Failure(kExportTooLarge);
    SaveRequest request;
    request.title = kSaveDialogTitle;
    request.suggestedName = suggestedExportName(name);
    request.startFolder = downloadsFolder();
    request.excelFilter = offersExcelFilter(request.suggestedName);
    std::optional<std::filesystem::path> chosen = dialog.choose(request);
    if (!chosen) return false;
    // A relative path, or one ending in a separator such as "/tmp/", names no file to write.
    if (!chosen->is_absolute() || !chosen->has_filename())
        throw Failure("La ubicación elegida no es la ruta de un archivo: " + chosen->string());
    writeFileAtomically(*chosen, data);
    return true;
}

}  // namespace cuadrix::host
