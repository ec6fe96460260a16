#pragma once
// The one mapping of an error reply of ChatGPT's or Google's services to a Spanish text.
#include <string>

#include "core/json.h"

namespace cuadrix::accounts {

inline const std::string kAccessDenied = "No autorizaste la conexión. Cuadrix sigue funcionando sin IA.";
inline const std::string kInvalidGrant = "La sesión ya no es válida. Vuelve a conectar tu cuenta.";
inline const std::string kUsageUnavailable =
    "Tu plan o espacio de trabajo no permite esta consulta. Revisa la conexión y los límites en ChatGPT.";
inline const std::string kUsageLimitExceeded =
    "Alcanzaste el límite de uso de tu plan de ChatGPT. Revisa ChatGPT → Configuración → Uso. Tu contabilidad sigue disponible.";

// The error code of the reply (error.code, error.status, a text error, or "request_failed").
std::string serviceErrorCode(const core::Json& reply);
std::string serviceErrorText(long status, const core::Json& reply);

}  // namespace cuadrix::accounts
