/*
 * Tests the ChatGPT assistant. ResponseStreamReader joins server-sent event pieces into an answer
 * or a failure. chatgptAsk, listModels, chatgptConnect and chatgptStatus are tested against the
 * fixture's fake OpenAI provider. Helpers return the failure text, or an empty string, instead of
 * throwing, so case tables compare one string per case.
 */
#include "accounts/assistant.h"

#include <gtest/gtest.h>

#include "accounts/authorization.h"
#include "accounts/service_error.h"
#include "accounts/tests/support/fixture.h"
#include "accounts/vault.h"

namespace cuadrix::accounts {
namespace {

using testing::AccountsTest;
using testing::SignInScript;

std::string delta(const std::string& text) {
    // Builds one server-sent event line of a text delta, ending in the blank line that closes the
    // event.
    return "data: " + Json{{"type", "response.output_text.delta"}, {"delta", text}}.dump() + "\n\n";
}
const std::string kCompleted = "data: {\"type\":\"response.completed\"}\n\n";

// The answer of a stream cut into the given pieces, or the failure text.
std::string readStream(const std::vector<std::string>& pieces) {
    // Feeds the pieces in order; the "respuesta:" prefix tells a finished answer apart from a
    // failure text.
    ResponseStreamReader reader;
    try {
        for (const std::string& piece : pieces) reader.feed(piece);
        return "respuesta:" + reader.finish();
    } catch (const core::Failure& e) {
        return e.what();
    }
}

TEST(ResponseStreamTest, EventsAndTheirOutcomes) {
    // An incomplete or failed response is reported through serviceErrorText with status 400; with
    // a null error the code is "incomplete_response".
    const std::string rejection400 =
        "El servicio rechazó la solicitud (400; incomplete_response). Revisa tu cuenta, permisos y conexión.";
    // The cases show several rules. Pieces join across line breaks and across a character split
    // between pieces, giving "año". Event, comment and CRLF lines are skipped, and a last line
    // without a newline still counts. The answer keeps its spaces, but a blank one is
    // kAnswerEmpty. An unfinished UTF-8 line at the end fails even after completion.
    struct Case {
        const char* what;
        std::vector<std::string> pieces;
        std::string outcome;
    } cases[] = {
        {"whole answer", {delta(" Hola"), delta(", mundo \n"), kCompleted, "data: [DONE]\n\n"}, "respuesta: Hola, mundo \n"},
        {"pieces split inside lines and characters",
         {"event: x\nda", "ta: {\"type\":\"response.output_text.delta\",\"delta\":\"a\xC3", "\xB1o\"}\r\n\r\n: comentario\n",
          "data: {\"type\":\"response.completed\"}"},
         "respuesta:año"},
        {"text without completion", {delta("Parcial")}, kStreamIncomplete},
        {"completion without text", {delta("  \n"), kCompleted}, kAnswerEmpty},
        {"unknown events ignored", {"data: {\"type\":\"response.created\"}\n", delta("x"), kCompleted}, "respuesta:x"},
        {"delta that is not text", {"data: {\"type\":\"response.output_text.delta\",\"delta\":5}\n", delta("y"), kCompleted}, "respuesta:y"},
        {"event that is not JSON", {"data: {\"type\":\n", kCompleted}, kEventIncomplete},
        {"invalid UTF-8 line", {"data: \xFF\n", kCompleted}, kStreamInvalidText},
        {"invalid UTF-8 at the end", {kCompleted, "data: \xC3"}, kStreamIncompleteLine},
        {"incomplete without error", {delta("x"), "data: {\"type\":\"response.incomplete\",\"response\":{\"error\":null}}\n"}, rejection400},
        {"usage limit",
         {"data: {\"type\":\"error\",\"error\":{\"code\":\"subscription_sharing_usage_limit_exceeded\"}}\n"},
         kUsageLimitExceeded},
        {"failed response carries its error",
         {"data: {\"type\":\"response.failed\",\"response\":{\"error\":{\"code\":\"server_error\"}}}\n"},
         "El servicio rechazó la solicitud (400; server_error). Revisa tu cuenta, permisos y conexión."},
    };
    for (const Case& c : cases) EXPECT_EQ(readStream(c.pieces), c.outcome) << c.what;
}

TEST(ResponseStreamTest, AnswerSizeLimit) {
    const std::string chunk(100000, 'a');
    std::vector<std::string> atLimit;
    // Five chunks of 100000 make exactly 500000 characters, which are accepted; one more character
    // gives kAnswerTooLarge.
    for (int i = 0; i < 5; ++i) atLimit.push_back(delta(chunk));
    atLimit.push_back(kCompleted);
    EXPECT_EQ(readStream(atLimit).size(), std::string("respuesta:").size() + 500000);
    // The extra delta is inserted before the completion event, so the stream is otherwise still
    // complete.
    atLimit.insert(atLimit.end() - 1, delta("b"));
    EXPECT_EQ(readStream(atLimit), kAnswerTooLarge);
}

class AssistantTest : public AccountsTest {
protected:
    // On success the answer is kept in `answer` and the empty string is returned.
    std::string ask(const std::string& text, const std::string& context = "{}") {
        return failureOf([&] { answer = chatgptAsk(services(), text, context); });
    }
    std::string connect(bool newAccount) {
        return failureOf([&] { status = chatgptConnect(services(), newAccount); });
    }
    // Counts the requests the fake OpenAI provider received, to prove that a step sent none.
    std::size_t networkRequests() { return openai.requests().size(); }
    std::string answer;
    Json status;
};

TEST_F(AssistantTest, AsksWithTheStoredModel) {
    // Stores a connection whose token is "acceso-guardado" and whose model is "gpt-5", as the
    // checks below show.
    storedOpenAi();
    ASSERT_EQ(ask("¿Qué IVA acredito?", "{\"periodo\":\"2026-02\"}"), "");
    EXPECT_EQ(answer, "El IVA acreditable es 16 %.");
    const testing::Recorded request = openai.requests().back();
    EXPECT_EQ(request.path, "/v1/responses");
    EXPECT_EQ(request.authorization, "Bearer acceso-guardado");
    const Json body = Json::parse(request.body);
    EXPECT_EQ(body, responsesBody("gpt-5", "¿Qué IVA acredito?", "{\"periodo\":\"2026-02\"}"));
    std::vector<std::string> members;
    for (const auto& [key, value] : body.items()) members.push_back(key);
    // The body's member order is fixed as well as its content.
    EXPECT_EQ(members, (std::vector<std::string>{"model", "store", "stream", "instructions", "input"}));
    EXPECT_EQ(body["store"], false);
    // The question and the user's selected data go in one labelled text, separated by a blank
    // line.
    EXPECT_EQ(body["input"][0]["content"][0]["text"],
              "Pregunta:\n¿Qué IVA acredito?\n\nInformación seleccionada por el usuario:\n{\"periodo\":\"2026-02\"}");
    EXPECT_EQ(body["instructions"], kAssistantInstructions);
}

TEST_F(AssistantTest, QuestionLimitsComeBeforeAnyRequest) {
    storedOpenAi();
    const std::size_t before = networkRequests();
    // Every limit is checked before any request: a question over 20000 characters, a blank
    // question, or context over 160000 characters. Exactly 20000 and 160000 pass.
    EXPECT_EQ(ask(std::string(20001, 'a')), kQuestionTooLarge);
    EXPECT_EQ(ask(" \n\t "), kQuestionTooLarge);
    EXPECT_EQ(ask("¿Cuánto?", std::string(160001, 'x')), kQuestionTooLarge);
    EXPECT_EQ(networkRequests(), before);
    EXPECT_EQ(ask(std::string(20000, 'a'), std::string(160000, 'x')), "");
}

TEST_F(AssistantTest, ModelNoLongerListedIsReplaced) {
    StoredCredential stored = storedOpenAi();
    // A model that the catalog no longer lists is swapped for a listed one and saved back.
    stored.model = "retirado";
    storeConnection(records, kOpenAi, stored);
    ASSERT_EQ(ask("¿Hola?"), "");
    EXPECT_EQ(Json::parse(openai.requests().back().body)["model"], "gpt-5");
    EXPECT_EQ(loadConnection(records, kOpenAi)->model, "gpt-5");
}

TEST_F(AssistantTest, FailuresOfTheQuestion) {
    EXPECT_EQ(ask("¿Hola?"), kConnectFirst);
    StoredCredential stored = storedOpenAi();
    // A credential without the required scope is refused before the question is asked.
    stored.scopes = "openid email";
    storeConnection(records, kOpenAi, stored);
    EXPECT_EQ(ask("¿Hola?"), kScopeNotGranted);
    // Restores a valid connection for the table below.
    storedOpenAi();

    struct Case {
        const char* what;
        int status;
        std::vector<std::string> pieces;
        bool cutShort;
        std::string failure;
    } cases[] = {
        {"503 without code", 503, {"{\"detalle\":\"mantenimiento\"}"}, false,
         "El servicio rechazó la solicitud (503; request_failed). Revisa tu cuenta, permisos y conexión."},
        {"429 usage limit", 429, {"{\"error\":{\"code\":\"subscription_sharing_usage_limit_exceeded\"}}"}, false,
         kUsageLimitExceeded},
        {"error that is not JSON", 500, {"<html>"}, false, kInvalidServiceReply},
        {"stream without completion", 200, {delta("Parcial")}, false, kStreamIncomplete},
        {"connection cut mid-stream", 200, {delta("Parcial")}, true, kStreamInterrupted},
        {"usage-limit event", 200,
         {delta("x"), "data: {\"type\":\"error\",\"error\":{\"code\":\"subscription_sharing_usage_limit_exceeded\"}}\n\n"},
         false, kUsageLimitExceeded},
    };
    // Each case replaces the fake's reply. cutShort drops the connection mid-stream, which fails
    // as kStreamInterrupted rather than kStreamIncomplete.
    for (const Case& c : cases) {
        openai.responsesReply(c.status, c.pieces, c.cutShort);
        EXPECT_EQ(ask("¿Hola?"), c.failure) << c.what;
    }
    // A catalog with only hidden models gives kNoModels; a reply without a "models" member gives
    // kModelCatalogInvalid.
    openai.modelsReply(200, Json{{"models", Json::array({Json{{"slug", "x"}, {"visibility", "hide"}}})}});
    EXPECT_EQ(ask("¿Hola?"), kNoModels);
    openai.modelsReply(200, Json{{"data", Json::array()}});
    EXPECT_EQ(ask("¿Hola?"), kModelCatalogInvalid);
    // Nothing listens on port 1 of the loopback, so the catalog request fails to connect; the
    // transport's message is kept as the failure's detail.
    config.hosts.openaiApi = "127.0.0.1:1";
    EXPECT_EQ(ask("¿Hola?"), kModelsUnreachable);
    EXPECT_EQ(detailOf([&] { chatgptAsk(services(), "¿Hola?", "{}"); }), "Couldn't connect to server");
}

TEST_F(AssistantTest, ModelListKeepsListedEntriesInOrder) {
    openai.acceptAccessToken("t");
    openai.modelsReply(200, Json::parse(R"({"models":[
        {"slug":"a","display_name":"A","visibility":"list"},
        {"slug":"b","display_name":"","visibility":"list"},
        {"slug":"c","display_name":7,"visibility":"list"},
        {"slug":5,"visibility":"list"},
        {"slug":"d","visibility":"hide"},
        "no es objeto"]})"));
    // Only object entries with a string slug and visibility "list" are kept. An empty display name
    // stays empty; a non-text one becomes kDefaultModelName.
    const std::vector<ModelOption> models = listModels(services(), "t");
    ASSERT_EQ(models.size(), 3u);
    EXPECT_EQ(models[0].slug + "|" + models[0].displayName, "a|A");
    EXPECT_EQ(models[1].slug + "|" + models[1].displayName, "b|");
    EXPECT_EQ(models[2].slug + "|" + models[2].displayName, "c|" + kDefaultModelName);
}

TEST_F(AssistantTest, ConnectStoresTheConnectionAndItsFirstModel) {
    // Before any sign-in, status shows nulls and no models.
    EXPECT_EQ(chatgptStatus(records), (Json{{"connected", false}, {"email", nullptr}, {"model", nullptr}, {"models", Json::array()}}));
    ASSERT_EQ(connect(false), "");
    EXPECT_EQ(status, Json::parse(R"({"connected":true,"email":"ana@ejemplo.mx","model":"gpt-5","models":[
        {"slug":"gpt-5","display_name":"GPT-5"},{"slug":"gpt-5-mini","display_name":"Modelo de tu cuenta"}]})"));
    // A successful connect clears the pending registration.
    EXPECT_FALSE(records.get(kSettingsKind, kPendingRegistrationSetting));
    EXPECT_EQ(loadConnection(records, kOpenAi)->model, "gpt-5");
    // Status reads the store only and never lists models.
    const std::size_t before = networkRequests();
    EXPECT_EQ(chatgptStatus(records), (Json{{"connected", true}, {"email", "ana@ejemplo.mx"}, {"model", "gpt-5"}, {"models", Json::array()}}));
    EXPECT_EQ(networkRequests(), before);
}

TEST_F(AssistantTest, ConnectWithoutModelsKeepsTheConnectionAndThePendingRegistration) {
    openai.modelsReply(200, Json{{"models", Json::array()}});
    // Without a usable model the connect fails, but the credential stays stored and the registered
    // client stays pending.
    EXPECT_EQ(connect(false), kNoModelForIntegration);
    EXPECT_TRUE(loadConnection(records, kOpenAi));
    EXPECT_EQ(records.get(kSettingsKind, kPendingRegistrationSetting), (Json{{"clientId", "cliente-registrado-1"}}));
    // The next sign-in reuses the registered client instead of registering again.
    openai.modelsReply(200, Json{{"models", Json::array({Json{{"slug", "m"}, {"visibility", "list"}}})}});
    ASSERT_EQ(connect(true), "");
    // The trailing "&" makes client_id match whole; the reused client is not announced again with
    // agent_name_hint.
    EXPECT_NE(browser.opened.back().find("client_id=cliente-registrado-1&"), std::string::npos);
    EXPECT_EQ(browser.opened.back().find("agent_name_hint"), std::string::npos);
}

TEST_F(AssistantTest, ReconnectingAnotherAccountIsRefusedButANewAccountIsAdded) {
    const StoredCredential old = storedOpenAi();
    openai.script(SignInScript().account("usuario-2", "otra@ejemplo.mx"));
    // Without newAccount, a sign-in as another account is refused and the stored connection stays
    // unchanged.
    EXPECT_EQ(connect(false), kDifferentAccount);
    EXPECT_EQ(loadConnection(records, kOpenAi)->toJson(), old.toJson());

    ASSERT_EQ(connect(true), "");
    EXPECT_EQ(status["email"], "otra@ejemplo.mx");
    EXPECT_EQ(loadConnection(records, kOpenAi)->subject, "usuario-2");
    // With newAccount the new connection becomes the current one, while the old credential stays
    // under a key of provider, client ID and subject.
    EXPECT_TRUE(records.get(kCredentialKind, "openai:cliente-registrado-1:usuario-1"));
    // A new-account sign-in sends no id_token_hint.
    EXPECT_EQ(browser.opened.back().find("id_token_hint"), std::string::npos);
}

}  // namespace
}  // namespace cuadrix::accounts
