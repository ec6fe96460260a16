/*
 * Tests the Google Sheets export. readClientConfig turns a pasted client id or a desktop
 * credentials JSON into a GoogleClient, and spreadsheetBody builds the create request.
 * googleExport signs in through the fake browser when needed, stores the connection, and posts the
 * workbook to the fake provider. SheetsTest scripts one account and returns each export's failure
 * text, empty on success, so one test can run several exports against the same stored connection.
 */
#include "accounts/sheets.h"

#include <gtest/gtest.h>

#include "accounts/tests/support/fixture.h"
#include "accounts/vault.h"

namespace cuadrix::accounts {
namespace {

using testing::AccountsTest;
using testing::SignInScript;

const std::string kClientId = "123456-abcdef.apps.googleusercontent.com";

// A bare id is trimmed of surrounding spaces. JSON must hold an "installed" object whose client_id
// is a string ending in .apps.googleusercontent.com and at least 27 bytes long. A client_secret
// that is not a string is dropped instead of failing.
TEST(GoogleClientConfigTest, ClientIdOrDesktopCredentials) {
    struct Case {
        std::string config;
        std::string clientId;
        std::string secret;
        std::string failure;
    } cases[] = {
        {"  " + kClientId + "\n", kClientId, "", ""},
        {R"({"installed":{"client_id":")" + kClientId + R"(","client_secret":"s3"}})", kClientId, "s3", ""},
        {R"( {"installed":{"client_id":")" + kClientId + R"(","client_secret":7}} )", kClientId, "", ""},
        {R"({"web":{"client_id":")" + kClientId + R"("}})", "", "", kCredentialsNotInstalled},
        {R"({"installed":)", "", "", kCredentialsJsonInvalid},
        {R"({"installed":{"client_id":5}})", "", "", kClientIdInvalid},
        {R"({"installed":[]})", "", "", kClientIdInvalid},
        {"apps.googleusercontent.com", "", "", kClientIdInvalid},  // 26 bytes
        {".apps.googleusercontent.com", ".apps.googleusercontent.com", "", ""},  // 27: the rule's lower bound
        {"x.apps.googleusercontent.com", "x.apps.googleusercontent.com", "", ""},
        {"123456-abcdef.apps.googleusercontent.org", "", "", kClientIdInvalid},
        {"", "", "", kClientIdInvalid},
    };
    for (const Case& c : cases) {
        std::string failure;
        // A fresh default client is made for each case, so a throwing case is checked to leave
        // both fields empty.
        GoogleClient client;
        try {
            client = readClientConfig(c.config);
        } catch (const core::Failure& e) {
            failure = e.what();
        }
        EXPECT_EQ(failure, c.failure) << c.config;
        EXPECT_EQ(client.clientId, c.clientId) << c.config;
        EXPECT_EQ(client.clientSecret, c.secret) << c.config;
    }
}

TEST(SpreadsheetBodyTest, TitleIsCutTo180Characters) {
    std::string title;
    // "ñ" takes two bytes in UTF-8, so the 200-character title is 300 bytes. The cut keeps 180
    // characters (90 of each, 270 bytes) and never splits a character.
    for (int i = 0; i < 200; ++i) title += i % 2 ? "ñ" : "a";
    const Json body = Json::parse(spreadsheetBody(title, Json::array({Json{{"properties", {{"title", "Diario"}}}}})));
    std::string expected;
    for (int i = 0; i < 180; ++i) expected += i % 2 ? "ñ" : "a";
    // The body carries the es_MX locale and the America/Mazatlan time zone next to the title, and
    // the sheets pass through unchanged.
    EXPECT_EQ(body, (Json{{"properties", {{"title", expected}, {"locale", "es_MX"}, {"timeZone", "America/Mazatlan"}}},
                          {"sheets", Json::array({Json{{"properties", {{"title", "Diario"}}}}})}}));
}

class SheetsTest : public AccountsTest {
protected:
    // Every export in these tests signs in as the same scripted account.
    SheetsTest() { google.script(SignInScript().account("g-1", "ana@gmail.com").returnsClient("")); }
    std::string exportBook(const std::string& clientConfig = kClientId, const Json& sheets = oneSheet(),
                           const std::string& title = "Libro") {
        // url is set only when googleExport returns; a failing export leaves the previous value.
        return failureOf([&] { url = googleExport(services(), clientConfig, title, sheets); });
    }
    static Json oneSheet() { return Json::array({Json{{"properties", {{"title", "Diario"}}}}}); }
    std::string url;
};

// The connection is tied to the client id. The same id with extra spaces reuses the stored
// credential and opens no browser. A different id signs in again and replaces the stored id and
// secret.
TEST_F(SheetsTest, FirstExportSignsInThenReusesTheConnection) {
    std::string title(200, 't');
    ASSERT_EQ(exportBook(kClientId, oneSheet(), title), "");
    EXPECT_EQ(url, "https://docs.google.com/spreadsheets/d/hoja-1/edit");
    EXPECT_EQ(browser.opened.size(), 1u);
    const StoredCredential stored = *loadConnection(records, kGoogle);
    EXPECT_EQ(stored.clientId, kClientId);
    const testing::Recorded create = google.requests().back();
    EXPECT_EQ(create.path, "/v4/spreadsheets");
    EXPECT_EQ(create.authorization, "Bearer " + stored.accessToken);
    EXPECT_EQ(create.body, spreadsheetBody(title, oneSheet()));
    // A 200-byte ASCII title reaches the service cut to 180 bytes.
    EXPECT_EQ(Json::parse(create.body)["properties"]["title"], std::string(180, 't'));

    ASSERT_EQ(exportBook("  " + kClientId + " "), "");
    EXPECT_EQ(browser.opened.size(), 1u);

    const std::string otherClient = "999-otro.apps.googleusercontent.com";
    ASSERT_EQ(exportBook(R"({"installed":{"client_id":")" + otherClient + R"(","client_secret":"s"}})"), "");
    EXPECT_EQ(browser.opened.size(), 2u);
    EXPECT_EQ(loadConnection(records, kGoogle)->clientId, otherClient);
    EXPECT_EQ(loadConnection(records, kGoogle)->clientSecret, "s");
}

// Both configs fail while being read, so neither the browser nor the provider sees anything.
TEST_F(SheetsTest, WebCredentialsAreRefusedBeforeAnyBrowserOpens) {
    EXPECT_EQ(exportBook(R"({"web":{"client_id":")" + kClientId + R"(","client_secret":"s"}})"), kCredentialsNotInstalled);
    EXPECT_EQ(exportBook("mi-cliente"), kClientIdInvalid);
    EXPECT_TRUE(browser.opened.empty());
    EXPECT_TRUE(google.requests().empty());
}

// The sheets are checked only after signing in, so the connection is stored even though no
// spreadsheet is created.
TEST_F(SheetsTest, NoSheetsIsRefusedAfterTheConnection) {
    EXPECT_EQ(exportBook(kClientId, Json::array()), kNoSheets);
    EXPECT_TRUE(loadConnection(records, kGoogle));
    EXPECT_EQ(google.count("/v4/spreadsheets"), 0u);
}

TEST_F(SheetsTest, BodyLimitIsExact) {
    ASSERT_EQ(exportBook(), "");  // connected
    // One sheet whose padding makes the body exactly the limit, then one byte more.
    auto sheetsOf = [](std::size_t padding) {
        return Json::array({Json{{"properties", {{"title", "Diario"}}}, {"relleno", std::string(padding, 'x')}}});
    };
    // Each 'x' adds exactly one byte to the dumped JSON. A padding of kMaxExportBody minus base
    // therefore lands exactly on the limit, and one byte more goes over it.
    const std::size_t base = spreadsheetBody("Libro", sheetsOf(0)).size();
    const Json atLimit = sheetsOf(kMaxExportBody - base);
    const Json overLimit = sheetsOf(kMaxExportBody - base + 1);
    ASSERT_EQ(spreadsheetBody("Libro", atLimit).size(), kMaxExportBody);
    const std::size_t before = google.count("/v4/spreadsheets");
    EXPECT_EQ(exportBook(kClientId, overLimit), kWorkbookTooLarge);
    // An oversized body is refused before any create request is made.
    EXPECT_EQ(google.count("/v4/spreadsheets"), before);
    EXPECT_EQ(exportBook(kClientId, atLimit), "");
    EXPECT_EQ(google.count("/v4/spreadsheets"), before + 1);
}

TEST_F(SheetsTest, ServiceAnswers) {
    ASSERT_EQ(exportBook(), "");
    struct Case {
        int status;
        Json body;
        std::string failure;
    } cases[] = {
        {403, {{"error", {{"code", 403}, {"status", "PERMISSION_DENIED"}}}},
         "El servicio rechazó la solicitud (403; PERMISSION_DENIED). Revisa tu cuenta, permisos y conexión."},
        {200, {{"spreadsheetId", "x"}}, kSheetLinkMissing},
    };
    for (const Case& c : cases) {
        // The reply set here stays in force for the later exports in this test.
        google.sheetsReply(c.status, c.body);
        EXPECT_EQ(exportBook(), c.failure);
    }
    // An expired connection without a refresh token asks to reconnect; it never signs in by itself.
    StoredCredential stored = *loadConnection(records, kGoogle);
    // Setting the expiry to the fake clock's present time marks the access token expired, and
    // without a refresh token it cannot be renewed.
    stored.expiresAt = clock.seconds;
    stored.refreshToken.clear();
    storeConnection(records, kGoogle, stored);
    EXPECT_EQ(exportBook(), kAuthorizationExpired);
    EXPECT_EQ(browser.opened.size(), 1u);
    // The Sheets host becomes port 1 on loopback while the token is valid again, so the export
    // fails when connecting.
    config.hosts.googleSheets = "127.0.0.1:1";
    stored.expiresAt = clock.seconds + 3600;
    storeConnection(records, kGoogle, stored);
    EXPECT_EQ(exportBook(), kSheetsUnreachable);
    // libcurl's own words are kept for the log, never shown.
    EXPECT_EQ(detailOf([&] { googleExport(services(), kClientId, "Libro", oneSheet()); }), "Couldn't connect to server");
}

}  // namespace
}  // namespace cuadrix::accounts
