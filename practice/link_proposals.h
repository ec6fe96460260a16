#pragma once
// Formulas that bring an amount from the journal or the trial balance into the cells of a
// practice that should hold one, proposed only when the workbook itself makes them unambiguous.
#include <optional>
#include <string>
#include <vector>

#include "practice/formula_audit.h"
#include "practice/workbook_package.h"

namespace cuadrix::practice {

struct LinkProposal {
    std::string sheet;
    std::string address;                 // empty for a proposal about a whole sheet
    std::optional<std::string> formula;  // absent: the student is asked
    std::optional<std::string> source;
    std::string code;
    std::string message;
    std::string suggestion;
};

// The guard tries each formula in place; every cell is restored before returning.
std::vector<LinkProposal> proposeLinks(WorkbookPackage& package);

WorkbookFinding proposalToFinding(const LinkProposal& proposal);
// The audit's findings followed by the new ones whose id is not present yet; stats recounted.
WorkbookAudit mergeFindings(WorkbookAudit audit, const std::vector<WorkbookFinding>& findings);

}  // namespace cuadrix::practice
