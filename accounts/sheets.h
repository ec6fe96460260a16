#pragma once
// Publishing a workbook as a new Google sheet in the user's own account, with the OAuth
// client the user registered.
#include <string>

#include "accounts/services.h"

namespace cuadrix::accounts {

inline const std::string kCredentialsJsonInvalid = "El JSON de credenciales de Google no es válido.";
inline const std::string kCredentialsNotInstalled =
    "Usa credenciales OAuth de tipo aplicación de escritorio (installed).";
inline const std::string kClientIdInvalid =
    "Configura un client ID OAuth de Google para aplicación de escritorio o pega su JSON de credenciales.";
inline const std::string kNoSheets = "No hay hojas que exportar.";
inline const std::string kWorkbookTooLarge =
    "El libro es demasiado grande para una sola exportación. Descárgalo en Excel.";
inline const std::string kSheetsUnreachable = "No se pudo crear la hoja de Google. Revisa tu conexión.";
inline const std::string kSheetLinkMissing = "Google no devolvió el enlace de la hoja creada.";

inline constexpr const char* kGoogleClientSuffix = ".apps.googleusercontent.com";
inline constexpr std::size_t kMaxTitleCharacters = 180;
inline constexpr std::size_t kMaxExportBody = 15'000'000;

struct GoogleClient {
    std::string clientId;
    std::string clientSecret;
};

// The client ID (and secret) from a pasted client ID or credentials JSON. Throws core::Failure.
GoogleClient readClientConfig(const std::string& clientConfig);
// The create-spreadsheet body, compact.
std::string spreadsheetBody(const std::string& title, const Json& sheets);

// The caller holds the account lock. Returns the new spreadsheet's address.
std::string googleExport(const Services& services, const std::string& clientConfig, const std::string& title,
                         const Json& sheets);

}  // namespace cuadrix::accounts
