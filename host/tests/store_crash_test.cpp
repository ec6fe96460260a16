// A process killed in the middle of saving must leave a store that opens, verifies every record
// and holds every save it acknowledged.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>

#include "host/record_store.h"
#include "host/tests/store_fixture.h"

namespace cuadrix::host {
namespace {

using core::Json;

const int64_t kIds = 20;

// Saves counters first, first+1, … to ids p0…p19 in turn, acknowledging each one on `ack`
// only after the save returned.
[[noreturn]] void saveForever(const std::filesystem::path& folder, SecretStore& secrets, int64_t first, int ack) {
    try {
        auto store = RecordStore::open(folder, secrets);
        std::string filler(32 * 1024, 'z');
        for (int64_t n = first;; ++n) {
            std::string id = "p" + std::to_string(n % kIds);
            store->saveRecord(kProjectKind, id, testing::project(id, {{"counter", n}, {"filler", filler}}));
            if (write(ack, &n, sizeof n) != sizeof n) _exit(3);
        }
    } catch (...) {
        _exit(2);
    }
}

class StoreCrashTest : public testing::StoreTest {};

TEST_F(StoreCrashTest, KilledWhileSavingKeepsEveryAcknowledgedSave) {
    open();  // creates the key, which the child inherits
    for (int64_t round = 0; round < 4; ++round) {
        int pipeEnds[2];
        ASSERT_EQ(pipe(pipeEnds), 0);
        int64_t first = round * 1'000'000;
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(pipeEnds[0]);
            saveForever(dataFolder(), secrets, first, pipeEnds[1]);
        }
        close(pipeEnds[1]);
        int64_t acknowledged = -1;
        for (int64_t count = 0; count < 30 + round * 25; ++count)
            ASSERT_EQ(read(pipeEnds[0], &acknowledged, sizeof acknowledged), ssize_t(sizeof acknowledged));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        close(pipeEnds[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped on its own with " << WEXITSTATUS(status);

        auto store = open();
        std::vector<Json> projects = store->listRecords(kProjectKind);  // every row verifies
        EXPECT_EQ(projects.size(), std::size_t(kIds));
        std::string id = "p" + std::to_string(acknowledged % kIds);
        int64_t stored = store->loadRecord(kProjectKind, id).value()["counter"];
        // Later saves may have reached the same id again, never an earlier state.
        EXPECT_GE(stored, acknowledged) << "round " << round;
        EXPECT_EQ(stored % kIds, acknowledged % kIds);
    }
}

}  // namespace
}  // namespace cuadrix::host
