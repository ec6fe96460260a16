#pragma once
// A desktop record store and its command table in a temporary folder, removed at the end, for
// the benchmarks that save and load projects as the window does.
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "host/commands.h"
#include "host/record_store.h"
#include "host/secret_store.h"

namespace cuadrix::bench {

class NoDialog final : public host::SaveDialog {
public:
    std::optional<std::filesystem::path> choose(const host::SaveRequest&) override { return std::nullopt; }
};

class NoLauncher final : public host::Launcher {
public:
    void open(const std::string&) override {}
};

struct TemporaryStore {
    std::filesystem::path folder;
    host::MemorySecretStore secrets;
    std::unique_ptr<host::RecordStore> store;
    NoDialog dialog;
    NoLauncher launcher;
    std::unique_ptr<host::CommandSurface> surface;

    TemporaryStore() {
        std::string pattern = (std::filesystem::temp_directory_path() / "cuadrix-bench-XXXXXX").string();
        folder = mkdtemp(pattern.data());
        store = host::RecordStore::open(folder / host::kAppIdentifier, secrets);
        surface = std::make_unique<host::CommandSurface>(host::HostServices{*store, dialog, launcher});
    }
    ~TemporaryStore() {
        surface.reset();
        store.reset();
        std::filesystem::remove_all(folder);
    }
};

}  // namespace cuadrix::bench
