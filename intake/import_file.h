#pragma once
// The one entry point for evidence files, and the small parsers every reader shares.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/decimal.h"
#include "core/json.h"

namespace cuadrix::intake {

using core::Json;

struct FileInput {
    std::string name;
    std::string mime;   // may be empty: recorded as "application/octet-stream"
    std::string bytes;
};

inline constexpr std::size_t kMaxFileBytes = 80'000'000;
inline constexpr const char* kFileTooLarge = "El archivo supera el límite de 80 MB.";
// Characters of text kept on a document unless a reader keeps fewer.
inline constexpr std::size_t kMaxDocumentChars = 100'000;

// Reads one file against the project (never changed) and returns the ImportResult:
// {documents: [one], operations, entries, bankTransactions, issues, audit?}.
// Throws core::Failure for the size limit, for XML with declarations and for reader failures.
Json importFile(const FileInput& file, const Json& project);

// Text after the last "." in lower case; the whole name in lower case when it has no dot.
std::string fileExtension(std::string_view name);

// ---- shared utilities of the readers ----

// Canonical decomposition, diacritics removed, lower case, trimmed.
std::string normalizeText(std::string_view text);

// An importer's Issue about the document, with a fresh id, as JSON; severity "warning" unless given.
Json makeIssue(const std::string& code, const std::string& title, const std::string& detail,
               const std::string& suggestion, const std::string& sourceId, const std::string& severity = "warning");

// Money or quantity text as people write it ("$1,234.50", "1.234,56", "(12)") → canonical decimal text.
std::optional<std::string> parseAmount(std::string_view text);
// "2026-01-05", "2026-01-05T10:00", "5/1/2026", "05-01-26", "5/1" (year of the period) → YYYY-MM-DD.
std::optional<std::string> parseDate(std::string_view text, std::string_view period);
// As parseDate, but numbers strictly between 40000 and 80000 are spreadsheet serial days.
std::optional<std::string> parseDateOrSerial(std::string_view text, std::string_view period, bool date1904);
// Nothing → [], a list → itself, anything else → [value].
Json asList(const Json& value);

// Decimal text without trailing zeros; exponent form below 1e-6 and from 1e21 on ("1e-7", "1.5e+21").
std::string canonicalText(const core::Decimal& value);

// UTF-8 as a browser decodes it: each invalid sequence becomes U+FFFD, a leading BOM is dropped.
std::string decodeUtf8(std::string_view bytes);
// The first `count` characters (code points) of UTF-8 text.
std::string firstCharacters(std::string_view text, std::size_t count);
// trimText with a fast path for ASCII edges.
std::string trimBlanks(std::string_view text);
// Unicode upper case of UTF-8 text.
std::string upperText(std::string_view text);
// SHA-256 as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view bytes);

}  // namespace cuadrix::intake
