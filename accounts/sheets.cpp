/*
 * Exports a workbook to Google Sheets. readClientConfig turns the pasted setting into a client ID
 * and secret. googleExport then reuses the stored Google credential when it belongs to that
 * client, or signs in anew and stores the result. It posts the compact body from spreadsheetBody
 * to the Sheets API and returns the link from the reply. A bad client setting fails before any
 * credential is loaded or any sign-in starts.
 */
#include "accounts/sheets.h"

#include "accounts/authorization.h"
#include "accounts/service_error.h"
#include "accounts/vault.h"
#include "core/failure.h"
#include "core/json_input.h"
#include "core/text.h"

namespace cuadrix::accounts {
namespace {

using core::Failure;


bool endsWith(const std::string& text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

GoogleClient readClientConfig(const std::string& clientConfig) {
    const std::string trimmed = core::trimText(clientConfig);
    GoogleClient client;
    // Text starting with "{" is read as a credentials JSON; anything else is taken as the bare
    // client ID.
    if (!trimmed.empty() && trimmed.front() == '{') {
        Json value;
        try {
            value = core::readJson(trimmed);
        } catch (const std::exception&) {
            throw Failure(kCredentialsJsonInvalid);
        }
        if (!value.is_object() || !value.contains("installed")) throw Failure(kCredentialsNotInstalled);
        const Json& installed = value["installed"];
        // When "installed" is not an object, the client ID stays empty and fails the check below.
        if (installed.is_object()) {
            client.clientId = core::textOf(installed, "client_id");
            client.clientSecret = core::textOf(installed, "client_secret");
        }
    } else {
        client.clientId = trimmed;
    }
    // The ID must end in kGoogleClientSuffix, as "123456-abcdef.apps.googleusercontent.com" does;
    // the secret may stay empty.
    if (client.clientId.size() <= 26 || !endsWith(client.clientId, kGoogleClientSuffix)) throw Failure(kClientIdInvalid);
    return client;
}

std::string spreadsheetBody(const std::string& title, const Json& sheets) {
    const Json body = {{"properties", {{"title", firstCharacters(title, kMaxTitleCharacters)},
                                       {"locale", "es_MX"},
                                       {"timeZone", "America/Mazatlan"}}},
                       {"sheets", sheets}};
    // Produces compact output with non-ASCII kept as UTF-8; invalid UTF-8 in the title or the
    // sheets is replaced instead of throwing.
    return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string googleExport(const Services& services, const std::string& clientConfig, const std::string& title,
                         const Json& sheets) {
    const GoogleClient client = readClientConfig(clientConfig);
    std::optional<StoredCredential> stored = loadConnection(services.records, kGoogle);
    StoredCredential credential;
    // A connection made with another client ID is not reused: a new sign-in replaces it in the
    // store.
    if (stored && stored->clientId == client.clientId) {
        credential = ensureFresh(services, kGoogle, std::move(*stored));
    } else {
        credential = authorize(services, {.provider = googleProvider(services.config.hosts),
                                          .clientId = client.clientId,
                                          .clientSecret = client.clientSecret,
                                          .existing = std::nullopt});
        storeConnection(services.records, kGoogle, credential);
    }
    if (!sheets.is_array() || sheets.empty()) throw Failure(kNoSheets);
    std::string body = spreadsheetBody(title, sheets);
    // The limit applies to the serialized body and is checked before any request is sent.
    if (body.size() > kMaxExportBody) throw Failure(kWorkbookTooLarge);
    HttpsReply reply;
    try {
        reply = services.http.send({.method = "POST",
                                    .url = "https://" + services.config.hosts.googleSheets + "/v4/spreadsheets",
                                    .headers = {"Authorization: Bearer " + credential.accessToken,
                                                "Content-Type: application/json", "Accept: application/json"},
                                    .body = std::move(body)});
    } catch (const TransportError& error) {
        throw Failure(kSheetsUnreachable, error.what());
    }
    // The body is parsed before the status is checked, so a non-JSON error reply fails with
    // kInvalidServiceReply.
    const Json answer = replyJson(reply);
    if (!isSuccess(reply)) throw Failure(serviceErrorText(reply.status, answer));
    if (!answer.is_object() || !core::hasText(answer, "spreadsheetUrl")) throw Failure(kSheetLinkMissing);
    return answer["spreadsheetUrl"].get<std::string>();
}

}  // namespace cuadrix::accounts
