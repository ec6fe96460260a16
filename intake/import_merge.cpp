#include "intake/import_merge.h"

#include <exception>
#include <new>

#include "core/environment.h"
#include "core/base64.h"
#include "core/failure.h"
#include "core/json_input.h"
#include "core/json_writer.h"
#include "core/lifecycle.h"

namespace cuadrix::intake {
namespace {

const char* const kClosed = "Reabre el periodo para importar.";
const char* const kOutOfMemory = "No hay memoria suficiente para leer el archivo; divide la selección o el archivo.";
const char* const kUnexpected = "No se pudo leer el archivo por un error inesperado; conserva el original y vuelve a intentarlo.";

bool endsWithIgnoringCase(std::string_view name, std::string_view ending) {
    if (name.size() < ending.size()) return false;
    std::string_view tail = name.substr(name.size() - ending.size());
    for (size_t i = 0; i < ending.size(); ++i) {
        char c = tail[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != ending[i]) return false;
    }
    return true;
}

// A backup holds the project under `project`; a bare Project opens as well.
Json openBackup(const FileInput& file) {
    Json value = core::readJson(decodeUtf8(file.bytes));
    const bool wrapped = value.is_object() && value.contains("project") && !value["project"].is_null();
    Json opened = core::normalizeProject(wrapped ? value["project"] : value);
    opened["id"] = core::newId();
    opened["closed"] = false;
    opened["name"] = core::textOf(opened, "name") + " · respaldo";
    return opened;
}

std::string reviewNote(const Json& issue) {
    return core::textOf(issue, "title") + ": " + core::textOf(issue, "detail") + " " + core::textOf(issue, "suggestion");
}

void appendAll(Json& project, const char* key, Json& items) {
    Json& target = project[key];
    if (!target.is_array()) target = Json::array();
    for (Json& item : items) target.push_back(std::move(item));
}

// Merges one ImportResult into the working copy and describes it.
void mergeResult(ImportOutcome& outcome, Json& working, Json& result, const FileInput& file, FileSummary& summary) {
    const Json& issues = result["issues"];
    Json notes = Json::array();
    for (const Json& issue : issues) notes.push_back(reviewNote(issue));
    std::string content;
    for (Json& document : result["documents"]) {
        document["reviewNotes"] = notes;
        if (core::textOf(document, "status") != "duplicate") {
            if (content.empty()) content = core::toBase64(file.bytes);
            document["contentBase64"] = content;
        }
    }
    const Json& documents = result["documents"];
    if (!documents.empty()) summary.status = core::textOf(documents[0], "status");
    if (result.contains("audit") && !documents.empty())
        outcome.diagnoses[core::textOf(documents[0], "id")] = result["audit"];
    summary.operations = result["operations"].size();
    summary.entries = result["entries"].size();
    summary.movements = result["bankTransactions"].size();
    if (!issues.empty()) {
        summary.firstFinding = core::textOf(issues[0], "title");
        outcome.observations.push_back(summary.firstFinding);
    }
    appendAll(working, "documents", result["documents"]);
    appendAll(working, "operations", result["operations"]);
    appendAll(working, "manualEntries", result["entries"]);
    appendAll(working, "bankTransactions", result["bankTransactions"]);
}

std::string noticeText(size_t imported, bool withObservations) {
    const char* s = imported == 1 ? "" : "s";
    return std::to_string(imported) + " documento" + s + " importado" + s + ". " +
           (withObservations ? "Revisa las observaciones y confirma los datos."
                             : "Confirma los movimientos antes de procesarlos.");
}

}  // namespace

bool isBackupName(std::string_view name) { return endsWithIgnoringCase(name, ".cuadrix") || endsWithIgnoringCase(name, ".json"); }

ImportOutcome importFiles(const Json& project, const std::vector<FileInput>& files, const ImportProgress& progress) {
    ImportOutcome outcome;
    if (files.empty()) {
        outcome.project = project;
        return outcome;
    }
    if (core::isTrue(project, "closed")) throw core::Failure(kClosed);
    Json working = core::addRevision(project, kImportRevisionLabel);
    // Each file is refused before it would take the project past what can be stored and opened.
    std::size_t projectBytes = core::JsonWriter::sizeHint(working);

    for (size_t i = 0; i < files.size(); ++i) {
        const FileInput& file = files[i];
        FileSummary summary;
        summary.name = decodeUtf8(file.name);
        std::string failure;
        try {
            if (isBackupName(file.name)) {
                outcome.newProject = openBackup(file);
                summary.backup = true;
                outcome.files.push_back(std::move(summary));
                if (progress) progress(i + 1, files.size(), outcome.files.back().name);
                // A backup opens instead: nothing gathered so far reaches the open project.
                outcome.project = project;
                return outcome;
            }
            Json result = importFile(file, working);
            const std::size_t resultBytes = core::JsonWriter::sizeHint(result);
            if (projectBytes + resultBytes > core::kMaxProjectBytes) throw core::Failure(core::kProjectTooLarge);
            mergeResult(outcome, working, result, file, summary);
            projectBytes += resultBytes;
            ++outcome.imported;
        } catch (const std::bad_alloc&) {
            failure = kOutOfMemory;
        } catch (const std::exception&) {
            failure = core::userText(std::current_exception(), "importación de " + summary.name, kUnexpected);
        }
        if (!failure.empty()) {
            summary.failed = true;
            summary.firstFinding = failure;
            outcome.observations.push_back(summary.name + ": " + failure);
        }
        outcome.files.push_back(std::move(summary));
        if (progress) progress(i + 1, files.size(), outcome.files.back().name);
    }

    outcome.project = std::move(working);
    outcome.notice = noticeText(outcome.imported, !outcome.observations.empty());
    outcome.noticeIsError = outcome.imported == 0;
    return outcome;
}

Json importOutcomeJson(const ImportOutcome& outcome) {
    Json files = Json::array();
    for (const FileSummary& file : outcome.files) {
        Json item = {{"name", file.name}, {"failed", file.failed}, {"backup", file.backup}, {"status", file.status},
                     {"operations", file.operations}, {"entries", file.entries}, {"bankTransactions", file.movements},
                     {"proposals", file.proposals()}, {"firstFinding", file.firstFinding}};
        files.push_back(std::move(item));
    }
    Json out = {{"project", outcome.project}};
    if (outcome.newProject) out["newProject"] = *outcome.newProject;
    out["imported"] = outcome.imported;
    out["observations"] = outcome.observations;
    out["files"] = std::move(files);
    out["notice"] = outcome.notice;
    out["noticeIsError"] = outcome.noticeIsError;
    out["diagnoses"] = outcome.diagnoses;
    return out;
}

}  // namespace cuadrix::intake
