// The account commands over the real encrypted record store, with fake providers on loopback:
// what the vault keeps is sealed on disk and survives a restart of the store.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "accounts/authorization.h"
#include "accounts/tests/support/fake_provider.h"
#include "accounts/tests/support/fixture.h"
#include "accounts/tests/support/test_ca.h"
#include "host/commands.h"
#include "host/tests/store_fixture.h"

namespace cuadrix::host {
namespace {

using core::Json;

class NoDialog final : public SaveDialog {
public:
    std::optional<std::filesystem::path> choose(const SaveRequest&) override { return std::nullopt; }
};

// The platform launcher as the scripted browser of the account tests.
class BrowserLauncher final : public Launcher {
public:
    explicit BrowserLauncher(accounts::testing::ScriptedBrowser& browser) : browser_(browser) {}
    void open(const std::string& address) override { browser_.open(address); }

private:
    accounts::testing::ScriptedBrowser& browser_;
};

std::string fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class AccountRecordsTest : public testing::StoreTest {
protected:
    AccountRecordsTest() : browser(accounts::testing::testAuthority().caPem), launcher(browser) {}
    accounts::AccountsConfig config() const {
        accounts::AccountsConfig c;
        c.hosts.openaiIdentity = c.hosts.openaiApi = openai.host();
        c.trustedCertificatesPem = accounts::testing::testAuthority().caPem;
        c.callbackWait = std::chrono::seconds(20);
        c.pause = [](std::chrono::milliseconds) {};
        return c;
    }
    Json run(RecordStore& store, const std::string& command, const Json& args = Json::object()) {
        return CommandSurface({store, dialog, launcher}, config()).run(command, args);
    }
    // Everything SQLite keeps on disk for the store: the database and its write-ahead log.
    std::string diskBytes() const {
        return fileBytes(databaseFile()) + fileBytes(databaseFile().string() + "-wal");
    }

    accounts::testing::TestClock clock;
    accounts::testing::FakeProvider openai;
    accounts::testing::ScriptedBrowser browser;
    BrowserLauncher launcher;
    NoDialog dialog;
};

TEST_F(AccountRecordsTest, ConnectionLivesSealedInTheRecordStore) {
    const std::string connectionId = "openai:cliente-registrado-1:usuario-1";
    {
        auto store = open();
        const Json status = run(*store, "chatgpt_connect", {{"newAccount", false}});
        browser.join();
        EXPECT_EQ(status["connected"], true);
        EXPECT_EQ(status["email"], "ana@ejemplo.mx");
        EXPECT_EQ(store->loadRecord(accounts::kSettingsKind, "active-openai"), Json(connectionId));
        EXPECT_FALSE(store->loadRecord(accounts::kSettingsKind, accounts::kPendingRegistrationSetting));
    }

    // A restart reads the connection back; an hour later the question renews it first, and the
    // renewal's identity token is verified before it replaces the stored one.
    auto store = open();
    EXPECT_EQ(run(*store, "chatgpt_status")["connected"], true);
    const std::string firstIdToken = store->loadRecord(accounts::kCredentialKind, connectionId).value()["idToken"];
    clock.seconds += 3600;
    const std::string renewedIdToken = openai.signToken(
        {{"alg", "RS256"}, {"kid", openai.kid()}},
        {{"iss", openai.origin()}, {"aud", "cliente-registrado-1"}, {"sub", "usuario-1"}, {"email", "ana@ejemplo.mx"},
         {"iat", clock.seconds.load()}, {"exp", clock.seconds + 3600}});
    openai.refreshReply({{"id_token", renewedIdToken}, {"refresh_token", "renovacion-rotada-1234"}});
    EXPECT_EQ(run(*store, "chatgpt_ask", {{"text", "¿Qué IVA acredito?"}, {"context", "{}"}}),
              "El IVA acreditable es 16 %.");
    const Json renewed = store->loadRecord(accounts::kCredentialKind, connectionId).value();
    EXPECT_EQ(renewed["idToken"], renewedIdToken);
    EXPECT_NE(renewed["idToken"], firstIdToken);
    EXPECT_EQ(renewed["refreshToken"], "renovacion-rotada-1234");
    EXPECT_EQ(renewed["expiresAt"], clock.seconds + 3600);

    // On disk, no token, code or account name is readable.
    std::vector<std::string> secrets = openai.issuedSecrets();
    secrets.insert(secrets.end(), {firstIdToken, renewedIdToken, "renovacion-rotada-1234", "ana@ejemplo.mx"});
    const std::string disk = diskBytes();
    ASSERT_GT(disk.size(), 0u);
    for (const std::string& secret : secrets)
        EXPECT_EQ(disk.find(secret), std::string::npos) << "readable: " << secret.substr(0, 6) << "…";

    // Disconnecting revokes the renewed token and clears what the store keeps.
    run(*store, "chatgpt_disconnect");
    EXPECT_NE(openai.requests().back().body.find("renovacion-rotada-1234"), std::string::npos);
    const Json cleared = open()->loadRecord(accounts::kCredentialKind, connectionId).value();
    EXPECT_EQ(cleared["accessToken"], "");
    EXPECT_EQ(cleared["refreshToken"], "");
    EXPECT_EQ(cleared["idToken"], "");
    EXPECT_EQ(run(*store, "chatgpt_status")["connected"], false);
}

}  // namespace
}  // namespace cuadrix::host
