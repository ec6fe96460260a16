/*
 * Reads the error code out of a service's JSON reply, then turns the known codes into fixed
 * Spanish texts and any other code into a generic text carrying the status and code.
 */
#include "accounts/service_error.h"

#include "accounts/services.h"

namespace cuadrix::accounts {

std::string serviceErrorCode(const core::Json& reply) {
    // error.code wins over error.status. A missing, numeric or array error gives "request_failed",
    // while {"error":"invalid_grant"} gives "invalid_grant".
    if (reply.is_object() && reply.contains("error")) {
        const core::Json& error = reply["error"];
        if (error.is_object()) {
            if (error.contains("code") && error["code"].is_string()) return error["code"];
            if (error.contains("status") && error["status"].is_string()) return error["status"];
        }
        if (error.is_string()) return error;
    }
    return "request_failed";
}

std::string serviceErrorText(long status, const core::Json& reply) {
    const std::string code = serviceErrorCode(reply);
    if (code == "access_denied") return kAccessDenied;
    if (code == "invalid_grant") return kInvalidGrant;
    if (code == "subscription_sharing_usage_unavailable") return kUsageUnavailable;
    if (code == "subscription_sharing_usage_limit_exceeded") return kUsageLimitExceeded;
    // For status 503 and a body without error, this reads "(503; request_failed)"; the code is cut
    // to 100 characters.
    return "El servicio rechazó la solicitud (" + std::to_string(status) + "; " + firstCharacters(code, 100) +
           "). Revisa tu cuenta, permisos y conexión.";
}

}  // namespace cuadrix::accounts
