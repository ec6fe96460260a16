/*
 * Keeps JSON records keyed by (kind, id) in one SQLite table, each payload sealed with AES-256-GCM
 * using "kind:id" as associated data, so a payload moved to another row fails to verify. open
 * creates the folder, readies the secret store, reads or generates the 32-byte key, makes the
 * database file private, then opens SQLite, applies the schema and prepares four persistent
 * statements. Each public operation after open runs through withConnection, which serializes
 * callers on one mutex and retires the store after any non-Failure exception. Saving checks the
 * value against the reader's limits, serializes, seals and upserts; loading and listing unseal
 * each row and parse it. Key copies are wiped with OPENSSL_cleanse once they are no longer needed.
 */
#include "host/record_store.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "core/base64.h"
#include "core/environment.h"
#include "core/failure.h"
#include "core/json_input.h"
#include "core/json_writer.h"

namespace cuadrix::host {
namespace {

using core::Failure;

// Run as one batch on every open; IF NOT EXISTS leaves an existing table and its rows untouched,
// and the (kind,id) primary key gives each pair at most one row.
const char* const kSchemaBatch =
    "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; CREATE TABLE IF NOT EXISTS records(kind TEXT NOT NULL,id TEXT "
    "NOT NULL,payload BLOB NOT NULL,updated INTEGER NOT NULL,PRIMARY KEY(kind,id))";
// Each save sets updated to SQLite's current unix seconds, which is what kList orders by.
const char* const kUpsert =
    "INSERT INTO records(kind,id,payload,updated) VALUES(?1,?2,?3,unixepoch()) ON CONFLICT(kind,id) DO UPDATE SET "
    "payload=excluded.payload,updated=excluded.updated";
const char* const kSelect = "SELECT payload FROM records WHERE kind=?1 AND id=?2";
// Rows saved in the same second fall back to id order, so the listing order is the same on every
// call.
const char* const kList = "SELECT id,payload FROM records WHERE kind=?1 ORDER BY updated DESC,id";
const char* const kDelete = "DELETE FROM records WHERE kind=?1 AND id=?2";
// Handed to sqlite3_busy_timeout, so a locked database is retried for this long before SQLITE_BUSY
// reaches databaseFailure.
const int kBusyTimeoutMs = 5000;
// GCM may encrypt at most 2^39 - 256 bits under one nonce.
const uint64_t kMaxPlaintextBytes = (uint64_t(1) << 36) - 32;
// EVP updates take an int length.
const std::size_t kCipherChunk = std::size_t(1) << 30;

// seal and unseal must build the same text, so a record read under another kind or id fails
// verification; kind "project" with id "7" gives "project:7".
std::string associatedData(std::string_view kind, std::string_view id) {
    std::string text;
    text.reserve(kind.size() + 1 + id.size());
    text.append(kind).append(":").append(id);
    return text;
}

// Frees the context on every exit from seal and unseal, throws included; ctx can be null, which
// both callers test before using it.
struct CipherContext {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
};

// The payload is the random nonce, then ciphertext as long as the plaintext, then the tag; a
// 100-byte text gives 12 + 100 + 16 = 128 bytes, and an empty text gives 28.
std::vector<uint8_t> seal(const RecordStore::Key& key, const std::string& aad, const std::string& plaintext) {
    if (plaintext.size() > kMaxPlaintextBytes) throw Failure(kCannotEncrypt);
    std::vector<uint8_t> payload(kNonceBytes + plaintext.size() + kTagBytes);
    if (!core::random().fill(payload.data(), kNonceBytes)) throw Failure(kCannotEncrypt);
    CipherContext c;
    int length = 0;
    // The associated data goes in with a null output buffer before any plaintext, as GCM requires.
    bool ok = c.ctx && EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key.data(), payload.data()) == 1 &&
              EVP_EncryptUpdate(c.ctx, nullptr, &length, reinterpret_cast<const uint8_t*>(aad.data()),
                                static_cast<int>(aad.size())) == 1;
    uint8_t* out = payload.data() + kNonceBytes;
    // Chunks keep each length within int; saveRecord caps the whole payload at 1,000,000,000
    // bytes, below 2^30 = 1,073,741,824, so from there this loop makes at most one pass.
    for (std::size_t done = 0; ok && done < plaintext.size();) {
        std::size_t part = std::min(kCipherChunk, plaintext.size() - done);
        ok = EVP_EncryptUpdate(c.ctx, out + done, &length, reinterpret_cast<const uint8_t*>(plaintext.data()) + done,
                               static_cast<int>(part)) == 1;
        done += part;
    }
    // The tag is asked for only after the final step and is written right after the ciphertext.
    ok = ok && EVP_EncryptFinal_ex(c.ctx, out + plaintext.size(), &length) == 1 &&
         EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagBytes, out + plaintext.size()) == 1;
    if (!ok) throw Failure(kCannotEncrypt);
    return payload;
}

// The tag check inside OpenSSL's final step compares in constant time.
Json unseal(const RecordStore::Key& key, std::string_view kind, std::string_view id, const uint8_t* payload,
            std::size_t size) {
    // Fewer bytes than nonce plus tag cannot be a payload; exactly 28 bytes decrypts to an empty
    // text.
    if (size < kNonceBytes + kTagBytes) throw Failure(kPayloadIncomplete);
    std::string aad = associatedData(kind, id);
    std::size_t textSize = size - kNonceBytes - kTagBytes;
    const uint8_t* cipher = payload + kNonceBytes;
    std::string plaintext(textSize, '\0');
    uint8_t* out = reinterpret_cast<uint8_t*>(plaintext.data());
    std::array<uint8_t, kTagBytes> tag;
    // The tag is set before the final step, which is where verification happens, so it is copied
    // out of the payload first.
    std::copy(payload + size - kTagBytes, payload + size, tag.begin());
    CipherContext c;
    int length = 0;
    bool ok = c.ctx && EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key.data(), payload) == 1 &&
              EVP_DecryptUpdate(c.ctx, nullptr, &length, reinterpret_cast<const uint8_t*>(aad.data()),
                                static_cast<int>(aad.size())) == 1;
    // The text decrypted here is not yet verified; it is only returned if the final step accepts
    // the tag.
    for (std::size_t done = 0; ok && done < textSize;) {
        std::size_t part = std::min(kCipherChunk, textSize - done);
        ok = EVP_DecryptUpdate(c.ctx, out + done, &length, cipher + done, static_cast<int>(part)) == 1;
        done += part;
    }
    ok = ok && EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) == 1 &&
         EVP_DecryptFinal_ex(c.ctx, out + textSize, &length) == 1;
    // When verification fails, the decrypted but unverified bytes are wiped before the throw.
    if (!ok) {
        OPENSSL_cleanse(plaintext.data(), plaintext.size());
        throw Failure(kPayloadUnverified);
    }
    return core::readJson(plaintext);
}

// A value built in code can hold what the reader refuses; storing it would make every later
// listing of its kind fail, so it is refused with the reader's own text instead.
void refuseWhatTheReaderWould(const Json& value) {
    // An explicit stack instead of recursion, so a deeply nested value cannot exhaust the call
    // stack here; the root has depth 0.
    struct Open {
        const Json* node;
        std::size_t depth;
    };
    std::vector<Open> stack{{&value, 0}};
    std::string offending;
    while (!stack.empty() && offending.empty()) {
        auto [node, depth] = stack.back();
        stack.pop_back();
        // The offending text is built to break the same limit, a quoted run of kMaxJsonTextBytes +
        // 1 letters, so readJson refuses it with its own message.
        if (node->is_string() && node->get_ref<const std::string&>().size() > core::kMaxJsonTextBytes) {
            offending = "\"" + std::string(core::kMaxJsonTextBytes + 1, 'a') + "\"";
        } else if (node->is_structured()) {
            // Checked before descending: with a limit of 2, the value [[[]]] passes its first two
            // arrays at depths 0 and 1 and fails at the third, at depth 2.
            if (depth + 1 > core::kMaxJsonDepth) {
                offending = std::string(core::kMaxJsonDepth + 1, '[');
                break;
            }
            for (auto item = node->begin(); item != node->end(); ++item) {
                // The reader limits object keys like strings, so a long key is refused the same
                // way.
                if (node->is_object() && item.key().size() > core::kMaxJsonTextBytes) {
                    offending = "\"" + std::string(core::kMaxJsonTextBytes + 1, 'a') + "\"";
                    break;
                }
                stack.push_back({&item.value(), depth + 1});
            }
        }
    }
    // Reached with a non-empty text only when a limit was hit, so the caller sees the reader's
    // wording for it.
    if (!offending.empty()) core::readJson(offending);  // throws the reader's text
}

// Resetting and clearing bindings on every exit lets the next call reuse the persistent statement
// and drops pointers into buffers bound with SQLITE_STATIC.
struct Statement {
    sqlite3_stmt* stmt;
    explicit Statement(sqlite3_stmt* s) : stmt(s) {}
    ~Statement() {
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
    }
};

// A binding that fails (a value over SQLite's length limit, memory) would leave the parameter
// NULL and the statement would go on with it.
int bindText(sqlite3_stmt* stmt, int index, std::string_view text) {
    // With SQLITE_STATIC SQLite keeps the caller's pointer, so the text must outlive the step;
    // this holds because each Statement is reset before its lambda returns.
    return sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
}

// SQLite's result code as the user's sentence; SQLite's own English text goes to the log.
Failure databaseFailure(int code, const std::string& libraryText) {
    // Extended codes keep the primary code in the low byte, so SQLITE_IOERR_WRITE, for example,
    // falls into the SQLITE_IOERR case.
    switch (code & 0xFF) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED: return Failure(kDatabaseBusy, libraryText);
        case SQLITE_READONLY: return Failure(kDatabaseReadOnly, libraryText);
        case SQLITE_FULL: return Failure(kDatabaseFull, libraryText);
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB: return Failure(kDatabaseDamaged, libraryText);
        case SQLITE_IOERR:
        case SQLITE_CANTOPEN:
        case SQLITE_PERM:
        case SQLITE_AUTH: return Failure(kDatabaseUnreachable, libraryText);
        case SQLITE_NOMEM: return Failure(core::kNoMemoryText, libraryText);
        case SQLITE_TOOBIG: return Failure(kRecordTooLarge, libraryText);
        default: return Failure(kDatabaseFailed, libraryText);
    }
}

// A file-system step of the opening that failed, as the user's sentence.
Failure folderFailure(const std::filesystem::path& path, int code, const std::string& libraryText) {
    // The user text names the folder and the system's reason; the detail pairs the library's text
    // with the path.
    return Failure("No se pudo preparar la carpeta de datos «" + path.string() + "»: " + core::systemErrorText(code) +
                       ". Revisa sus permisos y el espacio del disco.",
                   libraryText + ": " + path.string());
}

// The records name the user's accounts and projects, so only the user may read them. SQLite
// creates the database 0644 under the usual umask and gives its -wal and -shm files the
// database's mode: the database is created 0600 before SQLite opens it, and one left by an
// earlier version is narrowed with its companions.
void makeDatabasePrivate(const std::filesystem::path& folder, const std::filesystem::path& databasePath) {
    ::chmod(folder.c_str(), 0700);  // best effort: the files below are private either way
    // A new file is created 0600, and the umask can only narrow that; a file that already exists
    // keeps its old mode, so fchmod narrows it.
    const int fd = ::open(databasePath.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int code = errno;
        throw folderFailure(databasePath, code, std::generic_category().message(code));
    }
    ::fchmod(fd, 0600);
    ::close(fd);
    // The companion files may not exist yet, so failures here are ignored.
    for (const char* suffix : {"-wal", "-shm"}) ::chmod((databasePath.string() + suffix).c_str(), 0600);
}

}  // namespace

// XDG_DATA_HOME counts only when absolute, then a non-empty HOME, then the password database
// entry; with none of these it throws. XDG_DATA_HOME="data" is ignored, and HOME=/home/u gives
// /home/u/.local/share/ followed by the identifier.
std::filesystem::path defaultDataFolder() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') return std::filesystem::path(xdg) / kAppIdentifier;
    const char* home = std::getenv("HOME");
    std::string base = home && home[0] ? home : "";
    if (base.empty()) {
        if (passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) base = entry->pw_dir;
    }
    if (base.empty()) throw Failure("No se pudo determinar la carpeta personal del usuario.");
    return std::filesystem::path(base) / ".local" / "share" / kAppIdentifier;
}

// Folder, secret store, key, then database: no database file is created or changed until the key
// has been read or stored.
std::unique_ptr<RecordStore> RecordStore::open(const std::filesystem::path& folder, SecretStore& secrets) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) throw folderFailure(folder, error.value(), error.message());

    try {
        secrets.prepare();
    } catch (const SecretStoreError& e) {
        throw Failure(kSecretStoreUnavailable, e.what());
    }

    std::filesystem::path databasePath = folder / kDatabaseFileName;
    struct stat status;
    // Tested before makeDatabasePrivate creates the file, so this reflects a database left by an
    // earlier run.
    bool databaseExists = ::stat(databasePath.c_str(), &status) == 0;

    std::optional<std::string> stored;
    try {
        stored = secrets.find(kAppIdentifier, kKeyAccount);
    } catch (const SecretStoreError& e) {
        throw Failure(kSecretStoreUnreadable, e.what());
    }
    // A key is generated only when no database exists, since rows sealed under a lost key could
    // never be read with a new one.
    if (!stored) {
        if (databaseExists) throw Failure(kKeyMissingForDatabase);
        Key fresh;
        if (!core::random().fill(fresh.data(), fresh.size()))
            throw Failure("No se pudo proteger la clave del proyecto: no se obtuvieron bytes aleatorios");
        // Kept in the secret store as base64 text; the raw bytes are wiped once encoded.
        stored = core::toBase64(std::string_view(reinterpret_cast<const char*>(fresh.data()), fresh.size()));
        OPENSSL_cleanse(fresh.data(), fresh.size());
        try {
            secrets.add(kAppIdentifier, kKeyAccount, *stored);
        } catch (const SecretStoreError& e) {
            OPENSSL_cleanse(stored->data(), stored->size());
            throw Failure(kSecretStoreRefused, e.what());
        }
    }

    std::optional<std::string> decoded = core::fromCanonicalBase64(*stored);
    // The stored text is wiped whether or not it decoded.
    OPENSSL_cleanse(stored->data(), stored->size());
    if (!decoded) throw Failure(kKeyDamaged);
    // Only exactly 32 decoded bytes are accepted as a key.
    if (decoded->size() != Key().size()) {
        OPENSSL_cleanse(decoded->data(), decoded->size());
        throw Failure(kKeyWrongSize);
    }
    Key key;
    std::transform(decoded->begin(), decoded->end(), key.begin(), [](char c) { return static_cast<uint8_t>(c); });
    OPENSSL_cleanse(decoded->data(), decoded->size());

    makeDatabasePrivate(folder, databasePath);
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(databasePath.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open can still return a handle, which carries the more specific message and
        // must be closed.
        std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        OPENSSL_cleanse(key.data(), key.size());
        throw databaseFailure(rc, message);
    }
    // From here the store owns db and its key copy; a throw below runs the destructor, which
    // finalizes whatever statements were prepared and closes db.
    std::unique_ptr<RecordStore> store(new RecordStore(key, db));
    OPENSSL_cleanse(key.data(), key.size());
    if (sqlite3_busy_timeout(db, kBusyTimeoutMs) != SQLITE_OK) store->throwDatabaseError();
    char* message = nullptr;
    if (const int schema = sqlite3_exec(db, kSchemaBatch, nullptr, nullptr, &message); schema != SQLITE_OK) {
        std::string text = message ? message : sqlite3_errmsg(db);
        sqlite3_free(message);
        throw databaseFailure(schema, text);
    }
    // Each statement is prepared persistent into its member; all four must be ready before the
    // store is returned.
    for (auto [sql, slot] : {std::pair{kUpsert, &store->upsert_}, std::pair{kSelect, &store->select_},
                             std::pair{kList, &store->list_}, std::pair{kDelete, &store->delete_}}) {
        if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, slot, nullptr) != SQLITE_OK)
            store->throwDatabaseError();
    }
    return store;
}

RecordStore::RecordStore(const Key& key, sqlite3* db) : key_(key), db_(db) {}

// Statements are finalized before the close, because sqlite3_close refuses a connection that still
// has unfinalized statements.
RecordStore::~RecordStore() {
    for (sqlite3_stmt* stmt : {upsert_, select_, list_, delete_}) sqlite3_finalize(stmt);
    sqlite3_close(db_);
    OPENSSL_cleanse(key_.data(), key_.size());
}

// Reads the connection's latest error, so it is only meaningful right after a failing call on db_.
void RecordStore::throwDatabaseError() { throw databaseFailure(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_)); }

// Failures with a text are ordinary outcomes; anything else escaping while the connection is
// held means the operation ended abnormally, and the connection is not trusted again.
template <typename F>
auto RecordStore::withConnection(F&& work) {
    // The four statements and the connection are shared, so two threads must never step them at
    // once.
    std::lock_guard lock(mutex_);
    // Once set, every later call fails with kStoreBusy for the life of this object.
    if (unusable_) throw Failure(kStoreBusy);
    try {
        return work();
    } catch (const Failure&) {
        throw;
    } catch (...) {
        unusable_ = true;
        throw;
    }
}

// Sealing happens before the lock is taken, so other callers wait only for the database write.
void RecordStore::saveRecord(std::string_view kind, std::string_view id, const Json& value, ValueWriter write) {
    refuseWhatTheReaderWould(value);
    std::string plaintext;
    try {
        // One allocation instead of a doubling string: a project with documents weighs megabytes.
        plaintext.reserve(core::JsonWriter::sizeHint(value));
        // A text that is not UTF-8 is refused: the reader could not read it back.
        core::JsonWriter writer(plaintext, -1, core::BadUtf8::refuse);
        if (write) write(writer, value);
        else writer.tree(value);
    } catch (...) {
        OPENSSL_cleanse(plaintext.data(), plaintext.size());
        throw;
    }
    // The stored blob is text plus 28 bytes: 999,999,972 bytes of text give exactly 1,000,000,000
    // and pass, while one more byte is refused.
    if (plaintext.size() + kNonceBytes + kTagBytes > kMaxRecordBytes) {
        OPENSSL_cleanse(plaintext.data(), plaintext.size());
        throw Failure(kRecordTooLarge);
    }
    std::vector<uint8_t> payload = seal(key_, associatedData(kind, id), plaintext);
    OPENSSL_cleanse(plaintext.data(), plaintext.size());
    withConnection([&] {
        Statement s(upsert_);
        if (bindText(s.stmt, 1, kind) != SQLITE_OK || bindText(s.stmt, 2, id) != SQLITE_OK) throwDatabaseError();
        const int bound = sqlite3_bind_blob64(s.stmt, 3, payload.data(), payload.size(), SQLITE_STATIC);
        // A value over SQLite's current length limit, which limitValueBytes can lower, is reported
        // as kRecordTooLarge.
        if (bound == SQLITE_TOOBIG) throw Failure(kRecordTooLarge);
        if (bound != SQLITE_OK) throwDatabaseError();
        if (sqlite3_step(s.stmt) != SQLITE_DONE) throwDatabaseError();
    });
}

std::optional<Json> RecordStore::loadRecord(std::string_view kind, std::string_view id) {
    return withConnection([&]() -> std::optional<Json> {
        Statement s(select_);
        if (bindText(s.stmt, 1, kind) != SQLITE_OK || bindText(s.stmt, 2, id) != SQLITE_OK) throwDatabaseError();
        int rc = sqlite3_step(s.stmt);
        // A missing row is an ordinary outcome, returned as nullopt.
        if (rc == SQLITE_DONE) return std::nullopt;
        if (rc != SQLITE_ROW) throwDatabaseError();
        // The blob stays valid until the statement steps again or resets, which here happens only
        // after unseal has copied it.
        const auto* blob = static_cast<const uint8_t*>(sqlite3_column_blob(s.stmt, 0));
        std::size_t size = static_cast<std::size_t>(sqlite3_column_bytes(s.stmt, 0));
        // The requested kind and id are the associated data, so a payload copied from another row
        // fails verification.
        return unseal(key_, kind, id, blob, size);
    });
}

void RecordStore::forEachRecord(std::string_view kind,
                                const std::function<void(const std::string& id, Json&& value)>& visit) {
    withConnection([&] {
        Statement s(list_);
        if (bindText(s.stmt, 1, kind) != SQLITE_OK) throwDatabaseError();
        for (;;) {
            int rc = sqlite3_step(s.stmt);
            if (rc == SQLITE_DONE) break;
            if (rc != SQLITE_ROW) throwDatabaseError();
            const auto* idText = reinterpret_cast<const char*>(sqlite3_column_text(s.stmt, 0));
            // The length comes from the column, so an id is taken whole even if it holds a NUL
            // byte; a null pointer yields an empty id.
            std::string id(idText ? idText : "", static_cast<std::size_t>(sqlite3_column_bytes(s.stmt, 0)));
            const auto* blob = static_cast<const uint8_t*>(sqlite3_column_blob(s.stmt, 1));
            std::size_t size = static_cast<std::size_t>(sqlite3_column_bytes(s.stmt, 1));
            // The first row that fails to verify or parse throws out of the loop and ends the
            // whole listing.
            visit(id, unseal(key_, kind, id, blob, size));
        }
    });
}

std::vector<Json> RecordStore::listRecords(std::string_view kind) {
    std::vector<Json> values;
    // Values keep the listing order; ids are dropped.
    forEachRecord(kind, [&](const std::string&, Json&& value) { values.push_back(std::move(value)); });
    return values;
}

void RecordStore::limitValueBytes(int bytes) {
    // Taken under the lock because it changes the shared connection; the new limit holds for later
    // bindings.
    withConnection([&] { sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, bytes); });
}

void RecordStore::deleteRecord(std::string_view kind, std::string_view id) {
    withConnection([&] {
        Statement s(delete_);
        if (bindText(s.stmt, 1, kind) != SQLITE_OK || bindText(s.stmt, 2, id) != SQLITE_OK) throwDatabaseError();
        // Deleting a record that is absent still ends in SQLITE_DONE, so it is not an error.
        if (sqlite3_step(s.stmt) != SQLITE_DONE) throwDatabaseError();
    });
}

}  // namespace cuadrix::host
