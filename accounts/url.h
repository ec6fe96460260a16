#pragma once
// Addresses, form encoding and base64url as the OAuth exchanges use them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cuadrix::accounts {

using FormFields = std::vector<std::pair<std::string, std::string>>;

// application/x-www-form-urlencoded, the fields in the order given.
std::string formEncode(std::string_view text);
std::string formBody(const FormFields& fields);
// The pairs of a query or form body, decoded the way URLSearchParams decodes them.
FormFields parseForm(std::string_view text);
// The first value of `name`, if any.
std::optional<std::string> formValue(const FormFields& fields, std::string_view name);

// Without padding.
std::string base64Url(const uint8_t* bytes, std::size_t count);
std::string base64Url(std::string_view bytes);
// Accepts the URL alphabet with or without padding; nothing for anything else.
std::optional<std::string> decodeBase64Url(std::string_view text);

struct Url {
    std::string scheme;  // lower case
    std::string host;    // lower case
    std::string port;    // empty for the scheme's default port
    std::string path;
    std::string query;  // without "?"
    // host, then ":" and the port when it is not the default one.
    std::string authority() const { return port.empty() ? host : host + ":" + port; }
    // The address rebuilt from the parts above, without user-info or fragment: what is sent.
    std::string text() const;
    bool operator==(const Url&) const = default;
};

// An absolute http or https address as libcurl reads it; nothing when it is not one, or when
// it holds user-info, a backslash, a zone index or a host outside ASCII, the places where
// readers of addresses disagree about the host.
std::optional<Url> parseAbsoluteUrl(std::string_view text);

// The path and query of a request target read against a loopback origin: tabs and line
// breaks dropped, the fragment removed, "\" read as "/", and "." and ".." segments resolved.
struct TargetParts {
    std::string path;
    std::string query;
};
TargetParts resolveRequestTarget(std::string_view target);

}  // namespace cuadrix::accounts
