/*
 * Merges selected files into a project, either in one call or in steps driven by the caller.
 * importFiles reads every file against a working copy that already holds the files before it,
 * appends what each file yields and returns the grown project. beginImport and importStep do the
 * same across calls: the caller keeps a slim view plus a selection JSON carrying what earlier
 * steps added, a running byte estimate, the imported count and an observed flag. Both paths read
 * each file through readSelectionFile, which turns exceptions into a failed summary and refuses a
 * file that would push the project past kMaxProjectBytes. A backup name stops the loop and is
 * returned as a project to open instead.
 */
#include "intake/import_merge.h"

#include <exception>
#include <initializer_list>
#include <new>
#include <utility>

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
const char* const kNotASelection = "La selección de archivos no es válida; vuelve a elegir los archivos.";
const char* const kUnexpected = "No se pudo leer el archivo por un error inesperado; conserva el original y vuelve a intentarlo.";

// Folds only ASCII letters of the name, so `ending` must already be lower case.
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
    // An object with a non-null "project" member is unwrapped; any other value is normalized as
    // the project itself.
    Json value = core::readJson(decodeUtf8(file.bytes));
    const bool wrapped = value.is_object() && value.contains("project") && !value["project"].is_null();
    Json opened = core::normalizeProject(wrapped ? value["project"] : value);
    // The opened copy always gets a new id and is marked open, whatever the backup held.
    opened["id"] = core::newId();
    opened["closed"] = false;
    opened["name"] = core::textOf(opened, "name") + " · respaldo";
    return opened;
}

std::string reviewNote(const Json& issue) {
    // Gives "title: detail suggestion" for each issue.
    return core::textOf(issue, "title") + ": " + core::textOf(issue, "detail") + " " + core::textOf(issue, "suggestion");
}

void appendAll(Json& project, const char* key, Json& items) {
    Json& target = project[key];
    // A missing or non-array member is replaced by an empty array; the items are moved out,
    // leaving the caller's list moved-from.
    if (!target.is_array()) target = Json::array();
    for (Json& item : items) target.push_back(std::move(item));
}

// Review notes on the documents and the reading's summary.
void describeResult(FileReading& reading) {
    Json& result = reading.result;
    const Json& issues = result["issues"];
    Json notes = Json::array();
    // Every document of the reading receives the same full list of notes.
    for (const Json& issue : issues) notes.push_back(reviewNote(issue));
    for (Json& document : result["documents"]) document["reviewNotes"] = notes;
    FileSummary& summary = reading.summary;
    const Json& documents = result["documents"];
    // Status and first finding come from the first document and the first issue only.
    if (!documents.empty()) summary.status = core::textOf(documents[0], "status");
    summary.operations = result["operations"].size();
    summary.entries = result["entries"].size();
    summary.movements = result["bankTransactions"].size();
    if (!issues.empty()) {
        summary.firstFinding = core::textOf(issues[0], "title");
        reading.observation = summary.firstFinding;
    }
}

// The base64 text of a file, made once for all its documents.
std::size_t contentBytes(std::size_t fileBytes) { return (fileBytes + 2) / 3 * 4; }

// Appends a reading to the working copy: the returned documents, operations, entries and bank
// movements after the existing ones, in this order.
void appendReading(Json& working, FileReading& reading, const FileInput& file) {
    Json& result = reading.result;
    // The file is encoded once and the same text is copied onto each of its documents.
    if (reading.keepsContent() && !result["documents"].empty()) {
        const std::string content = core::toBase64(file.bytes);
        for (Json& document : result["documents"]) document["contentBase64"] = content;
    }
    appendAll(working, "documents", result["documents"]);
    appendAll(working, "operations", result["operations"]);
    // The reader's "entries" are stored under the project's "manualEntries".
    appendAll(working, "manualEntries", result["entries"]);
    appendAll(working, "bankTransactions", result["bankTransactions"]);
}

void recordReading(ImportOutcome& outcome, FileReading& reading) {
    // An audit is kept under the id of the first document of the reading.
    if (reading.imported()) {
        ++outcome.imported;
        const Json& documents = reading.result["documents"];
        if (reading.result.contains("audit") && !documents.empty())
            outcome.diagnoses[core::textOf(documents[0], "id")] = reading.result["audit"];
    }
    // Observations are collected for refused files too, since refusedSelectionFile sets one.
    if (!reading.observation.empty()) outcome.observations.push_back(reading.observation);
}

Json summaryJson(const FileSummary& file) {
    return {{"name", file.name},
            {"failed", file.failed},
            {"backup", file.backup},
            {"status", file.status},
            {"operations", file.operations},
            {"entries", file.entries},
            {"bankTransactions", file.movements},
            {"proposals", file.proposals()},
            {"firstFinding", file.firstFinding}};
}

// ---- the reading view ----

Json slimList(const Json& project, const char* key, std::initializer_list<const char*> members) {
    Json list = Json::array();
    // Each item yields one object, even when it is not an object or has none of the members, so
    // positions stay aligned with the project's list.
    for (const Json& item : core::arrayOf(project, key)) {
        Json slim = Json::object();
        for (const char* member : members)
            if (item.is_object() && item.contains(member)) slim[member] = item[member];
        list.push_back(std::move(slim));
    }
    return list;
}

// What the readers look at of an operation: its id, and for an invoice what a payment of it needs.
Json slimOperation(const Json& operation) {
    Json slim = Json::object();
    if (!operation.is_object()) return slim;
    if (operation.contains("id")) slim["id"] = operation["id"];
    // Only invoice operations, those with a non-empty invoiceId, carry type and vatRate into the
    // view.
    if (!core::textOf(operation, "invoiceId").empty())
        for (const char* member : {"invoiceId", "type", "vatRate"})
            if (operation.contains(member)) slim[member] = operation[member];
    return slim;
}

void addToView(Json& view, const Json& result) {
    // Keeps the same members as importView, so the view grows in the shape readers expect; the
    // result's "entries" go to "manualEntries".
    Json documents = slimList(result, "documents", {"hash", "uuid"});
    appendAll(view, "documents", documents);
    for (const Json& operation : core::arrayOf(result, "operations")) view["operations"].push_back(slimOperation(operation));
    Json entries = slimList(result, "entries", {"id"});
    appendAll(view, "manualEntries", entries);
}

std::size_t sizeOf(const Json& selection, const char* key) {
    auto it = selection.find(key);
    // A missing, non-integer, zero or negative value counts as 0.
    return it != selection.end() && it->is_number_integer() && it->get<long long>() > 0 ? it->get<std::size_t>() : 0;
}

}  // namespace

// Any .json file is opened as a backup here and never reaches importFile's plain-text path.
bool isBackupName(std::string_view name) { return endsWithIgnoringCase(name, ".cuadrix") || endsWithIgnoringCase(name, ".json"); }

FileReading refusedSelectionFile(std::string_view name, const std::string& message) {
    FileReading reading;
    reading.summary.name = decodeUtf8(name);
    reading.summary.failed = true;
    reading.summary.firstFinding = message;
    // The observation is prefixed with the decoded name, since it is shown outside the file's
    // summary.
    reading.observation = reading.summary.name + ": " + message;
    return reading;
}

FileReading readSelectionFile(const FileInput& file, const Json& working, std::size_t workingBytes) {
    std::string failure;
    try {
        FileReading reading;
        reading.summary.name = decodeUtf8(file.name);
        // The backup test uses the raw name, before decoding.
        if (isBackupName(file.name)) {
            reading.backup = openBackup(file);
            reading.summary.backup = true;
            return reading;
        }
        // Reading against the working project lets the hash check catch a file repeated within the
        // same selection, because earlier files' documents are already in it.
        reading.result = importFile(file, working);
        describeResult(reading);
        // workingBytes already includes earlier files, so the reading is kept only while the
        // running total stays within kMaxProjectBytes.
        if (workingBytes + readingBytes(reading, file.bytes.size()) > core::kMaxProjectBytes)
            throw core::Failure(core::kProjectTooLarge);
        return reading;
    } catch (const std::bad_alloc&) {
        failure = kOutOfMemory;
    } catch (const std::exception&) {
        failure = core::userText(std::current_exception(), "importación de " + decodeUtf8(file.name), kUnexpected);
    }
    return refusedSelectionFile(file.name, failure);
}

std::size_t readingBytes(const FileReading& reading, std::size_t fileBytes) {
    if (!reading.imported()) return 0;
    // Estimated JSON size plus a base64 copy per document when the content is kept: a 3 MB file
    // with one document adds about 4 MB.
    std::size_t bytes = core::JsonWriter::sizeHint(reading.result);
    if (reading.keepsContent()) bytes += contentBytes(fileBytes) * reading.result["documents"].size();
    return bytes;
}

std::string importNotice(std::size_t imported, bool withObservations) {
    // One suffix pluralizes both words: 1 gives "1 documento importado.", 2 gives "2 documentos
    // importados.".
    const char* s = imported == 1 ? "" : "s";
    return std::to_string(imported) + " documento" + s + " importado" + s + ". " +
           (withObservations ? "Revisa las observaciones y confirma los datos."
                             : "Confirma los movimientos antes de procesarlos.");
}

ImportOutcome importFiles(const Json& project, const std::vector<FileInput>& files, const ImportProgress& progress) {
    ImportOutcome outcome;
    // An empty selection returns the project unchanged, with no revision and no closed check.
    if (files.empty()) {
        outcome.project = project;
        return outcome;
    }
    if (core::isTrue(project, "closed")) throw core::Failure(kClosed);
    // The revision is added before any file is read, so it is part of the size estimate.
    Json working = core::addRevision(project, kImportRevisionLabel);
    // Each file is refused before it would take the project past what can be stored and opened.
    std::size_t projectBytes = core::JsonWriter::sizeHint(working);

    for (size_t i = 0; i < files.size(); ++i) {
        FileReading reading = readSelectionFile(files[i], working, projectBytes);
        if (reading.backup) {
            outcome.newProject = std::move(reading.backup);
            outcome.files.push_back(std::move(reading.summary));
            // The progress count is 1-based and reported after each file, backups included.
            if (progress) progress(i + 1, files.size(), outcome.files.back().name);
            // A backup opens instead: nothing gathered so far reaches the open project.
            outcome.project = project;
            return outcome;
        }
        // The total grows before appending; failed readings add 0.
        projectBytes += readingBytes(reading, files[i].bytes.size());
        recordReading(outcome, reading);
        if (reading.imported()) appendReading(working, reading, files[i]);
        outcome.files.push_back(std::move(reading.summary));
        if (progress) progress(i + 1, files.size(), outcome.files.back().name);
    }

    outcome.project = std::move(working);
    outcome.notice = importNotice(outcome.imported, !outcome.observations.empty());
    // The notice is an error when no file was imported.
    outcome.noticeIsError = outcome.imported == 0;
    return outcome;
}

Json importView(const Json& project) {
    // Holds only what the readers look at: period, RFC, account codes, document hashes and UUIDs,
    // slim operations and manual entry ids.
    Json view = Json::object();
    view["period"] = core::textOf(project, "period");
    view["rfc"] = core::textOf(project, "rfc");
    view["accounts"] = slimList(project, "accounts", {"code"});
    view["documents"] = slimList(project, "documents", {"hash", "uuid"});
    Json operations = Json::array();
    for (const Json& operation : core::arrayOf(project, "operations")) operations.push_back(slimOperation(operation));
    view["operations"] = std::move(operations);
    view["manualEntries"] = slimList(project, "manualEntries", {"id"});
    return view;
}

ImportStart beginImport(const Json& project, std::size_t omittedBytes) {
    // Closed periods are refused here; importStep does not check again.
    if (core::isTrue(project, "closed")) throw core::Failure(kClosed);
    Json added = {{"documents", Json::array()}, {"operations", Json::array()}, {"manualEntries", Json::array()}};
    // The byte total starts from the project's size estimate plus omittedBytes, so later steps
    // measure against the whole project, not only the view.
    Json selection = {{"added", std::move(added)},
                      {"bytes", core::JsonWriter::sizeHint(project) + omittedBytes},
                      {"imported", std::size_t{0}},
                      {"observed", false}};
    return {importView(project), std::move(selection)};
}

Json importStep(const Json& view, Json selection, const std::vector<StepFile>& files) {
    Json& added = selection["added"];
    if (!view.is_object() || !added.is_object()) throw core::Failure(kNotASelection);
    // The project as the files before left it: its view and what they added.
    Json working = view;
    for (const char* key : {"documents", "operations", "manualEntries"}) {
        // A copy is appended, so the selection's own lists stay intact until addToView extends
        // them below.
        Json items = core::arrayOf(added, key);
        appendAll(working, key, items);
    }
    std::size_t bytes = sizeOf(selection, "bytes");
    ImportOutcome outcome;
    outcome.imported = sizeOf(selection, "imported");
    bool observed = core::isTrue(selection, "observed");

    Json reply = Json::object();
    Json summaries = Json::array();
    for (const StepFile& file : files) {
        // A refusal given by the caller becomes a failed summary without reading the file.
        FileReading reading = file.refusal.empty() ? readSelectionFile(file.input, working, bytes)
                                                   : refusedSelectionFile(file.input.name, file.refusal);
        Json item = summaryJson(reading.summary);
        if (reading.backup) {
            summaries.push_back(std::move(item));
            reply["newProject"] = std::move(*reading.backup);
            // A backup ends the step, and later files in this call are not read; the selection is
            // still returned.
            break;
        }
        bytes += readingBytes(reading, file.input.bytes.size());
        recordReading(outcome, reading);
        if (reading.imported()) {
            // Both the working view and the carried selection grow, so later files in this step
            // and later steps see these records.
            addToView(working, reading.result);
            addToView(added, reading.result);
            item["keepsContent"] = reading.keepsContent();
            Json records = Json::object();
            // The records are moved out only after addToView and recordReading have read the
            // result, audit included.
            for (const char* key : {"documents", "operations", "entries", "bankTransactions"})
                records[key] = std::move(reading.result[key]);
            item["records"] = std::move(records);
        }
        summaries.push_back(std::move(item));
    }
    // The observed flag is sticky across steps, while the observations list covers only this step.
    observed = observed || !outcome.observations.empty();
    reply["files"] = std::move(summaries);
    reply["diagnoses"] = std::move(outcome.diagnoses);
    reply["observations"] = outcome.observations;
    // Written back so the next step continues the totals; the notice counts every file imported
    // since beginImport.
    selection["bytes"] = bytes;
    selection["imported"] = outcome.imported;
    selection["observed"] = observed;
    reply["notice"] = importNotice(outcome.imported, observed);
    reply["noticeIsError"] = outcome.imported == 0;
    reply["selection"] = std::move(selection);
    return reply;
}

Json importOutcomeJson(const ImportOutcome& outcome) {
    Json files = Json::array();
    for (const FileSummary& file : outcome.files) files.push_back(summaryJson(file));
    Json out = {{"project", outcome.project}};
    // newProject is written only when a backup was opened.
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
