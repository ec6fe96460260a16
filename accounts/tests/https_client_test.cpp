#include "accounts/https_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>

#include "accounts/tests/support/fake_provider.h"
#include "accounts/tests/support/test_ca.h"

namespace cuadrix::accounts {
namespace {

using testing::FakeProvider;
using testing::testAuthority;

HttpsRequest get(const std::string& url) { return {.method = "GET", .url = url, .headers = {}, .body = {}}; }

// The cause of the TransportError that `request` ends with, or "" when it succeeded.
std::string transportFailure(const HttpsClient& client, const HttpsRequest& request) {
    try {
        client.send(request);
    } catch (const TransportError& e) {
        return e.what();
    }
    return "";
}

TEST(HttpsClientTest, OnlyCertificatesOfTheTrustedAuthoritiesForTheirOwnName) {
    FakeProvider provider;
    const HttpsClient trusting(testAuthority().caPem);
    EXPECT_EQ(trusting.send(get(provider.origin() + "/jwks")).status, 200);
    // The system's authorities do not know the tests' one.
    EXPECT_NE(transportFailure(HttpsClient(), get(provider.origin() + "/jwks")), "");
    // A certificate from the trusted authority, but for another name.
    FakeProvider misnamed(testAuthority().otherNameCertificate);
    EXPECT_NE(transportFailure(trusting, get(misnamed.origin() + "/jwks")), "");
    EXPECT_EQ(provider.count("/jwks") + misnamed.count("/jwks"), 1u);
}

TEST(HttpsClientTest, AddressesAreCheckedAndSentAsRebuilt) {
    FakeProvider provider;
    const HttpsClient client(testAuthority().caPem);
    for (const std::string& url : {"http://" + provider.host() + "/jwks", "https://usuario@" + provider.host() + "/jwks",
                                   "https://" + provider.host() + "\\@" + provider.host() + "/jwks", std::string("/jwks")})
        EXPECT_EQ(transportFailure(client, get(url)), "address refused") << url;
    EXPECT_TRUE(provider.requests().empty());
    EXPECT_EQ(client.send(get("HTTPS://" + provider.host() + "/x/../jwks#clave")).status, 200);
    ASSERT_EQ(provider.requests().size(), 1u);
    EXPECT_EQ(provider.requests()[0].path, "/jwks");
}

// A server that takes the connection and never says a word.
class SilentServer {
public:
    SilentServer() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(fd_, 4);
        socklen_t size = sizeof address;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
    }
    ~SilentServer() { stop(); }
    std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
    // Ends the connections waiting on it.
    void stop() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
    uint16_t port_ = 0;
};

TEST(HttpsClientTest, RequestEndsAtItsTimeLimit) {
    SilentServer silent;
    const HttpsClient client(testAuthority().caPem, std::chrono::milliseconds(300));
    auto request = std::async(std::launch::async, [&] { return transportFailure(client, get(silent.origin() + "/jwks")); });
    // Without a limit the request would wait for ever; the test ends it after a while instead.
    const bool endedByItself = request.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    silent.stop();
    EXPECT_TRUE(endedByItself);
    EXPECT_EQ(request.get(), "Timeout was reached");
}

}  // namespace
}  // namespace cuadrix::accounts
