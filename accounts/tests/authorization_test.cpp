/*
 * Drives the whole sign-in of authorize against the fixture's fake OpenAI and Google providers and
 * its scripted browser. The tests check the authorization address, the token exchange form, the
 * returned StoredCredential and the stored settings. Each test scripts a provider and calls a
 * helper that runs authorize inside failureOf. It then compares the failure text, empty on
 * success, with one of the library's message constants. The helpers read what the browser was told
 * to open, the last token request a provider saw, and whether the loopback listener was shut down
 * afterwards. Separate suites cover serviceErrorText and the one-time values used for PKCE.
 */
#include "accounts/authorization.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "accounts/identity.h"
#include "accounts/loopback.h"
#include "accounts/service_error.h"
#include "accounts/tests/support/fixture.h"
#include "accounts/url.h"
#include "core/environment.h"

namespace cuadrix::accounts {
namespace {

using testing::AccountsTest;
using testing::Recorded;
using testing::SignInScript;

class AuthorizationTest : public AccountsTest {
protected:
    // Runs an OpenAI sign-in with no client id or secret of its own, so the client comes from the
    // provider's registration or from existing, and returns the failure text, empty when authorize
    // succeeded.
    std::string signIn(std::optional<StoredCredential> existing = std::nullopt) {
        return failureOf([&] {
            // result is assigned only when authorize returns, so after a failed run it still holds
            // the credential of the last successful sign-in.
            result = authorize(services(), {.provider = openAiProvider(config.hosts), .clientId = {}, .clientSecret = {},
                                            .existing = std::move(existing)});
        });
    }
    // Google sign-in with a fixed client id; the default empty secret lets a test check that no
    // client_secret field is sent at all.
    std::string signInGoogle(const std::string& secret = "") {
        return failureOf([&] {
            result = authorize(services(), {.provider = googleProvider(config.hosts),
                                            .clientId = "123-abc.apps.googleusercontent.com",
                                            .clientSecret = secret,
                                            .existing = std::nullopt});
        });
    }
    // The query of the last authorization address the browser was asked to open.
    FormFields openedQuery() {
        // Records a test failure but returns an empty form instead of calling back() on an empty
        // list.
        EXPECT_FALSE(browser.opened.empty());
        if (browser.opened.empty()) return {};
        return parseForm(parseAbsoluteUrl(browser.opened.back())->query);
    }
    // Field names in their order, so a test can compare the exact sequence of a query or form.
    std::vector<std::string> names(const FormFields& fields) {
        std::vector<std::string> out;
        for (const auto& field : fields) out.push_back(field.first);
        return out;
    }
    // The last request to either provider's token path, or a default Recorded when there was none.
    Recorded lastTokenRequest(const testing::FakeProvider& provider) {
        Recorded last;
        for (const Recorded& r : provider.requests())
            if (r.path == "/api/accounts/oauth/token" || r.path == "/token") last = r;
        return last;
    }
    // True when nothing accepts connections on the port of the last redirect address.
    bool listenerClosed() {
        const std::string redirect = *formValue(openedQuery(), "redirect_uri");
        const uint16_t port = static_cast<uint16_t>(std::stoi(parseAbsoluteUrl(redirect)->port));
        // An empty reply means the connection was refused or closed without an answer.
        return testing::rawRequest(port, "GET / HTTP/1.1\r\n\r\n").empty();
    }
    StoredCredential result;
};

// A first sign-in with no stored credential gets its client id from the provider's registration
// and must store it as a pending registration before the code is exchanged.
TEST_F(AuthorizationTest, FirstChatGptSignInRegistersTheClient) {
    std::optional<Json> pendingAtExchange;
    // Captures the stored pending registration at the moment the token exchange arrives, which
    // shows it was saved before the exchange.
    openai.onTokenExchange([&] { pendingAtExchange = records.get(kSettingsKind, kPendingRegistrationSetting); });
    openai.script(SignInScript().account("usuario-1").returnsClient("cliente-registrado-1"));

    ASSERT_EQ(signIn(), "");
    browser.join();

    const FormFields query = openedQuery();
    EXPECT_EQ(browser.opened.back().rfind(openai.origin() + "/api/accounts/authorize?", 0), 0u);
    EXPECT_EQ(names(query), (std::vector<std::string>{"client_id", "redirect_uri", "response_type", "state", "nonce",
                                                      "code_challenge_method", "code_challenge", "scope", "resource",
                                                      "ext_agent_host_id", "agent_name_hint"}));
    EXPECT_EQ(formValue(query, "client_id"), "dynamic_agent_client");
    EXPECT_EQ(formValue(query, "response_type"), "code");
    EXPECT_EQ(formValue(query, "code_challenge_method"), "S256");
    EXPECT_EQ(formValue(query, "scope"), "openid profile email offline_access resource.invoke chatgpt.tokens.use.direct");
    EXPECT_EQ(formValue(query, "resource"), "https://" + openai.host() + "/v1");
    EXPECT_EQ(formValue(query, "agent_name_hint"), "Cuadrix");
    // 43 characters is 32 random bytes in unpadded base64url: 32 * 4 / 3 rounded up.
    for (const char* value : {"state", "nonce", "code_challenge"}) EXPECT_EQ(formValue(query, value)->size(), 43u) << value;
    EXPECT_NE(formValue(query, "state"), formValue(query, "nonce"));
    // The host id is generated and stored in settings by the first sign-in.
    const std::string hostId = records.get(kSettingsKind, kHostIdSetting)->get<std::string>();
    EXPECT_EQ(formValue(query, "ext_agent_host_id"), hostId);
    EXPECT_EQ(hostId.rfind("urn:uuid:", 0), 0u);
    // "urn:uuid:" is 9 characters and a UUID 36, giving 45; index 23 is 9 + 8 + 1 + 4 + 1, the
    // version digit, which is 4 for a random UUID.
    EXPECT_EQ(hostId.size(), 45u);
    EXPECT_EQ(hostId[23], '4');

    // Favicon, then the stale tab: both refused; then the real callback.
    EXPECT_EQ(browser.answers, (std::vector<int>{400, 400, 200}));
    EXPECT_EQ(pendingAtExchange, (Json{{"clientId", "cliente-registrado-1"}}));

    const Recorded exchange = lastTokenRequest(openai);
    EXPECT_EQ(names(parseForm(exchange.body)),
              (std::vector<std::string>{"grant_type", "client_id", "code", "redirect_uri", "code_verifier", "resource"}));
    EXPECT_EQ(formValue(parseForm(exchange.body), "client_id"), "cliente-registrado-1");
    // The exchange must repeat the exact redirect_uri of the authorization request.
    EXPECT_EQ(formValue(parseForm(exchange.body), "redirect_uri"), formValue(query, "redirect_uri"));

    EXPECT_EQ(result.clientId, "cliente-registrado-1");
    EXPECT_EQ(result.subject, "usuario-1");
    EXPECT_EQ(result.email, "ana@ejemplo.mx");
    // Expiry is the fake clock plus the token reply's lifetime of 3600 seconds.
    EXPECT_EQ(result.expiresAt, clock.seconds + 3600);
    EXPECT_FALSE(result.accessToken.empty());
    EXPECT_FALSE(result.refreshToken.empty());
    EXPECT_FALSE(result.idToken.empty());
    EXPECT_TRUE(hasScope(result.scopes, "chatgpt.tokens.use.direct"));
    // An OpenAI client carries no secret.
    EXPECT_FALSE(result.clientSecret);
    // The loopback listener is closed once authorize has returned.
    EXPECT_TRUE(listenerClosed());

    // The host identifier is reused by the next sign-in.
    ASSERT_EQ(signIn(testing::pendingRegistration("cliente-registrado-1")), "");
    EXPECT_EQ(formValue(openedQuery(), "ext_agent_host_id"), hostId);
}

// With an existing credential, its client id and identity token are reused as client_id and
// id_token_hint, and agent_name_hint is left out. A different account in the new token ends the
// run with kDifferentAccount.
TEST_F(AuthorizationTest, ReconnectSendsTheIdentityHintAndRefusesAnotherAccount) {
    StoredCredential existing = storedOpenAi();
    openai.script(SignInScript().account("usuario-2", "otra@ejemplo.mx"));
    EXPECT_EQ(signIn(existing), kDifferentAccount);
    const FormFields query = openedQuery();
    EXPECT_EQ(formValue(query, "client_id"), "cliente-registrado-1");
    EXPECT_EQ(formValue(query, "id_token_hint"), existing.idToken);
    EXPECT_FALSE(formValue(query, "agent_name_hint"));
    EXPECT_TRUE(listenerClosed());

    // The default script signs in usuario-1, the stored account, so the same existing credential
    // now succeeds.
    openai.script(SignInScript());
    EXPECT_EQ(signIn(existing), "");
    EXPECT_EQ(result.subject, "usuario-1");
    // A pending registration has no identity token to hint with.
    EXPECT_EQ(signIn(testing::pendingRegistration("cliente-registrado-1")), "");
    EXPECT_FALSE(formValue(openedQuery(), "id_token_hint"));
    EXPECT_FALSE(formValue(openedQuery(), "agent_name_hint"));
}

// Every failure here comes after the browser callback, so the loopback page still answers 200 and
// the listener is still closed.
TEST_F(AuthorizationTest, CallbackOutcomes) {
    struct Case {
        const char* what;
        SignInScript script;
        std::optional<StoredCredential> existing;
        std::string failure;
    } cases[] = {
        {"refused in the browser", SignInScript().fails("access_denied"), std::nullopt, kAuthorizationRefused},
        {"first sign-in without a registration", SignInScript().returnsClient(""), std::nullopt, kClientRegistrationMissing},
        {"registration changed", SignInScript().returnsClient("cliente-3"), testing::pendingRegistration("cliente-1"),
         kClientRegistrationChanged},
        {"plan scope not granted", SignInScript().grants("openid email"), std::nullopt, kChatGptScopeMissing},
    };
    for (const Case& c : cases) {
        openai.script(c.script);
        EXPECT_EQ(signIn(c.existing), c.failure) << c.what;
        browser.join();
        EXPECT_EQ(browser.answers.back(), 200) << c.what;  // the page never tells the final outcome
        EXPECT_TRUE(listenerClosed()) << c.what;
    }
}

// A token reply without an expiry or refresh token falls back to 3600 seconds from the current
// clock, here advanced by 100, and an empty refresh token.
TEST_F(AuthorizationTest, TokenRepliesAndTheirDefaults) {
    openai.script(SignInScript().withoutExpiryOrRefresh());
    clock.seconds += 100;
    ASSERT_EQ(signIn(), "");
    EXPECT_EQ(result.expiresAt, clock.seconds + 3600);
    EXPECT_EQ(result.refreshToken, "");

    struct Case {
        int status;
        std::string body;
        std::string failure;
    } cases[] = {
        {400, R"({"error":"invalid_grant"})", kInvalidGrant},
        {403, R"({"error":{"code":"access_denied"}})", kAccessDenied},
        {500, "<html>error</html>", kInvalidServiceReply},
        {200, "{}", kIdentityMissing},
        {200, R"({"id_token": 5})", kIdentityMissing},
        {200, R"({"id_token": "a.b.c"})", kTokenUnreadable},
    };
    // Error codes are read from error as text or from error.code. A non-JSON 500 body gives
    // kInvalidServiceReply. A 200 whose id_token is absent or not text gives kIdentityMissing, and
    // one that cannot be read as a token gives kTokenUnreadable.
    for (const Case& c : cases) {
        openai.tokenReply(c.status, c.body);
        EXPECT_EQ(signIn(), c.failure) << c.body;
    }
}

TEST_F(AuthorizationTest, FailuresBeforeTheCallback) {
    browser.failure = "xdg-open terminó con error";
    // Even when the browser cannot be launched, the listener is closed.
    EXPECT_EQ(signIn(), kBrowserUnavailable);
    EXPECT_TRUE(listenerClosed());

    browser.failure.reset();
    // With follow off the browser never reaches the callback, so the 300 ms wait runs out.
    browser.script.follow = false;
    config.callbackWait = std::chrono::milliseconds(300);
    EXPECT_EQ(signIn(), kCallbackExpired);
    EXPECT_TRUE(listenerClosed());

    // A store failure while saving the pending registration ends the run with its text.
    browser.script.follow = true;
    config.callbackWait = std::chrono::seconds(20);
    // Failing the pending-registration save stops the run before the code is exchanged, and the
    // store's own text is returned unchanged.
    records.failingSaves[kPendingRegistrationSetting] = "disk I/O error";
    EXPECT_EQ(signIn(), "disk I/O error");
    EXPECT_EQ(openai.count("/api/accounts/oauth/token"), 0u);
}

// A random source that gives `good` answers, then fails.
class FailingRandom final : public core::Random {
public:
    // Installs itself as the process-wide random source and the destructor removes it, so each
    // instance must be scoped to the sign-ins that should see it.
    explicit FailingRandom(int good) : good_(good) { core::useRandom(this); }
    ~FailingRandom() override { core::useRandom(nullptr); }
    bool fill(uint8_t* bytes, size_t count) override {
        // good_ counts down: with good = 1 the first fill succeeds and the second returns false.
        if (good_-- <= 0) return false;
        // Constant bytes are enough because only the failure path is exercised.
        std::fill(bytes, bytes + count, uint8_t{7});
        return true;
    }

private:
    int good_;
};

TEST_F(AuthorizationTest, NoSignInWithoutSecureRandomValues) {
    // state, nonce and verifier: whichever fails, nothing is sent anywhere.
    for (int good : {0, 1, 2}) {
        {
            // good = 0, 1 or 2 makes the first, second or third draw fail. The block destroys the
            // source before the checks and before the final sign-in, which shows the default
            // source works again.
            FailingRandom random(good);
            EXPECT_EQ(signIn(), kRandomUnavailable) << good;
        }
        EXPECT_EQ(browser.openedCount(), 0u) << good;
        EXPECT_TRUE(openai.requests().empty()) << good;
    }
    EXPECT_EQ(signIn(), "");
}

// Google sign-in sends access_type=offline and prompt=consent in place of OpenAI's resource and
// host fields, and adds the client secret to the exchange. It stores neither a host id nor a
// pending registration.
TEST_F(AuthorizationTest, GoogleSignIn) {
    google.script(SignInScript().account("g-1", "ana@gmail.com").returnsClient("").issuedBy(google.host()));
    ASSERT_EQ(signInGoogle("secreto-del-cliente"), "");
    const FormFields query = openedQuery();
    EXPECT_EQ(browser.opened.back().rfind(google.origin() + "/o/oauth2/v2/auth?", 0), 0u);
    EXPECT_EQ(names(query), (std::vector<std::string>{"client_id", "redirect_uri", "response_type", "state", "nonce",
                                                      "code_challenge_method", "code_challenge", "scope", "access_type",
                                                      "prompt"}));
    EXPECT_EQ(formValue(query, "scope"), "openid email https://www.googleapis.com/auth/drive.file");
    EXPECT_EQ(formValue(query, "access_type"), "offline");
    EXPECT_EQ(formValue(query, "prompt"), "consent");
    const FormFields exchange = parseForm(lastTokenRequest(google).body);
    EXPECT_EQ(names(exchange), (std::vector<std::string>{"grant_type", "client_id", "code", "redirect_uri",
                                                         "code_verifier", "client_secret"}));
    EXPECT_EQ(result.clientSecret, "secreto-del-cliente");
    EXPECT_EQ(result.subject, "g-1");
    EXPECT_FALSE(records.get(kSettingsKind, kHostIdSetting));
    EXPECT_FALSE(records.get(kSettingsKind, kPendingRegistrationSetting));

    ASSERT_EQ(signInGoogle(), "");
    // Without a secret, the exchange has the six fields listed above minus client_secret.
    EXPECT_EQ(names(parseForm(lastTokenRequest(google).body)).size(), 5u);  // no empty secret sent
    google.script(SignInScript().returnsClient("").grants("openid email"));
    // A grant without the drive.file scope ends with kGoogleScopeMissing.
    EXPECT_EQ(signInGoogle(), kGoogleScopeMissing);
}

// The code is taken from error as text, or from error.code or error.status. Anything else,
// including a message field alone, falls back to request_failed. Longer codes are cut to 100
// characters.
TEST(ServiceErrorTextTest, CodesAndFallbacks) {
    struct Case {
        long status;
        Json reply;
        std::string text;
    } cases[] = {
        {400, {{"error", "access_denied"}}, kAccessDenied},
        {400, {{"error", {{"code", "invalid_grant"}}}}, kInvalidGrant},
        {429, {{"error", {{"code", "subscription_sharing_usage_limit_exceeded"}}}}, kUsageLimitExceeded},
        {403, {{"error", {{"status", "subscription_sharing_usage_unavailable"}}}}, kUsageUnavailable},
        {503, Json::object(), "El servicio rechazó la solicitud (503; request_failed). Revisa tu cuenta, permisos y conexión."},
        {503, {{"error", {{"message", "x"}}}},
         "El servicio rechazó la solicitud (503; request_failed). Revisa tu cuenta, permisos y conexión."},
        {500, Json::array(), "El servicio rechazó la solicitud (500; request_failed). Revisa tu cuenta, permisos y conexión."},
        {400, {{"error", std::string(150, 'x')}},
         "El servicio rechazó la solicitud (400; " + std::string(100, 'x') + "). Revisa tu cuenta, permisos y conexión."},
        {400, {{"error", std::string(120, 'n') + "ñ"}},
         "El servicio rechazó la solicitud (400; " + std::string(100, 'n') + "). Revisa tu cuenta, permisos y conexión."},
    };
    for (const Case& c : cases) EXPECT_EQ(serviceErrorText(c.status, c.reply), c.text) << c.reply;
    // The cut counts characters, not bytes: 99 'n' plus 'ñ' is 100 characters but 101 bytes and is
    // kept whole, while 'ü' is dropped.
    EXPECT_EQ(serviceErrorText(400, {{"error", std::string(99, 'n') + "ñü"}}),
              "El servicio rechazó la solicitud (400; " + std::string(99, 'n') + "ñ). Revisa tu cuenta, permisos y conexión.");
}

// A known verifier and challenge pair; then two fresh one-time values must differ and each decode
// to 32 bytes.
TEST(PkceTest, ChallengeIsTheRfc7636Example) {
    EXPECT_EQ(codeChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    const std::string a = oneTimeValue(), b = oneTimeValue();
    EXPECT_EQ(a.size(), 43u);
    EXPECT_NE(a, b);
    EXPECT_EQ(decodeBase64Url(a)->size(), 32u);
}

}  // namespace
}  // namespace cuadrix::accounts
