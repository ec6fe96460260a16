// Time of the Excel export of a generated month (10,000 operations, 50 articles), split the way
// `cuadrix export` spends it: the ledger, the workbook build, the serialisation, and all three.
// Wall time, and CPU time of the whole process: the serialisation deflates on worker threads.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <utility>

#include "bench/project_generator.h"
#include "core/ledger.h"
#include "workbook/workbook_builder.h"
#include "workbook/xlsx_writer.h"

namespace {

using namespace cuadrix;

// Inputs of every stage, so each benchmark times one stage from ready-made inputs.
struct Prepared {
    core::Json project;
    core::LedgerResult ledger;
    workbook::Workbook book;
};

// Generated once per size and valuation, outside every timed loop.
const Prepared& prepared(std::size_t operations, const std::string& valuation) {
    // std::map nodes do not move on insertion, so references returned earlier stay valid as other
    // sizes or valuations are added.
    static std::map<std::pair<std::size_t, std::string>, Prepared> cache;
    auto key = std::make_pair(operations, valuation);
    auto found = cache.find(key);
    if (found != cache.end()) return found->second;
    Prepared p;
    bench::GeneratorOptions options;
    options.operations = operations;
    options.valuation = valuation;
    p.project = bench::generateProject(options);
    p.ledger = core::buildLedger(p.project);
    p.book = workbook::buildWorkbook(p.project, p.ledger);
    // Moved into the cache and handed out by reference, so no timed loop copies the project.
    return cache.emplace(key, std::move(p)).first->second;
}

void buildLedger(benchmark::State& state, const std::string& valuation) {
    const Prepared& p = prepared(static_cast<std::size_t>(state.range(0)), valuation);
    // DoNotOptimize on the result's data keeps the compiler from discarding the work as unused.
    for (auto _ : state) {
        core::LedgerResult ledger = core::buildLedger(p.project);
        benchmark::DoNotOptimize(ledger.entries.data());
    }
    // Items are operations, so the rate is generated operations per second; range(0) is the 10,000
    // given by Arg.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void buildWorkbook(benchmark::State& state, const std::string& valuation) {
    const Prepared& p = prepared(static_cast<std::size_t>(state.range(0)), valuation);
    for (auto _ : state) {
        workbook::Workbook book = workbook::buildWorkbook(p.project, p.ledger);
        benchmark::DoNotOptimize(book.sheets.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void writeWorkbook(benchmark::State& state, const std::string& valuation) {
    const Prepared& p = prepared(static_cast<std::size_t>(state.range(0)), valuation);
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string file = workbook::writeWorkbook(p.book);
        bytes = file.size();
        benchmark::DoNotOptimize(file.data());
    }
    // Size of the last file written, reported beside the time; every iteration writes the same
    // book.
    state.counters["xlsx_bytes"] = static_cast<double>(bytes);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Ledger, workbook and file from the project, as the export command does.
void exportProject(benchmark::State& state, const std::string& valuation) {
    const Prepared& p = prepared(static_cast<std::size_t>(state.range(0)), valuation);
    for (auto _ : state) {
        // The ledger is rebuilt in each iteration and passed with the project to writeWorkbook, so
        // only the generated project is reused.
        std::string file = workbook::writeWorkbook(p.project, core::buildLedger(p.project));
        benchmark::DoNotOptimize(file.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The valuation token serves as the label and, stringified, as the argument: fifo gives the string
// "fifo". Real time drives the iteration count, and CPU time counts every thread of the process.
#define CUADRIX_EXPORT_BENCHMARK(function, valuation)                                           \
    BENCHMARK_CAPTURE(function, valuation, std::string(#valuation))                             \
        ->Arg(10'000)                                                                            \
        ->UseRealTime()                                                                          \
        ->MeasureProcessCPUTime()                                                                \
        ->Unit(benchmark::kMillisecond)

CUADRIX_EXPORT_BENCHMARK(buildLedger, fifo);
CUADRIX_EXPORT_BENCHMARK(buildWorkbook, fifo);
CUADRIX_EXPORT_BENCHMARK(writeWorkbook, fifo);
CUADRIX_EXPORT_BENCHMARK(exportProject, fifo);
// Only the full export is also timed with the average valuation.
CUADRIX_EXPORT_BENCHMARK(exportProject, average);

}  // namespace

// Supplies main, which runs every benchmark registered above.
BENCHMARK_MAIN();
