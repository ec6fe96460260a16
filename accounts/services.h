#pragma once
// What the account features need from the program around them: where the providers live,
// the record store, the platform's browser launcher and the shared HTTPS client. The host
// supplies the real ones; tests supply fake providers and doubles.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "accounts/https_client.h"
#include "core/json.h"

namespace cuadrix::accounts {

using core::Json;

// Host names (with ":port" when not the default one) of the outside services.
struct ProviderHosts {
    std::string openaiIdentity = "auth.openai.com";
    std::string openaiApi = "api.openai.com";
    std::string googleAccounts = "accounts.google.com";
    std::string googleToken = "oauth2.googleapis.com";
    std::string googleApi = "www.googleapis.com";
    std::string googleSheets = "sheets.googleapis.com";
};

struct AccountsConfig {
    ProviderHosts hosts;
    // PEM certificates that replace the system's authorities. Only tests set it, to trust
    // their own fake providers; the program keeps ordinary certificate verification.
    std::string trustedCertificatesPem;
    // How long a sign-in waits for the browser to come back.
    std::chrono::milliseconds callbackWait{std::chrono::minutes(4)};
    // Waits between revocation attempts; a plain sleep unless a test replaces it.
    std::function<void(std::chrono::milliseconds)> pause;
};

// The record store, reduced to what the vault and the sign-in flow use. Every operation
// throws core::Failure with the store's own text.
class Records {
public:
    virtual ~Records() = default;
    virtual std::optional<Json> load(std::string_view kind, std::string_view id) = 0;
    virtual void save(std::string_view kind, std::string_view id, const Json& value) = 0;
    virtual void remove(std::string_view kind, std::string_view id) = 0;
};

// Opens an address in the user's default browser; throws core::Failure when it cannot.
class Browser {
public:
    virtual ~Browser() = default;
    virtual void open(const std::string& address) = 0;
};

struct Services {
    const AccountsConfig& config;
    Records& records;
    Browser& browser;
    HttpsClient& http;
    void pause(std::chrono::milliseconds duration) const;
};

inline constexpr const char* kSettingsKind = "settings";
inline constexpr const char* kCredentialKind = "credential";
inline constexpr const char* kOpenAi = "openai";
inline constexpr const char* kGoogle = "google";

// Unix seconds of the process clock (core::clock()), so that tests fix the time.
int64_t unixNow();

inline const std::string kInvalidServiceReply = "El servicio no devolvió una respuesta válida.";

// The reply body as JSON; throws core::Failure(kInvalidServiceReply) when it is not JSON.
Json replyJson(const HttpsReply& reply);
bool isSuccess(const HttpsReply& reply);

// The first `count` characters (code points), never splitting a UTF-8 sequence.
std::string firstCharacters(const std::string& text, std::size_t count);

}  // namespace cuadrix::accounts
