#include "core/issue.h"

#include <string_view>

#include "core/json_writer.h"

namespace cuadrix::core {
namespace {

// The members in their written order, for the tree and for the writer alike. The document
// comes before the location: an imported workbook's findings carry both in that order.
template <typename Member>
void eachMember(const Issue& issue, Member&& member) {
    member("id", issue.id);
    member("code", issue.code);
    member("title", issue.title);
    member("detail", issue.detail);
    member("suggestion", issue.suggestion);
    member("severity", issue.severity);
    if (issue.operationId) member("operationId", *issue.operationId);
    if (issue.sourceId) member("sourceId", *issue.sourceId);
    if (issue.location) member("location", *issue.location);
}

}  // namespace

Json toJson(const Issue& issue) {
    Json out = Json::object();
    eachMember(issue, [&](const char* key, const std::string& text) { out[key] = text; });
    return out;
}

void writeIssue(JsonWriter& writer, const Issue& issue) {
    writer.beginObject();
    eachMember(issue, [&](std::string_view key, const std::string& text) { writer.member(key, text); });
    writer.endObject();
}

}  // namespace cuadrix::core
