// How a project's size and the cost of each step grow with its history, on the desktop store:
// twenty 2 MB PDFs imported one selection at a time and then 30 confirmations; and 30
// confirmations on a generated project of 10,000 operations. Prints one line per figure.
// The sizes "en memoria" are the project's compact text as the screens hold it (browser mode
// keeps that value in IndexedDB); "guardado" is the record's text in the desktop store.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/project_generator.h"
#include "bench/temporary_store.h"
#include "core/base64.h"
#include "core/json_writer.h"
#include "core/lifecycle.h"
#include "core/snapshot.h"
#include "engine/engine.h"
#include "intake/import_merge.h"

namespace {

using namespace cuadrix;
using core::Json;
using Clock = std::chrono::steady_clock;

struct Store : bench::TemporaryStore {
    void save(const Json& project) { surface->run("project_save", Json{{"project", project}}); }
};

// A PDF of one page whose stream holds `size` bytes that do not repeat (as a scanned page does).
std::string pdfFile(std::size_t size, unsigned seed) {
    std::string noise(size, '\0');
    uint64_t state = 0x9E3779B97F4A7C15ull * (seed + 1);
    for (char& byte : noise) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        byte = static_cast<char>(state);
    }
    std::string pdf = "%PDF-1.4\n1 0 obj <</Type/Catalog/Pages 2 0 R>> endobj\n"
                      "2 0 obj <</Type/Pages/Kids[3 0 R]/Count 1>> endobj\n"
                      "3 0 obj <</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]>> endobj\n"
                      "4 0 obj <</Length " + std::to_string(size) + ">> stream\n";
    pdf += noise;
    pdf += "\nendstream endobj\ntrailer <</Root 1 0 R>>\n%%EOF\n";
    return pdf;
}

std::size_t memoryBytes(const Json& project) { return project.dump().size(); }

std::size_t storedBytes(const Json& project) {
    std::string text;
    core::JsonWriter writer(text, -1);
    core::writeStoredProject(writer, project);
    return text.size();
}

std::size_t bareBytes(Json project) {
    project["revisions"] = Json::array();
    project.erase(core::kRevisionChunksKey);
    project.erase(core::kRevisionContentsKey);
    return project.dump().size();
}

double ms(Clock::time_point since) { return std::chrono::duration<double, std::milli>(Clock::now() - since).count(); }

long peakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

void report(const char* what, const Json& project) {
    const double bare = static_cast<double>(bareBytes(project));
    std::printf("%s: sin historial %.1f MB; en memoria %.1f MB (%.2fx); guardado %.1f MB (%.2fx); %zu revisiones\n",
                what, bare / 1e6, memoryBytes(project) / 1e6, memoryBytes(project) / bare, storedBytes(project) / 1e6,
                storedBytes(project) / bare, project["revisions"].size());
}

// A confirmation as the screens make it: a revision of the project, then the change.
Json confirm(const Json& project, const char* collection, std::size_t index, const char* key, const Json& value) {
    Json next = core::addRevision(project, "Confirmar movimiento");
    next[collection][index][key] = value;
    return next;
}

void documents(Store& store) {
    Json project = core::newProject("business", "Veinte PDF");
    double lastImport = 0, lastSave = 0, lastEngine = 0;
    for (unsigned i = 0; i < 20; ++i) {
        intake::FileInput file{"factura-" + std::to_string(i + 1) + ".pdf", "application/pdf", pdfFile(2'000'000, i)};
        // Browser mode: the same import as one engine request, its text parsed and its reply written.
        if (i == 19) {
            Json request = {{"op", "importFiles"},
                            {"args", {{"project", project}, {"files", Json::array({{{"fileName", file.name},
                                                                                     {"mime", file.mime},
                                                                                     {"bytes", core::toBase64(file.bytes)}}})}}}};
            const std::string text = request.dump();
            auto start = Clock::now();
            const std::string reply = engine::handleRequestText(text);
            lastEngine = ms(start);
        }
        auto start = Clock::now();
        project = intake::importFiles(project, {file}).project;
        lastImport = ms(start);
        start = Clock::now();
        store.save(project);
        lastSave = ms(start);
    }
    std::printf("importación 20 de 20: %.0f ms importar + %.0f ms guardar en el almacén; por el motor (modo navegador) %.0f ms\n",
                lastImport, lastSave, lastEngine);
    report("20 PDF importados de uno en uno", project);
    for (std::size_t i = 0; i < 30; ++i) {
        project = confirm(project, "documents", i % 20, "status", "confirmed");
        store.save(project);
    }
    report("y 30 confirmaciones", project);
    auto start = Clock::now();
    Json listed = store.surface->run("projects_load", Json::object());
    std::printf("lectura del almacén: %.0f ms\n", ms(start));
}

void operations(Store& store) {
    bench::GeneratorOptions options;
    Json project = bench::generateProject(options);
    double lastStep = 0;
    for (std::size_t i = 0; i < 30; ++i) {
        auto start = Clock::now();
        project = confirm(project, "operations", i * 211, "confirmed", !project["operations"][i * 211].value("confirmed", false));
        store.save(project);
        lastStep = ms(start);
    }
    std::printf("confirmación 30 de 30 (revisión y guardado): %.0f ms\n", lastStep);
    report("10,000 operaciones y 30 confirmaciones", project);
}

}  // namespace

int main() {
    Store store;
    documents(store);
    operations(store);
    std::printf("memoria máxima del proceso: %ld MB\n", peakMegabytes());
    return 0;
}
