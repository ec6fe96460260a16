/*
 * Verifies an RS256-signed identity token against the keys its provider publishes. verifiedToken
 * fetches the provider's discovery document and checks that its key set address is https and on
 * one of the provider's allowed hosts. It then reads the token header, fetches the key set fresh,
 * picks the key whose kid matches, builds an OpenSSL public key and passes it to verifiedClaims
 * with the accepted issuers, the client id as audience and the current time. verifyIdentityToken
 * adds the nonce check of a sign-in; verifyRenewedIdentityToken instead compares the new token
 * with the connection's stored token. The helpers return nothing or null, and the two entry points
 * turn each refusal into core::Failure.
 */
#include "accounts/identity.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <algorithm>

#include "accounts/service_error.h"
#include "accounts/url.h"
#include "core/failure.h"
#include "core/json_input.h"

namespace cuadrix::accounts {
namespace {

using core::Failure;

// These deleters let unique_ptr free each OpenSSL object on every early return below, so no
// failing check leaks what was already built.
struct BigNumDeleter {
    void operator()(BIGNUM* n) const { BN_free(n); }
};
struct ParamBuildDeleter {
    void operator()(OSSL_PARAM_BLD* b) const { OSSL_PARAM_BLD_free(b); }
};
struct ParamsDeleter {
    void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
struct ContextDeleter {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct DigestDeleter {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// A failed base64url decode, a parse error, a text over 1u << 20 (1,048,576) bytes or deeper than
// 32 levels, or a value that is not an object all give nothing. Callers therefore never see an
// exception from a malformed segment.
std::optional<Json> jsonSegment(std::string_view segment) {
    std::optional<std::string> bytes = decodeBase64Url(segment);
    if (!bytes) return std::nullopt;
    try {
        Json value = core::readJson(*bytes, {.maxTextBytes = 1u << 20, .maxDepth = 32});
        if (!value.is_object()) return std::nullopt;
        return value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// BN_bin2bn reads the bytes as an unsigned big-endian integer. A missing, non-string, undecodable
// or empty member gives null, and so does a failed allocation.
std::unique_ptr<BIGNUM, BigNumDeleter> bigNumber(const Json& jwk, const char* member) {
    if (!jwk.contains(member) || !jwk[member].is_string()) return nullptr;
    std::optional<std::string> bytes = decodeBase64Url(jwk[member].get_ref<const std::string&>());
    if (!bytes || bytes->empty()) return nullptr;
    return std::unique_ptr<BIGNUM, BigNumDeleter>(
        BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes->data()), static_cast<int>(bytes->size()), nullptr));
}

// An absent member passes, while a present one must be a string equal to expected. So no "alg" at
// all passes, {"alg": 5} fails and {"alg": "RS256"} passes for "RS256".
bool optionalTextIs(const Json& object, const char* member, std::string_view expected) {
    if (!object.contains(member)) return true;
    return object[member].is_string() && object[member].get_ref<const std::string&>() == expected;
}

bool optionalText(const Json& object, const char* member) {
    return !object.contains(member) || object[member].is_string();
}

// The single-string form must equal the audience. The array form passes when any string element
// does, so ["other", "client"] matches "client". A missing aud, or one of any other type, fails.
bool audienceMatches(const Json& claims, const std::string& audience) {
    if (!claims.contains("aud")) return false;
    const Json& aud = claims["aud"];
    if (aud.is_string()) return aud.get_ref<const std::string&>() == audience;
    if (aud.is_array())
        return std::any_of(aud.begin(), aud.end(), [&](const Json& a) { return a.is_string() && a == audience; });
    return false;
}

// A TransportError becomes a Failure that carries the caller's text for the user, with the
// transport's cause passed along as the second argument.
HttpsReply fetch(const Services& services, const std::string& url, const std::string& transportText) {
    try {
        return services.http.send({.method = "GET", .url = url, .headers = {"Accept: application/json"}, .body = {}});
    } catch (const TransportError& error) {
        throw Failure(transportText, error.what());
    }
}

}  // namespace

// The token needs exactly two dots: "a.b.c" splits, while "a.b" and "a.b.c.d" give nothing. Only
// the header is decoded here. The payload and signature stay raw segments, and signingInput is
// everything before the second dot, so the signature can be checked over the exact bytes that were
// signed.
std::optional<JwtParts> splitJwt(std::string_view token) {
    const std::size_t first = token.find('.');
    if (first == std::string_view::npos) return std::nullopt;
    const std::size_t second = token.find('.', first + 1);
    if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) return std::nullopt;
    std::optional<Json> header = jsonSegment(token.substr(0, first));
    if (!header) return std::nullopt;
    JwtParts parts;
    parts.header = std::move(*header);
    parts.signingInput = std::string(token.substr(0, second));
    parts.payloadSegment = std::string(token.substr(first + 1, second - first - 1));
    parts.signatureSegment = std::string(token.substr(second + 1));
    return parts;
}

// An empty keys array passes. A single key without a string kty rejects the whole set.
bool isJwkSet(const Json& value) {
    if (!value.is_object() || !value.contains("keys") || !value["keys"].is_array()) return false;
    for (const Json& key : value["keys"])
        if (!key.is_object() || !key.contains("kty") || !key["kty"].is_string()) return false;
    return true;
}

PublicKey rs256KeyFromJwk(const Json& jwk) {
    // optionalTextIs alone would let kty be absent, so its presence is required separately. alg
    // and use may be absent, but when present they must be RS256 and sig.
    if (!jwk.is_object() || !optionalTextIs(jwk, "kty", "RSA") || !jwk.contains("kty")) return nullptr;
    if (!optionalTextIs(jwk, "alg", "RS256") || !optionalTextIs(jwk, "use", "sig")) return nullptr;
    // When key_ops is present, it must be an array that lists "verify"; an array without it
    // refuses the key.
    if (jwk.contains("key_ops")) {
        const Json& ops = jwk["key_ops"];
        if (!ops.is_array() ||
            std::none_of(ops.begin(), ops.end(), [](const Json& op) { return op.is_string() && op == "verify"; }))
            return nullptr;
    }
    auto n = bigNumber(jwk, "n");
    auto e = bigNumber(jwk, "e");
    // The modulus must have 2048 to 16384 bits inclusive, and the exponent must be odd and not 1.
    // So 65537 and 3 pass, while 1 and 4 are refused.
    if (!n || !e || BN_num_bits(n.get()) < 2048 || BN_num_bits(n.get()) > 16384 || BN_is_odd(e.get()) == 0 ||
        BN_is_one(e.get()))
        return nullptr;
    // The key is assembled from n and e alone through OpenSSL's parameter builder, as a public
    // key. Any step that fails returns null, and the deleters free whatever was already made.
    std::unique_ptr<OSSL_PARAM_BLD, ParamBuildDeleter> build(OSSL_PARAM_BLD_new());
    if (!build || !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) ||
        !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, e.get()))
        return nullptr;
    std::unique_ptr<OSSL_PARAM, ParamsDeleter> params(OSSL_PARAM_BLD_to_param(build.get()));
    std::unique_ptr<EVP_PKEY_CTX, ContextDeleter> context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1) return nullptr;
    EVP_PKEY* key = nullptr;
    // On success EVP_PKEY_fromdata allocates key, and ownership passes to the returned PublicKey.
    if (EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) return nullptr;
    return PublicKey(key);
}

// The header is checked first, then the signature over signingInput. Only after both is the
// payload decoded, so claims are never read from an unverified token.
std::optional<Json> verifiedClaims(const JwtParts& token, EVP_PKEY* key, const ClaimCheck& check) {
    // No extension is understood here, so none may be marked critical.
    if (!key || token.header.contains("crit") || !token.header.contains("alg") || token.header["alg"] != "RS256")
        return std::nullopt;
    std::optional<std::string> signature = decodeBase64Url(token.signatureSegment);
    if (!signature || signature->empty()) return std::nullopt;
    std::unique_ptr<EVP_MD_CTX, DigestDeleter> digest(EVP_MD_CTX_new());
    if (!digest || EVP_DigestVerifyInit(digest.get(), nullptr, EVP_sha256(), nullptr, key) != 1) return std::nullopt;
    EVP_PKEY_CTX* keyContext = EVP_MD_CTX_get_pkey_ctx(digest.get());
    // PKCS#1 v1.5 padding with SHA-256, set explicitly on the key context, is the RS256 scheme.
    if (!keyContext || EVP_PKEY_CTX_set_rsa_padding(keyContext, RSA_PKCS1_PADDING) != 1) return std::nullopt;
    // Only a return of 1 means a valid signature; 0 and negative error values both refuse.
    if (EVP_DigestVerify(digest.get(), reinterpret_cast<const unsigned char*>(signature->data()), signature->size(),
                         reinterpret_cast<const unsigned char*>(token.signingInput.data()),
                         token.signingInput.size()) != 1)
        return std::nullopt;

    std::optional<Json> claims = jsonSegment(token.payloadSegment);
    if (!claims) return std::nullopt;
    const Json& c = *claims;
    // The issuer must equal one entry of check.issuers exactly, with no normalisation.
    if (!c.contains("iss") || !c["iss"].is_string() ||
        std::find(check.issuers.begin(), check.issuers.end(), c["iss"].get_ref<const std::string&>()) ==
            check.issuers.end())
        return std::nullopt;
    if (!audienceMatches(c, check.audience)) return std::nullopt;
    // A token for several audiences names the one it was issued to; when named, it is this client.
    const bool severalAudiences = c["aud"].is_array() && c["aud"].size() > 1;
    // With azp present, it must be a string equal to the audience. Without it, aud must be a
    // single string or a one-element array, so aud ["client", "other"] with no azp is refused.
    if (c.contains("azp") ? !(c["azp"].is_string() && c["azp"] == check.audience) : severalAudiences)
        return std::nullopt;
    // The time claims are compared as doubles, so integer and fractional JSON numbers are both
    // read. With now = 1000, exp must exceed 940 and nbf must be at most 1060. iat must lie
    // between 1000 - 86400 and 1060.
    const auto now = static_cast<double>(check.now);
    const auto tolerance = static_cast<double>(kClockToleranceSeconds);
    if (!c.contains("exp") || !c["exp"].is_number() || c["exp"].get<double>() <= now - tolerance) return std::nullopt;
    if (c.contains("nbf") && (!c["nbf"].is_number() || c["nbf"].get<double>() > now + tolerance)) return std::nullopt;
    if (!c.contains("iat") || !c["iat"].is_number() || c["iat"].get<double>() > now + tolerance ||
        c["iat"].get<double>() < now - static_cast<double>(kMaxTokenAgeSeconds))
        return std::nullopt;
    // The code below reads sub, email and nonce as strings without checking their types again, so
    // it relies on these checks.
    if (!c.contains("sub") || !c["sub"].is_string() || !optionalText(c, "email") || !optionalText(c, "nonce"))
        return std::nullopt;
    return claims;
}

namespace {

// The checks of every identity token: the provider's keys, the header, the signature and the
// claims of this client. Throws core::Failure.
Json verifiedToken(const Services& services, const Provider& provider, const std::string& clientId,
                   const std::string& token) {
    // Where the provider keeps its keys, which must be one of its own hosts.
    const HttpsReply discoveryReply = fetch(services, provider.discoveryUrl, kDiscoveryUnreachable);
    // The body is read before the status is checked, so an error reply's JSON can feed
    // serviceErrorText.
    const Json discovery = replyJson(discoveryReply);
    if (!isSuccess(discoveryReply)) throw Failure(serviceErrorText(discoveryReply.status, discovery));
    if (!discovery.is_object() || !discovery.contains("jwks_uri") || !discovery["jwks_uri"].is_string())
        throw Failure(kKeySetAddressMissing);
    std::optional<Url> keySetUrl = parseAbsoluteUrl(discovery["jwks_uri"].get_ref<const std::string&>());
    if (!keySetUrl) throw Failure(kKeySetAddressInvalid);
    // The authority must equal one allowed host exactly, and the key set is then fetched from
    // keySetUrl->text(), the rebuilt form, rather than the raw discovery string.
    if (keySetUrl->scheme != "https" || std::find(provider.keySetHosts.begin(), provider.keySetHosts.end(),
                                                  keySetUrl->authority()) == provider.keySetHosts.end())
        throw Failure(kKeySetAddressUntrusted);

    // The header decides before any key is fetched.
    std::optional<JwtParts> parts = splitJwt(token);
    if (!parts) throw Failure(kTokenUnreadable);
    // verifiedClaims repeats these header checks, but here each refusal gets its own message,
    // before any network request for keys.
    if (!parts->header.contains("alg") || parts->header["alg"] != "RS256") throw Failure(kAlgorithmRefused);
    if (parts->header.contains("crit")) throw Failure(kTokenHeaderRefused);

    // The key named by the token, fetched fresh every time from the address as checked.
    const HttpsReply keySetReply = fetch(services, keySetUrl->text(), kKeySetUnreachable);
    Json keySet;
    try {
        // A body that is not JSON or not a key set is reported as kKeySetInvalid.
        keySet = core::readJson(keySetReply.body);
    } catch (const std::exception&) {
        throw Failure(kKeySetInvalid);
    }
    if (!isJwkSet(keySet)) throw Failure(kKeySetInvalid);
    if (!parts->header.contains("kid") || !parts->header["kid"].is_string()) throw Failure(kTokenWithoutKeyId);
    const Json* jwk = nullptr;
    // The first key whose kid equals the header's wins. Comparison is by JSON value, so a numeric
    // kid in the set never matches the string in the header.
    for (const Json& candidate : keySet["keys"]) {
        if (candidate.contains("kid") && candidate["kid"] == parts->header["kid"]) {
            jwk = &candidate;
            break;
        }
    }
    if (!jwk) throw Failure(kSigningKeyMissing);
    PublicKey key = rs256KeyFromJwk(*jwk);
    if (!key) throw Failure(kSigningKeyInvalid);

    // Accepted issuers.
    ClaimCheck check{.issuers = {}, .audience = clientId, .now = unixNow()};
    if (provider.isGoogle) {
        check.issuers = {"https://" + provider.identityHost, provider.identityHost};
    } else {
        const std::string expected = "https://" + provider.identityHost;
        if (!discovery.contains("issuer") || discovery["issuer"] != expected) throw Failure(kIssuerUnexpected);
        check.issuers = {expected};
    }

    // The verifier's checks.
    std::optional<Json> claims = verifiedClaims(*parts, key.get(), check);
    if (!claims) throw Failure(kTokenNotVerified);
    // verifiedClaims allows exp up to 60 seconds in the past, but this check has no tolerance.
    // With now = 1000, exp 970 passes there and fails here.
    if (!((*claims)["exp"].get<double>() > static_cast<double>(check.now))) throw Failure(kIdentityMismatch);
    return std::move(*claims);
}

// The claims of a token stored after its own verification; nothing when it cannot be read.
std::optional<Json> storedClaims(const std::string& token) {
    const std::optional<JwtParts> parts = splitJwt(token);
    return parts ? jsonSegment(parts->payloadSegment) : std::nullopt;
}

// Both tokens must lack the member, or both must carry equal values; present in one and absent in
// the other fails.
bool sameMember(const Json& a, const Json& b, const char* member) {
    return a.contains(member) == b.contains(member) && (!a.contains(member) || a[member] == b[member]);
}

// Google names itself with or without the scheme; both forms are the same issuer.
std::string issuerName(const Json& claims, const Provider& provider) {
    if (!claims.contains("iss") || !claims["iss"].is_string()) return "";
    std::string issuer = claims["iss"].get<std::string>();
    if (provider.isGoogle && issuer.rfind("https://", 0) == 0) issuer.erase(0, 8);
    return issuer;
}

// sub is a string and email, when present, is a string, as verifiedClaims guarantees. An absent
// email gives an empty one.
Identity identityOf(const Json& claims) {
    return {claims["sub"].get<std::string>(), claims.contains("email") ? claims["email"].get<std::string>() : ""};
}

}  // namespace

Identity verifyIdentityToken(const Services& services, const Provider& provider, const std::string& clientId,
                             const std::string& nonce, const std::string& token) {
    const Json claims = verifiedToken(services, provider, clientId, token);
    // Then the strict checks of this sign-in.
    const bool nonceMatches = claims.contains("nonce") && claims["nonce"].get_ref<const std::string&>() == nonce;
    if (!nonceMatches || claims["sub"].get_ref<const std::string&>().empty()) throw Failure(kIdentityMismatch);
    return identityOf(claims);
}

Identity verifyRenewedIdentityToken(const Services& services, const Provider& provider,
                                    const StoredCredential& connection, const std::string& token) {
    const Json claims = verifiedToken(services, provider, connection.clientId, token);
    // An empty stored subject never matches, whatever the token says.
    bool same = !connection.subject.empty() && claims["sub"] == connection.subject;
    // When the stored token can be read, the issuer (scheme-insensitive for Google), sub, aud and
    // azp must also match. When it cannot, only the subject is compared.
    if (const std::optional<Json> original = storedClaims(connection.idToken)) {
        same = same && issuerName(claims, provider) == issuerName(*original, provider);
        for (const char* member : {"sub", "aud", "azp"}) same = same && sameMember(claims, *original, member);
    }
    if (!same) throw Failure(kRenewedIdentityChanged);
    return identityOf(claims);
}

}  // namespace cuadrix::accounts
