/*
 * Parses and builds the addresses and form bodies the account code exchanges with identity
 * services. libcurl's URL handle splits an absolute address into a Url, which is refused when its
 * scheme, host, port or user-info fall outside what the checks allow. Request targets are cleaned
 * and dot-resolved by hand instead. Form fields are encoded with '+' for spaces and percent
 * escapes, and parsed back in order with duplicates kept. Base64url is written without padding and
 * read with or without it, through one shared alphabet.
 */
#include "accounts/url.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <memory>

namespace cuadrix::accounts {
namespace {

// The 64 symbols of base64url in value order: index k encodes the six-bit value k, and
// decodeBase64Url inverts it into a lookup table.
constexpr const char* kBase64UrlAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
// Value of one hexadecimal digit in either case, or -1, which formDecode uses to leave a malformed
// escape as literal text.
int hexValue(char c) {
    if (isDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
// ASCII-only lowering that ignores the C locale, so bytes at or above 0x80 pass through unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lower(c);
    return out;
}

// Lets unique_ptr free the libcurl URL handle on every return path of parseAbsoluteUrl.
struct UrlHandleDeleter {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};

// One part of a parsed address; nothing when the address has no such part.
std::optional<std::string> urlPart(CURLU* handle, CURLUPart part, unsigned int flags = 0) {
    // libcurl allocates the returned string; it is copied and released with curl_free, and any
    // error code, such as for an absent part, becomes nothing.
    char* value = nullptr;
    if (curl_url_get(handle, part, &value, flags) != CURLUE_OK || !value) return std::nullopt;
    std::string text(value);
    curl_free(value);
    return text;
}

// Reverses formEncode: '+' becomes a space and "%XX" with two hex digits becomes that byte; a '%'
// without two valid digits is kept, so "a%2" stays "a%2" and "%41%zz" becomes "A%zz".
std::string formDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Case is ignored, so "%2E" counts as a dot as well as "%2e".
bool isDotSegment(std::string_view segment) {
    std::string s = lowered(segment);
    return s == "." || s == "%2e";
}
bool isDoubleDotSegment(std::string_view segment) {
    std::string s = lowered(segment);
    return s == ".." || s == ".%2e" || s == "%2e." || s == "%2e%2e";
}

// Resolves "." and ".." in an absolute path, as a browser's address parser does.
std::string resolveDots(std::string_view path) {
    std::vector<std::string> segments;
    std::size_t start = 1;  // after the leading "/"
    bool trailingSlash = false;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        std::string_view segment = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        const bool last = end == std::string_view::npos;
        // ".." drops the previous segment but never climbs above the root: "/../a" gives "/a".
        if (isDoubleDotSegment(segment)) {
            if (!segments.empty()) segments.pop_back();
            // A dot segment at the end leaves the result ending in "/", so "/a/b/.." and "/a/."
            // both give "/a/".
            trailingSlash = last;
        } else if (isDotSegment(segment)) {
            trailingSlash = last;
        } else {
            // Empty segments from doubled slashes are kept, so "/a//b" stays "/a//b".
            segments.emplace_back(segment);
            trailingSlash = false;
        }
        if (last) break;
        start = end + 1;
    }
    std::string out;
    for (const std::string& segment : segments) out += "/" + segment;
    // When every segment was removed the result is still the root "/".
    if (trailingSlash || out.empty()) out += "/";
    return out;
}

}  // namespace

// Every byte other than ASCII letters, digits and "*-._" becomes '%' and two upper-case hex
// digits, and a space becomes '+': "a b~" gives "a+b%7E".
std::string formEncode(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // At most three output bytes per input byte.
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        if (isAlpha(static_cast<char>(c)) || isDigit(static_cast<char>(c)) || c == '*' || c == '-' || c == '.' ||
            c == '_') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Pairs are joined with '&' in the given order, so {{"a","1"},{"b c","2"}} gives "a=1&b+c=2"; no
// fields give an empty body.
std::string formBody(const FormFields& fields) {
    std::string out;
    for (const auto& [name, value] : fields) {
        if (!out.empty()) out += '&';
        out += formEncode(name) + "=" + formEncode(value);
    }
    return out;
}

// Empty pieces, as in "a=1&&b=2" or after a trailing '&', are skipped; a piece without '=' gets an
// empty value, and only the first '=' splits, so "k=a=b" gives value "a=b".
FormFields parseForm(std::string_view text) {
    FormFields fields;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('&', start);
        std::string_view pair = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!pair.empty()) {
            std::size_t equals = pair.find('=');
            if (equals == std::string_view::npos) fields.emplace_back(formDecode(pair), "");
            else fields.emplace_back(formDecode(pair.substr(0, equals)), formDecode(pair.substr(equals + 1)));
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return fields;
}

// Linear search returning the earliest match, so later values of a repeated name are ignored.
std::optional<std::string> formValue(const FormFields& fields, std::string_view name) {
    for (const auto& [key, value] : fields)
        if (key == name) return value;
    return std::nullopt;
}

// Each group of three bytes becomes four symbols; one or two trailing bytes give two or three
// symbols and no '='. One byte 0xFF gives "_w": 0xFF0000 shifted by 18 is 63, by 12 masked is 48.
std::string base64Url(const uint8_t* bytes, std::size_t count) {
    std::string out;
    out.reserve((count + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= count; i += 3) {
        uint32_t v = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        for (int shift : {18, 12, 6, 0}) out += kBase64UrlAlphabet[(v >> shift) & 63];
    }
    if (count - i == 1) {
        uint32_t v = uint32_t(bytes[i]) << 16;
        out += kBase64UrlAlphabet[(v >> 18) & 63];
        out += kBase64UrlAlphabet[(v >> 12) & 63];
    } else if (count - i == 2) {
        uint32_t v = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8);
        out += kBase64UrlAlphabet[(v >> 18) & 63];
        out += kBase64UrlAlphabet[(v >> 12) & 63];
        out += kBase64UrlAlphabet[(v >> 6) & 63];
    }
    return out;
}

std::string base64Url(std::string_view bytes) {
    return base64Url(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::optional<std::string> decodeBase64Url(std::string_view text) {
    while (!text.empty() && text.back() == '=') text.remove_suffix(1);
    // One leftover symbol carries only six bits, too few for a byte, so such a length is refused.
    if (text.size() % 4 == 1) return std::nullopt;
    std::array<int, 256> value;
    value.fill(-1);
    // Every byte outside the alphabet keeps -1, so the loop rejects the whole input, including the
    // '+' and '/' of standard base64.
    for (int k = 0; k < 64; ++k) value[static_cast<unsigned char>(kBase64UrlAlphabet[k])] = k;
    std::string out;
    out.reserve(text.size() * 3 / 4);
    uint32_t buffer = 0;
    int bits = 0;
    for (unsigned char c : text) {
        if (value[c] < 0) return std::nullopt;
        // Bits accumulate six per symbol and a byte is emitted whenever eight are pending; two or
        // four bits left at the end are dropped.
        buffer = (buffer << 6) | static_cast<uint32_t>(value[c]);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    return out;
}

// The '?' is added only for a non-empty query.
std::string Url::text() const { return scheme + "://" + authority() + path + (query.empty() ? "" : "?" + query); }

std::optional<Url> parseAbsoluteUrl(std::string_view text) {
    // libcurl reads "https://a\@b/" as user "a\" on host b, where a browser sees host a.
    if (text.find('\\') != std::string_view::npos || text.find('\0') != std::string_view::npos) return std::nullopt;
    // A null handle from curl_url ends in nothing, like any parse failure.
    const std::unique_ptr<CURLU, UrlHandleDeleter> handle(curl_url());
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, std::string(text).c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    // A user name, password, login options or zone id makes the address refused rather than
    // stripped.
    for (CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS, CURLUPART_ZONEID})
        if (urlPart(handle.get(), part)) return std::nullopt;
    Url url;
    url.scheme = lowered(urlPart(handle.get(), CURLUPART_SCHEME).value_or(""));
    if (url.scheme != "http" && url.scheme != "https") return std::nullopt;
    url.host = lowered(urlPart(handle.get(), CURLUPART_HOST).value_or(""));
    // A name outside ASCII would be converted on connecting, so it would not be the name checked.
    if (url.host.empty() ||
        std::any_of(url.host.begin(), url.host.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        return std::nullopt;
    url.port = urlPart(handle.get(), CURLUPART_PORT, CURLU_NO_DEFAULT_PORT).value_or("");
    if (url.port == "0") return std::nullopt;
    // Path falls back to "/" and query to "" when libcurl reports none.
    url.path = urlPart(handle.get(), CURLUPART_PATH).value_or("/");
    url.query = urlPart(handle.get(), CURLUPART_QUERY).value_or("");
    return url;
}

TargetParts resolveRequestTarget(std::string_view target) {
    // Tabs and line breaks are removed wherever they occur, so "/a\tb" reads as "/ab".
    std::string cleaned;
    for (char c : target)
        if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
    std::string_view view = cleaned;
    // The fragment is cut before the query is looked for, so a '?' inside it starts no query.
    std::size_t hash = view.find('#');
    if (hash != std::string_view::npos) view = view.substr(0, hash);
    std::size_t question = view.find('?');
    std::string path(view.substr(0, question));
    // Backslashes become slashes only in the path, before dot resolution, so "\..\x" resolves like
    // "/../x"; the query keeps them.
    for (char& c : path)
        if (c == '\\') c = '/';
    TargetParts parts;
    // An empty path, as in "?a=1", becomes "/"; the query stays empty when there is no '?'.
    parts.path = path.empty() ? "/" : resolveDots(path);
    if (question != std::string_view::npos) parts.query = view.substr(question + 1);
    return parts;
}

}  // namespace cuadrix::accounts
