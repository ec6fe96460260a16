#pragma once
// A store in a fresh temporary folder with an in-memory key item, and direct access to the
// database file for tampering the way a damaged disk or another program would.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/failure.h"
#include "host/record_store.h"
#include "host/secret_store.h"

namespace cuadrix::host::testing {

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "cuadrix-host-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// One SQL statement on the database file through a separate connection.
struct RawDatabase {
    sqlite3* db = nullptr;
    explicit RawDatabase(const std::filesystem::path& file) { sqlite3_open(file.c_str(), &db); }
    ~RawDatabase() { sqlite3_close(db); }
    void exec(const std::string& sql) {
        char* message = nullptr;
        int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
        ASSERT_EQ(rc, SQLITE_OK) << (message ? message : "") << " in " << sql;
    }
    std::vector<uint8_t> payload(const std::string& kind, const std::string& id) {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, "SELECT payload FROM records WHERE kind=?1 AND id=?2", -1, &stmt, nullptr);
        sqlite3_bind_text(stmt, 1, kind.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 2, id.c_str(), -1, SQLITE_TRANSIENT);
        std::vector<uint8_t> bytes;
        if (sqlite3_step(stmt) == SQLITE_ROW) {
            auto* blob = static_cast<const uint8_t*>(sqlite3_column_blob(stmt, 0));
            bytes.assign(blob, blob + sqlite3_column_bytes(stmt, 0));
        }
        sqlite3_finalize(stmt);
        return bytes;
    }
    void setPayload(const std::string& kind, const std::string& id, const std::vector<uint8_t>& bytes) {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, "UPDATE records SET payload=?3 WHERE kind=?1 AND id=?2", -1, &stmt, nullptr);
        sqlite3_bind_text(stmt, 1, kind.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 2, id.c_str(), -1, SQLITE_TRANSIENT);
        if (bytes.empty()) sqlite3_bind_zeroblob(stmt, 3, 0);  // a null pointer would bind NULL
        else sqlite3_bind_blob(stmt, 3, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
        EXPECT_EQ(sqlite3_changes(db), 1);
        sqlite3_finalize(stmt);
    }
};

class StoreTest : public ::testing::Test {
protected:
    std::filesystem::path dataFolder() const { return temp.path() / "data" / kAppIdentifier; }
    std::filesystem::path databaseFile() const { return dataFolder() / kDatabaseFileName; }
    std::unique_ptr<RecordStore> open() { return RecordStore::open(dataFolder(), secrets); }
    std::string keyText() { return secrets.find(kAppIdentifier, kKeyAccount).value_or(""); }
    // The start-up text of a failing opening, or "" when it opened.
    std::string openingFailure() {
        try {
            open();
        } catch (const core::Failure& e) {
            return e.what();
        }
        return "";
    }

    TempFolder temp;
    MemorySecretStore secrets;
};

inline core::Json project(const std::string& id, core::Json extra = core::Json::object()) {
    core::Json value = {{"id", id}, {"jurisdiction", "MX"}, {"schemaVersion", 1}};
    value.update(extra);
    return value;
}

// The message of the Failure thrown by `work`, or "" when it succeeded.
template <typename F>
std::string failureOf(F&& work) {
    try {
        work();
    } catch (const core::Failure& e) {
        return e.what();
    }
    return "";
}

// The library's text that the Failure thrown by `work` keeps for the log, or "(sin falla)".
template <typename F>
std::string detailOf(F&& work) {
    try {
        work();
    } catch (const core::Failure& e) {
        return e.detail();
    }
    return "(sin falla)";
}

}  // namespace cuadrix::host::testing
