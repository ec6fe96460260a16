#pragma once
// Revision snapshots that cost what changed. A snapshot is still, in meaning, the project's
// whole text without its history; it is kept as a list of pieces. Plain text is cut by content
// into chunks, each kept once per project (`revisionChunks`); long Base64 contents
// (a document's `contentBase64`) are referred to by digest and kept once, in the current
// documents or, when no current document holds them, in `revisionContents`.
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/json_writer.h"

namespace cuadrix::core {

inline constexpr const char* kRevisionChunksKey = "revisionChunks";
inline constexpr const char* kRevisionContentsKey = "revisionContents";

inline constexpr const char* kRevisionIncomplete =
    "Esta revisión está incompleta y no se puede restaurar. Elige otra revisión del historial.";

// The project's text with `revisions` replaced by an empty array (added last when absent) and
// without the revision pools, as dump writes that value.
std::string snapshotText(const Json& project);

// The `snapshot` text of a new revision of `project`, with the chunks and contents that the
// project's pools do not hold yet ([id, text] pairs). Pool entries are known by their id
// whether or not they carry their text, so callers may send the ids alone.
struct TakenSnapshot {
    std::string snapshot;
    Json newChunks = Json::array();
    Json newContents = Json::array();
    std::vector<std::string> heldContents;  // ids of the contents the project's documents hold
};
TakenSnapshot takeSnapshot(const Json& project);

// True for snapshots kept as pieces; older ones hold the whole text.
bool isCompactSnapshot(std::string_view snapshot);

// The text a revision was taken from, byte for byte. Throws Failure(kRevisionIncomplete) when a
// piece is missing or the result does not match the digest taken with it.
std::string snapshotTextOf(const Json& project, const Json& revision);

// Keeps in the pools exactly what the revisions refer to: chunks, and the contents no current
// document holds. Texts come from the pools, the current documents, or those of `former`
// (the project before its documents changed); a piece found nowhere stays as its id alone.
// `heldContents`, when given, are the ids of the contents the current documents hold (as a
// snapshot of the project just found them), which spares digesting every document again.
void settleRevisionPools(Json& project, const Json* former = nullptr,
                         const std::vector<std::string>* heldContents = nullptr);

// True when the pools, where present, are arrays of [id] or [id, text].
bool hasValidRevisionPools(const Json& project);

// Turns whole-text snapshots (written before snapshots were kept as pieces) into pieces.
// Returns false when there was nothing to change.
bool compactOlderSnapshots(Json& project);

// Stored form: chunk texts that the current project itself holds are written as their id
// alone, and filled in again when the record is read.
void writeStoredProject(JsonWriter& writer, const Json& project);
void completeStoredProject(Json& project);

}  // namespace cuadrix::core
