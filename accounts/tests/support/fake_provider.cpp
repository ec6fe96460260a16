/*
 * Runs an HTTPS server on a loopback port that plays an OpenID provider, a model listing and
 * streaming responses service, and a spreadsheet creator for the account tests. Mutable data lives
 * in State behind one mutex: tests change replies through the setters, and the route handlers read
 * them on each request. authorize hands codes to the token route, which issues the access and
 * refresh tokens the protected routes accept. Each request is counted before routing and recorded
 * after its answer is sent, and requests and count wait until the two numbers agree. The
 * constructor binds and starts the server thread; the destructor stops and joins it.
 */
#include "accounts/tests/support/fake_provider.h"

#include <httplib.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/sha.h>

#include <chrono>
#include <condition_variable>
#include <stdexcept>
#include <thread>

#include "accounts/services.h"
#include "accounts/tests/support/test_ca.h"
#include "accounts/url.h"
#include "core/environment.h"

namespace cuadrix::accounts::testing {
namespace {

// RSA keys are slow to make under the sanitizers; the process shares a few.
struct KeyFree {
    // Lets unique_ptr free an OpenSSL key with EVP_PKEY_free.
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

// Keeps at most three 2048-bit keys, each made on first use and kept for the rest of the process;
// index 4 gives the same key as index 1. Keys are only appended and never released, so the
// returned pointer stays valid after the lock is released.
EVP_PKEY* rsaKey(std::size_t index) {
    static std::mutex mutex;
    static std::vector<std::unique_ptr<EVP_PKEY, KeyFree>> keys;
    std::lock_guard lock(mutex);
    while (keys.size() <= index % 3) keys.emplace_back(EVP_RSA_gen(2048));
    return keys[index % 3].get();
}

// Reads an RSA parameter as a big number and writes it as minimal big-endian bytes in base64url,
// the form a JSON Web Key uses for n and e.
std::string bigNumberParam(EVP_PKEY* key, const char* name) {
    BIGNUM* n = nullptr;
    EVP_PKEY_get_bn_param(key, name, &n);
    std::string bytes(static_cast<std::size_t>(BN_num_bytes(n)), '\0');
    BN_bn2bin(n, reinterpret_cast<unsigned char*>(bytes.data()));
    BN_free(n);
    return base64Url(bytes);
}

// Twelve random bytes give sixteen base64url characters after the prefix.
std::string randomText(const std::string& prefix) {
    uint8_t bytes[12];
    core::random().fill(bytes, sizeof bytes);
    return prefix + base64Url(bytes, sizeof bytes);
}

// Holds what authorize remembered for a code, which is checked and used when that code is
// exchanged. The script is a copy, so a later script change does not alter the token for an
// earlier code.
struct PendingCode {
    std::string clientId, redirectUri, challenge, nonce, scope;
    SignInScript script;
};

}  // namespace

// Every member is read and written under mutex, including by the const helpers, which are only
// called from code that holds it.
struct FakeProvider::State {
    mutable std::mutex mutex;
    std::string host;
    std::size_t keyIndex = 0;
    // keyGeneration names the key in kid and keeps growing, while keyIndex picks one of the three
    // shared keys.
    int keyGeneration = 1;
    SignInScript script;
    Json discoveryExtra = Json::object();
    // While set, each optional override replaces the normal answer of its route.
    std::optional<std::string> keySetOverride;
    std::optional<std::pair<int, std::string>> tokenOverride;
    Json refreshExtra = Json::object();
    int revocationStatus = 200;
    int modelsStatus = 200;
    Json models = Json::parse(R"({"models":[
        {"slug":"gpt-5","display_name":"GPT-5","visibility":"list"},
        {"slug":"oculto","display_name":"Oculto","visibility":"hide"},
        {"slug":"gpt-5-mini","visibility":"list"}]})");
    int responsesStatus = 200;
    std::vector<std::string> responsePieces = {
        "event: response.created\ndata: {\"type\":\"response.created\"}\n\n",
        "data: {\"type\":\"response.output_text.delta\",\"delta\":\"El IVA \"}\n\n",
        "data: {\"type\":\"response.output_text.delta\",\"delta\":\"acreditable es 16 %.\"}\n\n",
        "data: {\"type\":\"response.completed\"}\n\ndata: [DONE]\n\n"};
    bool responsesCutShort = false;
    int sheetsStatus = 200;
    Json sheets = Json{{"spreadsheetId", "hoja-1"}, {"spreadsheetUrl", "https://docs.google.com/spreadsheets/d/hoja-1/edit"}};
    std::function<void()> tokenHook;
    // Holds codes not yet exchanged; an exchange erases its entry, so each code works once.
    std::map<std::string, PendingCode> codes;
    std::set<std::string> accessTokens, refreshTokens;
    // Every value handed out by issue, in order.
    std::vector<std::string> secrets;
    std::vector<Recorded> requests;
    // Requests taken in; each is recorded once its answer is sent.
    std::size_t started = 0;
    std::condition_variable recorded;

    std::string kid() const { return "clave-" + std::to_string(keyGeneration); }
    EVP_PKEY* key() const { return rsaKey(keyIndex); }

    // Builds a compact JWS: the base64url header and claims joined by dots, then signed with
    // SHA-256 and the current key. The first EVP_DigestSign call only reports the largest
    // signature size. The second writes the signature, and resize keeps the bytes actually
    // written.
    std::string sign(const Json& header, const Json& claims) const {
        const std::string input = base64Url(header.dump()) + "." + base64Url(claims.dump());
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        std::size_t size = 0;
        EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, key());
        EVP_DigestSign(context, nullptr, &size, reinterpret_cast<const unsigned char*>(input.data()), input.size());
        std::string signature(size, '\0');
        EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &size,
                       reinterpret_cast<const unsigned char*>(input.data()), input.size());
        EVP_MD_CTX_free(context);
        signature.resize(size);
        return input + "." + base64Url(signature);
    }

    // Publishes only the current key, so after rotateKey a token signed with the previous key no
    // longer finds its kid here.
    Json keySet() const {
        return Json{{"keys", Json::array({Json{{"kty", "RSA"},
                                                {"use", "sig"},
                                                {"alg", "RS256"},
                                                {"kid", kid()},
                                                {"n", bigNumberParam(key(), OSSL_PKEY_PARAM_RSA_N)},
                                                {"e", bigNumberParam(key(), OSSL_PKEY_PARAM_RSA_E)}}})}};
    }

    // Records every value it hands out so that issuedSecrets can list it.
    std::string issue(const std::string& prefix) {
        std::string value = randomText(prefix);
        secrets.push_back(value);
        return value;
    }
};

// A certificate passed in replaces the test authority's server certificate; the key is always the
// authority's server key.
FakeProvider::FakeProvider(X509* certificate) : state_(std::make_unique<State>()) {
    const TestAuthority& authority = testAuthority();
    server_ = std::make_unique<httplib::SSLServer>(certificate ? certificate : authority.serverCertificate,
                                                   authority.serverKey);
    State& s = *state_;

    // The logger runs after the answer is sent, so a caller may look before its request is
    // recorded: the requests taken in are counted first, and the listings wait for them.
    server_->set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
        std::lock_guard lock(state_->mutex);
        ++state_->started;
        // Returning Unhandled lets the request go on to its route after it is counted.
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server_->set_logger([this](const httplib::Request& request, const httplib::Response&) {
        const std::size_t question = request.target.find('?');
        const std::string query = question == std::string::npos ? std::string() : request.target.substr(question + 1);
        std::lock_guard lock(state_->mutex);
        // The query is taken from the raw target and kept undecoded.
        state_->requests.push_back(
            {request.method, request.path, query, request.body, request.get_header_value("Authorization")});
        state_->recorded.notify_all();
    });

    server_->Get("/.well-known/openid-configuration", [&s](const httplib::Request&, httplib::Response& response) {
        std::lock_guard lock(s.mutex);
        Json discovery = {{"issuer", "https://" + s.host},
                          {"authorization_endpoint", "https://" + s.host + "/api/accounts/authorize"},
                          {"jwks_uri", "https://" + s.host + "/jwks"},
                          {"revocation_endpoint", "https://" + s.host + "/revoke"}};
        // update overwrites members of the same name, so a test can replace an endpoint as well as
        // add one.
        discovery.update(s.discoveryExtra);
        response.set_content(discovery.dump(), "application/json");
    });

    server_->Get("/jwks", [&s](const httplib::Request&, httplib::Response& response) {
        std::lock_guard lock(s.mutex);
        response.set_content(s.keySetOverride ? *s.keySetOverride : s.keySet().dump(), "application/json");
    });

    // The user's page: signs in and sends the browser back with a code (or an error). The
    // address to return to is the Location and, for the scripted browser, the body.
    auto authorize = [&s](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(s.mutex);
        const std::string redirect = request.get_param_value("redirect_uri");
        FormFields back = {{"state", request.get_param_value("state")}};
        // A scripted error answers with the error and the state, and issues no code.
        if (!s.script.error.empty()) {
            back.emplace_back("error", s.script.error);
        } else {
            const std::string code = s.issue("codigo-");
            // Stores this request's client, redirect, PKCE challenge, nonce and scope under the
            // new code, to be checked at the token route.
            s.codes[code] = {request.get_param_value("client_id"), redirect, request.get_param_value("code_challenge"),
                             request.get_param_value("nonce"), request.get_param_value("scope"), s.script};
            back.emplace_back("code", code);
        }
        // Adds client_id to the redirect only on the /api/accounts/authorize path.
        if (!s.script.callbackClientId.empty() && request.path == "/api/accounts/authorize")
            back.emplace_back("client_id", s.script.callbackClientId);
        const std::string location = redirect + "?" + formBody(back);
        response.status = 302;
        response.set_header("Location", location);
        response.set_content(location, "text/plain");
    };
    server_->Get("/api/accounts/authorize", authorize);
    server_->Get("/o/oauth2/v2/auth", authorize);

    auto token = [&s](const httplib::Request& request, httplib::Response& response) {
        std::function<void()> hook;
        {
            std::lock_guard lock(s.mutex);
            hook = s.tokenHook;
        }
        // The hook is copied under the lock and run without it, so it may call the provider's
        // setters, which take the same non-recursive mutex. Only authorization-code exchanges run
        // it.
        if (hook && request.get_param_value("grant_type") == "authorization_code") hook();
        std::lock_guard lock(s.mutex);
        // An override answers every grant with its fixed status and body, before any code or token
        // is checked.
        if (s.tokenOverride) {
            response.status = s.tokenOverride->first;
            response.set_content(s.tokenOverride->second, "application/json");
            return;
        }
        const std::string grant = request.get_param_value("grant_type");
        const std::string clientId = request.get_param_value("client_id");
        Json reply = {{"token_type", "Bearer"}};
        if (grant == "authorization_code") {
            auto found = s.codes.find(request.get_param_value("code"));
            unsigned char digest[SHA256_DIGEST_LENGTH];
            const std::string verifier = request.get_param_value("code_verifier");
            // PKCE with S256: the base64url SHA-256 of the verifier must equal the stored
            // challenge, and redirect_uri must be the one used at authorize; otherwise the answer
            // is invalid_grant.
            SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
            if (found == s.codes.end() || base64Url(digest, sizeof digest) != found->second.challenge ||
                found->second.redirectUri != request.get_param_value("redirect_uri")) {
                response.status = 400;
                response.set_content(R"({"error":"invalid_grant"})", "application/json");
                return;
            }
            const PendingCode pending = found->second;
            // The code is erased before answering, so a second exchange of the same code fails
            // with invalid_grant.
            s.codes.erase(found);
            const SignInScript& script = pending.script;
            const int64_t now = unixNow();
            // The audience is the client_id of the token request, and the token expires 3600
            // seconds after it is issued. The script may override the issuer and the granted
            // scope.
            Json claims = {{"iss", script.issuer.value_or("https://" + s.host)},
                           {"aud", clientId},
                           {"sub", script.subject},
                           {"email", script.email},
                           {"nonce", pending.nonce},
                           {"iat", now},
                           {"exp", now + 3600}};
            reply["id_token"] = s.sign({{"alg", "RS256"}, {"kid", s.kid()}, {"typ", "JWT"}}, claims);
            reply["scope"] = script.grantedScope.value_or(pending.scope);
            if (!script.omitExpiresIn) reply["expires_in"] = 3600;
            if (!script.omitRefreshToken) {
                reply["refresh_token"] = s.issue("renovacion-");
                s.refreshTokens.insert(reply["refresh_token"].get<std::string>());
            }
        } else if (grant == "refresh_token") {
            // A refresh only needs a known refresh token. It gets a new access token, and no new
            // refresh token unless refreshExtra supplies one.
            if (!s.refreshTokens.count(request.get_param_value("refresh_token"))) {
                response.status = 400;
                response.set_content(R"({"error":"invalid_grant"})", "application/json");
                return;
            }
            reply["expires_in"] = 3600;
        } else {
            response.status = 400;
            response.set_content(R"({"error":"unsupported_grant_type"})", "application/json");
            return;
        }
        reply["access_token"] = s.issue("acceso-");
        s.accessTokens.insert(reply["access_token"].get<std::string>());
        // refreshExtra is merged only into refresh answers and may overwrite any member, including
        // the new access token.
        if (grant == "refresh_token") reply.update(s.refreshExtra);
        // A string refresh_token in the answer, from either grant, is accepted for later
        // refreshes.
        if (reply.contains("refresh_token") && reply["refresh_token"].is_string())
            s.refreshTokens.insert(reply["refresh_token"].get<std::string>());
        response.set_content(reply.dump(), "application/json");
    };
    server_->Post("/api/accounts/oauth/token", token);
    server_->Post("/token", token);

    server_->Post("/revoke", [&s](const httplib::Request&, httplib::Response& response) {
        std::lock_guard lock(s.mutex);
        response.status = s.revocationStatus;
        response.set_content("{}", "application/json");
    });

    // Callers hold the mutex. 7 is the length of "Bearer ". A missing or unknown token gets 401,
    // and the route stops.
    auto authorized = [&s](const httplib::Request& request, httplib::Response& response) {
        const std::string header = request.get_header_value("Authorization");
        if (header.rfind("Bearer ", 0) == 0 && s.accessTokens.count(header.substr(7))) return true;
        response.status = 401;
        response.set_content(R"({"error":{"code":"invalid_token"}})", "application/json");
        return false;
    };

    server_->Get("/v1/models", [&s, authorized](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(s.mutex);
        if (!authorized(request, response)) return;
        // The configured status is sent with the models body even when it is not 200.
        response.status = s.modelsStatus;
        response.set_content(s.models.dump(), "application/json");
    });

    server_->Post("/v1/responses", [&s, authorized](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(s.mutex);
        if (!authorized(request, response)) return;
        response.status = s.responsesStatus;
        // A non-200 status sends the pieces joined into one ordinary body instead of a stream.
        if (s.responsesStatus != 200) {
            std::string body;
            for (const std::string& piece : s.responsePieces) body += piece;
            response.set_content(body, "application/json");
            return;
        }
        // The pieces are copied into shared storage because the chunk provider keeps running after
        // the handler has returned and released its lock.
        auto pieces = std::make_shared<std::vector<std::string>>(s.responsePieces);
        const bool cutShort = s.responsesCutShort;
        response.set_chunked_content_provider(
            "text/event-stream", [pieces, cutShort, next = std::size_t{0}](std::size_t, httplib::DataSink& sink) mutable {
                if (next < pieces->size()) {
                    const std::string& piece = (*pieces)[next++];
                    sink.write(piece.data(), piece.size());
                    return true;
                }
                if (cutShort) return false;  // the connection ends without the final chunk
                sink.done();
                return true;
            });
    });

    server_->Post("/v4/spreadsheets", [&s, authorized](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(s.mutex);
        if (!authorized(request, response)) return;
        response.status = s.sheetsStatus;
        response.set_content(s.sheets.dump(), "application/json");
    });

    // Request bodies up to 64 MiB are accepted, so large workbooks reach their route.
    server_->set_payload_max_length(64u << 20);
    // bind_to_any_port picks a free port on 127.0.0.1. host is set before the thread starts, so
    // every handler sees it.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("fake provider could not bind");
    s.host = "127.0.0.1:" + std::to_string(port_);
    thread_ = std::thread([this] {
        server_->listen_after_bind();
        // finished_ is also set when the loop returns without ever running, which lets the
        // destructor stop waiting.
        finished_ = true;
    });
}

FakeProvider::~FakeProvider() {
    // stop() before the server loop has started is lost and the loop would run forever.
    while (!server_->is_running() && !finished_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // After the wait, stop reaches a running loop, and join waits for listen_after_bind to return.
    server_->stop();
    thread_.join();
}

// Built from the bound port, which never changes afterwards, so no lock is taken.
std::string FakeProvider::host() const { return "127.0.0.1:" + std::to_string(port_); }

std::string FakeProvider::kid() const {
    std::lock_guard lock(state_->mutex);
    return state_->kid();
}

// The index and the generation move together; after three rotations the same key comes back under
// a new kid.
void FakeProvider::rotateKey() {
    std::lock_guard lock(state_->mutex);
    ++state_->keyIndex;
    ++state_->keyGeneration;
}

// Signs any header and claims with the current key, for tests that need tokens the token route
// would not issue.
std::string FakeProvider::signToken(const Json& header, const Json& claims) const {
    std::lock_guard lock(state_->mutex);
    return state_->sign(header, claims);
}

std::string FakeProvider::identityToken(const std::string& audience, const std::string& nonce, int64_t exp,
                                        const std::string& subject) const {
    // kid() takes and releases the lock while the arguments are evaluated, before signToken takes
    // it, so the two locks never nest.
    return signToken({{"alg", "RS256"}, {"kid", kid()}},
                     {{"iss", origin()}, {"aud", audience}, {"sub", subject}, {"email", "ana@ejemplo.mx"},
                      {"nonce", nonce}, {"iat", unixNow()}, {"exp", exp}});
}

// Applies to codes issued from now on; codes already issued keep their own copy.
void FakeProvider::script(const SignInScript& script) {
    std::lock_guard lock(state_->mutex);
    state_->script = script;
}
// Members accumulate across calls.
void FakeProvider::mergeDiscovery(const Json& members) {
    std::lock_guard lock(state_->mutex);
    state_->discoveryExtra.update(members);
}
void FakeProvider::keySetReply(const std::string& body) {
    std::lock_guard lock(state_->mutex);
    state_->keySetOverride = body;
}
// Stays in force for every later token request, whatever the grant.
void FakeProvider::tokenReply(int status, const std::string& body) {
    std::lock_guard lock(state_->mutex);
    state_->tokenOverride = std::make_pair(status, body);
}
// Replaces the previous members instead of merging with them.
void FakeProvider::refreshReply(const Json& members) {
    std::lock_guard lock(state_->mutex);
    state_->refreshExtra = members;
}
void FakeProvider::revocationStatus(int status) {
    std::lock_guard lock(state_->mutex);
    state_->revocationStatus = status;
}
void FakeProvider::modelsReply(int status, const Json& body) {
    std::lock_guard lock(state_->mutex);
    state_->modelsStatus = status;
    state_->models = body;
}
void FakeProvider::responsesReply(int status, std::vector<std::string> pieces, bool cutShort) {
    std::lock_guard lock(state_->mutex);
    state_->responsesStatus = status;
    state_->responsePieces = std::move(pieces);
    state_->responsesCutShort = cutShort;
}
void FakeProvider::sheetsReply(int status, const Json& body) {
    std::lock_guard lock(state_->mutex);
    state_->sheetsStatus = status;
    state_->sheets = body;
}
void FakeProvider::onTokenExchange(std::function<void()> hook) {
    std::lock_guard lock(state_->mutex);
    state_->tokenHook = std::move(hook);
}
// Waits up to five seconds for every counted request to be recorded, then returns a copy.
std::vector<Recorded> FakeProvider::requests() const {
    std::unique_lock lock(state_->mutex);
    state_->recorded.wait_for(lock, std::chrono::seconds(5), [&] { return state_->requests.size() >= state_->started; });
    return state_->requests;
}
// Counts by path alone, whatever the method or query.
std::size_t FakeProvider::count(const std::string& path) const {
    std::unique_lock lock(state_->mutex);
    state_->recorded.wait_for(lock, std::chrono::seconds(5), [&] { return state_->requests.size() >= state_->started; });
    std::size_t n = 0;
    for (const Recorded& r : state_->requests) n += r.path == path;
    return n;
}
std::vector<std::string> FakeProvider::issuedSecrets() const {
    std::lock_guard lock(state_->mutex);
    return state_->secrets;
}
// Lets a test plant a refresh token the provider never issued.
void FakeProvider::acceptRefreshToken(const std::string& token) {
    std::lock_guard lock(state_->mutex);
    state_->refreshTokens.insert(token);
}
// The same for access tokens; a planted token is not added to the issued secrets.
void FakeProvider::acceptAccessToken(const std::string& token) {
    std::lock_guard lock(state_->mutex);
    state_->accessTokens.insert(token);
}

}  // namespace cuadrix::accounts::testing
