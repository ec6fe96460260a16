/*
 * Turns one uploaded file into an import result and supplies the text, amount and date parsers
 * that the readers share. importFile checks the size, builds a pending document record with a
 * SHA-256 hash, and marks the file as a duplicate when that hash is already in the project.
 * Otherwise it hands the file, by lower-cased extension (media type only for pictures), to the
 * workbook, CFDI, bank statement, PDF, picture or plain-text path. Readers add operations,
 * entries, bank movements and issues to the result, and the document record is appended after they
 * run. Amount parsing rewrites comma and point conventions into plain decimal text before making
 * it canonical.
 */
#include "intake/import_file.h"

#include <openssl/evp.h>
#include <utf8proc.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "core/environment.h"
#include "core/failure.h"
#include "core/issue.h"
#include "core/text.h"
#include "core/utf8.h"
#include "intake/bank_statement.h"
#include "intake/cfdi_reader.h"
#include "intake/document_text.h"
#include "intake/findings.h"
#include "intake/workbook_import.h"

namespace cuadrix::intake {
namespace {

using core::Decimal;
using core::Failure;

const char* const kOctetStream = "application/octet-stream";

// ---- UTF-8 ----

template <typename Map>
std::string mapCodePoints(std::string_view text, Map map) {
    // ASCII bytes are mapped without decoding, and other sequences are decoded, mapped and
    // re-encoded, so the output can differ in byte length from the input; the reserve is only a
    // starting size.
    std::string out;
    out.reserve(text.size());
    size_t at = 0;
    while (at < text.size()) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x80) {
            out.push_back(static_cast<char>(map(byte)));
            ++at;
            continue;
        }
        const core::DecodedCharacter c = core::decodeUtf8At(text, at);
        at += c.length;
        core::appendUtf8(out, static_cast<char32_t>(map(static_cast<utf8proc_int32_t>(c.value))));
    }
    return out;
}

// Used by fileExtension, so "Report.XLSX" dispatches as "xlsx".
std::string lowerText(std::string_view text) {
    return mapCodePoints(text, [](utf8proc_int32_t c) { return utf8proc_tolower(c); });
}

// ---- dates ----

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Pads a single digit, so "5" becomes "05"; any other length is returned unchanged.
std::string twoDigits(std::string_view digits) { return digits.size() == 1 ? "0" + std::string(digits) : std::string(digits); }

// Calendar date of a count of days since 1970-01-01 (after Howard Hinnant's algorithm).
std::string dateFromDays(int64_t z) {
    // Shifts the count so day 0 is 0000-03-01, and years run from March to February so a leap day
    // ends its year. Example: z = 0 gives era 4, doe 135080, yoe 369, doy 306 and mp 10, hence day
    // 1, month 1 and year 1969 + 1, which is 1970-01-01.
    z += 719468;
    // Floor division into 400-year eras of 146097 days, so negative counts land in the era before
    // instead of rounding toward zero.
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    auto doe = static_cast<unsigned>(z - era * 146097);
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t year = static_cast<int64_t>(yoe) + era * 400;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    unsigned mp = (5 * doy + 2) / 153;
    unsigned day = doy - (153 * mp + 2) / 5 + 1;
    unsigned month = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the following civil year in the March-based count.
    if (month <= 2) ++year;
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02u", static_cast<long long>(year), month, day);
    return buffer;
}

// Reads up to `max` digits starting at `at`; returns how many were read.
size_t readDigits(std::string_view text, size_t at, size_t max) {
    size_t n = 0;
    while (at + n < text.size() && n < max && isDigit(text[at + n])) ++n;
    return n;
}

// ---- amounts ----


// "$", blanks and nothing else removed; invalid UTF-8 kept as is (it fails later anyway).
std::string withoutBlanksAndDollars(std::string_view text) {
    std::string out = core::withoutBlanks(text);
    out.erase(std::remove(out.begin(), out.end(), '$'), out.end());
    return out;
}

// Cursor helpers for the hand-written amount patterns.
size_t skipSign(std::string_view t) { return !t.empty() && t[0] == '-' ? 1 : 0; }

size_t countDigits(std::string_view t, size_t at) {
    size_t n = 0;
    while (at + n < t.size() && isDigit(t[at + n])) ++n;
    return n;
}

// ^-?\d{1,3}(?:S\d{3})+ then the rest from the returned position (npos when no match).
size_t groupedDigits(std::string_view t, char separator) {
    // Each group must be the separator followed by exactly three digits. Example: "1,234,567.5"
    // with ',' reads lead 1, accepts groups at positions 1 and 5, and returns 9, the position of
    // ".". Without at least one group the text does not count as grouped.
    size_t at = skipSign(t);
    size_t lead = countDigits(t, at);
    // More than three leading digits, as in "1234,567", is not a grouped number.
    if (lead < 1 || lead > 3) return std::string_view::npos;
    at += lead;
    size_t groups = 0;
    while (at < t.size() && t[at] == separator && countDigits(t, at + 1) == 3 &&
           (at + 4 == t.size() || !isDigit(t[at + 4]))) {
        at += 4;
        ++groups;
    }
    return groups == 0 ? std::string_view::npos : at;
}

// ^-?\d{1,3}(?:,\d{3})+(?:\.\d+)?$
bool isThousandsCommas(std::string_view t) {
    size_t at = groupedDigits(t, ',');
    if (at == std::string_view::npos) return false;
    if (at == t.size()) return true;
    // Anything after the groups other than a point and digits, such as "1,234,5", is refused.
    if (t[at] != '.') return false;
    size_t fraction = countDigits(t, at + 1);
    return fraction > 0 && at + 1 + fraction == t.size();
}

// ^-?\d+(?:,\d{1,2})$
bool isDecimalComma(std::string_view t) {
    // Example: "12,5" matches, but "1,234" does not, because three digits after a comma are read
    // as thousands.
    size_t at = skipSign(t);
    size_t whole = countDigits(t, at);
    if (whole == 0) return false;
    at += whole;
    if (at >= t.size() || t[at] != ',') return false;
    size_t fraction = countDigits(t, at + 1);
    return fraction >= 1 && fraction <= 2 && at + 1 + fraction == t.size();
}

// ^-?\d{1,3}(?:\.\d{3})+,\d{1,2}$
bool isThousandsPoints(std::string_view t) {
    size_t at = groupedDigits(t, '.');
    // Point thousands are only accepted with a decimal comma after them; "1.234" alone never
    // reaches here from parseAmount.
    if (at == std::string_view::npos || at >= t.size() || t[at] != ',') return false;
    size_t fraction = countDigits(t, at + 1);
    return fraction >= 1 && fraction <= 2 && at + 1 + fraction == t.size();
}

// ^-?\d*(?:\.\d+)?$
bool isPlainNumber(std::string_view t) {
    // Also accepts a lone "-" and ".5", since the whole part may be empty; a lone sign is refused
    // later by plainCanonicalText and the Decimal parse.
    size_t at = skipSign(t);
    at += countDigits(t, at);
    if (at == t.size()) return true;
    if (t[at] != '.') return false;
    size_t fraction = countDigits(t, at + 1);
    return fraction > 0 && at + 1 + fraction == t.size();
}

// Canonical text of a plain number written out directly, which is most of every statement;
// nothing when rounding to the precision or exponent form is needed.
std::optional<std::string> plainCanonicalText(std::string_view t) {
    // Leading zeros of the whole part and trailing zeros of the fraction are dropped, so "000.500"
    // becomes "0.5" and "12.00" becomes "12".
    bool negative = !t.empty() && t[0] == '-';
    if (negative) t.remove_prefix(1);
    if (t.empty()) return std::nullopt;  // a lone sign is left to the arithmetic to refuse
    size_t point = t.find('.');
    std::string_view whole = t.substr(0, point);
    std::string_view fraction = point == std::string_view::npos ? std::string_view() : t.substr(point + 1);
    while (!whole.empty() && whole.front() == '0') whole.remove_prefix(1);
    while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
    // Covers "-0.00" as well, so no negative zero is produced.
    if (whole.empty() && fraction.empty()) return "0";
    size_t significant = whole.size() + fraction.size();
    if (whole.empty()) {
        // The fraction is non-empty and ends in a non-zero digit here, so a non-zero digit is
        // always found. "0.0000001" has six leading zeros and goes to the Decimal path, which
        // writes "1e-7".
        size_t zeros = fraction.find_first_not_of('0');
        if (zeros >= 6) return std::nullopt;  // below 1e-6: exponent form
        // Zeros right after the point are not significant: "0.00125" counts 3 significant digits.
        significant -= zeros;
    }
    // More than 21 whole digits would need exponent form in canonicalText, and more digits than
    // the precision need rounding, so both cases go to Decimal.
    if (significant > static_cast<size_t>(Decimal::kPrecision) || whole.size() > 21) return std::nullopt;
    std::string out;
    out.reserve(significant + 3);
    if (negative) out.push_back('-');
    if (whole.empty()) out.push_back('0');
    else out.append(whole);
    if (!fraction.empty()) out.append(".").append(fraction);
    return out;
}

std::string without(std::string_view t, char removed) {
    std::string out;
    out.reserve(t.size());
    for (char c : t)
        if (c != removed) out.push_back(c);
    return out;
}

// An "image/" media type makes any extension a picture, but importFile tests xlsx, xml, csv and
// pdf extensions first.
bool isPicture(std::string_view extension, std::string_view mime) {
    if (mime.substr(0, 6) == "image/") return true;
    return extension == "png" || extension == "jpg" || extension == "jpeg" || extension == "webp" ||
           extension == "bmp";
}

// Compares against every document already in the project, duplicates included.
bool sameHashPresent(const Json& project, const std::string& hash) {
    for (const Json& document : core::arrayOf(project, "documents"))
        if (core::textOf(document, "hash") == hash) return true;
    return false;
}

}  // namespace

// ---- shared utilities ----

std::string normalizeText(std::string_view text) { return core::foldText(text); }

Json makeIssue(const std::string& code, const std::string& title, const std::string& detail,
               const std::string& suggestion, const std::string& sourceId, const std::string& severity) {
    // Each call makes a new id, so repeated findings about one document stay distinct.
    core::Issue issue;
    issue.id = core::newId();
    issue.code = code;
    issue.title = title;
    issue.detail = detail;
    issue.suggestion = suggestion;
    issue.severity = severity;
    issue.sourceId = sourceId;
    return core::toJson(issue);
}

std::string canonicalText(const Decimal& value) {
    // The first character of a non-zero plain text is either "-" or a digit.
    if (value.isZero()) return "0";
    std::string plain = value.toPlain();
    bool negative = plain[0] == '-';
    std::string_view magnitude(plain);
    if (negative) magnitude.remove_prefix(1);
    size_t point = magnitude.find('.');
    std::string_view whole = magnitude.substr(0, point);
    std::string digits(whole);
    if (point != std::string_view::npos) digits.append(magnitude.substr(point + 1));
    size_t lead = digits.find_first_not_of('0');
    // Power of ten of the first significant digit. Example: 0.0000001 gives whole "0", digits
    // "00000001", lead 7 and exponent 1 - 1 - 7 = -7, so the output is "1e-7". A 22-digit 15
    // followed by zeros gives exponent 21 and "1.5e+21".
    auto exponent = static_cast<long long>(whole.size()) - 1 - static_cast<long long>(lead);
    // Exponents -6 to 20 keep the plain form, matching the limits in plainCanonicalText.
    if (exponent > -7 && exponent < 21) return plain;
    digits = digits.substr(lead);
    // The value is non-zero, so a non-zero digit remains, and only the mantissa's trailing zeros
    // are cut.
    digits.erase(digits.find_last_not_of('0') + 1);
    std::string out = negative ? "-" : "";
    out.push_back(digits[0]);
    if (digits.size() > 1) out.append(".").append(digits.substr(1));
    out.append(exponent < 0 ? "e-" : "e+").append(std::to_string(exponent < 0 ? -exponent : exponent));
    return out;
}

std::optional<std::string> parseAmount(std::string_view text) {
    std::string t = withoutBlanksAndDollars(text);
    // An outer pair of parentheses marks a negative amount: "(12)" becomes "-12".
    if (t.size() >= 2 && t.front() == '(' && t.back() == ')') t = "-" + t.substr(1, t.size() - 2);
    // Without a comma, a point is always read as a decimal point, so "1.234" is 1.234, not 1234.
    if (t.find(',') != std::string::npos) {
        // Order matters: "1,234" is first read as thousands, giving 1234; "1,23" then falls to the
        // decimal comma and gives 1.23; "1,2345" matches none and is refused. Example:
        // "(1.234,50)" becomes "-1.234,50", matches point thousands, and ends as "-1234.5".
        if (isThousandsCommas(t)) {
            t = without(t, ',');
        } else if (isDecimalComma(t)) {
            t[t.find(',')] = '.';
        } else if (isThousandsPoints(t)) {
            t = without(t, '.');
            t[t.find(',')] = '.';
        } else {
            return std::nullopt;
        }
    }
    // After the rewrite only a sign, digits and one point may remain; "1.2.3" is refused here.
    if (t.empty() || !isPlainNumber(t)) return std::nullopt;
    // Most amounts take this direct path; the Decimal path rounds to its precision and may produce
    // exponent form.
    if (std::optional<std::string> direct = plainCanonicalText(t)) return direct;
    std::optional<Decimal> value = Decimal::parse(t);
    if (!value) return std::nullopt;
    return canonicalText(*value);
}

std::optional<std::string> parseDate(std::string_view input, std::string_view period) {
    std::string text = trimBlanks(input);
    std::string_view t(text);
    // ISO date of this century, alone or followed by a time.
    if (t.size() >= 10 && t[0] == '2' && t[1] == '0' && readDigits(t, 2, 2) == 2 && t[4] == '-' &&
        readDigits(t, 5, 2) == 2 && t[7] == '-' && readDigits(t, 8, 2) == 2 &&
        (t.size() == 10 || t[10] == ' ' || t[10] == 'T')) {
        std::string date(t.substr(0, 10));
        if (core::isCalendarDate(date)) return date;
        return std::nullopt;
    }
    // ^(\d{1,2})[/-](\d{1,2})(?:[/-](\d{2,4}))?$ with the day first.
    size_t at = 0;
    // Reads up to three digits so that a three-digit run is seen and refused rather than cut to
    // two.
    size_t dayLength = readDigits(t, at, 3);
    if (dayLength < 1 || dayLength > 2) return std::nullopt;
    std::string_view day = t.substr(at, dayLength);
    at += dayLength;
    if (at >= t.size() || (t[at] != '/' && t[at] != '-')) return std::nullopt;
    ++at;
    size_t monthLength = readDigits(t, at, 3);
    if (monthLength < 1 || monthLength > 2) return std::nullopt;
    std::string_view month = t.substr(at, monthLength);
    at += monthLength;
    std::string year;
    // Without a year, the first four characters of the period are used: "5/1" with period
    // "2026-01" gives "2026-01-05".
    if (at == t.size()) {
        year = std::string(period.substr(0, 4));
    } else {
        if (t[at] != '/' && t[at] != '-') return std::nullopt;
        ++at;
        // Up to five digits are read so that a longer year is detected, and the year must end the
        // text.
        size_t yearLength = readDigits(t, at, 5);
        if (yearLength < 2 || yearLength > 4 || at + yearLength != t.size()) return std::nullopt;
        std::string_view digits = t.substr(at, yearLength);
        // Two-digit years are always 20xx: "05-01-26" gives "2026-01-05".
        if (yearLength == 2) year = "20" + std::string(digits);
        else if (yearLength == 4) year = std::string(digits);
        else return std::nullopt;  // a three-digit year names no real date
    }
    // Day comes first: "5/1/2026" is 5 January, "2026-01-05".
    std::string date = year + "-" + twoDigits(month) + "-" + twoDigits(day);
    if (core::isCalendarDate(date)) return date;
    return std::nullopt;
}

std::optional<std::string> parseDateOrSerial(std::string_view text, std::string_view period, bool date1904) {
    // A number in the serial range wins over date parsing. Example: "45000" gives days 45000 -
    // 25569 = 19431 from 1970-01-01, which is "2023-03-15". Numbers outside the range fall to
    // parseDate, which refuses bare digit runs longer than two.
    if (std::optional<std::string> amount = parseAmount(text)) {
        Decimal value = *Decimal::parse(*amount);
        if (value > Decimal(40000) && value < Decimal(80000)) {
            // Rounding may go up, so one is taken off to get the floor: 45000.75 rounds to 45001
            // and becomes 45000. The time of day is dropped.
            Decimal whole = value.rounded(0);
            if (whole > value) whole -= Decimal(1);
            int64_t days = std::stoll(whole.toPlain());
            // 1899-12-30 and 1904-01-01 as days from 1970-01-01.
            return dateFromDays(days + (date1904 ? -24107 : -25569));
        }
    }
    return parseDate(text, period);
}

Json asList(const Json& value) {
    if (value.is_null()) return Json::array();
    if (value.is_array()) return value;
    return Json::array({value});
}

std::string decodeUtf8(std::string_view bytes) {
    std::string out = core::replaceIllFormedUtf8(bytes);
    // The BOM is dropped after replacement and only once, at the very start.
    if (out.rfind("\xEF\xBB\xBF", 0) == 0) out.erase(0, 3);
    return out;
}

std::string firstCharacters(std::string_view text, size_t count) { return std::string(core::firstCharacters(text, count)); }

std::string trimBlanks(std::string_view text) { return core::trimText(text); }

std::string upperText(std::string_view text) {
    return mapCodePoints(text, [](utf8proc_int32_t c) { return utf8proc_toupper(c); });
}

std::string sha256Hex(std::string_view bytes) {
    // One-shot digest; a failed call throws instead of returning a partial hash.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        throw Failure("No se pudo calcular la huella SHA-256 del archivo.");
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High nibble first, two characters per byte, so the 32-byte digest yields 64 characters.
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 0x0F]);
    }
    return out;
}

std::string fileExtension(std::string_view name) {
    // A name without a dot is used whole, so a file named just "pdf" dispatches as a PDF;
    // "archive." yields an empty extension.
    size_t point = name.rfind('.');
    return lowerText(point == std::string_view::npos ? name : name.substr(point + 1));
}

// ---- dispatch ----

Json importFile(const FileInput& file, const Json& project) {
    // Checked before decoding or hashing, so oversized input is never copied or read.
    if (file.bytes.size() > kMaxFileBytes) throw Failure(kFileTooLarge);

    // Names and media types from outside may not be UTF-8; the record keeps them readable.
    std::string name = decodeUtf8(file.name);
    std::string mime = file.mime.empty() ? kOctetStream : decodeUtf8(file.mime);
    // The record starts as "pending"; the readers receive it and may change its fields.
    Json document = {{"id", core::newId()}, {"name", name},
                     {"mime", mime},         {"hash", sha256Hex(file.bytes)},
                     {"importedAt", core::clock().nowIso()}, {"status", "pending"}};
    Json result = {{"documents", Json::array()},
                   {"operations", Json::array()},
                   {"entries", Json::array()},
                   {"bankTransactions", Json::array()},
                   {"issues", Json::array()}};
    // Every issue below carries this id to tie it to the document.
    const std::string sourceId = core::textOf(document, "id");
    Json& issues = result["issues"];

    std::string extension = fileExtension(name);
    // The hash check comes first, so a file whose bytes match an existing document is never read
    // again, whatever its name.
    if (sameHashPresent(project, core::textOf(document, "hash"))) {
        document["status"] = "duplicate";
        issues.push_back(makeIssue(finding::DUPLICATE_FILE, "Archivo ya importado",
                                   "Su contenido coincide exactamente con un documento existente.",
                                   "Se conserva como duplicado; no se agregan operaciones.", sourceId));
    } else if (extension == "xlsx" || extension == "xlsm") {
        // Workbooks and PDFs get the raw bytes, while XML, CSV and text are decoded to UTF-8
        // first.
        importWorkbook(file.bytes, project, document, result);
    } else if (extension == "xml") {
        CfdiReading reading = readCfdi(decodeUtf8(file.bytes), project, document);
        // readCfdi returns its own lists, which are moved into the shared result.
        for (Json& operation : reading.operations) result["operations"].push_back(std::move(operation));
        for (Json& issue : reading.issues) issues.push_back(std::move(issue));
    } else if (extension == "csv" || extension == "tsv") {
        readBankStatement(decodeUtf8(file.bytes), project, document, result);
    } else if (extension == "pdf") {
        readPdfDocument(file.bytes, document, issues);
    } else if (isPicture(extension, mime)) {
        readPictureDocument(file.bytes, mime, document, issues);
    } else if (extension == "txt" || extension == "json" || extension == "md") {
        // Plain text is kept cut to kMaxDocumentChars code points, with an "info" finding instead
        // of the default warning.
        document["text"] = firstCharacters(decodeUtf8(file.bytes), kMaxDocumentChars);
        issues.push_back(makeIssue(finding::TEXT_CONFIRM, "Información adjunta",
                                   "Se conserva el texto como evidencia del proyecto.",
                                   "Indica los datos relevantes mediante el chat o captura manual.", sourceId, "info"));
    } else {
        issues.push_back(makeIssue(finding::UNSUPPORTED_FILE, "Formato no compatible",
                                   "No se interpreta el formato ." + (extension.empty() ? "desconocido" : extension) + ".",
                                   "Usa XLSX, XML CFDI, CSV, PDF, imagen o texto.", sourceId));
    }
    // Appended after the reader runs, so duplicates and unsupported files are still recorded as
    // documents.
    result["documents"].push_back(std::move(document));
    return result;
}

}  // namespace cuadrix::intake
