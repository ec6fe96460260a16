/*
 * Keeps the items of an in-memory SecretStore in a map keyed by (service, account) under a mutex.
 * prepare, find and add each throw SecretStoreError first when their failure description is set.
 * add refuses a pair that already exists, while set overwrites and remove erases without any
 * failure hook.
 */
#include "host/secret_store.h"

namespace cuadrix::host {

void MemorySecretStore::prepare() {
    if (prepareFailure) throw SecretStoreError(*prepareFailure);
}

std::optional<std::string> MemorySecretStore::find(const std::string& service, const std::string& account) {
    if (findFailure) throw SecretStoreError(*findFailure);
    std::lock_guard lock(mutex_);
    auto found = items_.find({service, account});
    if (found == items_.end()) return std::nullopt;
    return found->second;
}

void MemorySecretStore::add(const std::string& service, const std::string& account, const std::string& password) {
    if (addFailure) throw SecretStoreError(*addFailure);
    std::lock_guard lock(mutex_);
    // A duplicate leaves the old password in place.
    if (!items_.emplace(std::make_pair(service, account), password).second)
        throw SecretStoreError("The specified item already exists in the keychain.");
}

void MemorySecretStore::set(const std::string& service, const std::string& account, const std::string& password) {
    std::lock_guard lock(mutex_);
    items_[{service, account}] = password;
}

void MemorySecretStore::remove(const std::string& service, const std::string& account) {
    std::lock_guard lock(mutex_);
    items_.erase({service, account});
}

std::size_t MemorySecretStore::size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

}  // namespace cuadrix::host
