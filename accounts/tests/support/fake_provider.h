#pragma once
// A fake identity provider and fake services, served over real HTTPS on 127.0.0.1 with the
// test authority: discovery, a key set with a rotating RSA key, authorization, token,
// revocation, models, streamed responses and spreadsheet creation. Each endpoint records
// what it received and answers as the test sets it up.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"

namespace httplib {
class SSLServer;
}

namespace cuadrix::accounts::testing {

using core::Json;

struct Recorded {
    std::string method;
    std::string path;
    std::string query;  // raw, without "?"
    std::string body;
    std::string authorization;
};

// What the user does on the provider's page, and what the provider then answers.
struct SignInScript {
    std::string subject = "usuario-1";
    std::string email = "ana@ejemplo.mx";
    // ChatGPT: the client_id of the callback ("" leaves it out).
    std::string callbackClientId = "cliente-registrado-1";
    std::string error;                        // callback with this error instead of a code
    std::optional<std::string> grantedScope;  // the requested scope when not set
    bool omitExpiresIn = false;
    bool omitRefreshToken = false;
    std::optional<std::string> issuer;  // "https://" + host when not set

    SignInScript& account(std::string sub, std::string mail = "ana@ejemplo.mx") {
        subject = std::move(sub);
        email = std::move(mail);
        return *this;
    }
    SignInScript& returnsClient(std::string clientId) {
        callbackClientId = std::move(clientId);
        return *this;
    }
    SignInScript& fails(std::string code) {
        error = std::move(code);
        return *this;
    }
    SignInScript& grants(std::string scope) {
        grantedScope = std::move(scope);
        return *this;
    }
    SignInScript& issuedBy(std::string value) {
        issuer = std::move(value);
        return *this;
    }
    SignInScript& withoutExpiryOrRefresh() {
        omitExpiresIn = omitRefreshToken = true;
        return *this;
    }
};

class FakeProvider {
public:
    // certificate: what the server presents, the test authority's one for 127.0.0.1 when null.
    explicit FakeProvider(X509* certificate = nullptr);
    ~FakeProvider();
    FakeProvider(const FakeProvider&) = delete;
    FakeProvider& operator=(const FakeProvider&) = delete;

    std::string host() const;  // "127.0.0.1:port"
    std::string origin() const { return "https://" + host(); }

    // Signing keys: the set lists only the current one.
    std::string kid() const;
    void rotateKey();
    std::string signToken(const Json& header, const Json& claims) const;
    // An identity token as the token endpoint would issue it, expiring at `exp`.
    std::string identityToken(const std::string& audience, const std::string& nonce, int64_t exp,
                              const std::string& subject = "usuario-1") const;

    // Set-up, all under the provider's lock through these members.
    void script(const SignInScript& script);
    void mergeDiscovery(const Json& members);
    void keySetReply(const std::string& body);  // served instead of the current key
    void tokenReply(int status, const std::string& body);  // replaces every token answer
    void refreshReply(const Json& members);               // merged into renewal answers
    void revocationStatus(int status);
    void modelsReply(int status, const Json& body);
    void responsesReply(int status, std::vector<std::string> pieces, bool cutShort = false);
    void sheetsReply(int status, const Json& body);
    void onTokenExchange(std::function<void()> hook);

    std::vector<Recorded> requests() const;
    std::size_t count(const std::string& path) const;
    // Every code and token this provider handed out, for the secrecy checks.
    std::vector<std::string> issuedSecrets() const;
    // Seed a refresh token the renewal endpoint accepts.
    void acceptRefreshToken(const std::string& token);
    void acceptAccessToken(const std::string& token);

private:
    struct State;
    std::unique_ptr<State> state_;
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    std::atomic<bool> finished_{false};
    int port_ = 0;
};

}  // namespace cuadrix::accounts::testing
