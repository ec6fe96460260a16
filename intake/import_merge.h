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

}  // namespace cuadrix::intake
