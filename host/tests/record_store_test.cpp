/*
 * Exercises the encrypted record store end to end. Each test opens it through the StoreTest
 * fixture and drives saveRecord, loadRecord, listRecords, deleteRecord and forEachRecord, then
 * inspects the key in the fake secret store and the SQLite file directly through RawDatabase. The
 * local gcmOpen and gcmSeal helpers rebuild AES-256-GCM with OpenSSL, so the nonce, ciphertext and
 * tag layout and the kind:id binding are checked independently of the store. Failures are compared
 * twice: by their user-facing text through failureOf and by the underlying library wording through
 * detailOf. Several tests tamper with files, modes or payloads between calls to see how the store
 * reacts.
 */
#include "host/record_store.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <stdexcept>

#include "core/base64.h"
#include "core/json_input.h"
#include "core/json_writer.h"
#include "host/tests/store_fixture.h"

namespace cuadrix::host {
namespace {

using core::Json;
using testing::detailOf;
using testing::failureOf;
using testing::project;
using testing::RawDatabase;

// Turns stored key text into raw bytes. It calls value() on the decode result without checking, so
// callers pass only key text the store has already accepted.
std::vector<uint8_t> keyBytes(const std::string& text) {
    std::string bytes = core::fromCanonicalBase64(text).value();
    return {bytes.begin(), bytes.end()};
}

// AES-256-GCM straight from OpenSSL, so the stored layout is checked against the cipher itself
// and not against the store's own code: nonce, ciphertext, tag; "kind:id" authenticated.
std::string gcmOpen(const std::vector<uint8_t>& key, const std::string& aad, const std::vector<uint8_t>& payload) {
    // Payload layout read here: the first 12 bytes are the nonce, the last 16 the tag, and the
    // rest is ciphertext. For example, a 100-byte payload yields 72 bytes of plaintext. The caller
    // must pass at least 28 bytes.
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::vector<uint8_t> tag(payload.end() - 16, payload.end());
    std::string plain(payload.size() - 28, '\0');
    int n = 0;
    // Passing payload.data() as the IV reads its first 12 bytes, which is GCM's default IV length
    // in OpenSSL.
    EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), payload.data());
    // An update with a null output buffer feeds the "kind:id" text as additional authenticated
    // data. It must come before any ciphertext.
    EVP_DecryptUpdate(ctx, nullptr, &n, reinterpret_cast<const uint8_t*>(aad.data()), static_cast<int>(aad.size()));
    EVP_DecryptUpdate(ctx, reinterpret_cast<uint8_t*>(plain.data()), &n, payload.data() + 12,
                      static_cast<int>(plain.size()));
    // The expected tag has to be set before DecryptFinal, because that is where GCM compares it. A
    // wrong key, nonce, AAD or any changed byte makes Final return something other than 1.
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag.data());
    bool ok = EVP_DecryptFinal_ex(ctx, nullptr, &n) == 1;
    EVP_CIPHER_CTX_free(ctx);
    // Throwing lets EXPECT_THROW show that authenticating under another id fails.
    if (!ok) throw std::runtime_error("tag mismatch");
    return plain;
}

// Builds a payload in the store's layout, so tests can plant records sealed under another key or
// around arbitrary plaintext. The nonce is simply the fill byte of the vector.
std::vector<uint8_t> gcmSeal(const std::vector<uint8_t>& key, const std::string& aad, const std::string& plain) {
    std::vector<uint8_t> payload(12 + plain.size() + 16, 7);  // a fixed nonce is fine for one test record
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), payload.data());
    EVP_EncryptUpdate(ctx, nullptr, &n, reinterpret_cast<const uint8_t*>(aad.data()), static_cast<int>(aad.size()));
    EVP_EncryptUpdate(ctx, payload.data() + 12, &n, reinterpret_cast<const uint8_t*>(plain.data()),
                      static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(ctx, nullptr, &n);
    // The GCM tag is available only after EncryptFinal, and it is written into the last 16 bytes.
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, payload.data() + 12 + plain.size());
    EVP_CIPHER_CTX_free(ctx);
    return payload;
}

// Reads a whole file as bytes, used to prove that a refused open left the database unchanged byte
// for byte.
std::string fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Adds nothing of its own; open, keyText, dataFolder, databaseFile, openingFailure and secrets all
// come from StoreTest.
class RecordStoreTest : public testing::StoreTest {};

// A first open must create the folder, a database, and a 32-byte key stored as padded base64.
// Worked size: 32 bytes is 10 full groups of 3 plus 2 bytes, so 11 groups of 4 characters give 44
// characters ending in one '='.
TEST_F(RecordStoreTest, FirstStartCreatesFolderKeyAndEmptyDatabase) {
    auto store = open();
    EXPECT_TRUE(std::filesystem::is_directory(dataFolder()));
    EXPECT_TRUE(std::filesystem::exists(databaseFile()));
    std::string key = keyText();
    EXPECT_EQ(key.size(), 44u);
    EXPECT_EQ(key.back(), '=');
    EXPECT_EQ(keyBytes(key).size(), 32u);
    EXPECT_TRUE(store->listRecords(kProjectKind).empty());

    // Journal mode is read over a separate raw connection. WAL mode is recorded in the database
    // file itself, so it shows there and not only on the store's own connection.
    RawDatabase raw(databaseFile());
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(raw.db, "PRAGMA journal_mode", -1, &stmt, nullptr);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "wal");
    sqlite3_finalize(stmt);
}

TEST_F(RecordStoreTest, ReopeningKeepsKeyAndRecords) {
    // The first store is a temporary that is destroyed at the end of this statement, so the second
    // open really reopens the file and must reuse the same key text.
    open()->saveRecord(kProjectKind, "a", project("a"));
    std::string key = keyText();
    auto store = open();
    EXPECT_EQ(keyText(), key);
    EXPECT_EQ(store->listRecords(kProjectKind), std::vector<Json>{project("a")});
}

TEST_F(RecordStoreTest, MissingKeyWithExistingDatabaseStopsWithoutTouchingAnything) {
    // The key is removed but the database is kept. Opening must refuse rather than create a fresh
    // key, and it must leave no secret behind and the file bytes unchanged.
    open()->saveRecord(kProjectKind, "a", project("a"));
    secrets.remove(kAppIdentifier, kKeyAccount);
    std::string before = fileBytes(databaseFile());
    EXPECT_EQ(openingFailure(), kKeyMissingForDatabase);
    EXPECT_EQ(secrets.size(), 0u);
    EXPECT_EQ(fileBytes(databaseFile()), before);
}

// The reverse situation: the key is present but the database is gone. A new empty database is
// created under the existing key.
TEST_F(RecordStoreTest, DeletedDatabaseReusesTheExistingKey) {
    open()->saveRecord(kProjectKind, "a", project("a"));
    std::string key = keyText();
    std::filesystem::remove(databaseFile());
    auto store = open();
    EXPECT_EQ(keyText(), key);
    EXPECT_TRUE(store->listRecords(kProjectKind).empty());
}

// Every case stores the given text as the key, expects its failure, expects that no database file
// appears, and expects the key text to be left exactly as it was. Text that is not canonical
// base64 gives kKeyDamaged; well-formed text whose decoded length is not 32 gives kKeyWrongSize.
TEST_F(RecordStoreTest, DamagedOrWrongSizedKeyStopsBeforeTheDatabaseIsCreated) {
    std::string good = core::toBase64(std::string(32, '\xAB'));
    std::string nonCanonical = good;
    nonCanonical[42] = 'v';  // same bytes, but bits that padding must leave at zero are set
    struct Case {
        std::string keyText;
        std::string failure;
    } cases[] = {
        {"esto no es base64", kKeyDamaged},
        {good.substr(0, 43), kKeyDamaged},  // "=" padding missing
        {nonCanonical, kKeyDamaged},
        {good.substr(0, 40) + "====", kKeyDamaged},
        {"", kKeyWrongSize},
        {core::toBase64(std::string(16, '\x01')), kKeyWrongSize},
        {core::toBase64(std::string(33, '\x01')), kKeyWrongSize},
    };
    for (const Case& c : cases) {
        secrets.set(kAppIdentifier, kKeyAccount, c.keyText);
        EXPECT_EQ(openingFailure(), c.failure) << c.keyText;
        EXPECT_FALSE(std::filesystem::exists(databaseFile())) << c.keyText;
        // A rejected key is left in place rather than being replaced or deleted.
        EXPECT_EQ(keyText(), c.keyText);
    }
    secrets.set(kAppIdentifier, kKeyAccount, good);
    // An empty failure text means the open succeeded, which shows the loop above left nothing
    // behind that blocks a good key.
    EXPECT_EQ(openingFailure(), "");
}

// The secret store's own description (libsecret's, often English) is kept for the log only.
TEST_F(RecordStoreTest, SecretStoreFailuresAreToldInSpanishAndTheirDescriptionKeptForTheLog) {
    // The three secret-store steps (prepare, find, add) are failed one at a time, and each maps to
    // its own Spanish text while the library's message becomes the detail.
    secrets.prepareFailure = "Cannot autolaunch D-Bus without X11 $DISPLAY";
    EXPECT_EQ(openingFailure(), kSecretStoreUnavailable);
    EXPECT_EQ(detailOf([&] { open(); }), "Cannot autolaunch D-Bus without X11 $DISPLAY");
    // Each failure is reset before the next is set, so the next open gets past the earlier step
    // and reaches the later one.
    secrets.prepareFailure.reset();
    secrets.findFailure = "Cannot create an item in a locked collection";
    EXPECT_EQ(openingFailure(), kSecretStoreUnreadable);
    EXPECT_EQ(detailOf([&] { open(); }), "Cannot create an item in a locked collection");
    secrets.findFailure.reset();
    secrets.addFailure = "The collection is read only";
    EXPECT_EQ(openingFailure(), kSecretStoreRefused);
    EXPECT_EQ(detailOf([&] { open(); }), "The collection is read only");
    // A failed add leaves neither a stored key nor a database file.
    EXPECT_FALSE(std::filesystem::exists(databaseFile()));
    EXPECT_EQ(secrets.size(), 0u);
}

// A regular file sits where the app folder should be, so creating the folder fails with "Not a
// directory". Because no key is stored afterwards, the folder must be prepared before the key.
TEST_F(RecordStoreTest, FolderThatCannotBeCreatedStops) {
    std::filesystem::create_directories(temp.path() / "data");
    std::ofstream(temp.path() / "data" / kAppIdentifier) << "un archivo donde iría la carpeta";
    EXPECT_EQ(openingFailure(), "No se pudo preparar la carpeta de datos «" + dataFolder().string() +
                                    "»: una parte de la ruta no es una carpeta. Revisa sus permisos y el espacio del disco.");
    EXPECT_EQ(detailOf([&] { open(); }), "Not a directory: " + dataFolder().string());
    EXPECT_EQ(secrets.size(), 0u);
}

// A store file that is not a database, as a damaged disk or another program leaves it: the
// user reads Spanish, SQLite's words are kept for the log, and the file is left as it was.
TEST_F(RecordStoreTest, StoreFileThatIsNotADatabaseIsToldInSpanish) {
    open()->saveRecord(kProjectKind, "a", project("a"));
    // The WAL and shared-memory files are removed first, so SQLite has only the overwritten main
    // file to read.
    for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(databaseFile().string() + suffix);
    // The 8192 bytes of 'x' give SQLite a file whose header is not its own.
    const std::string garbage(8192, 'x');
    std::ofstream(databaseFile(), std::ios::binary | std::ios::trunc) << garbage;
    EXPECT_EQ(openingFailure(), kDatabaseDamaged);
    EXPECT_EQ(detailOf([&] { open(); }), "file is not a database");
    std::ifstream in(databaseFile(), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), garbage);
}

// Each database failure after the opening is told in Spanish; SQLite's text is its detail.
TEST_F(RecordStoreTest, DatabaseErrorsDuringUseAreToldInSpanish) {
    auto store = open();
    store->saveRecord(kProjectKind, "a", project("a"));
    // Dropping the table through a second connection makes every later statement on the open store
    // fail with SQLite's own message, which drives the error path of each operation.
    RawDatabase(databaseFile()).exec("DROP TABLE records");
    const std::function<void()> uses[] = {
        [&] { store->listRecords(kProjectKind); },
        [&] { store->loadRecord(kProjectKind, "a"); },
        [&] { store->saveRecord(kProjectKind, "b", project("b")); },
        [&] { store->deleteRecord(kProjectKind, "a"); },
    };
    for (const auto& use : uses) {
        EXPECT_EQ(failureOf(use), kDatabaseFailed);
        EXPECT_EQ(detailOf(use), "no such table: records");
    }
}

// defaultDataFolder is read from the environment on each call, so the test sets XDG_DATA_HOME and
// HOME and restores them afterwards. A relative XDG_DATA_HOME falls back to HOME/.local/share, as
// the XDG base-directory rules ask.
TEST_F(RecordStoreTest, DefaultFolderFollowsXdgDataHome) {
    // The values are copied into strings because setenv may invalidate the pointer that getenv
    // returned.
    std::string saved = getenv("XDG_DATA_HOME") ? getenv("XDG_DATA_HOME") : "";
    std::string home = getenv("HOME") ? getenv("HOME") : "";
    setenv("XDG_DATA_HOME", "/srv/datos", 1);
    EXPECT_EQ(defaultDataFolder(), "/srv/datos/mx.cuadrix.desktop");
    setenv("XDG_DATA_HOME", "relativa", 1);  // not absolute: ignored
    setenv("HOME", "/home/ana", 1);
    EXPECT_EQ(defaultDataFolder(), "/home/ana/.local/share/mx.cuadrix.desktop");
    setenv("HOME", home.c_str(), 1);
    if (saved.empty()) unsetenv("XDG_DATA_HOME");
    else setenv("XDG_DATA_HOME", saved.c_str(), 1);
}

// Record ids name accounts ("openai:<client>:<subject>"): other local users read nothing.
TEST_F(RecordStoreTest, DatabaseFilesAndFolderAreTheUsersAlone) {
    // Masking with 07777 keeps the permission and special bits and drops the file-type bits. A
    // missing file yields 0, which fails every check.
    auto modeOf = [](const std::filesystem::path& path) {
        struct stat status {};
        return ::stat(path.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0u;
    };
    const std::filesystem::path files[] = {databaseFile(), databaseFile().string() + "-wal",
                                           databaseFile().string() + "-shm"};
    // With umask 022, new files would be 0644 and new folders 0755, so any 0600 or 0700 seen below
    // must come from the store itself.
    const mode_t saved = ::umask(022);  // the usual one, which leaves new files readable by all
    {
        auto store = open();
        // Saving one record means the main file and its -wal and -shm companions all exist to be
        // checked.
        store->saveRecord("credential", "openai:cliente:usuario", project("a"));
        EXPECT_EQ(modeOf(dataFolder()), 0700u);
        for (const auto& file : files) EXPECT_EQ(modeOf(file), 0600u) << file;

        // A store left readable by an earlier version is narrowed when opened.
        ::chmod(dataFolder().c_str(), 0755);
        // Widening the modes by hand and then reopening shows that the store narrows entries that
        // already exist, not only new ones.
        for (const auto& file : files) ::chmod(file.c_str(), 0644);
        auto again = open();
        EXPECT_EQ(again->loadRecord("credential", "openai:cliente:usuario"), project("a"));
        EXPECT_EQ(modeOf(dataFolder()), 0700u);
        for (const auto& file : files) EXPECT_EQ(modeOf(file), 0600u) << file;
    }
    ::umask(saved);
}

TEST_F(RecordStoreTest, PayloadIsNonceCiphertextTagBoundToKindAndId) {
    auto store = open();
    // The value mixes unsorted member names, non-ASCII text, a null, numbers and nesting, so an
    // exact dump match also proves member order survives.
    Json value = project("p-1", {{"zeta", "último"}, {"alfa", {1, 2.5, nullptr}}, {"nuevo", {{"b", true}}}});
    store->saveRecord(kProjectKind, "p-1", value);
    RawDatabase raw(databaseFile());
    std::vector<uint8_t> first = raw.payload(kProjectKind, "p-1");
    // The overhead is 28 bytes, a 12-byte nonce plus a 16-byte tag; the plaintext is exactly
    // value.dump().
    EXPECT_EQ(first.size(), value.dump().size() + 28);
    EXPECT_EQ(gcmOpen(keyBytes(keyText()), "project:p-1", first), value.dump());
    // The same bytes checked under another id's AAD fail the tag, which shows the id is bound into
    // the payload.
    EXPECT_THROW(gcmOpen(keyBytes(keyText()), "project:p-2", first), std::runtime_error);

    Json loaded = store->loadRecord(kProjectKind, "p-1").value();
    EXPECT_EQ(loaded, value);
    EXPECT_EQ(loaded.dump(), value.dump());  // member order kept too

    // Saving an identical value again produces different bytes, so each save uses a new nonce.
    store->saveRecord(kProjectKind, "p-1", value);
    EXPECT_NE(raw.payload(kProjectKind, "p-1"), first);
    // Lookups are by the pair of kind and id; the same id under another kind finds nothing.
    EXPECT_FALSE(store->loadRecord(kProjectKind, "otro").has_value());
    EXPECT_FALSE(store->loadRecord("credential", "p-1").has_value());
}

TEST_F(RecordStoreTest, DamagedPayloadsFailTheWholeListingAndStayInPlace) {
    auto store = open();
    store->saveRecord(kProjectKind, "a", project("a"));
    store->saveRecord(kProjectKind, "b", project("b"));
    RawDatabase raw(databaseFile());
    std::vector<uint8_t> a = raw.payload(kProjectKind, "a");
    std::vector<uint8_t> b = raw.payload(kProjectKind, "b");
    std::vector<uint8_t> flipped = b;
    // Byte 14 lies inside the ciphertext, just past the 12-byte nonce, so flipping one of its bits
    // must break the tag.
    flipped[14] ^= 1;
    // This payload is sealed correctly for "project:b" but under a key of all 9s, so only the key
    // differs from a valid record.
    std::vector<uint8_t> otherKey = gcmSeal(std::vector<uint8_t>(32, 9), "project:b", project("b").dump());
    struct Case {
        const char* what;
        std::vector<uint8_t> payload;
        std::string failure;
    } cases[] = {
        {"payload of a moved to b", a, kPayloadUnverified},
        {"one bit changed", flipped, kPayloadUnverified},
        {"another key", otherKey, kPayloadUnverified},
        {"truncated to 20 bytes", std::vector<uint8_t>(b.begin(), b.begin() + 20), kPayloadIncomplete},
        {"27 bytes", std::vector<uint8_t>(b.begin(), b.begin() + 27), kPayloadIncomplete},
        {"28 bytes of zeros", std::vector<uint8_t>(28, 0), kPayloadUnverified},
        {"empty", {}, kPayloadIncomplete},
    };
    for (const Case& c : cases) {
        raw.setPayload(kProjectKind, "b", c.payload);
        // A single bad record fails the whole listing instead of being skipped. The good record
        // still loads, and the bad payload stays exactly as planted.
        EXPECT_EQ(failureOf([&] { store->listRecords(kProjectKind); }), c.failure) << c.what;
        EXPECT_EQ(failureOf([&] { store->loadRecord(kProjectKind, "b"); }), c.failure) << c.what;
        EXPECT_EQ(store->loadRecord(kProjectKind, "a").value(), project("a")) << c.what;
        EXPECT_EQ(raw.payload(kProjectKind, "b"), c.payload) << c.what;
    }
    // Putting the original bytes back makes both records list again.
    raw.setPayload(kProjectKind, "b", b);
    EXPECT_EQ(store->listRecords(kProjectKind).size(), 2u);
}

TEST_F(RecordStoreTest, DecryptedTextThatIsNotJsonGivesTheReaderText) {
    auto store = open();
    store->saveRecord(kProjectKind, "a", project("a"));
    RawDatabase raw(databaseFile());
    // This payload authenticates but decrypts to cut-off JSON. The expected error is whatever the
    // JSON reader itself says for that same text.
    raw.setPayload(kProjectKind, "a", gcmSeal(keyBytes(keyText()), "project:a", "{\"id\":"));
    std::string readerText = failureOf([] { core::readJson("{\"id\":"); });
    ASSERT_NE(readerText, "");
    EXPECT_EQ(failureOf([&] { store->listRecords(kProjectKind); }), readerText);
}

TEST_F(RecordStoreTest, ListingIsMostRecentFirstThenById) {
    auto store = open();
    RawDatabase raw(databaseFile());
    for (const char* id : {"c", "a", "b"}) store->saveRecord(kProjectKind, id, project(id));
    auto ids = [&] {
        std::vector<std::string> result;
        for (const Json& value : store->listRecords(kProjectKind)) result.push_back(value["id"]);
        return result;
    };
    // Listing order is by updated time descending, then by id ascending. With every row at 1000
    // the order is a, b, c; re-saving c gives it the current time and moves it first; setting a to
    // 500 sends it last.
    raw.exec("UPDATE records SET updated=1000");
    EXPECT_EQ(ids(), (std::vector<std::string>{"a", "b", "c"}));
    store->saveRecord(kProjectKind, "c", project("c", {{"v", 2}}));  // now, long after 1000
    EXPECT_EQ(ids(), (std::vector<std::string>{"c", "a", "b"}));
    raw.exec("UPDATE records SET updated=500 WHERE id='a'");
    EXPECT_EQ(ids(), (std::vector<std::string>{"c", "b", "a"}));
    store->saveRecord("settings", "active", "x");
    EXPECT_EQ(ids().size(), 3u);  // kinds are apart
}

TEST_F(RecordStoreTest, DeleteRemovesOnlyThatRecordAndIgnoresUnknownIds) {
    auto store = open();
    store->saveRecord(kProjectKind, "a", project("a"));
    store->saveRecord("credential", "a", Json{{"token", "t"}});
    // Deleting an id that does not exist is not an error, and the record with the same id under
    // "credential" is untouched.
    store->deleteRecord(kProjectKind, "a");
    store->deleteRecord(kProjectKind, "no-existe");
    EXPECT_FALSE(store->loadRecord(kProjectKind, "a").has_value());
    EXPECT_EQ(store->loadRecord("credential", "a").value(), (Json{{"token", "t"}}));
}

TEST_F(RecordStoreTest, ValuesTheReaderWouldRefuseAreNotStored) {
    // saveRecord applies the reader's own limits, so nothing is stored that could not be read
    // back, and each refusal carries the reader's text.
    auto store = open();
    Json deep = 1;
    // This builds kMaxJsonDepth + 5 nested arrays, deeper than the reader accepts. The expected
    // text comes from reading kMaxJsonDepth + 1 opening brackets.
    for (std::size_t i = 0; i < core::kMaxJsonDepth + 5; ++i) deep = Json::array({std::move(deep)});
    std::string deepText = failureOf([&] { core::readJson(std::string(core::kMaxJsonDepth + 1, '[')); });
    EXPECT_EQ(failureOf([&] { store->saveRecord(kProjectKind, "a", project("a", {{"x", deep}})); }), deepText);

    Json longText = project("a", {{"x", std::string(core::kMaxJsonTextBytes + 1, 'x')}});
    std::string tooLong = failureOf([&] { store->saveRecord(kProjectKind, "a", longText); });
    EXPECT_NE(tooLong.find("supera el límite"), std::string::npos) << tooLong;
    // Truncated UTF-8 sequences are refused whether they appear in a string value or in a member
    // name.
    EXPECT_EQ(failureOf([&] { store->saveRecord(kProjectKind, "a", project("a", {{"x", "ma\xC3"}})); }),
              core::kTextNotUtf8);
    EXPECT_EQ(failureOf([&] { store->saveRecord(kProjectKind, "a", project("a", {{"ma\xF0\x9F", 1}})); }),
              core::kTextNotUtf8);
    // None of the refused saves left anything stored.
    EXPECT_TRUE(store->listRecords(kProjectKind).empty());

    // The deepest value the reader takes is stored and read back.
    Json deepest = 1;
    // kMaxJsonDepth - 1 arrays inside the project object make exactly kMaxJsonDepth levels.
    for (std::size_t i = 0; i + 1 < core::kMaxJsonDepth; ++i) deepest = Json::array({std::move(deepest)});
    store->saveRecord(kProjectKind, "a", project("a", {{"x", deepest}}));
    EXPECT_EQ(store->listRecords(kProjectKind).front()["x"], deepest);
}

// Issue 16: a record over SQLite's length limit was bound as NULL and the save failed with the
// library's English text; now it is refused in Spanish and the stored record stays as it was.
TEST_F(RecordStoreTest, RecordOverTheDatabaseLimitIsRefusedAndTheOldOneKept) {
    auto store = open();
    store->saveRecord(kProjectKind, "a", project("a"));
    // limitValueBytes lowers the value cap to 4096 bytes, so an 8192-byte string exceeds it. The
    // save must be refused with kRecordTooLarge, and the stored "a" must keep its earlier value.
    store->limitValueBytes(4096);
    EXPECT_EQ(failureOf([&] { store->saveRecord(kProjectKind, "a", project("a", {{"x", std::string(8192, 'x')}})); }),
              kRecordTooLarge);
    EXPECT_EQ(store->listRecords(kProjectKind), std::vector<Json>{project("a")});
    store->saveRecord(kProjectKind, "b", project("b"));  // the store stays usable
    EXPECT_EQ(store->listRecords(kProjectKind).size(), 2u);
}

TEST_F(RecordStoreTest, AbnormalEndWhileHoldingTheConnectionMakesTheStoreBusy) {
    auto store = open();
    store->saveRecord(kProjectKind, "a", project("a"));
    // A Failure is an ordinary outcome and leaves the store usable.
    EXPECT_EQ(failureOf([&] { store->forEachRecord(kProjectKind, [](auto&, auto&&) { throw core::Failure("x"); }); }),
              "x");
    EXPECT_EQ(store->listRecords(kProjectKind).size(), 1u);
    EXPECT_THROW(store->forEachRecord(kProjectKind, [](auto&, auto&&) { throw std::logic_error("fallo"); }),
                 std::logic_error);
    EXPECT_EQ(failureOf([&] { store->listRecords(kProjectKind); }), kStoreBusy);
    EXPECT_EQ(failureOf([&] { store->saveRecord(kProjectKind, "b", project("b")); }), kStoreBusy);
    EXPECT_EQ(failureOf([&] { store->deleteRecord(kProjectKind, "a"); }), kStoreBusy);
    EXPECT_EQ(open()->listRecords(kProjectKind).size(), 1u);  // the data itself is intact
}

TEST_F(RecordStoreTest, SecondConnectionSeesSavesOfTheFirst) {
    // Two stores opened on one file share data through SQLite, so one's save is visible to the
    // other and the other's delete empties the first's listing.
    auto first = open();
    auto second = open();
    first->saveRecord(kProjectKind, "a", project("a"));
    EXPECT_EQ(second->loadRecord(kProjectKind, "a").value(), project("a"));
    second->deleteRecord(kProjectKind, "a");
    EXPECT_TRUE(first->listRecords(kProjectKind).empty());
}

}  // namespace
}  // namespace cuadrix::host
