#pragma once
// Finding codes of the workbook reviewer: the audit's checks, the linking proposals and the
// confirmed model formulas.
namespace cuadrix::practice::finding {

// workbook audit
inline constexpr const char* LOCALIZED_FORMULA = "LOCALIZED_FORMULA";
inline constexpr const char* BROKEN_REFERENCE = "BROKEN_REFERENCE";
inline constexpr const char* SELF_SUM = "SELF_SUM";
inline constexpr const char* SELF_REFERENCE = "SELF_REFERENCE";
inline constexpr const char* CACHED_ERROR = "CACHED_ERROR";
inline constexpr const char* HARDCODED_CHECK = "HARDCODED_CHECK";
inline constexpr const char* CIRCULAR_REFERENCE = "CIRCULAR_REFERENCE";
inline constexpr const char* VAT_ON_GROSS = "VAT_ON_GROSS";
inline constexpr const char* PERIOD_CONFLICT = "PERIOD_CONFLICT";
inline constexpr const char* EMPTY_REPORT = "EMPTY_REPORT";
inline constexpr const char* EXTERNAL_LINKS = "EXTERNAL_LINKS";

// linking proposals; every one of their codes starts with STUDENT_PREFIX
inline constexpr const char* STUDENT_PREFIX = "STUDENT_";
inline constexpr const char* STUDENT_MISSING_LINK = "STUDENT_MISSING_LINK";
inline constexpr const char* STUDENT_ACCOUNT_LAYOUT = "STUDENT_ACCOUNT_LAYOUT";
inline constexpr const char* STUDENT_REPORT_LAYOUT = "STUDENT_REPORT_LAYOUT";

// a model formula the student confirmed
inline constexpr const char* CONTEXT_CONFIRMED = "CONTEXT_CONFIRMED";

}  // namespace cuadrix::practice::finding
