#pragma once
// The stored account connections: encrypted records of the host's record store, found
// through an "active-<provider>" pointer, renewed shortly before they expire.
#include <optional>
#include <string>

#include "accounts/credential.h"
#include "accounts/services.h"

namespace cuadrix::accounts {

inline const std::string kConnectionDamaged = "La conexión guardada está dañada; vuelve a iniciar sesión.";
inline const std::string kAuthorizationExpired = "Vuelve a conectar tu cuenta; su autorización ha vencido.";
inline const std::string kRenewalUnreachable = "No se pudo renovar la sesión. Revisa tu conexión.";
inline const std::string kRenewalWithoutToken = "No se recibió una sesión renovada.";
inline const std::string kRevocationUnconfirmed =
    "Sesión eliminada de este equipo. No se pudo confirmar la revocación remota; puedes desconectar Cuadrix en "
    "ChatGPT → Configuración → Uso.";

// A token is renewed when it has no more than this left.
inline constexpr int64_t kRenewalMarginSeconds = 60;
inline constexpr int kRevocationAttempts = 3;

std::optional<StoredCredential> loadConnection(Records& records, const std::string& provider);
void storeConnection(Records& records, const std::string& provider, const StoredCredential& credential);
StoredCredential ensureFresh(const Services& services, const std::string& provider, StoredCredential credential);
void disconnectChatGpt(const Services& services);

}  // namespace cuadrix::accounts
