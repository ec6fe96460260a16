#include "accounts/vault.h"

#include <gtest/gtest.h>

#include "accounts/assistant.h"
#include "accounts/identity.h"
#include "accounts/service_error.h"
#include "accounts/tests/support/fixture.h"
#include "accounts/url.h"

namespace cuadrix::accounts {
namespace {

using testing::AccountsTest;

class VaultTest : public AccountsTest {
protected:
    std::string renew(StoredCredential credential, const std::string& provider = kOpenAi) {
        return failureOf([&] { renewed = ensureFresh(services(), provider, std::move(credential)); });
    }
    std::size_t renewals() { return openai.count("/api/accounts/oauth/token"); }
    StoredCredential renewed;
};

TEST_F(VaultTest, StoresUnderTheActivePointer) {
    EXPECT_FALSE(loadConnection(records, kOpenAi));
    const StoredCredential first = storedOpenAi();
    EXPECT_EQ(records.get(kSettingsKind, "active-openai"), Json("openai:cliente-registrado-1:usuario-1"));
    const Json stored = *records.get(kCredentialKind, "openai:cliente-registrado-1:usuario-1");
    std::vector<std::string> members;
    for (const auto& [key, value] : stored.items()) members.push_back(key);
    EXPECT_EQ(members, (std::vector<std::string>{"clientId", "subject", "email", "accessToken", "refreshToken", "idToken",
                                                 "expiresAt", "scopes", "clientSecret", "model"}));
    EXPECT_TRUE(stored["clientSecret"].is_null());

    StoredCredential second = first;
    second.subject = "usuario-2";
    second.model.reset();
    storeConnection(records, kOpenAi, second);
    EXPECT_EQ(loadConnection(records, kOpenAi)->subject, "usuario-2");
    EXPECT_TRUE(records.get(kCredentialKind, "openai:cliente-registrado-1:usuario-1"));  // kept, no longer read
    EXPECT_FALSE(loadConnection(records, kGoogle));
}

TEST_F(VaultTest, DamagedOrDanglingRecords) {
    records.save(kSettingsKind, "active-openai", Json("openai:x:falta"));
    EXPECT_FALSE(loadConnection(records, kOpenAi));
    records.save(kSettingsKind, "active-openai", Json::object());
    EXPECT_FALSE(loadConnection(records, kOpenAi));

    const Json good = storedOpenAi().toJson();
    const std::string id = "openai:cliente-registrado-1:usuario-1";
    struct Case {
        const char* what;
        Json value;
    } cases[] = {
        {"not an object", Json::array()},
        {"no access token", [&] { Json v = good; v.erase("accessToken"); return v; }()},
        {"expiry as text", [&] { Json v = good; v["expiresAt"] = "0"; return v; }()},
        {"expiry with a fraction", [&] { Json v = good; v["expiresAt"] = 1.5; return v; }()},
        {"numeric model", [&] { Json v = good; v["model"] = 3; return v; }()},
    };
    for (const Case& c : cases) {
        records.save(kCredentialKind, id, c.value);
        EXPECT_EQ(failureOf([&] { loadConnection(records, kOpenAi); }), kConnectionDamaged) << c.what;
    }
    Json optionalMissing = good;
    optionalMissing.erase("model");
    optionalMissing.erase("clientSecret");
    records.save(kCredentialKind, id, optionalMissing);
    EXPECT_FALSE(loadConnection(records, kOpenAi)->model);

    records.failingSaves["active-openai"] = "database is locked";
    EXPECT_EQ(failureOf([&] { storeConnection(records, kOpenAi, *StoredCredential::fromJson(good)); }), "database is locked");
}

TEST_F(VaultTest, RenewsOnlyWithinAMinuteOfExpiry) {
    const StoredCredential lasting = storedOpenAi(61);
    EXPECT_EQ(renew(lasting), "");
    EXPECT_EQ(renewed.accessToken, "acceso-guardado");
    EXPECT_EQ(renewals(), 0u);

    const StoredCredential expiring = storedOpenAi(59);
    EXPECT_EQ(renew(expiring), "");
    EXPECT_EQ(renewals(), 1u);
    EXPECT_NE(renewed.accessToken, "acceso-guardado");
    EXPECT_EQ(renewed.refreshToken, "renovacion-guardada");  // the reply had none
    EXPECT_EQ(renewed.expiresAt, clock.seconds + 3600);
    EXPECT_EQ(loadConnection(records, kOpenAi)->accessToken, renewed.accessToken);
    const FormFields body = parseForm(openai.requests().back().body);
    EXPECT_EQ(body, (FormFields{{"grant_type", "refresh_token"},
                                {"refresh_token", "renovacion-guardada"},
                                {"client_id", "cliente-registrado-1"},
                                {"resource", "https://" + openai.host() + "/v1"}}));

    StoredCredential withoutAccess = storedOpenAi(3600);
    withoutAccess.accessToken.clear();
    EXPECT_EQ(renew(withoutAccess), "");
    EXPECT_EQ(renewals(), 2u);
}

TEST_F(VaultTest, RenewalRepliesReplaceWhatTheyCarry) {
    struct Case {
        Json reply;
        std::string refreshToken;
        std::string scopes;
        int64_t lifetime;
    } cases[] = {
        {{{"refresh_token", "renovacion-nueva"}, {"scope", "openid"}, {"expires_in", 120}}, "renovacion-nueva", "openid", 120},
        {{{"expires_in", -5}}, "renovacion-guardada", "openid email chatgpt.tokens.use.direct", 3600},
        {{{"expires_in", "120"}}, "renovacion-guardada", "openid email chatgpt.tokens.use.direct", 3600},
        {{{"refresh_token", 7}, {"expires_in", 1.5}}, "renovacion-guardada", "openid email chatgpt.tokens.use.direct", 3600},
    };
    for (const Case& c : cases) {
        openai.refreshReply(c.reply);
        EXPECT_EQ(renew(storedOpenAi(0)), "") << c.reply;
        EXPECT_EQ(renewed.refreshToken, c.refreshToken) << c.reply;
        EXPECT_EQ(renewed.scopes, c.scopes) << c.reply;
        EXPECT_EQ(renewed.expiresAt, clock.seconds + c.lifetime) << c.reply;
    }
}

TEST_F(VaultTest, FailedRenewalLeavesTheConnectionAsItWas) {
    StoredCredential noRefresh = storedOpenAi(10);
    noRefresh.refreshToken.clear();
    EXPECT_EQ(renew(noRefresh), kAuthorizationExpired);
    struct Case {
        int status;
        std::string body;
        std::string failure;
    } cases[] = {
        {400, R"({"error":"invalid_grant"})", kInvalidGrant},
        {200, R"({"token_type":"Bearer"})", kRenewalWithoutToken},
        {502, "Bad gateway", kInvalidServiceReply},
    };
    const StoredCredential expiring = storedOpenAi(10);
    for (const Case& c : cases) {
        openai.tokenReply(c.status, c.body);
        EXPECT_EQ(renew(expiring), c.failure);
        EXPECT_EQ(loadConnection(records, kOpenAi)->toJson(), expiring.toJson());
    }
    config.hosts.openaiIdentity = "127.0.0.1:1";
    EXPECT_EQ(renew(expiring), kRenewalUnreachable);
}

// A renewed identity token is stored and later sent as id_token_hint: it is verified first,
// and it must name the same issuer, account, audience and authorized party as the stored one.
TEST_F(VaultTest, RenewedIdentityTokenIsVerifiedBeforeItIsStored) {
    const StoredCredential stored = storedOpenAi(0);
    auto renewedToken = [&](const Json& changes) {
        Json claims = {{"iss", openai.origin()}, {"aud", stored.clientId}, {"sub", stored.subject},
                       {"email", "ana@ejemplo.mx"}, {"iat", clock.seconds.load()}, {"exp", clock.seconds + 3600}};
        for (const auto& [key, value] : changes.items()) {
            if (value.is_null()) claims.erase(key);
            else claims[key] = value;
        }
        return openai.signToken({{"alg", "RS256"}, {"kid", openai.kid()}}, claims);
    };
    const std::string valid = renewedToken({});
    std::string forged = renewedToken({{"sub", "usuario-2"}});
    forged = forged.substr(0, forged.rfind('.')) + valid.substr(valid.rfind('.'));
    struct Case {
        const char* what;
        std::string token;
        std::string failure;
    } cases[] = {
        {"another account", renewedToken({{"sub", "usuario-2"}}), kRenewedIdentityChanged},
        {"an authorized party the first token did not name", renewedToken({{"azp", stored.clientId}}),
         kRenewedIdentityChanged},
        {"another audience", renewedToken({{"aud", "cliente-ajeno"}}), kTokenNotVerified},
        {"another issuer", renewedToken({{"iss", google.origin()}}), kTokenNotVerified},
        {"expired", renewedToken({{"exp", clock.seconds - 120}}), kTokenNotVerified},
        {"a signature over other claims", forged, kTokenNotVerified},
        {"not signed", base64Url(std::string(R"({"alg":"none"})")) + "." + base64Url(std::string("{}")) + ".",
         kAlgorithmRefused},
    };
    for (const Case& c : cases) {
        openai.refreshReply({{"id_token", c.token}, {"refresh_token", "renovacion-nueva"}});
        EXPECT_EQ(renew(stored), c.failure) << c.what;
        EXPECT_EQ(loadConnection(records, kOpenAi)->toJson(), stored.toJson()) << c.what;
    }

    openai.refreshReply({{"id_token", valid}});
    EXPECT_EQ(renew(stored), "");
    EXPECT_EQ(renewed.idToken, valid);
    EXPECT_EQ(loadConnection(records, kOpenAi)->idToken, valid);

    // Google writes its issuer with or without the scheme: the same issuer either way.
    StoredCredential atGoogle = stored;
    auto googleToken = [&](const std::string& issuer) {
        return google.signToken({{"alg", "RS256"}, {"kid", google.kid()}},
                                {{"iss", issuer}, {"aud", stored.clientId}, {"sub", stored.subject},
                                 {"iat", clock.seconds.load()}, {"exp", clock.seconds + 3600}});
    };
    atGoogle.idToken = googleToken(google.host());
    google.acceptRefreshToken(atGoogle.refreshToken);
    const std::string renewedAtGoogle = googleToken(google.origin());
    google.refreshReply({{"id_token", renewedAtGoogle}});
    EXPECT_EQ(renew(atGoogle, kGoogle), "");
    EXPECT_EQ(renewed.idToken, renewedAtGoogle);
}

TEST_F(VaultTest, GoogleRenewalSendsTheClientSecret) {
    StoredCredential c = storedOpenAi(0);
    c.clientSecret = "secreto";
    google.acceptRefreshToken(c.refreshToken);
    EXPECT_EQ(renew(c, kGoogle), "");
    EXPECT_EQ(parseForm(google.requests().back().body),
              (FormFields{{"grant_type", "refresh_token"}, {"refresh_token", "renovacion-guardada"},
                          {"client_id", "cliente-registrado-1"}, {"client_secret", "secreto"}}));
    EXPECT_EQ(google.requests().back().path, "/token");
    EXPECT_EQ(loadConnection(records, kGoogle)->accessToken, renewed.accessToken);
}

TEST_F(VaultTest, DisconnectRevokesAndClearsTheTokens) {
    EXPECT_EQ(failureOf([&] { disconnectChatGpt(services()); }), "");  // nothing stored
    EXPECT_EQ(records.size(), 0u);

    storedOpenAi();
    EXPECT_EQ(failureOf([&] { disconnectChatGpt(services()); }), "");
    EXPECT_EQ(openai.count("/revoke"), 1u);
    EXPECT_EQ(parseForm(openai.requests().back().body),
              (FormFields{{"token", "renovacion-guardada"}, {"token_type_hint", "refresh_token"},
                          {"client_id", "cliente-registrado-1"}}));
    const StoredCredential after = *loadConnection(records, kOpenAi);
    EXPECT_EQ(after.accessToken, "");
    EXPECT_EQ(after.refreshToken, "");
    EXPECT_EQ(after.idToken, "");
    EXPECT_EQ(after.expiresAt, 0);
    EXPECT_EQ(after.email, "ana@ejemplo.mx");
    EXPECT_EQ(after.model, "gpt-5");
    EXPECT_TRUE(pauses.empty());

    // Nothing left to revoke counts as revoked.
    EXPECT_EQ(failureOf([&] { disconnectChatGpt(services()); }), "");
    EXPECT_EQ(openai.count("/revoke"), 1u);
}

// The refresh token is posted only to the host that was checked, as libcurl reads the address.
TEST_F(VaultTest, RevocationAddressCannotReachAnotherHost) {
    for (const std::string& endpoint : {"https://" + openai.host() + "\\@" + google.host() + "/revoke",
                                        "https://" + google.host() + "@" + openai.host() + "/revoke",
                                        "https://usuario:clave@" + openai.host() + "/revoke"}) {
        storedOpenAi();
        openai.mergeDiscovery({{"revocation_endpoint", endpoint}});
        EXPECT_EQ(failureOf([&] { disconnectChatGpt(services()); }), kRevocationUnconfirmed) << endpoint;
        EXPECT_EQ(loadConnection(records, kOpenAi)->refreshToken, "") << endpoint;
    }
    EXPECT_EQ(google.count("/revoke"), 0u);
    EXPECT_EQ(openai.count("/revoke"), 0u);

    // The address as checked is the one used.
    storedOpenAi();
    openai.mergeDiscovery({{"revocation_endpoint", "HTTPS://" + openai.host() + "/x/../revoke#parte"}});
    EXPECT_EQ(failureOf([&] { disconnectChatGpt(services()); }), "");
    EXPECT_EQ(openai.count("/revoke"), 1u);
}

TEST_F(VaultTest, DisconnectWithTheServiceDown) {
    storedOpenAi();
    openai.revocationStatus(503);
    EXPECT_EQ(failureOf([&] { disconnectChatGpt(services()); }), kRevocationUnconfirmed);
    EXPECT_EQ(openai.count("/revoke"), 3u);
    EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(300), std::chrono::milliseconds(600),
                                                              std::chrono::milliseconds(900)}));
    EXPECT_EQ(loadConnection(records, kOpenAi)->refreshToken, "");
    EXPECT_EQ(chatgptStatus(records), (Json{{"connected", false}, {"email", "ana@ejemplo.mx"}, {"model", "gpt-5"},
                                            {"models", Json::array()}}));

    // Unreachable, or a revocation address that is not the provider's own: no attempt at all.
    pauses.clear();
    storedOpenAi();
    openai.mergeDiscovery({{"revocation_endpoint", "https://localhost:1/revoke"}});
    EXPECT_EQ(failureOf([&] { disconnectChatGpt(services()); }), kRevocationUnconfirmed);
    EXPECT_EQ(openai.count("/revoke"), 3u);
    storedOpenAi();
    config.hosts.openaiIdentity = "127.0.0.1:1";
    EXPECT_EQ(failureOf([&] { disconnectChatGpt(services()); }), kRevocationUnconfirmed);
    EXPECT_EQ(loadConnection(records, kOpenAi)->accessToken, "");
    EXPECT_TRUE(pauses.empty());
}

}  // namespace
}  // namespace cuadrix::accounts
