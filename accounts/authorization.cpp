/*
 * Runs the browser sign-in shared by ChatGPT and Google. It makes fresh state, nonce and PKCE
 * verifier values, opens the provider's authorization address in the browser and waits for the
 * loopback callback. It then exchanges the returned code at the token endpoint, verifies the ID
 * token against the client and the nonce, and builds a StoredCredential. For ChatGPT, the client
 * registration confirmed by the callback is saved as a pending setting before the exchange, and a
 * stored host identifier goes with each request.
 */
#include "accounts/authorization.h"

#include <openssl/sha.h>

#include <cstdint>

#include "accounts/identity.h"
#include "accounts/loopback.h"
#include "accounts/service_error.h"
#include "accounts/url.h"
#include "core/environment.h"
#include "core/failure.h"

namespace cuadrix::accounts {
namespace {

using core::Failure;

// Google also gets offline access and a forced consent prompt. ChatGPT gets the resource and the
// host identifier. It also gets either a name hint, when the client is registered dynamically, or
// the stored ID token as a hint for the known account.
std::string authorizationAddress(const SignIn& signIn, const std::string& clientId, const std::string& redirectUri,
                                 const std::string& state, const std::string& nonce, const std::string& challenge,
                                 const std::string& hostId) {
    FormFields query = {{"client_id", clientId},   {"redirect_uri", redirectUri},
                        {"response_type", "code"}, {"state", state},
                        {"nonce", nonce},          {"code_challenge_method", "S256"},
                        {"code_challenge", challenge}};
    const Provider& provider = signIn.provider;
    query.emplace_back("scope", provider.scope);
    if (provider.isGoogle) {
        query.emplace_back("access_type", "offline");
        query.emplace_back("prompt", "consent");
    } else {
        query.emplace_back("resource", provider.resource);
        query.emplace_back("ext_agent_host_id", hostId);
        if (clientId == kDynamicClient) query.emplace_back("agent_name_hint", kAgentName);
        else if (signIn.existing && !signIn.existing->idToken.empty())
            query.emplace_back("id_token_hint", signIn.existing->idToken);
    }
    return provider.authorizeUrl + "?" + formBody(query);
}

// The client registration that the callback confirms or creates.
std::string confirmedClient(const Services& services, const std::string& clientId, const FormFields& callback) {
    const std::optional<std::string> returned = formValue(callback, "client_id");
    std::string confirmed = clientId;
    if (clientId == kDynamicClient) {
        if (!returned) throw Failure(kClientRegistrationMissing);
        confirmed = *returned;
    } else if (returned && *returned != clientId) {
        throw Failure(kClientRegistrationChanged);
    }
    // The registration is saved before the code exchange, so a sign-in that fails later leaves a
    // client identifier that the next connect reuses. A fixed client that the callback does not
    // echo is accepted as it is.
    services.records.save(kSettingsKind, kPendingRegistrationSetting, Json{{"clientId", confirmed}});
    return confirmed;
}

Json exchangeCode(const Services& services, const SignIn& signIn, const std::string& clientId, const std::string& code,
                  const std::string& redirectUri, const std::string& verifier) {
    FormFields form = {{"grant_type", "authorization_code"},
                       {"client_id", clientId},
                       {"code", code},
                       {"redirect_uri", redirectUri},
                       {"code_verifier", verifier}};
    // A client secret is sent only to Google and only when one is configured; ChatGPT gets the
    // resource instead.
    if (signIn.provider.isGoogle) {
        if (!signIn.clientSecret.empty()) form.emplace_back("client_secret", signIn.clientSecret);
    } else {
        form.emplace_back("resource", signIn.provider.resource);
    }
    HttpsReply reply;
    try {
        reply = services.http.send({.method = "POST",
                                    .url = signIn.provider.tokenUrl,
                                    .headers = {"Content-Type: application/x-www-form-urlencoded",
                                                "Accept: application/json"},
                                    .body = formBody(form)});
    } catch (const TransportError& error) {
        throw Failure(kExchangeFailed, error.what());
    }
    Json body = replyJson(reply);
    if (!isSuccess(reply)) throw Failure(serviceErrorText(reply.status, body));
    return body;
}

// Returns a reference into `object`. A missing member or one that is not a string throws the given
// text.
const std::string& textMember(const Json& object, const char* member, const std::string& failure) {
    if (!object.is_object() || !object.contains(member) || !object[member].is_string()) throw Failure(failure);
    return object[member].get_ref<const std::string&>();
}

}  // namespace

// 32 bytes in base64url without padding give 43 characters, the smallest verifier length PKCE
// allows. The same routine makes the state and the nonce.
std::string oneTimeValue() {
    uint8_t bytes[32];
    if (!core::random().fill(bytes, sizeof bytes)) throw Failure(kRandomUnavailable);
    return base64Url(bytes, sizeof bytes);
}

// The 32-byte SHA-256 digest also encodes to 43 characters.
std::string codeChallenge(const std::string& verifier) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    return base64Url(digest, sizeof digest);
}

std::string hostIdentifier(Records& records) {
    std::optional<Json> stored = records.load(kSettingsKind, kHostIdSetting);
    // A stored value that is not a string is replaced by a new identifier.
    if (stored && stored->is_string()) return stored->get<std::string>();
    const std::string created = "urn:uuid:" + core::newId();
    records.save(kSettingsKind, kHostIdSetting, Json(created));
    return created;
}

// With now = 1000 and expires_in = 3600 the result is 4600. A negative value, a fractional number
// such as 3600.5, or a sum that would pass INT64_MAX falls back to now + 3600.
int64_t expiryFrom(const Json& reply, int64_t now) {
    if (reply.is_object() && reply.contains("expires_in")) {
        const Json& lifetime = reply["expires_in"];
        if (lifetime.is_number_integer()) {
            const int64_t seconds = lifetime.get<int64_t>();  // an unsigned beyond int64 reads negative
            if (seconds >= 0 && seconds <= INT64_MAX - now) return now + seconds;
        }
    }
    return now + kDefaultLifetimeSeconds;
}

StoredCredential authorize(const Services& services, const SignIn& signIn) {
    const Provider& provider = signIn.provider;
    // For ChatGPT, an existing connection or a pending registration provides the client; with
    // neither, or with an empty identifier, dynamic registration is used.
    std::string clientId = provider.isGoogle ? signIn.clientId
                           : signIn.existing  ? signIn.existing->clientId
                                              : std::string(kDynamicClient);
    if (clientId.empty()) clientId = kDynamicClient;

    // The listener is created before the browser opens, because its redirect address goes into the
    // authorization request.
    CallbackListener listener;
    const std::string redirectUri = listener.redirectUri();
    const std::string state = oneTimeValue();
    const std::string nonce = oneTimeValue();
    const std::string verifier = oneTimeValue();
    const std::string hostId = provider.isGoogle ? std::string() : hostIdentifier(services.records);

    try {
        services.browser.open(authorizationAddress(signIn, clientId, redirectUri, state, nonce,
                                                   codeChallenge(verifier), hostId));
    } catch (const std::exception& error) {
        throw Failure(kBrowserUnavailable, error.what());
    }
    const FormFields callback = listener.wait(state, services.config.callbackWait);

    // An error reported by the provider is checked before the client registration, so a refusal
    // never saves a pending registration.
    if (formValue(callback, "error")) throw Failure(kAuthorizationRefused);
    if (!provider.isGoogle) clientId = confirmedClient(services, clientId, callback);
    const std::optional<std::string> code = formValue(callback, "code");
    if (!code || code->empty()) throw Failure(kCodeMissing);

    const Json reply = exchangeCode(services, signIn, clientId, *code, redirectUri, verifier);
    const std::string& idToken = textMember(reply, "id_token", kIdentityMissing);
    const Identity identity = verifyIdentityToken(services, provider, clientId, nonce, idToken);

    // A pending registration has an empty subject and skips this check. Only a stored connection
    // with a known subject forces the same account.
    if (!provider.isGoogle && signIn.existing && !signIn.existing->subject.empty() &&
        signIn.existing->subject != identity.subject)
        throw Failure(kDifferentAccount);
    const std::string scopes =
        reply.contains("scope") && reply["scope"].is_string() ? reply["scope"].get<std::string>() : std::string();
    // The scope comes only from the token reply; a reply with no scope member fails here.
    if (!hasScope(scopes, provider.requiredScope))
        throw Failure(provider.isGoogle ? kGoogleScopeMissing : kChatGptScopeMissing);

    StoredCredential result;
    result.accessToken = textMember(reply, "access_token", kAccessTokenMissing);
    result.refreshToken =
        reply.contains("refresh_token") && reply["refresh_token"].is_string() ? reply["refresh_token"].get<std::string>() : "";
    result.clientId = clientId;
    result.subject = identity.subject;
    result.email = identity.email;
    result.idToken = idToken;
    result.expiresAt = expiryFrom(reply, unixNow());
    result.scopes = scopes;
    if (provider.isGoogle && !signIn.clientSecret.empty()) result.clientSecret = signIn.clientSecret;
    return result;
}

}  // namespace cuadrix::accounts
