#pragma once
// An Issue is one finding: a problem in the data, said in Spanish, that never stops the work.
// The engine, the importers and the workbook reviewer all give this record; each names its
// codes in its own findings.h.
#include <optional>
#include <string>

#include "core/json.h"

namespace cuadrix::core {

class JsonWriter;

struct Issue {
    std::string id;
    std::string code;
    std::string title;
    std::string detail;
    std::string suggestion;
    std::string severity;  // "error", "warning" or "info"
    std::optional<std::string> operationId;  // the operation concerned (engine)
    std::optional<std::string> location;     // the entry concerned, or sheet!cell of a workbook
    std::optional<std::string> sourceId;     // the document concerned (importers)
};

Json toJson(const Issue& issue);
// The text of toJson(issue), written member by member.
void writeIssue(JsonWriter& writer, const Issue& issue);

}  // namespace cuadrix::core
