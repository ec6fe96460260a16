#pragma once
// The engine channel: one JSON request {op, args} in, one JSON reply out. The screens
// (through the desktop bridge or HTTP), the add-in page and the CLI all call the core here.
#include <string>
#include <string_view>

#include "core/json.h"

namespace cuadrix::engine {

using core::Json;

// Runs one request and returns {"ok": result} or {"error": "<Spanish text>"}. Never throws.
// Ops: buildLedger, normalizeProject, newProject, sampleProject, addRevision, newRevision (the
// Revision addRevision would append, alone), restoreRevision, closeProject, reopenProject,
// applyProposal, interpretClarification,
// newId, isrTariff, isrForBase, baseChart, ruleSet ({package, sources}), readAmount
// (money text or null), sumAmounts ({columns: [[amount text]]} → {sums: [money text]}),
// sanitizeExportName ({name} → {name, mediaType}), foldText, buildWorkbook ({sheets: [names]}),
// writeWorkbook ({bytes: the .xlsx in Base64}), googleExportArguments ({project, clientConfig} →
// the arguments of google_export); the workbook ops compute the ledger of the given project
// themselves. backupFile ({project} → {name, text}: the .cuadrix backup).
// importFile ({project, fileName, mime, bytes in Base64} → ImportResult) and importFiles
// ({project, files: [{fileName, mime, bytes}]} → the merged project, notice and per-file summary);
// the same selection read in steps: beginImport ({project, omittedBytes} → {view, selection,
// revisionLabel, observationsHeading}) and importStep ({view, selection, files: [{fileName, mime, bytes}
// or {fileName, mime, size} for a file over the size limit, or {fileName, mime, unreadable: reason}
// for one the caller could not read]} → see intake::importStep).
// confirmOperations ({project, ids} → {confirmed, refused: [{id, description, reason, detail}],
// notice, noticeIsError}).
// analyzeWorkbook ({bytes, fileName} → WorkbookAudit), repairWorkbook ({bytes, fileName} →
// {data, before, after, changes, pending}) and runPracticeReview ({bytes, fileName, answers?,
// context? {instruction, references: [{name, bytes, text?}], acceptedSuggestionIds?}} →
// ReviewResult), every workbook in Base64.
Json handleRequest(const Json& request);

// The same for a request as JSON text; a text that is not JSON gets an error reply.
Json handleRequestJson(std::string_view requestText);
// handleRequest's reply as compact JSON text, written straight from the result where an op
// has a writer of its own (buildLedger), without a JSON tree of it. Never throws.
std::string replyText(const Json& request);
// replyText for a request the caller is done with: it is freed in the background afterwards.
std::string replyTextReleasing(Json&& request);
// The same for a request as JSON text; a text that is not JSON gets an error reply.
std::string handleRequestText(std::string_view requestText);

}  // namespace cuadrix::engine
