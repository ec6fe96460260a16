// cuadrix import PROJECT FILE… -o OUT: the documents screen's import flow, written as a backup.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "core/failure.h"
#include "core/json.h"
#include "core/json_input.h"
#include "core/lifecycle.h"
#include "intake/import_file.h"
#include "intake/import_merge.h"
#include "workbook/backup_file.h"

namespace cuadrix::cli {
namespace {

using core::Failure;
using core::Json;

// Bytes of one file, or the Spanish reason it could not be read. A file over `limit` is refused
// by its size before it is read, and a stream that does not tell its size stops at the limit.
bool readBytes(const std::string& path, std::string& bytes, std::string& reason,
               std::size_t limit = std::numeric_limits<std::size_t>::max()) {
    // The error_code overloads never throw. When the size cannot be taken, for a pipe such as
    // /dev/stdin for example, `error` stays set, the size test is skipped and the read loop
    // enforces the limit instead.
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
        reason = "es una carpeta; indica un archivo.";
        return false;
    }
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (!error && size > limit) {
        reason = intake::kFileTooLarge;
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // Only errno decides the message: EACCES after the failed open gives the permission text,
        // and every other cause is reported as a missing file.
        reason = errno == EACCES ? "no tienes permiso para leer el archivo." : "no se encontró el archivo.";
        return false;
    }
    // Reserving is done only when the size is known, so a stream of unknown size grows as it is
    // read.
    if (!error) bytes.reserve(static_cast<std::size_t>(size));
    char buffer[1 << 16];
    // The final short chunk makes read() fail but leaves gcount() above zero, so it is still
    // appended. A 70,000-byte file is read as 65,536 bytes and then 4,464.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        // The test runs before appending, so `bytes` never holds more than `limit`. Clearing it
        // leaves the caller no partial content.
        if (bytes.size() + static_cast<std::size_t>(in.gcount()) > limit) {
            bytes.clear();
            reason = intake::kFileTooLarge;
            return false;
        }
        bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
    }
    // Reaching end of file sets eof and fail, which is the normal way out of the loop; only bad()
    // marks a real read error.
    if (in.bad()) {
        reason = "no se pudo leer el archivo.";
        return false;
    }
    return true;
}

// Throws a Failure naming the path when the file cannot be read. A top-level object with a
// "project" key is read as that project, and anything else is normalized as the project itself.
Json readProjectFile(const std::string& path) {
    std::string bytes, reason;
    if (!readBytes(path, bytes, reason)) throw Failure("«" + path + "»: " + reason);
    Json value = core::readJson(intake::decodeUtf8(bytes));
    const bool wrapped = value.is_object() && value.contains("project");
    return core::normalizeProject(wrapped ? value["project"] : value);
}

// A failure takes precedence over a backup, and a backup over the import's own status. The pointer
// points into `file`, so it is valid only while that summary lives.
const char* statusLabel(const intake::FileSummary& file) {
    if (file.failed) return "error";
    if (file.backup) return "respaldo";
    return file.status.c_str();
}

void printLine(const std::string& name, const std::string& status, std::size_t proposals, const std::string& finding) {
    std::cout << name << '\t' << status << '\t' << proposals << '\t' << finding << '\n';
}

}  // namespace

// The project is read first, so a bad project throws before any evidence file is read or any
// output is written.
int runImport(const std::string& projectPath, const std::vector<std::string>& paths, const std::string& output) {
    const Json project = readProjectFile(projectPath);

    // Files that cannot be read are reported in their place; the rest of the selection goes on.
    std::vector<intake::FileInput> files;
    // Parallel to `paths`: an empty entry means the file was read and passed on to importFiles,
    // and a non-empty one holds the reason it was not.
    std::vector<std::string> unreadable(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        intake::FileInput file;
        file.name = std::filesystem::path(paths[i]).filename().string();
        // Evidence files have the import's size limit; a backup opens as a project.
        const std::size_t limit = intake::isBackupName(file.name) ? std::numeric_limits<std::size_t>::max() : intake::kMaxFileBytes;
        if (readBytes(paths[i], file.bytes, unreadable[i], limit)) files.push_back(std::move(file));
    }

    // Progress is drawn only when stderr is a terminal, so redirected logs get no carriage returns
    // or escape codes.
    const bool showProgress = isatty(STDERR_FILENO) == 1;
    intake::ImportOutcome outcome = intake::importFiles(
        project, files, [&](std::size_t done, std::size_t total, const std::string& name) {
            // "\r" returns to the start of the line, and ESC[K clears whatever a longer earlier
            // name left to the right.
            if (showProgress) std::cerr << "\r[" << done << "/" << total << "] " << name << "\x1b[K" << std::flush;
        });
    // Ends the progress line so later stderr text starts on a fresh line.
    if (showProgress && !files.empty()) std::cerr << '\n';

    // Summaries are taken in order, one for each readable path. The bound check stops the pairing
    // if outcome.files holds fewer entries than there were readable paths.
    std::size_t next = 0;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::string name = std::filesystem::path(paths[i]).filename().string();
        if (!unreadable[i].empty()) {
            printLine(name, "error", 0, unreadable[i]);
            // Unreadable files are also added to the observations, so the stderr list below names
            // them together with the import's own remarks.
            outcome.observations.push_back(name + ": " + unreadable[i]);
        } else if (next < outcome.files.size()) {
            const intake::FileSummary& file = outcome.files[next++];
            printLine(file.name, statusLabel(file), file.proposals(), file.firstFinding);
        }
    }
    std::cout.flush();

    if (!outcome.observations.empty()) {
        std::cerr << intake::kObservationsHeading << ":\n";
        for (const std::string& observation : outcome.observations) std::cerr << "- " << observation << '\n';
    }
    const bool opened = outcome.newProject.has_value();
    // The run fails only when no backup was opened as a new project and nothing was imported. In
    // that case no output file is written and the exit code is 1.
    if (!opened && outcome.imported == 0) {
        std::cerr << (outcome.notice.empty() ? "0 documentos importados. Revisa las observaciones y confirma los datos."
                                             : outcome.notice)
                  << '\n';
        return kExitFailed;
    }
    if (!outcome.notice.empty()) std::cerr << outcome.notice << '\n';

    // A backup opened as a new project replaces the merged project in the written output.
    const std::string text = workbook::backupFile(opened ? *outcome.newProject : outcome.project).text;
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    // The stream is checked after close(), so a failure while flushing the last buffered bytes is
    // also reported.
    if (!out) throw Failure("No se pudo escribir el archivo «" + output + "». Revisa la carpeta y el espacio disponible.");
    return kExitOk;
}

}  // namespace cuadrix::cli
