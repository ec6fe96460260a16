#pragma once
// The workbook audit: every formula and stored value examined, each problem a finding with a
// fixed code; the certain repairs; and the two guards every inserted formula must pass.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/issue.h"
#include "core/json.h"
#include "practice/findings.h"
#include "practice/workbook_package.h"

namespace cuadrix::practice {

// An Issue at a cell of the workbook: its title is the message the audit shows, its id
// code:sheet:cell; detail and the other places stay empty. Written in its own layout.
struct WorkbookFinding : core::Issue {
    std::string sheet;
    std::string cell;  // empty for a whole sheet or the whole book
    bool repairable = false;
    std::optional<std::string> original;
    std::optional<std::string> replacement;
};

struct AuditedSheet {
    std::string name;
    int formulas = 0;
    int populated = 0;
};

struct AuditStats {
    int errors = 0;
    int warnings = 0;
    int repairable = 0;
};

struct WorkbookAudit {
    std::string filename;
    std::vector<AuditedSheet> sheets;
    std::vector<WorkbookFinding> findings;
    int formulaCount = 0;
    std::vector<std::string> externalLinks;
    bool hasMacros = false;
    AuditStats stats;
    bool nativeRecalculationVerified = false;
};

struct ReviewConnection {
    std::string source;
    std::string target;
    std::string description;
};

// A finding at sheet!cell (cell empty for a whole sheet or book), with the id code:sheet:cell.
WorkbookFinding cellFinding(const std::string& code, const char* severity, const std::string& sheet,
                            const std::string& cell, std::string message, std::string suggestion);
core::Json toJson(const WorkbookFinding& finding);
core::Json toJson(const WorkbookAudit& audit);
core::Json toJson(const ReviewConnection& connection);
AuditStats countFindings(const std::vector<WorkbookFinding>& findings);

WorkbookAudit analyzeWorkbook(const WorkbookPackage& package, const std::string& filename);
// Opens the package first; failures of the package carry their Spanish text.
WorkbookAudit analyzeWorkbook(std::string_view bytes, const std::string& filename);

std::string localizeToStandard(std::string_view formula);
// (start, end) of each deleted reference, sheet prefix included.
std::vector<std::pair<std::size_t, std::size_t>> brokenReferenceSpans(std::string_view formula);
std::string replaceFirstBrokenReference(std::string_view formula, std::string_view reference);
bool isErrorLiteral(std::string_view text);

// The normalized reference ('Sheet'!A1 or 'Sheet'!A1:B2), or nothing when not acceptable.
std::optional<std::string> validateUserReference(std::string_view answer, const WorkbookPackage& package,
                                                 std::string_view targetKey);
// Whether the formula may be written there: no cycle, no error read, no deleted reference.
bool isSafeFormula(WorkbookPackage& package, const std::string& sheet, const std::string& address,
                   const std::string& formula);

// The certain repairs, in finding order; returns the changes with what was written.
std::vector<WorkbookFinding> applyAutomaticRepairs(WorkbookPackage& package,
                                                   const std::vector<WorkbookFinding>& findings);

struct AnswerRepairs {
    std::vector<WorkbookFinding> changes;
    std::vector<ReviewConnection> connections;
};
// Deleted references repaired from the student's answers, keyed by finding id.
AnswerRepairs repairBrokenReferences(WorkbookPackage& package, const std::vector<WorkbookFinding>& findings,
                                     const std::map<std::string, std::string>& answers);

}  // namespace cuadrix::practice
