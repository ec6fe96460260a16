// Formula text comes from students. The scanner must stay linear and consistent: every match
// lies inside the formula and quotes its own text. (Moving by zero may still turn an end
// beyond the grid, such as column YKJ, into #REF!, so the count of matches can change.)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "practice/formula_audit.h"
#include "practice/formula_scan.h"

using namespace cuadrix::practice;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string formula(reinterpret_cast<const char*>(data), size);
    for (const auto& match : scanReferences(formula)) {
        if (match.index + match.text.size() > formula.size()) std::abort();
        if (formula.compare(match.index, match.text.size(), match.text) != 0) std::abort();
        if (match.kind != "cells" && match.kind != "columns" && match.kind != "rows") std::abort();
    }
    (void)shiftFormula(formula, 0, 0);
    (void)shiftFormula(formula, 3, -2);
    for (const auto& [start, end] : brokenReferenceSpans(formula))
        if (start >= end || end > formula.size()) std::abort();
    (void)localizeToStandard(formula);
    return 0;
}
