/*
 * Keeps each provider's account credential in the record store and renews or removes it over
 * HTTPS. A settings record named after the provider holds the id of the active credential record,
 * so loading reads that pointer and then the record, and storing writes the record and then moves
 * the pointer. ensureFresh trades the refresh token at the provider's token endpoint, checks any
 * new identity token and persists the result before returning it. disconnectChatGpt revokes the
 * refresh token at an endpoint found through discovery, then clears the stored tokens.
 */
#include "accounts/vault.h"

#include "accounts/authorization.h"
#include "accounts/identity.h"
#include "accounts/providers.h"
#include "accounts/service_error.h"
#include "accounts/url.h"
#include "core/failure.h"

namespace cuadrix::accounts {
namespace {

using core::Failure;

// Key of the settings record whose string value is the id of the provider's current credential
// record.
std::string activeSetting(const std::string& provider) { return "active-" + provider; }

// Only kGoogle selects the Google provider; any other key gets the OpenAI one.
Provider providerFor(const Services& services, const std::string& key) {
    return key == kGoogle ? googleProvider(services.config.hosts) : openAiProvider(services.config.hosts);
}

// The revocation address named by discovery, when it is https on the identity host.
std::optional<std::string> revocationEndpoint(const Services& services, const Provider& provider) {
    // Any exception from the request or from reading the discovery document becomes nothing, which
    // revoke reports as unconfirmed.
    try {
        const HttpsReply reply = services.http.send({.method = "GET", .url = provider.discoveryUrl,
                                                     .headers = {"Accept: application/json"}, .body = {}});
        const Json discovery = replyJson(reply);
        if (!isSuccess(reply) || !discovery.is_object() || !discovery.contains("revocation_endpoint") ||
            !discovery["revocation_endpoint"].is_string())
            return std::nullopt;
        const std::optional<Url> url = parseAbsoluteUrl(discovery["revocation_endpoint"].get_ref<const std::string&>());
        // The authority must equal identityHost exactly, port included, so another host or port is
        // refused.
        if (!url || url->scheme != "https" || url->authority() != provider.identityHost) return std::nullopt;
        return url->text();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool revoke(const Services& services, const StoredCredential& credential) {
    // Without a refresh token there is nothing to revoke, so this counts as success.
    if (credential.refreshToken.empty()) return true;
    const Provider provider = openAiProvider(services.config.hosts);
    const std::optional<std::string> endpoint = revocationEndpoint(services, provider);
    // With no usable endpoint no request is sent and the revocation counts as unconfirmed.
    if (!endpoint) return false;
    const std::string body = formBody(
        {{"token", credential.refreshToken}, {"token_type_hint", "refresh_token"}, {"client_id", credential.clientId}});
    // A transport error or a non-success status leads to another try after a pause of 300, 600,
    // then 900 ms.
    for (int attempt = 1; attempt <= kRevocationAttempts; ++attempt) {
        try {
            const HttpsReply reply = services.http.send(
                {.method = "POST", .url = *endpoint,
                 .headers = {"Content-Type: application/x-www-form-urlencoded"}, .body = body});
            if (isSuccess(reply)) return true;
        } catch (const TransportError&) {
        }
        services.pause(std::chrono::milliseconds(300 * attempt));
    }
    return false;
}

}  // namespace

// Nothing when the pointer or the record it names is absent, but a record that cannot be read as a
// credential throws, so damage is reported rather than looking disconnected.
std::optional<StoredCredential> loadConnection(Records& records, const std::string& provider) {
    const std::optional<Json> active = records.load(kSettingsKind, activeSetting(provider));
    if (!active || !active->is_string()) return std::nullopt;
    const std::optional<Json> stored = records.load(kCredentialKind, active->get_ref<const std::string&>());
    if (!stored) return std::nullopt;
    std::optional<StoredCredential> credential = StoredCredential::fromJson(*stored);
    if (!credential) throw Failure(kConnectionDamaged);
    return credential;
}

void storeConnection(Records& records, const std::string& provider, const StoredCredential& credential) {
    // The id joins provider, client and subject, so reconnecting the same account overwrites its
    // record while another account gets a new one.
    const std::string id = provider + ":" + credential.clientId + ":" + credential.subject;
    // The record is saved before the pointer, so the pointer only moves to a record already
    // written.
    records.save(kCredentialKind, id, credential.toJson());
    records.save(kSettingsKind, activeSetting(provider), Json(id));
}

StoredCredential ensureFresh(const Services& services, const std::string& providerKey, StoredCredential credential) {
    // With expiresAt at now+61 the stored credential is returned unchanged; at now+60 it is
    // renewed.
    if (!credential.accessToken.empty() && unixNow() + kRenewalMarginSeconds < credential.expiresAt) return credential;
    if (credential.refreshToken.empty()) throw Failure(kAuthorizationExpired);
    const Provider provider = providerFor(services, providerKey);
    FormFields form = {{"grant_type", "refresh_token"},
                       {"refresh_token", credential.refreshToken},
                       {"client_id", credential.clientId}};
    // Google gets the client secret only when one is stored and non-empty; the other provider is
    // sent its resource instead.
    if (provider.isGoogle) {
        if (credential.clientSecret && !credential.clientSecret->empty())
            form.emplace_back("client_secret", *credential.clientSecret);
    } else {
        form.emplace_back("resource", provider.resource);
    }
    HttpsReply reply;
    try {
        reply = services.http.send({.method = "POST",
                                    .url = provider.tokenUrl,
                                    .headers = {"Content-Type: application/x-www-form-urlencoded",
                                                "Accept: application/json"},
                                    .body = formBody(form)});
    } catch (const TransportError& error) {
        throw Failure(kRenewalUnreachable, error.what());
    }
    const Json body = replyJson(reply);
    // The body is read before the status check so the provider's error JSON can shape the message.
    if (!isSuccess(reply)) throw Failure(serviceErrorText(reply.status, body));
    if (!body.is_object() || !body.contains("access_token") || !body["access_token"].is_string())
        throw Failure(kRenewalWithoutToken);
    // A renewed identity token is stored and later sent as a hint: it must be this account's.
    if (body.contains("id_token") && body["id_token"].is_string()) {
        verifyRenewedIdentityToken(services, provider, credential, body["id_token"].get_ref<const std::string&>());
        credential.idToken = body["id_token"].get<std::string>();
    }
    // A reply without refresh_token or scope keeps the previous values.
    credential.accessToken = body["access_token"].get<std::string>();
    if (body.contains("refresh_token") && body["refresh_token"].is_string())
        credential.refreshToken = body["refresh_token"].get<std::string>();
    if (body.contains("scope") && body["scope"].is_string()) credential.scopes = body["scope"].get<std::string>();
    credential.expiresAt = expiryFrom(body, unixNow());
    // Persisted before returning, so the next load sees the renewed tokens.
    storeConnection(services.records, providerKey, credential);
    return credential;
}

void disconnectChatGpt(const Services& services) {
    std::optional<StoredCredential> credential = loadConnection(services.records, kOpenAi);
    if (!credential) return;
    // Revocation runs before the tokens are cleared, since it needs the refresh token.
    const bool revoked = revoke(services, *credential);
    credential->accessToken.clear();
    credential->refreshToken.clear();
    credential->idToken.clear();
    credential->expiresAt = 0;
    // The emptied credential is stored even when revocation failed, so the tokens are gone locally
    // before the failure is raised.
    storeConnection(services.records, kOpenAi, *credential);
    if (!revoked) throw Failure(kRevocationUnconfirmed);
}

}  // namespace cuadrix::accounts
