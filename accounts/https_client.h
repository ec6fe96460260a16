#pragma once
// The one HTTPS client of the account features (libcurl): https only, ordinary certificate
// verification, no redirects, and an overall limit of 180 seconds per request, streamed
// answers included. Every address goes through parseAbsoluteUrl and is sent as rebuilt there.
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace cuadrix::accounts {

struct HttpsRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::string> headers;  // "Name: value"
    std::string body;
};

struct HttpsReply {
    long status = 0;
    std::string body;
};

// The request did not complete: an address that is not https, no connection, a broken TLS
// session, the time limit, or a reply cut short. Its what() is for tests and the diagnostic log
// only, and never names an address or a token.
class TransportError : public std::runtime_error {
public:
    TransportError(const std::string& cause, bool replyStarted)
        : std::runtime_error(cause), replyStarted_(replyStarted) {}
    // True when the status line had already arrived.
    bool replyStarted() const { return replyStarted_; }

private:
    bool replyStarted_;
};

inline constexpr std::chrono::milliseconds kRequestTimeLimit = std::chrono::seconds(180);

class HttpsClient {
public:
    // trustedPem: when not empty, these certificates replace the system's authorities.
    // timeLimit: the whole request, from connecting to the last byte of the reply.
    explicit HttpsClient(std::string trustedPem = {}, std::chrono::milliseconds timeLimit = kRequestTimeLimit);

    // Throws TransportError.
    HttpsReply send(const HttpsRequest& request) const;
    // The body of a 2xx reply is handed to `piece` as it arrives and not kept; any other
    // reply is collected into the body. An exception thrown by `piece` stops the transfer
    // and is rethrown as it was.
    HttpsReply stream(const HttpsRequest& request, const std::function<void(std::string_view)>& piece) const;

private:
    std::string trustedPem_;
    std::chrono::milliseconds timeLimit_;
};

}  // namespace cuadrix::accounts
