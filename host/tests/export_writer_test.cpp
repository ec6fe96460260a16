/*
 * Tests saveExport and writeFileAtomically. A save asks the dialog once, with a suggested name, an
 * Excel filter flag, a title and an optional start folder; a declined dialog makes it return
 * false. A chosen path is replaced by first writing a temporary file in that folder and then
 * renaming it over the target. ScriptedDialog records every request and gives a fixed answer.
 * FixedRandom, installed through core::useRandom, makes the temporary name predictable so a test
 * can create it first. failureOf reads the user's Spanish sentence and detailOf reads the system's
 * text.
 */
#include "host/export_writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "core/environment.h"
#include "host/tests/store_fixture.h"

namespace cuadrix::host {
namespace {

using testing::detailOf;
using testing::failureOf;
using testing::TempFolder;

// Answers with a fixed choice and remembers what it was asked.
class ScriptedDialog final : public SaveDialog {
public:
    // The same answer is returned for every call to choose.
    explicit ScriptedDialog(std::optional<std::filesystem::path> answer) : answer_(std::move(answer)) {}
    // Each request is recorded before answering, so tests can check both whether the dialog was
    // shown and what it was asked.
    std::optional<std::filesystem::path> choose(const SaveRequest& request) override {
        requests.push_back(request);
        return answer_;
    }
    // Requests in call order; an empty vector means the dialog was never reached.
    std::vector<SaveRequest> requests;

private:
    std::optional<std::filesystem::path> answer_;
};

// Byte i is always set to i, so every draw gives the same bytes. The tests rely on this to make
// core::newId, and with it the writer's temporary name, repeat.
class FixedRandom final : public core::Random {
public:
    bool fill(uint8_t* bytes, size_t count) override {
        for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(i);
        return true;
    }
};

// Reads the whole file as raw bytes; a file that cannot be opened yields an empty string.
std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sorted so comparisons do not depend on directory order; the tests use it to prove no temporary
// file was left behind.
std::vector<std::string> entries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// A view over the string's bytes without a copy, valid only while the string lives; callers pass
// temporaries that last to the end of the full call.
std::span<const uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The suggested name is the last path component. Empty, "/" and ".." fall back to "Cuadrix.xlsx",
// while "carpeta/" gives "carpeta". The filter flag is set only for a trailing ".xlsx" in any
// case, so "LIBRO.XLSX" gets it but "libro.xlsx.tmp" and a bare "xlsx" do not.
TEST(ExportWriter, SuggestedNameAndFilter) {
    struct Case {
        std::string name, suggested;
        bool filter;
    } cases[] = {
        {"a/b/Reporte.xlsx", "Reporte.xlsx", true},
        {"Respaldo 2026.cuadrix", "Respaldo 2026.cuadrix", false},
        {"", "Cuadrix.xlsx", true},
        {"/", "Cuadrix.xlsx", true},
        {"..", "Cuadrix.xlsx", true},
        {"carpeta/", "carpeta", false},
        {"LIBRO.XLSX", "LIBRO.XLSX", true},
        {"libro.xlsx.tmp", "libro.xlsx.tmp", false},
        {"xlsx", "xlsx", false},
    };
    // The dialog declines with empty data, so each case must return false after exactly one
    // request.
    for (const Case& c : cases) {
        ScriptedDialog dialog(std::nullopt);
        EXPECT_FALSE(saveExport({}, c.name, dialog)) << c.name;
        ASSERT_EQ(dialog.requests.size(), 1u);
        EXPECT_EQ(dialog.requests[0].suggestedName, c.suggested) << c.name;
        EXPECT_EQ(dialog.requests[0].excelFilter, c.filter) << c.name;
        EXPECT_EQ(dialog.requests[0].title, "Guardar copia de Cuadrix");
    }
}

// HOME points at an empty folder. The first save finds no Downloads and gets no start folder;
// after Downloads is created, the second gets HOME/Downloads. HOME is restored before any check
// runs.
TEST(ExportWriter, StartsInDownloadsWhenItExists) {
    TempFolder home;
    std::string saved = getenv("HOME");
    setenv("HOME", home.path().c_str(), 1);
    ScriptedDialog without(std::nullopt);
    saveExport({}, "a.xlsx", without);
    std::filesystem::create_directory(home.path() / "Downloads");
    ScriptedDialog with(std::nullopt);
    saveExport({}, "a.xlsx", with);
    setenv("HOME", saved.c_str(), 1);
    EXPECT_FALSE(without.requests[0].startFolder.has_value());
    EXPECT_EQ(with.requests[0].startFolder, home.path() / "Downloads");
}

// The limit is inclusive. kExportSizeLimit + 1 bytes fail with kExportTooLarge before any request.
// Exactly kExportSizeLimit reaches the dialog once and returns false only because it declines.
TEST(ExportWriter, SizeLimitIsCheckedBeforeTheDialog) {
    // Untouched anonymous pages: the limit is tested at its exact size without using the memory.
    std::size_t size = kExportSizeLimit + 1;
    void* pages = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    std::span<const uint8_t> data(static_cast<const uint8_t*>(pages), size);
    ScriptedDialog dialog(std::nullopt);
    EXPECT_EQ(failureOf([&] { saveExport(data, "a.xlsx", dialog); }), kExportTooLarge);
    EXPECT_TRUE(dialog.requests.empty());
    EXPECT_FALSE(saveExport(data.first(kExportSizeLimit), "a.xlsx", dialog));
    EXPECT_EQ(dialog.requests.size(), 1u);
    munmap(pages, size);
}

// The old content is longer than the new and has mode 0644. Afterwards the file must hold exactly
// "nuevo" with no leftover tail, have mode 0600, and be the only entry in the folder.
TEST(ExportWriter, ReplacesTheChosenFileWholeWithOwnerOnlyPermissions) {
    TempFolder folder;
    std::filesystem::path target = folder.path() / "Reporte.xlsx";
    std::ofstream(target) << "versión anterior, más larga que la nueva";
    chmod(target.c_str(), 0644);
    ScriptedDialog dialog(target);
    EXPECT_TRUE(saveExport(bytesOf("nuevo"), "Reporte.xlsx", dialog));
    EXPECT_EQ(contents(target), "nuevo");
    struct stat status;
    ASSERT_EQ(stat(target.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(entries(folder.path()), std::vector<std::string>{"Reporte.xlsx"});

    EXPECT_TRUE(saveExport({}, "Reporte.xlsx", dialog));  // an empty export is an empty file
    EXPECT_EQ(std::filesystem::file_size(target), 0u);
}

// The fixed random source lets the test compute the same id the writer will draw and create that
// temporary file first. Both calls fail the same way because the file is still there. The default
// source is restored before the checks, so a failed check cannot leak it.
TEST(ExportWriter, TemporaryFileIsCreatedExclusively) {
    TempFolder folder;
    FixedRandom fixed;
    core::useRandom(&fixed);
    std::string temporaryName = "cuadrix-" + core::newId() + ".tmp";
    // Whoever made this file first keeps it: the writer neither writes into nor removes it.
    std::ofstream(folder.path() / temporaryName) << "ajeno";
    ScriptedDialog dialog(folder.path() / "a.xlsx");
    std::string failure = failureOf([&] { saveExport(bytesOf("datos"), "a.xlsx", dialog); });
    std::string detail = detailOf([&] { saveExport(bytesOf("datos"), "a.xlsx", dialog); });
    core::useRandom(nullptr);
    EXPECT_EQ(failure, "No se pudo preparar la copia: ya existe un archivo con ese nombre.");
    EXPECT_EQ(detail, "File exists");  // the system's words, for the log
    EXPECT_EQ(contents(folder.path() / temporaryName), "ajeno");
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "a.xlsx"));
}

// Three failing destinations. A missing parent folder fails while preparing the copy. A non-empty
// folder at the target makes the final step fail and keeps the old destination. A relative answer
// must give some failure sentence. The entries check shows no temporary file is left.
TEST(ExportWriter, FailuresLeaveTheDestinationAndNoTemporaryFile) {
    TempFolder folder;
    ScriptedDialog missingFolder(folder.path() / "no-existe" / "a.xlsx");
    EXPECT_EQ(failureOf([&] { saveExport(bytesOf("x"), "a.xlsx", missingFolder); }),
              "No se pudo preparar la copia: no existe el archivo o la carpeta.");
    EXPECT_EQ(detailOf([&] { saveExport(bytesOf("x"), "a.xlsx", missingFolder); }), "No such file or directory");

    // A non-empty folder under the chosen name: the rename fails and the folder stays.
    std::filesystem::create_directories(folder.path() / "a.xlsx" / "dentro");
    ScriptedDialog ontoFolder(folder.path() / "a.xlsx");
    std::string failure = failureOf([&] { saveExport(bytesOf("x"), "a.xlsx", ontoFolder); });
    EXPECT_EQ(failure, "No se pudo finalizar la copia; el destino anterior se conserva: la ruta es una carpeta.");
    EXPECT_TRUE(std::filesystem::is_directory(folder.path() / "a.xlsx" / "dentro"));
    EXPECT_EQ(entries(folder.path()), std::vector<std::string>{"a.xlsx"});

    ScriptedDialog relative(std::filesystem::path("relativa.xlsx"));
    EXPECT_NE(failureOf([&] { saveExport(bytesOf("x"), "a.xlsx", relative); }), "");
}

// The limit is set in a forked child so the test process keeps no file-size limit. The child
// reports success only through its exit status.
TEST(ExportWriter, WriteFailingMidwayKeepsTheOldFile) {
    TempFolder folder;
    std::filesystem::path target = folder.path() / "libro.xlsx";
    std::ofstream(target) << "original";
    // The file-size limit makes the write fail after 64 KiB, as a full disk would.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // With SIGXFSZ ignored, a write past the limit returns an error instead of killing the
        // child.
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{65536, 65536};
        setrlimit(RLIMIT_FSIZE, &limit);
        // 1 MiB is far past the 64 KiB limit, so the write fails partway through.
        std::string data(1 << 20, 'x');
        std::string failure = failureOf([&] { writeFileAtomically(target, bytesOf(data)); });
        // _exit ends the child without running the parent's exit handlers or test teardown.
        _exit(failure == "No se pudo guardar el archivo completo: el archivo es demasiado grande para este disco." ? 0
                                                                                                                : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The old content survives and no temporary file remains next to it.
    EXPECT_EQ(contents(target), "original");
    EXPECT_EQ(entries(folder.path()), std::vector<std::string>{"libro.xlsx"});
}

}  // namespace
}  // namespace cuadrix::host
