/*
 * Runs HTTPS requests through libcurl, one easy handle per request, and allows no other scheme.
 * Both callbacks share a Transfer record. The header callback marks that the reply has started.
 * The body callback forwards 2xx bytes to a stream callback when one is given; otherwise it
 * collects the body up to a size limit. Problems come back as TransportError with that started
 * flag. An exception from the stream callback is stored and rethrown once curl returns.
 */
#include "accounts/https_client.h"

#include <curl/curl.h>

#include <exception>
#include <memory>
#include <mutex>
#include <optional>

#include "accounts/url.h"

namespace cuadrix::accounts {
namespace {

// A non-streamed reply larger than this is not an answer of the services we call.
constexpr std::size_t kMaxCollectedBody = 32u << 20;

void initialiseOnce() {
    static std::once_flag once;
    // curl_global_init is not thread-safe, so it runs once per process across all request threads.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
    CURL* curl = nullptr;
    const std::function<void(std::string_view)>* piece = nullptr;
    HttpsReply reply;
    bool started = false;
    bool tooLarge = false;
    std::exception_ptr failure;
};

long statusOf(CURL* curl) {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    // Any header line counts as a started reply; the caller uses this to tell an interrupted
    // stream from an unreachable host.
    transfer->started = true;
    (void)data;
    return size * count;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    // The status is read on every body chunk, so a reply outside 2xx is collected and never
    // streamed, and its error text stays readable.
    transfer->reply.status = statusOf(transfer->curl);
    const bool success = transfer->reply.status >= 200 && transfer->reply.status <= 299;
    if (transfer->piece && success) {
        try {
            (*transfer->piece)(std::string_view(data, bytes));
        } catch (...) {
            // An exception must not cross libcurl's C callback. Returning 0 makes curl abort the
            // transfer with a write error.
            transfer->failure = std::current_exception();
            return 0;
        }
        return bytes;
    }
    // The limit is 32 << 20 = 33,554,432 bytes.
    if (transfer->reply.body.size() + bytes > kMaxCollectedBody) {
        transfer->tooLarge = true;
        return 0;
    }
    transfer->reply.body.append(data, bytes);
    return bytes;
}

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

HttpsReply perform(const HttpsRequest& request, const std::string& trustedPem, std::chrono::milliseconds timeLimit,
                   const std::function<void(std::string_view)>* piece) {
    const std::optional<Url> url = parseAbsoluteUrl(request.url);
    // Anything that is not an absolute https address is refused before curl starts.
    if (!url || url->scheme != "https") throw TransportError("address refused", false);
    const std::string address = url->text();
    initialiseOnce();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) throw TransportError("libcurl could not start", false);
    Transfer transfer;
    transfer.curl = curl.get();
    transfer.piece = piece;

    std::unique_ptr<curl_slist, ListDeleter> headers;
    for (const std::string& header : request.headers) {
        curl_slist* grown = curl_slist_append(headers.get(), header.c_str());
        if (!grown) throw TransportError("out of memory", false);
        // curl_slist_append returns the head of the grown list, which still contains the old
        // nodes. The old pointer is released so the list is freed only once; when the append
        // fails, the previous list remains owned and is freed.
        static_cast<void>(headers.release());
        headers.reset(grown);
    }
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, address.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeLimit.count()));
    // Loopback addresses always bypass any configured proxy.
    curl_easy_setopt(c, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
    if (request.method == "POST") {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else if (request.method != "GET") {
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    // CURL_BLOB_COPY makes curl keep its own copy of the PEM. Clearing CAPATH leaves the given
    // certificates as the only trust source.
    curl_blob trusted{const_cast<char*>(trustedPem.data()), trustedPem.size(), CURL_BLOB_COPY};
    if (!trustedPem.empty()) {
        curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &trusted);
        curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);

    const CURLcode code = curl_easy_perform(c);
    // These checks come before the curl code, because an aborted write shows up there only as a
    // generic write error.
    if (transfer.failure) std::rethrow_exception(transfer.failure);
    if (transfer.tooLarge) throw TransportError("reply too large", true);
    if (code != CURLE_OK) throw TransportError(curl_easy_strerror(code), transfer.started);
    // The status is read again here for replies that carried no body.
    transfer.reply.status = statusOf(c);
    return std::move(transfer.reply);
}

}  // namespace

HttpsClient::HttpsClient(std::string trustedPem, std::chrono::milliseconds timeLimit)
    : trustedPem_(std::move(trustedPem)), timeLimit_(timeLimit) {}

HttpsReply HttpsClient::send(const HttpsRequest& request) const {
    return perform(request, trustedPem_, timeLimit_, nullptr);
}

HttpsReply HttpsClient::stream(const HttpsRequest& request, const std::function<void(std::string_view)>& piece) const {
    return perform(request, trustedPem_, timeLimit_, &piece);
}

}  // namespace cuadrix::accounts
