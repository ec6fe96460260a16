#pragma once
// The browser sign-in shared by ChatGPT and Google: authorization code with PKCE (S256) and
// OpenID Connect, returned to a one-shot listener on 127.0.0.1.
#include <optional>
#include <string>

#include "accounts/credential.h"
#include "accounts/providers.h"
#include "accounts/services.h"

namespace cuadrix::accounts {

inline const std::string kBrowserUnavailable = "No se pudo abrir el navegador para autorizar la cuenta.";
inline const std::string kAuthorizationRefused =
    "Autorización cancelada o rechazada. La app sigue funcionando sin esta conexión.";
inline const std::string kClientRegistrationMissing = "La autorización no devolvió un registro de cliente válido.";
inline const std::string kClientRegistrationChanged = "La autorización cambió de registro de cuenta inesperadamente.";
inline const std::string kCodeMissing = "No se recibió el código de autorización.";
inline const std::string kExchangeFailed = "No se pudo completar la conexión con el proveedor.";
inline const std::string kIdentityMissing = "El proveedor no entregó una identidad verificable.";
inline const std::string kDifferentAccount =
    "Se seleccionó una cuenta distinta a la conexión guardada. Desconecta y agrega esa cuenta por separado.";
inline const std::string kGoogleScopeMissing =
    "Google no autorizó crear archivos. Vuelve a conectar y revisa los permisos solicitados.";
inline const std::string kChatGptScopeMissing =
    "La cuenta no autorizó usar su plan de ChatGPT. Revisa la elegibilidad y los permisos de la conexión.";
inline const std::string kAccessTokenMissing = "Falta la autorización para consultar el servicio.";
inline const std::string kRandomUnavailable = "No se pudo generar un valor aleatorio seguro.";

inline constexpr const char* kHostIdSetting = "openai-host-id";
inline constexpr const char* kPendingRegistrationSetting = "pending-openai-registration";
inline constexpr const char* kAgentName = "Cuadrix";
inline constexpr int64_t kDefaultLifetimeSeconds = 3600;

struct SignIn {
    Provider provider;
    std::string clientId;      // Google: the configured client; ChatGPT: ignored
    std::string clientSecret;  // Google, optional
    // ChatGPT: the stored connection or a pending registration (client identifier only).
    std::optional<StoredCredential> existing;
};

// 32 random bytes in base64url without padding. Throws core::Failure when the source fails.
std::string oneTimeValue();
// base64url(SHA-256(verifier)) without padding.
std::string codeChallenge(const std::string& verifier);
// The "openai-host-id" setting, created on first use.
std::string hostIdentifier(Records& records);
// Expiry in Unix seconds from a token reply's expires_in (3600 s when unusable).
int64_t expiryFrom(const Json& reply, int64_t now);

// Runs the whole sign-in; the result is ready for the vault. Throws core::Failure.
StoredCredential authorize(const Services& services, const SignIn& signIn);

}  // namespace cuadrix::accounts
