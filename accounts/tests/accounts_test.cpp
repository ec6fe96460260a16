/*
 * Tests the Accounts facade against the fixture's fake providers and browser. One test shows that
 * account commands wait for one another while status and an oversized question answer at once. The
 * other runs a full series of sign-ins, questions, renewals, revocation and exports and checks
 * that no token, code or secret is printed.
 */
#include "accounts/accounts.h"

#include <gtest/gtest.h>

#include <future>
#include <iostream>

#include "accounts/assistant.h"
#include "accounts/authorization.h"
#include "accounts/loopback.h"
#include "accounts/service_error.h"
#include "accounts/tests/support/fixture.h"
#include "accounts/url.h"
#include "accounts/vault.h"

namespace cuadrix::accounts {
namespace {

using testing::AccountsTest;
using testing::SignInScript;

// Ends in the Google client suffix, so readClientConfig accepts it.
const std::string kGoogleClient = "123456-abcdef.apps.googleusercontent.com";

class AccountsFacadeTest : public AccountsTest {
protected:
    AccountsFacadeTest() : accounts(config, records, browser) {}
    Accounts accounts;
};

TEST_F(AccountsFacadeTest, AccountCommandsWaitForEachOtherButStatusDoesNot) {
    // Rebuilt with a short wait: the sign-in holds the lock until the browser gives up.
    AccountsConfig shortWait = config;
    // A short callbackWait makes the stuck sign-in expire within the test.
    shortWait.callbackWait = std::chrono::milliseconds(1500);
    Accounts waiting(shortWait, records, browser);
    // The fake browser does not follow the sign-in address, so no callback arrives and the sign-in
    // keeps waiting.
    browser.script.follow = false;

    auto connect = std::async(std::launch::async, [&] { return failureOf([&] { waiting.chatgptConnect(false); }); });
    while (browser.openedCount() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::string redirect = *formValue(parseForm(parseAbsoluteUrl(browser.opened[0])->query), "redirect_uri");
    // The listener's port is read back from redirect_uri in the authorize address.
    const uint16_t port = static_cast<uint16_t>(std::stoi(parseAbsoluteUrl(redirect)->port));

    // The question waits for the sign-in: when it ends, the sign-in's listener is closed.
    auto ask = std::async(std::launch::async, [&] {
        const std::string failure = failureOf([&] { waiting.chatgptAsk("¿Hola?", "{}"); });
        // An empty answer means the listener was already closed when the question finished, so the
        // question could only run after the sign-in ended.
        const bool signInStillWaiting = !testing::rawRequest(port, "GET / HTTP/1.1\r\n\r\n").empty();
        return std::make_pair(failure, signInStillWaiting);
    });
    // Status and an oversized question never wait for the lock.
    EXPECT_EQ(waiting.chatgptStatus()["connected"], false);
    EXPECT_EQ(failureOf([&] { waiting.chatgptAsk(std::string(20001, 'a'), "{}"); }), kQuestionTooLarge);
    // The sign-in is still running after both answers above came back.
    EXPECT_EQ(connect.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    EXPECT_EQ(connect.get(), kCallbackExpired);
    const auto [askFailure, signInStillWaiting] = ask.get();
    // The sign-in expired without storing anything, so the waiting question finds no connection.
    EXPECT_EQ(askFailure, kConnectFirst);
    EXPECT_FALSE(signInStillWaiting);
}

// A whole life of both connections, successes and failures, with stdout and stderr captured:
// no code, token or secret may appear there or in any error text.
TEST_F(AccountsFacadeTest, NoSecretReachesTheOutputOrTheErrorTexts) {
    std::vector<std::string> texts;
    auto attempt = [&](auto&& work) {
        const std::string failure = failureOf(work);
        if (!failure.empty()) texts.push_back(failure);
    };
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // A known line proves that the capture works; it is checked below.
    std::cerr << "marca-de-captura" << std::endl;

    attempt([&] { texts.push_back(accounts.chatgptConnect(false).dump()); });
    attempt([&] { texts.push_back(accounts.chatgptAsk("¿Qué IVA acredito?", "{}")); });
    clock.seconds += 3600;  // the next question renews the token first
    attempt([&] { texts.push_back(accounts.chatgptAsk("¿Y el ISR?", "{}")); });
    openai.responsesReply(200, {"data: {\"type\":\"error\",\"error\":{\"code\":\"subscription_sharing_usage_limit_exceeded\"}}\n"});
    attempt([&] { accounts.chatgptAsk("¿Otra?", "{}"); });
    // Signing in as another account without asking for a new one fails with kDifferentAccount.
    openai.script(SignInScript().account("usuario-2"));
    attempt([&] { accounts.chatgptConnect(false); });
    // Read before the disconnect; its ID token is added to the secrets below.
    const StoredCredential beforeDisconnect = *loadConnection(records, kOpenAi);
    // A failing revocation surfaces kRevocationUnconfirmed, which is checked below.
    openai.revocationStatus(500);
    attempt([&] { accounts.chatgptDisconnect(); });
    google.script(SignInScript().account("g-1").returnsClient(""));
    attempt([&] {
        texts.push_back(accounts.googleExport(R"({"installed":{"client_id":")" + kGoogleClient +
                                                  R"(","client_secret":"secreto-del-cliente-9f8e"}})",
                                              "Libro", Json::array({Json::object()})));
    });
    google.tokenReply(400, R"({"error":"invalid_grant"})");
    // Another client ID forces a new Google sign-in, and its token exchange fails with
    // invalid_grant.
    attempt([&] { accounts.googleExport("777-otro.apps.googleusercontent.com", "Libro", Json::array({Json::object()})); });
    for (const std::string& text : texts) std::cout << text << "\n";  // as a caller would print them

    const std::string output = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
    ASSERT_NE(output.find("marca-de-captura"), std::string::npos);
    ASSERT_NE(output.find(kUsageLimitExceeded), std::string::npos);
    ASSERT_NE(output.find(kDifferentAccount), std::string::npos);
    ASSERT_NE(output.find(kRevocationUnconfirmed), std::string::npos);
    ASSERT_NE(output.find("https://docs.google.com/spreadsheets/d/hoja-1/edit"), std::string::npos);

    // Gathers the secrets: the tokens both fakes issued, the saved ID token, the client secret,
    // and each code_verifier, state and nonce sent in a request body or query.
    std::vector<std::string> secrets = openai.issuedSecrets();
    for (const std::string& s : google.issuedSecrets()) secrets.push_back(s);
    secrets.push_back(beforeDisconnect.idToken);
    secrets.push_back("secreto-del-cliente-9f8e");
    for (const testing::FakeProvider* provider : {&openai, &google})
        for (const testing::Recorded& request : provider->requests())
            for (const auto& [name, value] : parseForm(request.body + "&" + request.query))
                if (name == "code_verifier" || name == "state" || name == "nonce") secrets.push_back(value);
    // A floor on the count keeps an empty list from passing trivially.
    ASSERT_GE(secrets.size(), 12u);
    for (const std::string& secret : secrets) {
        // Each secret has at least eight characters, so a short value cannot match the output by
        // chance.
        ASSERT_GE(secret.size(), 8u);
        // Only four characters are printed, so the failure message itself leaks nothing.
        EXPECT_EQ(output.find(secret), std::string::npos) << "leaked: " << secret.substr(0, 4) << "…";
    }
}

}  // namespace
}  // namespace cuadrix::accounts
