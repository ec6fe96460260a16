/*
 * Exercises verifyIdentityToken against the fixture's fake OpenAI and Google providers, which
 * publish a discovery document and a key set and sign tokens with their current key. Each check
 * builds claims that match the sign-in, changes one thing, and compares the failure text with a
 * library constant. The tests pin the order of the checks: discovery is fetched first, and the
 * header is judged before any key request. The key-set address is vetted before it is fetched. A
 * wrong nonce, an empty subject or a strictly expired token report kIdentityMismatch, while
 * signature and claim-type failures report kTokenNotVerified. Key parsing is tested on its own
 * through rs256KeyFromJwk and isJwkSet.
 */
#include "accounts/identity.h"

#include <gtest/gtest.h>

#include "accounts/tests/support/fixture.h"

namespace cuadrix::accounts {
namespace {

using testing::AccountsTest;

class IdentityTest : public AccountsTest {
protected:
    // Verifies token for client cliente-1 with the given nonce; subject and email are set only
    // after verification returns, so they keep the last accepted token's values.
    std::string verify(const std::string& token, const std::string& nonce = "nonce-1", bool isGoogle = false) {
        const Provider provider = isGoogle ? googleProvider(config.hosts) : openAiProvider(config.hosts);
        return failureOf([&] {
            Identity identity = verifyIdentityToken(services(), provider, "cliente-1", nonce, token);
            subject = identity.subject;
            email = identity.email;
        });
    }
    // Claims matching this sign-in, issued at the fake clock's current second and expiring at exp.
    Json claims(int64_t exp) {
        return {{"iss", openai.origin()}, {"aud", "cliente-1"}, {"sub", "usuario-1"}, {"email", "ana@ejemplo.mx"},
                {"nonce", "nonce-1"}, {"iat", clock.seconds.load()}, {"exp", exp}};
    }
    // Header naming the key the fake provider signs with now.
    Json header() { return {{"alg", "RS256"}, {"kid", openai.kid()}}; }
    std::string subject, email;
};

TEST_F(IdentityTest, AcceptsTheTokenOfThisSignIn) {
    EXPECT_EQ(verify(openai.signToken(header(), claims(clock.seconds + 600))), "");
    EXPECT_EQ(subject, "usuario-1");
    EXPECT_EQ(email, "ana@ejemplo.mx");
    // A token without email still passes and leaves email empty, and several audiences are
    // accepted when azp names this client.
    Json withoutEmail = claims(clock.seconds + 600);
    withoutEmail.erase("email");
    withoutEmail["aud"] = Json::array({"otro", "cliente-1"});
    withoutEmail["azp"] = "cliente-1";
    EXPECT_EQ(verify(openai.signToken(header(), withoutEmail)), "");
    EXPECT_EQ(email, "");
}

TEST_F(IdentityTest, HeaderIsJudgedBeforeAnyKeyRequest) {
    const std::string hs256 = openai.signToken({{"alg", "HS256"}, {"kid", openai.kid()}}, claims(clock.seconds + 600));
    EXPECT_EQ(verify(hs256), kAlgorithmRefused);
    EXPECT_EQ(verify(openai.signToken({{"alg", "none"}}, claims(clock.seconds + 600))), kAlgorithmRefused);
    EXPECT_EQ(verify("no.es-un-token"), kTokenUnreadable);
    EXPECT_EQ(verify("solo-un-segmento"), kTokenUnreadable);
    EXPECT_EQ(openai.count("/jwks"), 0u);
    // All four calls fetched discovery, yet none requested keys. An unsupported algorithm, or a
    // token that does not split into readable parts, is refused from the header alone.
    EXPECT_EQ(openai.count("/.well-known/openid-configuration"), 4u);  // discovery comes first
}

TEST_F(IdentityTest, KeyLookupFailures) {
    // A header without kid cannot select a key.
    EXPECT_EQ(verify(openai.signToken({{"alg", "RS256"}}, claims(clock.seconds + 600))), kTokenWithoutKeyId);
    const std::string signedBeforeRotation = openai.signToken(header(), claims(clock.seconds + 600));
    openai.rotateKey();
    // After rotation the published set no longer holds the old kid.
    EXPECT_EQ(verify(signedBeforeRotation), kSigningKeyMissing);
    // Nothing is cached: the new key verifies the next token at once.
    EXPECT_EQ(verify(openai.signToken(header(), claims(clock.seconds + 600))), "");
}

// exp 50 seconds ago and exp equal to now pass the tolerant check but fail a strict one with
// kIdentityMismatch, while 61 seconds ago fails the tolerant check itself. So the tolerance is at
// least 50 and under 61 seconds.
TEST_F(IdentityTest, ExpiryHasToleranceThenTheStrictCheck) {
    EXPECT_EQ(verify(openai.signToken(header(), claims(clock.seconds - 50))), kIdentityMismatch);
    EXPECT_EQ(verify(openai.signToken(header(), claims(clock.seconds))), kIdentityMismatch);
    EXPECT_EQ(verify(openai.signToken(header(), claims(clock.seconds - 61))), kTokenNotVerified);
    EXPECT_EQ(verify(openai.signToken(header(), claims(clock.seconds + 1))), "");
}

TEST_F(IdentityTest, ClaimsThatDoNotBelongToThisSignIn) {
    struct Case {
        const char* what;
        Json changes;
        std::string failure;
    } cases[] = {
        {"another sign-in's nonce", {{"nonce", "nonce-2"}}, kIdentityMismatch},
        {"no nonce", {{"nonce", nullptr}}, kIdentityMismatch},
        {"empty subject", {{"sub", ""}}, kIdentityMismatch},
        {"no subject", {{"sub", nullptr}}, kTokenNotVerified},
        {"numeric subject", {{"sub", 7}}, kTokenNotVerified},
        {"numeric email", {{"email", 7}}, kTokenNotVerified},
        {"other audience", {{"aud", "cliente-2"}}, kTokenNotVerified},
        {"other issuer", {{"iss", "https://otro.example"}}, kTokenNotVerified},
        {"no expiry", {{"exp", nullptr}}, kTokenNotVerified},
        {"expiry as text", {{"exp", "9999999999"}}, kTokenNotVerified},
    };
    // A foreign or missing nonce and an empty subject pass verification and fail with
    // kIdentityMismatch. A missing or wrongly typed claim, or a wrong audience or issuer, fails
    // verification itself.
    for (const Case& c : cases) {
        Json changed = claims(clock.seconds + 600);
        for (const auto& [key, value] : c.changes.items()) {
            // A null in changes removes the claim; any other value replaces it.
            if (value.is_null()) changed.erase(key);
            else changed[key] = value;
        }
        EXPECT_EQ(verify(openai.signToken(header(), changed)), c.failure) << c.what;
    }
    // A token whose signature does not match its content.
    std::string token = openai.signToken(header(), claims(clock.seconds + 600));
    std::string forged = openai.signToken(header(), claims(clock.seconds + 99999));
    // Keeps the header and payload of the first token but takes the signature of the second, so
    // the signature no longer matches the content.
    token = token.substr(0, token.rfind('.')) + forged.substr(forged.rfind('.'));
    EXPECT_EQ(verify(token), kTokenNotVerified);
}

// OpenID Connect Core 3.1.3.7: authorized party, issue time, not-before and critical headers.
TEST_F(IdentityTest, EveryClaimOfTheTokenIsChecked) {
    const int64_t now = clock.seconds;
    // With several audiences, azp must equal this client; with one audience, azp may be absent but
    // must match when present. iat may lie ahead by at most kClockToleranceSeconds and back by at
    // most kMaxTokenAgeSeconds. nbf gets the same tolerance, and each must be a number.
    struct Case {
        const char* what;
        Json changes;
        std::string failure;
    } cases[] = {
        {"several audiences without an authorized party", {{"aud", {"otro", "cliente-1"}}}, kTokenNotVerified},
        {"several audiences for another party", {{"aud", {"otro", "cliente-1"}}, {"azp", "otro"}}, kTokenNotVerified},
        {"several audiences for this client", {{"aud", {"otro", "cliente-1"}}, {"azp", "cliente-1"}}, ""},
        {"one audience, another authorized party", {{"azp", "otro"}}, kTokenNotVerified},
        {"authorized party that is not text", {{"azp", 1}}, kTokenNotVerified},
        {"one audience, this client as party", {{"azp", "cliente-1"}}, ""},
        {"issued in the future", {{"iat", now + kClockToleranceSeconds + 1}}, kTokenNotVerified},
        {"issued within the clock tolerance", {{"iat", now + kClockToleranceSeconds}}, ""},
        {"issued too long ago", {{"iat", now - kMaxTokenAgeSeconds - 1}}, kTokenNotVerified},
        {"issued a while ago", {{"iat", now - kMaxTokenAgeSeconds + 60}}, ""},
        {"no issue time", {{"iat", nullptr}}, kTokenNotVerified},
        {"issue time as text", {{"iat", std::to_string(now)}}, kTokenNotVerified},
        {"not valid yet", {{"nbf", now + kClockToleranceSeconds + 1}}, kTokenNotVerified},
        {"valid within the clock tolerance", {{"nbf", now + kClockToleranceSeconds}}, ""},
        {"not-before as text", {{"nbf", std::to_string(now)}}, kTokenNotVerified},
    };
    for (const Case& c : cases) {
        Json changed = claims(now + 600);
        for (const auto& [key, value] : c.changes.items()) {
            if (value.is_null()) changed.erase(key);
            else changed[key] = value;
        }
        EXPECT_EQ(verify(openai.signToken(header(), changed)), c.failure) << c.what;
    }

    // A critical header names an extension this client would have to understand.
    const std::size_t keyRequests = openai.count("/jwks");
    for (const Json& crit : {Json::array({"exp"}), Json::array({"b64"}), Json::array()}) {
        Json withCrit = header();
        withCrit["crit"] = crit;
        withCrit["b64"] = true;
        EXPECT_EQ(verify(openai.signToken(withCrit, claims(now + 600))), kTokenHeaderRefused) << crit;
    }
    EXPECT_EQ(openai.count("/jwks"), keyRequests);
}

// The key set is fetched from the host that was checked, as libcurl reads the address.
TEST_F(IdentityTest, KeySetAddressCannotReachAnotherHost) {
    // Tokens Google signs now use a key the OpenAI set lacks, so any acceptance would show keys
    // were read from Google.
    google.rotateKey();  // another key than the identity provider's
    const std::string signedElsewhere =
        google.signToken({{"alg", "RS256"}, {"kid", google.kid()}}, claims(clock.seconds + 600));
    for (const std::string& jwksUri : {"https://" + openai.host() + "\\@" + google.host() + "/jwks",
                                       "https://" + google.host() + "@" + openai.host() + "/jwks",
                                       "https://usuario:clave@" + openai.host() + "/jwks"}) {
        // Each address hides one host behind an @ or a backslash, or carries user credentials; all
        // are refused before any request, as the counts below confirm.
        openai.mergeDiscovery({{"jwks_uri", jwksUri}});
        EXPECT_EQ(verify(signedElsewhere), kKeySetAddressInvalid) << jwksUri;
    }
    EXPECT_EQ(google.count("/jwks"), 0u);
    EXPECT_EQ(openai.count("/jwks"), 0u);
}

// The key-set address must be https on the provider's own host name. Localhost on the same port
// and a foreign host are untrusted. A numeric or null value counts as missing. Userinfo, a
// relative path or text that is not an address is invalid.
TEST_F(IdentityTest, KeySetAddressMustBeTheProvidersOwn) {
    const std::string token = openai.signToken(header(), claims(clock.seconds + 600));
    struct Case {
        Json jwksUri;
        std::string failure;
    } cases[] = {
        {"http://" + openai.host() + "/jwks", kKeySetAddressUntrusted},
        {"https://localhost:" + openai.host().substr(openai.host().find(':') + 1) + "/jwks", kKeySetAddressUntrusted},
        {"https://" + openai.host() + "@evil.example/jwks", kKeySetAddressInvalid},
        {"https://evil.example/jwks", kKeySetAddressUntrusted},
        {"/jwks", kKeySetAddressInvalid},
        {"no es una dirección", kKeySetAddressInvalid},
        {42, kKeySetAddressMissing},
        {nullptr, kKeySetAddressMissing},
    };
    for (const Case& c : cases) {
        openai.mergeDiscovery({{"jwks_uri", c.jwksUri}});
        EXPECT_EQ(verify(token), c.failure) << c.jwksUri;
    }
    EXPECT_EQ(openai.count("/jwks"), 0u);
}

TEST_F(IdentityTest, DiscoveryAndKeySetReplies) {
    const std::string token = openai.signToken(header(), claims(clock.seconds + 600));
    // The issuer must equal the origin exactly; a trailing slash is refused.
    openai.mergeDiscovery({{"issuer", openai.origin() + "/"}});
    EXPECT_EQ(verify(token), kIssuerUnexpected);
    // Points jwks_uri at the discovery document itself, a JSON object with no keys member.
    openai.mergeDiscovery({{"issuer", openai.origin()}, {"jwks_uri", openai.origin() + "/.well-known/openid-configuration"}});
    EXPECT_EQ(verify(token), kKeySetInvalid);  // an object without keys
    // An address where the discovery request cannot succeed, reported as kDiscoveryUnreachable.
    config.hosts.openaiIdentity = "127.0.0.1:1";
    EXPECT_EQ(verify(token), kDiscoveryUnreachable);
}

TEST_F(IdentityTest, GoogleAcceptsBothIssuerForms) {
    for (const std::string& issuer : {google.origin(), google.host()}) {
        const std::string token = google.signToken(
            {{"alg", "RS256"}, {"kid", google.kid()}},
            {{"iss", issuer}, {"aud", "cliente-1"}, {"sub", "g-1"}, {"nonce", "nonce-1"}, {"iat", clock.seconds.load()},
             {"exp", clock.seconds + 600}});
        EXPECT_EQ(verify(token, "nonce-1", true), "") << issuer;
        EXPECT_EQ(subject, "g-1");
    }
    const std::string other = google.signToken(
        {{"alg", "RS256"}, {"kid", google.kid()}},
        {{"iss", "http://" + google.host()}, {"aud", "cliente-1"}, {"sub", "g-1"}, {"nonce", "nonce-1"},
         {"iat", clock.seconds.load()}, {"exp", clock.seconds + 600}});
    EXPECT_EQ(verify(other, "nonce-1", true), kTokenNotVerified);
}

TEST_F(IdentityTest, OnlyStrongRsaVerificationKeys) {
    // Reads the fake provider's published key set directly to get a valid RS256 key to alter.
    const Json published = Json::parse(http.send({.method = "GET", .url = openai.origin() + "/jwks", .headers = {}, .body = {}}).body);
    ASSERT_TRUE(isJwkSet(published));
    const Json key = published["keys"][0];
    EXPECT_TRUE(rs256KeyFromJwk(key));
    struct Case {
        const char* what;
        Json changes;
    } cases[] = {
        {"another algorithm", {{"alg", "RS384"}}},
        {"an encryption key", {{"use", "enc"}}},
        {"signing operations only", {{"key_ops", {"sign"}}}},
        {"elliptic curve", {{"kty", "EC"}}},
        {"short modulus", {{"n", "AQAB"}}},
        {"modulus not base64url", {{"n", "@@"}}},
        {"even exponent", {{"e", "Ag"}}},
    };
    // Each case changes one member of the valid key, and rs256KeyFromJwk must refuse every one.
    for (const Case& c : cases) {
        Json changed = key;
        changed.update(c.changes);
        EXPECT_FALSE(rs256KeyFromJwk(changed)) << c.what;
    }
    // A key set must be an object whose keys member is an array of objects.
    EXPECT_FALSE(isJwkSet(Json{{"keys", Json::array({1})}}));
    EXPECT_FALSE(isJwkSet(Json{{"keys", Json::object()}}));

    // A published key that cannot verify RS256 stops the sign-in with its own text.
    const std::string token = openai.signToken(header(), claims(clock.seconds + 600));
    Json weak = key;
    weak["alg"] = "RS512";
    // A published key for another algorithm stops the sign-in with kSigningKeyInvalid, and a
    // truncated reply gives kKeySetInvalid.
    openai.keySetReply(Json{{"keys", {weak}}}.dump());
    EXPECT_EQ(verify(token), kSigningKeyInvalid);
    openai.keySetReply("{\"keys\": [");
    EXPECT_EQ(verify(token), kKeySetInvalid);
}

}  // namespace
}  // namespace cuadrix::accounts
