/*
 * Gives the window one object for the account commands. Each command that signs in, changes the
 * stored connection or calls a service runs under one mutex, so two of them never overlap. The
 * status read goes straight to the stored records without taking the lock.
 */
#include "accounts/accounts.h"

#include "accounts/assistant.h"
#include "accounts/sheets.h"
#include "accounts/vault.h"

namespace cuadrix::accounts {

// The members start in the order the header declares them: config_, then http_ built from its
// certificates, then services_, which refers to both. Moving any of these declarations would hand
// services_ an object that is not yet built.
Accounts::Accounts(AccountsConfig config, Records& records, Browser& browser)
    : config_(std::move(config)),
      http_(config_.trustedCertificatesPem),
      services_{config_, records, browser, http_} {}

Json Accounts::chatgptStatus() { return accounts::chatgptStatus(services_.records); }

Json Accounts::chatgptConnect(bool newAccount) {
    std::lock_guard lock(accountLock_);
    return accounts::chatgptConnect(services_, newAccount);
}

void Accounts::chatgptDisconnect() {
    std::lock_guard lock(accountLock_);
    disconnectChatGpt(services_);
}

std::string Accounts::chatgptAsk(const std::string& text, const std::string& context) {
    checkQuestion(text, context);
    std::lock_guard lock(accountLock_);
    return accounts::chatgptAsk(services_, text, context);
}

std::string Accounts::googleExport(const std::string& clientConfig, const std::string& title, const Json& sheets) {
    std::lock_guard lock(accountLock_);
    return accounts::googleExport(services_, clientConfig, title, sheets);
}

}  // namespace cuadrix::accounts
