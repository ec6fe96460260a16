#pragma once
// A stored account connection, as the sign-in flow returns it and the vault keeps it.
#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"

namespace cuadrix::accounts {

struct StoredCredential {
    std::string clientId;
    std::string subject;
    std::string email;
    std::string accessToken;
    std::string refreshToken;
    std::string idToken;
    int64_t expiresAt = 0;
    std::string scopes;
    std::optional<std::string> clientSecret;
    std::optional<std::string> model;

    core::Json toJson() const;
    // Nothing when the value is not an object, lacks a required member or has a wrong type.
    static std::optional<StoredCredential> fromJson(const core::Json& value);
};

// True when `scopes`, split at white space, holds `scope`.
bool hasScope(const std::string& scopes, const std::string& scope);

}  // namespace cuadrix::accounts
