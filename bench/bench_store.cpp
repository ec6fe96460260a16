// project_save and projects_load through the command table on a real store file: one project of
// about 50 MB (documents with Base64 contents) and 200 small projects.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "bench/temporary_store.h"
#include "core/json.h"

namespace {

using namespace cuadrix;
using core::Json;

using Bench = bench::TemporaryStore;

// Twenty operations whose ids are built from the project id, so projects saved under different ids
// never share operation ids.
Json smallProject(const std::string& id) {
    Json operations = Json::array();
    for (int i = 0; i < 20; ++i)
        operations.push_back({{"id", id + "-op" + std::to_string(i)},
                              {"date", "2026-01-15"},
                              {"concept", "Venta de mercancía"},
                              {"amount", "1160.00"}});
    return {{"id", id}, {"jurisdiction", "MX"}, {"schemaVersion", 1}, {"name", "Empresa " + id},
            {"operations", operations}};
}

// 50 documents of 1 MB of Base64 each.
Json largeProject() {
    // Starts from a small project so the large one differs only by its documents, about 50 million
    // characters of contents in all.
    Json project = smallProject("grande");
    Json documents = Json::array();
    std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int d = 0; d < 50; ++d) {
        std::string contents(1'000'000, 'A');
        // Step 7 shares no factor with 64, so every run of 64 characters uses each alphabet symbol
        // once; adding d shifts the start so no two documents are equal.
        for (std::size_t i = 0; i < contents.size(); ++i) contents[i] = alphabet[(i * 7 + d) % 64];
        documents.push_back({{"id", "doc" + std::to_string(d)}, {"fileName", "factura.pdf"}, {"contents", contents}});
    }
    project["documents"] = documents;
    return project;
}

// The project is built once before the loop and the same arguments are saved on every iteration;
// each benchmark call makes its own temporary store.
void largeSave(benchmark::State& state) {
    Bench bench;
    Json args = {{"project", largeProject()}};
    for (auto _ : state) benchmark::DoNotOptimize(bench.surface->run("project_save", args));
    // Counts the dumped project size per iteration; the dump runs after the loop and is not timed.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(args["project"].dump().size()));
}

// One save before the loop, so every timed load reads back that single large project.
void largeLoad(benchmark::State& state) {
    Bench bench;
    bench.surface->run("project_save", {{"project", largeProject()}});
    for (auto _ : state) benchmark::DoNotOptimize(bench.surface->run("projects_load", Json::object()));
}

void smallSave(benchmark::State& state) {
    Bench bench;
    Json args = {{"project", smallProject("p")}};
    for (auto _ : state) benchmark::DoNotOptimize(bench.surface->run("project_save", args));
}

// Two hundred distinct ids are saved untimed, so the store holds 200 projects when loading starts.
void loadTwoHundred(benchmark::State& state) {
    Bench bench;
    for (int i = 0; i < 200; ++i) bench.surface->run("project_save", {{"project", smallProject("p" + std::to_string(i))}});
    for (auto _ : state) benchmark::DoNotOptimize(bench.surface->run("projects_load", Json::object()));
}

// All 200 argument objects are built before timing; one iteration saves every one of them in turn.
void saveTwoHundred(benchmark::State& state) {
    Bench bench;
    std::vector<Json> args;
    for (int i = 0; i < 200; ++i) args.push_back({{"project", smallProject("p" + std::to_string(i))}});
    for (auto _ : state)
        for (const Json& a : args) benchmark::DoNotOptimize(bench.surface->run("project_save", a));
}

}  // namespace

// Fixed iteration counts keep the 50 MB runs short; with five repetitions only mean, median and
// deviation are reported.
BENCHMARK(largeSave)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true)->Iterations(3);
BENCHMARK(largeLoad)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true)->Iterations(3);
BENCHMARK(smallSave)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
// One iteration per repetition, each timing a full pass of 200 saves.
BENCHMARK(saveTwoHundred)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true)->Iterations(1);
BENCHMARK(loadTwoHundred)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_MAIN();
