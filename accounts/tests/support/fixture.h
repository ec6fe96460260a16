#pragma once
// Doubles for the account tests: a fixed clock, an in-memory record store, a scripted
// browser that follows the authorization address and calls the loopback return, and a
// fixture with one fake ChatGPT provider and one fake Google provider.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "accounts/accounts.h"
#include "accounts/credential.h"
#include "accounts/services.h"
#include "accounts/tests/support/fake_provider.h"
#include "core/environment.h"
#include "core/failure.h"

namespace cuadrix::accounts::testing {

// 2026-03-01T12:00:00Z
inline constexpr int64_t kStartTime = 1772366400;

// A credential that has only a client identifier, as a pending registration gives.
inline StoredCredential pendingRegistration(const std::string& clientId) {
    StoredCredential credential;
    credential.clientId = clientId;
    return credential;
}

class TestClock final : public core::Clock {
public:
    TestClock() { core::useClock(this); }
    ~TestClock() override { core::useClock(nullptr); }
    std::string nowIso() override { return core::isoTimestamp(seconds.load() * 1000); }
    std::atomic<int64_t> seconds{kStartTime};
};

class MemoryRecords final : public Records {
public:
    std::optional<Json> load(std::string_view kind, std::string_view id) override;
    void save(std::string_view kind, std::string_view id, const Json& value) override;
    void remove(std::string_view kind, std::string_view id) override;

    std::optional<Json> get(const std::string& kind, const std::string& id) const;
    std::size_t size() const;
    // Saves of these ids fail with the text, as the record store's failures do.
    std::map<std::string, std::string> failingSaves;

private:
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, Json> records_;
};

// One request on a fresh connection to 127.0.0.1:port; the whole answer as text ("" when
// the connection could not be made).
std::string rawRequest(uint16_t port, const std::string& bytes, bool closeAfterSending = true);
int statusOf(const std::string& answer);

struct BrowserScript {
    bool favicon = true;        // the browser asks for /favicon.ico first
    bool staleCallback = true;  // an old tab calls back with another state first
    bool follow = true;         // false: the user never comes back
};

class ScriptedBrowser final : public Browser {
public:
    explicit ScriptedBrowser(std::string trustedPem) : http_(std::move(trustedPem)) {}
    ~ScriptedBrowser() override { join(); }
    void open(const std::string& address) override;
    void join();
    std::size_t openedCount();

    BrowserScript script;
    std::optional<std::string> failure;  // the launcher fails with this text
    std::vector<std::string> opened;
    // Status of every loopback answer, in order.
    std::vector<int> answers;
    std::vector<std::string> pages;

private:
    HttpsClient http_;
    std::mutex mutex_;
    std::vector<std::thread> threads_;
};

class AccountsTest : public ::testing::Test {
protected:
    AccountsTest();
    AccountsConfig makeConfig() const;
    Services services() { return Services{config, records, browser, http}; }
    // The Failure text of `work`, or "" when it succeeded.
    template <typename F>
    static std::string failureOf(F&& work) {
        try {
            work();
        } catch (const core::Failure& e) {
            return e.what();
        }
        return "";
    }
    // The library's text the Failure of `work` keeps for the diagnostic log.
    template <typename F>
    static std::string detailOf(F&& work) {
        try {
            work();
        } catch (const core::Failure& e) {
            return e.detail();
        }
        return "(sin falla)";
    }
    // A ChatGPT connection stored as if signed in earlier.
    StoredCredential storedOpenAi(int64_t expiresIn = 3600);

    TestClock clock;
    FakeProvider openai;
    FakeProvider google;
    MemoryRecords records;
    ScriptedBrowser browser;
    std::vector<std::chrono::milliseconds> pauses;
    AccountsConfig config;
    HttpsClient http;
};

}  // namespace cuadrix::accounts::testing
