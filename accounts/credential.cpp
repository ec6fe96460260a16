/*
 * Converts a stored connection to and from JSON and tests scope lists. toJson writes every member,
 * with null for an optional member that is absent. fromJson accepts only that shape, so a value
 * written by toJson reads back as the same credential.
 */
#include "accounts/credential.h"

namespace cuadrix::accounts {
namespace {

// A member that is missing or is not a string makes the whole credential unreadable.
bool readText(const core::Json& value, const char* member, std::string& out) {
    if (!value.contains(member) || !value[member].is_string()) return false;
    out = value[member].get<std::string>();
    return true;
}

bool readOptionalText(const core::Json& value, const char* member, std::optional<std::string>& out) {
    // A member that is absent or null leaves `out` empty. Any value that is not a string makes the
    // credential unreadable.
    if (!value.contains(member) || value[member].is_null()) return true;
    if (!value[member].is_string()) return false;
    out = value[member].get<std::string>();
    return true;
}

core::Json optionalJson(const std::optional<std::string>& text) { return text ? core::Json(*text) : core::Json(); }

}  // namespace

core::Json StoredCredential::toJson() const {
    core::Json value = core::Json::object();
    value["clientId"] = clientId;
    value["subject"] = subject;
    value["email"] = email;
    value["accessToken"] = accessToken;
    value["refreshToken"] = refreshToken;
    value["idToken"] = idToken;
    value["expiresAt"] = expiresAt;
    value["scopes"] = scopes;
    value["clientSecret"] = optionalJson(clientSecret);
    value["model"] = optionalJson(model);
    return value;
}

std::optional<StoredCredential> StoredCredential::fromJson(const core::Json& value) {
    if (!value.is_object()) return std::nullopt;
    StoredCredential c;
    if (!readText(value, "clientId", c.clientId) || !readText(value, "subject", c.subject) ||
        !readText(value, "email", c.email) || !readText(value, "accessToken", c.accessToken) ||
        !readText(value, "refreshToken", c.refreshToken) || !readText(value, "idToken", c.idToken) ||
        !readText(value, "scopes", c.scopes))
        return std::nullopt;
    // A fractional number or a string is rejected; the expiry must be a JSON integer.
    if (!value.contains("expiresAt") || !value["expiresAt"].is_number_integer()) return std::nullopt;
    c.expiresAt = value["expiresAt"].get<int64_t>();
    if (!readOptionalText(value, "clientSecret", c.clientSecret) || !readOptionalText(value, "model", c.model))
        return std::nullopt;
    return c;
}

// Compares whole tokens only. "openid  email" holds "email", but "emails" does not. An empty scope
// never matches, because every token compared is at least one character long.
bool hasScope(const std::string& scopes, const std::string& scope) {
    std::size_t i = 0;
    while (i < scopes.size()) {
        while (i < scopes.size() && (scopes[i] == ' ' || scopes[i] == '\t' || scopes[i] == '\n' || scopes[i] == '\r' ||
                                     scopes[i] == '\f'))
            ++i;
        std::size_t start = i;
        while (i < scopes.size() && !(scopes[i] == ' ' || scopes[i] == '\t' || scopes[i] == '\n' ||
                                      scopes[i] == '\r' || scopes[i] == '\f'))
            ++i;
        if (i > start && scopes.compare(start, i - start, scope) == 0) return true;
    }
    return false;
}

}  // namespace cuadrix::accounts
