#include "accounts/url.h"

#include <array>

namespace cuadrix::accounts {
namespace {

constexpr const char* kBase64UrlAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
int hexValue(char c) {
    if (isDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lower(c);
    return out;
}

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
        if (isDoubleDotSegment(segment)) {
            if (!segments.empty()) segments.pop_back();
            trailingSlash = last;
        } else if (isDotSegment(segment)) {
            trailingSlash = last;
        } else {
            segments.emplace_back(segment);
            trailingSlash = false;
        }
        if (last) break;
        start = end + 1;
    }
    std::string out;
    for (const std::string& segment : segments) out += "/" + segment;
    if (trailingSlash || out.empty()) out += "/";
    return out;
}

}  // namespace

std::string formEncode(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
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

std::string formBody(const FormFields& fields) {
    std::string out;
    for (const auto& [name, value] : fields) {
        if (!out.empty()) out += '&';
        out += formEncode(name) + "=" + formEncode(value);
    }
    return out;
}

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

std::optional<std::string> formValue(const FormFields& fields, std::string_view name) {
    for (const auto& [key, value] : fields)
        if (key == name) return value;
    return std::nullopt;
}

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
    if (text.size() % 4 == 1) return std::nullopt;
    std::array<int, 256> value;
    value.fill(-1);
    for (int k = 0; k < 64; ++k) value[static_cast<unsigned char>(kBase64UrlAlphabet[k])] = k;
    std::string out;
    out.reserve(text.size() * 3 / 4);
    uint32_t buffer = 0;
    int bits = 0;
    for (unsigned char c : text) {
        if (value[c] < 0) return std::nullopt;
        buffer = (buffer << 6) | static_cast<uint32_t>(value[c]);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    return out;
}

std::optional<Url> parseAbsoluteUrl(std::string_view text) {
    // Leading and trailing C0 controls and spaces are not part of an address.
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !isAlpha(text[0])) return std::nullopt;
    for (char c : text.substr(0, colon))
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    Url url;
    url.scheme = lowered(text.substr(0, colon));
    if (url.scheme != "http" && url.scheme != "https") return std::nullopt;
    std::string_view rest = text.substr(colon + 1);
    // Special schemes read any run of slashes and backslashes before the authority.
    std::size_t slashes = 0;
    while (slashes < rest.size() && (rest[slashes] == '/' || rest[slashes] == '\\')) ++slashes;
    rest.remove_prefix(slashes);
    std::size_t authorityEnd = rest.find_first_of("/\\?#");
    std::string_view authority = rest.substr(0, authorityEnd);
    std::string_view tail = authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
    std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority;
    std::string_view port;
    if (!authority.empty() && authority.front() == '[') {
        std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(0, close + 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            port = after.substr(1);
        }
    } else {
        std::size_t portColon = authority.rfind(':');
        if (portColon != std::string_view::npos) {
            host = authority.substr(0, portColon);
            port = authority.substr(portColon + 1);
        }
    }
    if (host.empty()) return std::nullopt;
    for (char c : host) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F || c == '%' || c == '<' || c == '>' || c == '^' || c == '|' || c == '"' ||
            c == '`' || c == '{' || c == '}')
            return std::nullopt;
    }
    for (char c : port)
        if (!isDigit(c)) return std::nullopt;
    std::string portText(port);
    while (portText.size() > 1 && portText.front() == '0') portText.erase(portText.begin());
    if (portText.size() > 5 || (!portText.empty() && std::stoi(portText) > 65535)) return std::nullopt;
    if ((url.scheme == "https" && portText == "443") || (url.scheme == "http" && portText == "80")) portText.clear();
    url.host = lowered(host);
    url.port = portText;
    std::size_t hash = tail.find('#');
    if (hash != std::string_view::npos) tail = tail.substr(0, hash);
    std::size_t question = tail.find('?');
    std::string path(tail.substr(0, question));
    for (char& c : path)
        if (c == '\\') c = '/';
    url.path = path.empty() ? "/" : resolveDots(path);
    if (question != std::string_view::npos) url.query = tail.substr(question + 1);
    return url;
}

TargetParts resolveRequestTarget(std::string_view target) {
    std::string cleaned;
    for (char c : target)
        if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
    std::string_view view = cleaned;
    std::size_t hash = view.find('#');
    if (hash != std::string_view::npos) view = view.substr(0, hash);
    std::size_t question = view.find('?');
    std::string path(view.substr(0, question));
    for (char& c : path)
        if (c == '\\') c = '/';
    TargetParts parts;
    parts.path = path.empty() ? "/" : resolveDots(path);
    if (question != std::string_view::npos) parts.query = view.substr(question + 1);
    return parts;
}

}  // namespace cuadrix::accounts
