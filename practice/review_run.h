#pragma once
// The review of a practice workbook: certain repairs, links, the student's answers, questions
// about the rest, and a corrected copy with its review sheet. The student's bytes are never
// changed; every run starts again from them with all answers given so far.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "practice/formula_audit.h"
#include "practice/sheet_recognition.h"
#include "practice/workbook_package.h"

namespace cuadrix::practice {

// Finding id → the text the student typed.
using Answers = std::map<std::string, std::string>;

struct ReviewQuestion {
    std::string id;
    std::string title;
    std::string explanation;
    std::string placeholder;
};

struct ReviewResult {
    std::string data;
    WorkbookAudit before;
    WorkbookAudit after;
    std::vector<WorkbookFinding> changes;
    std::vector<WorkbookFinding> pending;
    std::vector<ReviewConnection> connections;
    std::vector<ReviewQuestion> questions;
    // Set by the review worker when model context came with the request.
    std::optional<core::Json> context;
    std::vector<std::string> appliedContextIds;
};

struct RepairResult {
    std::string data;
    WorkbookAudit before;
    WorkbookAudit after;
    std::vector<WorkbookFinding> changes;
    std::vector<WorkbookFinding> pending;
};

// Throws core::Failure with the package's text when the workbook cannot be opened.
ReviewResult reviewPractice(std::string_view bytes, const std::string& filename, const Answers& answers = {});
RepairResult repairWorkbook(std::string_view bytes, const std::string& filename);

// A title cell above the journal tables: no formula, rows 1 to 8, no amount beside it.
bool isHeaderCell(const PracticeSheet& sheet, const CellRecord& cell, const std::vector<JournalBlock>& blocks);

core::Json toJson(const ReviewQuestion& question);
// `data` as Base64 text, or left out.
core::Json toJson(const ReviewResult& result, bool withData);
core::Json toJson(const RepairResult& result, bool withData);

}  // namespace cuadrix::practice
