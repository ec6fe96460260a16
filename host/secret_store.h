#pragma once
// The system secret store (the desktop keyring) behind a narrow interface, so that the record
// store never knows whether it talks to libsecret or to the in-memory double of the tests.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace cuadrix::host {

// A failure of the secret store; what() is the store's own description.
class SecretStoreError : public std::runtime_error {
public:
    explicit SecretStoreError(const std::string& description) : std::runtime_error(description) {}
};

class SecretStore {
public:
    virtual ~SecretStore() = default;
    // Makes sure the store can be reached; throws SecretStoreError when it cannot.
    virtual void prepare() = 0;
    // The password of the item (service, account), or nothing when no such item exists.
    // Throws SecretStoreError for every other failure.
    virtual std::optional<std::string> find(const std::string& service, const std::string& account) = 0;
    // Stores a new item; throws SecretStoreError when the store refuses it.
    virtual void add(const std::string& service, const std::string& account, const std::string& password) = 0;
};

// The user's default keyring through libsecret (Secret Service over D-Bus).
std::unique_ptr<SecretStore> systemSecretStore();

// Items kept in memory only; each operation can be told to fail, so every branch of the
// store opening can be reached in tests.
class MemorySecretStore final : public SecretStore {
public:
    void prepare() override;
    std::optional<std::string> find(const std::string& service, const std::string& account) override;
    void add(const std::string& service, const std::string& account, const std::string& password) override;

    void set(const std::string& service, const std::string& account, const std::string& password);
    void remove(const std::string& service, const std::string& account);
    std::size_t size() const;
    std::optional<std::string> prepareFailure, findFailure, addFailure;  // descriptions to fail with

private:
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::string> items_;
};

}  // namespace cuadrix::host
