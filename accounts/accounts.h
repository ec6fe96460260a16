#pragma once
// The account commands behind one account lock: chatgpt_status, chatgpt_connect,
// chatgpt_disconnect, chatgpt_ask and google_export.
#include <mutex>
#include <string>

#include "accounts/https_client.h"
#include "accounts/services.h"

namespace cuadrix::accounts {

class Accounts {
public:
    Accounts(AccountsConfig config, Records& records, Browser& browser);

    // Reads without the lock and makes no request.
    Json chatgptStatus();
    // The others hold the account lock from start to end; the window runs them on worker
    // threads, so waiting for the lock never blocks the window.
    Json chatgptConnect(bool newAccount);
    void chatgptDisconnect();
    std::string chatgptAsk(const std::string& text, const std::string& context);
    std::string googleExport(const std::string& clientConfig, const std::string& title, const Json& sheets);

    const Services& services() const { return services_; }

private:
    AccountsConfig config_;
    HttpsClient http_;
    Services services_;
    std::mutex accountLock_;
};

}  // namespace cuadrix::accounts
