// The real secret store: a generic password item in the user's default keyring, looked up
// by the attributes "service" and "account" under our own schema.
#include <libsecret/secret.h>

#include "host/secret_store.h"

namespace cuadrix::host {
namespace {

// Built once as a function-local static; items are matched on both string attributes, and the
// nullptr entry ends the attribute list.
const SecretSchema* schema() {
    static const SecretSchema value = {
        "mx.cuadrix.desktop.Key",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &value;
}

// Takes ownership of the error and throws its message.
[[noreturn]] void throwError(GError* error) {
    // A null error or message still produces a SecretStoreError, with a generic Spanish
    // description.
    std::string description = error && error->message ? error->message : "error desconocido";
    if (error) g_error_free(error);
    throw SecretStoreError(description);
}

class LibsecretStore final : public SecretStore {
public:
    void prepare() override {
        GError* error = nullptr;
        // Only checks that the service can be reached; the reference it returns is released right
        // away.
        SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
        if (!service) throwError(error);
        g_object_unref(service);
    }

    std::optional<std::string> find(const std::string& service, const std::string& account) override {
        GError* error = nullptr;
        gchar* password = secret_password_lookup_sync(schema(), nullptr, &error, "service", service.c_str(),
                                                      "account", account.c_str(), nullptr);
        // An error wins even if a password came back, and that password is freed before the throw.
        if (error) {
            if (password) secret_password_free(password);
            throwError(error);
        }
        // No error and no password means no item matches both attributes.
        if (!password) return std::nullopt;
        std::string text = password;
        secret_password_free(password);  // wipes the copy libsecret kept
        return text;
    }

    void add(const std::string& service, const std::string& account, const std::string& password) override {
        GError* error = nullptr;
        gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "Cuadrix: clave del almacén seguro",
                                                     password.c_str(), nullptr, &error, "service", service.c_str(),
                                                     "account", account.c_str(), nullptr);
        // A false result with no error still throws, through throwError's generic description.
        if (!stored || error) throwError(error);
    }
};

}  // namespace

// Each call returns a new instance that holds no state of its own.
std::unique_ptr<SecretStore> systemSecretStore() { return std::make_unique<LibsecretStore>(); }

}  // namespace cuadrix::host
