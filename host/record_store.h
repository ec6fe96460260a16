#pragma once
// Every persistent record of the desktop host in one SQLite file; each payload is sealed with
// AES-256-GCM under a master key that lives only in the system secret store and in memory.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/json_writer.h"
#include "host/secret_store.h"

struct sqlite3;
struct sqlite3_stmt;

namespace cuadrix::host {

using core::Json;

// Bundle identifier: name of the data folder and service of the key item.
inline constexpr const char* kAppIdentifier = "mx.cuadrix.desktop";
inline constexpr const char* kKeyAccount = "xlgbpwnq-obvxzf-ygt-c8";
inline constexpr const char* kDatabaseFileName = "cuadrix.sqlite";
inline constexpr const char* kProjectKind = "project";
// Nonce, then ciphertext, then tag.
inline constexpr std::size_t kNonceBytes = 12;
inline constexpr std::size_t kTagBytes = 16;

inline const std::string kStoreBusy = "La base está ocupada.";
inline const std::string kCannotEncrypt = "No se pudo cifrar la información.";
inline const std::string kPayloadIncomplete = "Registro cifrado incompleto.";
inline const std::string kPayloadUnverified =
    "No se pudo verificar el registro cifrado. Conserva la base antes de restablecer el almacén seguro.";
inline const std::string kKeyMissingForDatabase =
    "Falta la clave del almacén seguro para la base existente. No se generó una clave nueva ni se modificaron tus datos.";
inline const std::string kKeyDamaged = "Clave de almacén seguro dañada.";
inline const std::string kKeyWrongSize = "Tamaño de clave inválido.";
// SQLite keeps no value longer than this (SQLITE_MAX_LENGTH as Debian builds it).
inline constexpr std::size_t kMaxRecordBytes = 1'000'000'000;
// What the user reads when the secret store or the database fails; their own words are logged.
inline const std::string kSecretStoreUnavailable =
    "Almacén seguro no disponible: el llavero del sistema no respondió. Inicia sesión en el escritorio y vuelve a "
    "abrir Cuadrix.";
inline const std::string kSecretStoreUnreadable =
    "No se pudo abrir el almacén seguro del sistema: el llavero no entregó la clave de Cuadrix. Desbloquea el llavero "
    "y vuelve a abrir Cuadrix.";
inline const std::string kSecretStoreRefused =
    "No se pudo proteger la clave del proyecto: el llavero del sistema no la aceptó. Revisa que el llavero esté "
    "desbloqueado y vuelve a abrir Cuadrix.";
inline const std::string kDatabaseBusy =
    "La base de datos de Cuadrix está ocupada por otro programa. Cierra las otras ventanas de Cuadrix e inténtalo de "
    "nuevo.";
inline const std::string kDatabaseReadOnly =
    "La base de datos de Cuadrix es de solo lectura y no se guardó este cambio. Revisa los permisos de la carpeta de "
    "datos.";
inline const std::string kDatabaseFull =
    "No queda espacio en el disco y no se guardó este cambio. Libera espacio e inténtalo de nuevo.";
inline const std::string kDatabaseDamaged =
    "La base de datos de Cuadrix está dañada o no es una base de Cuadrix. Conserva una copia de la carpeta de datos "
    "antes de intentar repararla.";
inline const std::string kDatabaseUnreachable =
    "No se pudo leer o escribir la base de datos de Cuadrix. Revisa el disco y los permisos de la carpeta de datos.";
inline const std::string kDatabaseFailed =
    "La base de datos de Cuadrix no completó la operación. Conserva tus datos e inténtalo de nuevo.";
inline const std::string kRecordTooLarge =
    "El registro es demasiado grande para guardarlo en este equipo y no se guardó este cambio. Quita documentos "
    "que ya no necesites o divide el mes en dos proyectos.";

// $XDG_DATA_HOME/mx.cuadrix.desktop, or ~/.local/share/mx.cuadrix.desktop when that variable
// is unset or not absolute.
std::filesystem::path defaultDataFolder();


class RecordStore {
public:
    using Key = std::array<uint8_t, 32>;

    // Opens the store in `folder` (created with its parents when missing), reading the master
    // key from `secrets` or creating it on a first start. Throws core::Failure with the
    // start-up text; a failing opening never deletes or overwrites the key item or the file.
    static std::unique_ptr<RecordStore> open(const std::filesystem::path& folder, SecretStore& secrets);
    ~RecordStore();
    RecordStore(const RecordStore&) = delete;
    RecordStore& operator=(const RecordStore&) = delete;

    // All four throw core::Failure with the store's text; the database library's own text is
    // its detail.
    // A value whose texts or nesting the JSON reader would refuse is refused with the
    // reader's text before anything is written, so a save can never make a listing fail.
    // `write` writes the value's text when its stored form is not the plain one.
    using ValueWriter = void (*)(core::JsonWriter&, const Json&);
    void saveRecord(std::string_view kind, std::string_view id, const Json& value, ValueWriter write = nullptr);
    std::optional<Json> loadRecord(std::string_view kind, std::string_view id);
    // Most recently saved first; same second in ascending id. The first record that fails
    // to verify or read fails the whole listing.
    std::vector<Json> listRecords(std::string_view kind);
    void deleteRecord(std::string_view kind, std::string_view id);
    // Lowers SQLite's own limit on the length of one value, so that the refusal of a record
    // over it can be tried without a gigabyte of data.
    void limitValueBytes(int bytes);

    // The listing one record at a time, in store order, under the connection lock. The
    // visitor must not call back into the store. A visitor that throws anything but
    // core::Failure leaves the lock unusable, as any abnormal end while holding it does.
    void forEachRecord(std::string_view kind, const std::function<void(const std::string& id, Json&& value)>& visit);

private:
    RecordStore(const Key& key, sqlite3* db);
    template <typename F> auto withConnection(F&& work);
    [[noreturn]] void throwDatabaseError();

    Key key_;
    std::mutex mutex_;
    bool unusable_ = false;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* upsert_ = nullptr;
    sqlite3_stmt* select_ = nullptr;
    sqlite3_stmt* list_ = nullptr;
    sqlite3_stmt* delete_ = nullptr;
};

}  // namespace cuadrix::host
