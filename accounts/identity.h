#pragma once
// Verification of the identity token (a JWT signed with RS256) that ends every sign-in.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/evp.h>

#include "accounts/credential.h"
#include "accounts/providers.h"
#include "accounts/services.h"

namespace cuadrix::accounts {

inline const std::string kDiscoveryUnreachable = "No se pudo consultar la identidad del proveedor.";
inline const std::string kKeySetAddressMissing = "Falta la clave pública de identidad.";
inline const std::string kKeySetAddressInvalid = "Dirección de claves inválida.";
inline const std::string kKeySetAddressUntrusted = "El proveedor devolvió una dirección de claves no confiable.";
inline const std::string kTokenUnreadable = "Token de identidad inválido.";
inline const std::string kAlgorithmRefused = "Algoritmo de identidad no compatible.";
inline const std::string kKeySetUnreachable = "No se pudieron consultar las claves de identidad.";
inline const std::string kKeySetInvalid = "Claves públicas inválidas.";
inline const std::string kTokenWithoutKeyId = "El token no identifica una clave de firma.";
inline const std::string kSigningKeyMissing = "No se encontró la clave de firma.";
inline const std::string kSigningKeyInvalid = "Clave de firma inválida.";
inline const std::string kIssuerUnexpected = "Emisor de identidad inesperado.";
inline const std::string kTokenNotVerified = "No se pudo verificar la identidad, audiencia o vigencia de la sesión.";
inline const std::string kIdentityMismatch = "La identidad no corresponde al inicio de sesión solicitado.";
inline const std::string kTokenHeaderRefused =
    "El token de identidad exige extensiones que Cuadrix no admite; no se completó la conexión.";
inline const std::string kRenewedIdentityChanged =
    "La sesión renovada no corresponde a la cuenta conectada. Vuelve a conectar tu cuenta.";

// Tolerance of the verifier's time checks; the final expiry check has none.
inline constexpr int64_t kClockToleranceSeconds = 60;
// A token issued longer ago than this is not a fresh answer of the provider.
inline constexpr int64_t kMaxTokenAgeSeconds = 24 * 3600;

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using PublicKey = std::unique_ptr<EVP_PKEY, KeyDeleter>;

struct JwtParts {
    Json header;
    std::string signingInput;  // header and payload segments with the dot between
    std::string payloadSegment;
    std::string signatureSegment;
};

// The three segments with a readable header (a JSON object); nothing otherwise.
std::optional<JwtParts> splitJwt(std::string_view token);
// An object whose `keys` member is an array of objects that each name a key type.
bool isJwkSet(const Json& value);
// An RSA key of at least 2048 bits usable to verify RS256; nothing otherwise.
PublicKey rs256KeyFromJwk(const Json& jwk);

struct ClaimCheck {
    std::vector<std::string> issuers;
    std::string audience;
    int64_t now = 0;
};
// The verified claims: no critical header, RS256 signature, issuer, audience and authorized
// party, expiry, not-before and issue time with tolerance, and the types of sub, email and
// nonce. Nothing when any check fails.
std::optional<Json> verifiedClaims(const JwtParts& token, EVP_PKEY* key, const ClaimCheck& check);

struct Identity {
    std::string subject;
    std::string email;
};

// Throws core::Failure with one of the texts above, kInvalidServiceReply or a service error.
Identity verifyIdentityToken(const Services& services, const Provider& provider, const std::string& clientId,
                             const std::string& nonce, const std::string& token);
// The identity token of a renewal, verified as at sign-in but without a nonce; its issuer,
// subject, audience and authorized party must be those of the connection's token. Throws as above.
Identity verifyRenewedIdentityToken(const Services& services, const Provider& provider,
                                    const StoredCredential& connection, const std::string& token);

}  // namespace cuadrix::accounts
