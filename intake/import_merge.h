#pragma once
// The import flow shared by the screens and the command line: each file of a selection goes
// through importFile against a working copy of the project, and the results are merged into it.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "intake/import_file.h"

namespace cuadrix::intake {

using core::Json;

inline constexpr const char* kImportRevisionLabel = "Antes de importar documentos";
inline constexpr const char* kObservationsHeading = "Observaciones de importación";

struct FileSummary {
    std::string name;
    bool failed = false;
    bool backup = false;          // the file opened as a new project
    std::string status;           // the document's status ("pending", "duplicate"…); empty when it failed
    std::size_t operations = 0;   // proposed operations
    std::size_t entries = 0;      // journal entries read from a workbook
    std::size_t movements = 0;    // bank movements
    std::string firstFinding;     // title of the first finding, or the failure's message
    std::size_t proposals() const { return operations + entries + movements; }
};

struct ImportOutcome {
    Json project;                       // the merged working copy, or the unchanged project when a backup opened
    std::optional<Json> newProject;     // a backup from the selection, read as a new project
    std::size_t imported = 0;
    std::vector<std::string> observations;
    std::vector<FileSummary> files;     // one per file handled, in order
    std::string notice;                 // empty when nothing happened or a backup opened
    bool noticeIsError = false;
    Json diagnoses = Json::object();    // workbook diagnosis by document id
};

// A file of the selection that opens as a project (a backup or a Project JSON) instead of being imported.
bool isBackupName(std::string_view name);

using ImportProgress = std::function<void(std::size_t done, std::size_t total, const std::string& name)>;

// Throws core::Failure("Reabre el periodo para importar.") on a closed project, and any failure
// of taking the revision; failures of single files become observations.
ImportOutcome importFiles(const Json& project, const std::vector<FileInput>& files, const ImportProgress& progress = {});

// The outcome as the engine returns it.
Json importOutcomeJson(const ImportOutcome& outcome);

// ---- One file of a selection ----

// A file read against the working copy and made ready to be appended to it: its documents carry
// their review notes, and keep the original unless they are duplicates.
struct FileReading {
    FileSummary summary;
    Json result;                      // the ImportResult; null when the file failed or opened as a project
    std::optional<Json> backup;       // the file read as a new project
    std::string observation;          // for the observation list; empty when none
    bool imported() const { return !summary.failed && !backup; }
    // Whether its documents keep the original file as contentBase64.
    bool keepsContent() const { return summary.status != "duplicate"; }
};

// Reads one file against `working` (never changed). A failure of the file itself becomes the
// reading's observation; `workingBytes` is the size of the working copy, which the file may not
// take past what can be stored.
FileReading readSelectionFile(const FileInput& file, const Json& working, std::size_t workingBytes);

// A file refused before reading (a size given without its bytes): a failed reading.
FileReading refusedSelectionFile(std::string_view name, const std::string& message);

// What a reading adds to the size of the project.
std::size_t readingBytes(const FileReading& reading, std::size_t fileBytes);

// The notice of a selection: "{n} documento{s} importado{s}. " and the sentence for the observations.
std::string importNotice(std::size_t imported, bool withObservations);

// ---- A selection read in steps ----
// Screens read a long selection a few files at a time, so that each step can show which file is
// being read. Every step is stateless. Instead of the project, a step takes its import view (what
// importFile reads of it, made once by beginImport and sent unchanged) and the selection so far
// (what the files read before added to it, given back by the previous step), so that a file
// repeated within the selection is a duplicate.

// The members importFile reads, as a Project holding only them: importFile gives the same result
// on it as on the whole project.
Json importView(const Json& project);

struct ImportStart {
    Json view;
    Json selection;
};

// The start of an import into `project`, whose members left out by the caller (document contents,
// history) weigh `omittedBytes`. Throws core::Failure("Reabre el periodo para importar.") on a
// closed project.
ImportStart beginImport(const Json& project, std::size_t omittedBytes);

// A file of a step. One the caller did not send (too large to import, or unreadable on its side)
// comes with the reason instead of its bytes and fails like a file that could not be read.
struct StepFile {
    FileInput input;
    std::string refusal;  // non-empty: not read, for this reason
};

// Reads the next files of a selection. The reply: {files: [summary and, for an imported file,
// keepsContent and records {documents, operations, entries, bankTransactions}], diagnoses, observations,
// newProject? (a backup: the flow ends there and no later file is read), selection (for the next
// step), notice, noticeIsError (of the whole selection so far)}.
Json importStep(const Json& view, Json selection, const std::vector<StepFile>& files);

}  // namespace cuadrix::intake
