#include "accounts/tests/support/fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "accounts/tests/support/test_ca.h"
#include "accounts/url.h"
#include "accounts/vault.h"

namespace cuadrix::accounts::testing {

std::optional<Json> MemoryRecords::load(std::string_view kind, std::string_view id) {
    std::lock_guard lock(mutex_);
    auto found = records_.find({std::string(kind), std::string(id)});
    if (found == records_.end()) return std::nullopt;
    return found->second;
}

void MemoryRecords::save(std::string_view kind, std::string_view id, const Json& value) {
    std::lock_guard lock(mutex_);
    auto failing = failingSaves.find(std::string(id));
    if (failing != failingSaves.end()) throw core::Failure(failing->second);
    records_[{std::string(kind), std::string(id)}] = value;
}

void MemoryRecords::remove(std::string_view kind, std::string_view id) {
    std::lock_guard lock(mutex_);
    records_.erase({std::string(kind), std::string(id)});
}

std::optional<Json> MemoryRecords::get(const std::string& kind, const std::string& id) const {
    std::lock_guard lock(mutex_);
    auto found = records_.find({kind, id});
    if (found == records_.end()) return std::nullopt;
    return found->second;
}

std::size_t MemoryRecords::size() const {
    std::lock_guard lock(mutex_);
    return records_.size();
}

std::string rawRequest(uint16_t port, const std::string& bytes, bool closeAfterSending) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return "";
    }
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    if (closeAfterSending) shutdown(fd, SHUT_WR);
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    return answer;
}

int statusOf(const std::string& answer) {
    if (answer.rfind("HTTP/1.1 ", 0) != 0 || answer.size() < 12) return 0;
    return std::stoi(answer.substr(9, 3));
}

void ScriptedBrowser::open(const std::string& address) {
    std::lock_guard lock(mutex_);
    opened.push_back(address);
    if (failure) throw core::Failure(*failure);
    if (!script.follow) return;
    const BrowserScript steps = script;
    threads_.emplace_back([this, address, steps] {
        // The provider's page answers with the address to return to.
        const HttpsReply page = http_.send({.method = "GET", .url = address, .headers = {}, .body = {}});
        const std::optional<Url> back = parseAbsoluteUrl(page.body);
        if (!back) return;
        const uint16_t port = static_cast<uint16_t>(std::stoi(back->port));
        auto visit = [&](const std::string& target) {
            const std::string answer =
                rawRequest(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/html\r\n\r\n");
            std::lock_guard guard(mutex_);
            answers.push_back(statusOf(answer));
            pages.push_back(answer);
        };
        if (steps.favicon) visit("/favicon.ico");
        if (steps.staleCallback) visit("/auth/callback?code=viejo&state=estado-de-otra-pestana");
        visit(back->path + "?" + back->query);
    });
}

std::size_t ScriptedBrowser::openedCount() {
    std::lock_guard lock(mutex_);
    return opened.size();
}

void ScriptedBrowser::join() {
    std::vector<std::thread> running;
    {
        std::lock_guard lock(mutex_);
        running.swap(threads_);
    }
    for (std::thread& t : running) t.join();
}

AccountsTest::AccountsTest() : browser(testAuthority().caPem), config(makeConfig()), http(testAuthority().caPem) {}

AccountsConfig AccountsTest::makeConfig() const {
    AccountsConfig c;
    c.hosts.openaiIdentity = openai.host();
    c.hosts.openaiApi = openai.host();
    c.hosts.googleAccounts = google.host();
    c.hosts.googleToken = google.host();
    c.hosts.googleApi = google.host();
    c.hosts.googleSheets = google.host();
    c.trustedCertificatesPem = testAuthority().caPem;
    c.callbackWait = std::chrono::seconds(20);
    auto* recorded = const_cast<std::vector<std::chrono::milliseconds>*>(&pauses);
    c.pause = [recorded](std::chrono::milliseconds d) { recorded->push_back(d); };
    return c;
}

StoredCredential AccountsTest::storedOpenAi(int64_t expiresIn) {
    StoredCredential c;
    c.clientId = "cliente-registrado-1";
    c.subject = "usuario-1";
    c.email = "ana@ejemplo.mx";
    c.accessToken = "acceso-guardado";
    c.refreshToken = "renovacion-guardada";
    c.idToken = openai.identityToken(c.clientId, "n", clock.seconds + 3600);
    c.expiresAt = clock.seconds + expiresIn;
    c.scopes = "openid email chatgpt.tokens.use.direct";
    c.model = "gpt-5";
    openai.acceptAccessToken(c.accessToken);
    openai.acceptRefreshToken(c.refreshToken);
    storeConnection(records, kOpenAi, c);
    return c;
}

}  // namespace cuadrix::accounts::testing
