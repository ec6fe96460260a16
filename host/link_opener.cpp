/*
 * Decides whether text is an absolute URL and hands accepted http, https and mailto addresses to a
 * launcher. absoluteUrlScheme cleans the text, reads the scheme and, for hierarchical URLs,
 * isolates the authority and checks its host and port through the IPv6, port, percent-decoding and
 * IPv4 helpers. ProcessLauncher spawns a program without a shell and waits for it.
 */
#include "host/link_opener.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/failure.h"

// The POSIX process environment, passed to posix_spawnp so the child inherits the current
// variables.
extern char** environ;

namespace cuadrix::host {
namespace {

using core::Failure;

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// For these schemes, any run of slashes or backslashes after the colon leads to a host.
bool isSpecial(const std::string& scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

std::string percentDecode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a '%' followed by two hex digits is decoded: "%41b" gives "Ab", while "%zz" stays
        // as it is.
        if (text[i] == '%' && i + 2 < text.size() && isHex(text[i + 1]) && isHex(text[i + 2])) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool forbiddenHostPoint(unsigned char c) {
    return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#' || c == '/' || c == ':' || c == '<' ||
           c == '>' || c == '?' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' || c == '|';
}

// Used after decoding, so a '%' still present rejects the host; "%2541" decodes to "%41" and
// fails.
bool forbiddenDomainPoint(unsigned char c) { return forbiddenHostPoint(c) || c <= 0x1F || c == '%' || c == 0x7F; }

// One IPv4 part: decimal, 0x hexadecimal or 0-prefixed octal.
std::optional<uint64_t> ipv4Number(std::string_view part) {
    if (part.empty()) return std::nullopt;
    int radix = 10;
    // The "0x" prefix selects hexadecimal and a leading 0 selects octal, so "010" is 8 and a bare
    // "0x" is 0; a lone "0" stays decimal.
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        radix = 16;
        part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
        radix = 8;
        part.remove_prefix(1);
    }
    uint64_t value = 0;
    for (char c : part) {
        int digit = isDigit(c) ? c - '0' : isHex(c) ? lower(c) - 'a' + 10 : 99;
        if (digit >= radix) return std::nullopt;
        value = value * radix + digit;
        // Capping at 2^32 avoids overflow while still exceeding every limit validDomain applies,
        // the largest being 2^32 − 1.
        if (value > 0xFFFFFFFFull) value = 0x100000000ull;  // only "too large" matters
    }
    return value;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

// A domain whose last label is a number must be a valid IPv4 address.
bool validDomain(const std::string& domain) {
    for (unsigned char c : domain)
        if (forbiddenDomainPoint(c)) return false;
    std::vector<std::string_view> parts = split(domain, '.');
    if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
    std::string_view last = parts.back();
    bool allDigits = !last.empty();
    for (char c : last) allDigits = allDigits && isDigit(c);
    bool hexNumber = last.size() >= 2 && last[0] == '0' && lower(last[1]) == 'x';
    for (std::size_t i = 2; hexNumber && i < last.size(); ++i) hexNumber = isHex(last[i]);
    // A last label that is neither decimal nor 0x hex, as in "example.com", accepts the name
    // without further checks.
    if (!allDigits && !hexNumber) return true;
    if (parts.size() > 4) return false;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        std::optional<uint64_t> value = ipv4Number(parts[i]);
        if (!value) return false;
        uint64_t limit = i + 1 < parts.size() ? 255 : (uint64_t(1) << (8 * (5 - parts.size()))) - 1;
        if (*value > limit) return false;
    }
    return true;
}

bool validIpv6(std::string_view inside) {
    // This checks only that the bracketed text contains a colon and uses nothing but hex digits,
    // colons and dots.
    if (inside.find(':') == std::string_view::npos) return false;
    for (char c : inside)
        if (!isHex(c) && c != ':' && c != '.') return false;
    return true;
}

bool validPort(std::string_view port) {
    uint32_t value = 0;
    for (char c : port) {
        if (!isDigit(c)) return false;
        value = value * 10 + static_cast<uint32_t>(c - '0');
        // Stops once the value exceeds 65535, so long digit strings cannot overflow; an empty port
        // is valid.
        if (value > 65535) return false;
    }
    return true;
}

// host[:port] after the user information has been removed.
bool validHostAndPort(std::string_view hostPort, bool special, bool emptyHostAllowed) {
    std::string_view host = hostPort;
    std::string_view port;
    if (!hostPort.empty() && hostPort[0] == '[') {
        std::size_t close = hostPort.find(']');
        if (close == std::string_view::npos || !validIpv6(hostPort.substr(1, close - 1))) return false;
        std::string_view after = hostPort.substr(close + 1);
        if (!after.empty() && after[0] != ':') return false;
        if (!after.empty()) port = after.substr(1);
        return validPort(port);
    }
    std::size_t colon = hostPort.find(':');
    if (colon != std::string_view::npos) {
        host = hostPort.substr(0, colon);
        port = hostPort.substr(colon + 1);
        // A port with no host, as in ":80", is refused, while "host:" with an empty port is kept.
        if (host.empty()) return false;
    }
    if (!validPort(port)) return false;
    if (host.empty()) return emptyHostAllowed;
    // Hosts of non-special schemes are checked only for forbidden characters, without decoding or
    // lower-casing.
    if (!special) {
        for (unsigned char c : host)
            if (forbiddenHostPoint(c)) return false;
        return true;
    }
    std::string domain = percentDecode(host);
    for (char& c : domain) c = lower(c);
    return validDomain(domain);
}

}  // namespace

std::optional<std::string> absoluteUrlScheme(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
    std::string input;
    for (char c : text)
        if (c != '\t' && c != '\n' && c != '\r') input += c;

    if (input.empty() || !isAlpha(input[0])) return std::nullopt;
    std::size_t colon = 1;
    while (colon < input.size() && (isAlpha(input[colon]) || isDigit(input[colon]) || input[colon] == '+' ||
                                    input[colon] == '-' || input[colon] == '.'))
        ++colon;
    // A scheme must end at a colon, so "example.com/x" is refused.
    if (colon >= input.size() || input[colon] != ':') return std::nullopt;
    std::string scheme;
    for (std::size_t i = 0; i < colon; ++i) scheme += lower(input[i]);
    std::string_view rest = std::string_view(input).substr(colon + 1);

    bool special = isSpecial(scheme);
    if (special) {
        bool file = scheme == "file";
        std::size_t slashes = 0;
        while (slashes < rest.size() && (rest[slashes] == '/' || rest[slashes] == '\\')) ++slashes;
        // "file:/x" is a local path with no host and is accepted at once. Other special schemes
        // skip any number of slashes, so in "http:example.com" the host is "example.com".
        if (file && slashes < 2) return scheme;  // a path with no host
        rest.remove_prefix(slashes);
    } else if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
    } else {
        return scheme;  // an opaque path, such as mailto:someone@example.com
    }
    // Backslash ends the authority only for special schemes; with no delimiter the authority runs
    // to the end.
    std::size_t end = rest.find_first_of(special ? "/\\?#" : "/?#");
    std::string_view authority = rest.substr(0, end);
    std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (!validHostAndPort(authority, special, !special || scheme == "file")) return std::nullopt;
    return scheme;
}

void ProcessLauncher::open(const std::string& address) {
    // The program is argv[0] and the address its only argument; the const_casts only fit
    // posix_spawnp's signature.
    std::vector<char*> argv{const_cast<char*>(program_.c_str()), const_cast<char*>(address.c_str()), nullptr};
    pid_t child = 0;
    int error = posix_spawnp(&child, program_.c_str(), nullptr, nullptr, argv.data(), environ);
    if (error != 0)
        throw Failure("No se pudo iniciar «" + program_ + "»: " + core::systemErrorText(error) + ".", std::strerror(error));
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            const int code = errno;
            throw Failure("No se pudo esperar a «" + program_ + "»: " + core::systemErrorText(code) + ".",
                          std::strerror(code));
        }
    }
    // Success means a normal exit with status 0. Any other exit status, or the terminating signal,
    // is reported by number.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
    if (WIFEXITED(status))
        throw Failure("«" + program_ + "» terminó con el estado " + std::to_string(WEXITSTATUS(status)) + ".");
    throw Failure("«" + program_ + "» terminó por la señal " + std::to_string(WTERMSIG(status)) + ".");
}

void openExternal(const std::string& url, Launcher& launcher) {
    std::optional<std::string> scheme = absoluteUrlScheme(url);
    if (!scheme) throw Failure(kInvalidLink);
    // Other valid schemes, such as "ftp", get their own message. The launcher receives the
    // original text, not the cleaned copy.
    if (*scheme != "http" && *scheme != "https" && *scheme != "mailto") throw Failure(kLinkSchemeRefused);
    launcher.open(url);
}

}  // namespace cuadrix::host
