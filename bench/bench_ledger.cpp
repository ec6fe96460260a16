// Time of the ledger build on generated projects of 10,000 and 100,000 operations, alone and
// as the screens run it: the engine request text in, the reply text out.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench/project_generator.h"
#include "core/json_input.h"
#include "core/ledger.h"
#include "engine/background_release.h"
#include "engine/change_channel.h"
#include "engine/delta.h"
#include "engine/delta_store.h"
#include "engine/engine.h"

namespace {

using namespace cuadrix;

struct Prepared {
    core::Json project;
    std::string text;
    std::string request;  // the screens' buildLedger request for it
    std::string problem;  // not empty when the generated project does not post cleanly
};

// Generated once per size and valuation, outside every timed loop.
const Prepared& prepared(std::size_t operations, const std::string& valuation) {
    static std::map<std::pair<std::size_t, std::string>, Prepared> cache;
    auto key = std::make_pair(operations, valuation);
    auto found = cache.find(key);
    if (found != cache.end()) return found->second;
    Prepared p;
    bench::GeneratorOptions options;
    options.operations = operations;
    options.valuation = valuation;
    p.project = bench::generateProject(options);
    p.text = p.project.dump();
    p.request = R"({"op":"buildLedger","args":{"project":)" + p.text + "}}";
    bench::PostingSummary summary = bench::summarize(p.project, core::buildLedger(p.project));
    if (summary.errors > 0) p.problem = "generated project has errors:\n" + bench::describe(summary);
    return cache.emplace(key, std::move(p)).first->second;
}

void engineStep(benchmark::State& state, const std::string& valuation) {
    const Prepared& p = prepared(static_cast<std::size_t>(state.range(0)), valuation);
    if (!p.problem.empty()) return state.SkipWithError(p.problem.c_str());
    for (auto _ : state) {
        std::string reply = engine::handleRequestText(p.request);
        if (reply.compare(0, 6, R"({"ok":)") != 0) return state.SkipWithError(reply.substr(0, 300).c_str());
        benchmark::DoNotOptimize(reply.data());
        // What the engine frees after replying is not part of the reply's time, but the next
        // request must not find the worker still busy with it.
        state.PauseTiming();
        engine::waitForReleases();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void buildLedger(benchmark::State& state, const std::string& valuation) {
    const Prepared& p = prepared(static_cast<std::size_t>(state.range(0)), valuation);
    if (!p.problem.empty()) return state.SkipWithError(p.problem.c_str());
    for (auto _ : state) {
        core::LedgerResult result = core::buildLedger(p.project);
        benchmark::DoNotOptimize(result.entries.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The parse alone, to read the engine step's share of JSON work.
void parseProject(benchmark::State& state) {
    const Prepared& p = prepared(static_cast<std::size_t>(state.range(0)), "fifo");
    for (auto _ : state) {
        core::Json project = core::readJson(p.text);
        benchmark::DoNotOptimize(project.size());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(p.text.size()));
}

// One confirmation as the server sees it when the page sends changes: the revision and the
// ledger requests as changes of the previous ones, each reply as a change of the previous reply.
// The project alternates between two states that differ in one sale's confirmation.
void changeStep(benchmark::State& state, const std::vector<std::string>& names) {
    const Prepared& p = prepared(static_cast<std::size_t>(state.range(0)), "fifo");
    if (!p.problem.empty()) return state.SkipWithError(p.problem.c_str());
    core::Json other = p.project;
    bool flipped = false;
    for (core::Json& operation : other["operations"]) {
        if (operation.value("type", "") == "sale" && operation.value("confirmed", true)) {
            operation["confirmed"] = false;
            flipped = true;
            break;
        }
    }
    if (!flipped) return state.SkipWithError("no confirmed sale to flip");
    struct Op {
        std::string name;
        std::string texts[2];
        std::string changes[2];  // to state i from the other one
    };
    std::vector<Op> ops;
    for (const std::string& name : names) {
        Op op{name, {}, {}};
        const core::Json* states[2] = {&p.project, &other};
        for (int i = 0; i < 2; ++i) {
            core::Json args = {{"project", *states[i]}};
            if (op.name == "newRevision") args["label"] = "Confirmar movimiento";
            op.texts[i] = args.dump();
        }
        for (int i = 0; i < 2; ++i) {
            op.changes[i] = *engine::jsonDelta(engine::TextIndex(op.texts[1 - i]), engine::TextIndex(op.texts[i]), SIZE_MAX);
        }
        ops.push_back(std::move(op));
    }
    engine::DeltaStore store;
    std::uint64_t request = 1;
    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> last;  // op → request, reply
    for (const Op& op : ops) {
        engine::ChangeCall call{op.name, "banco", request, std::nullopt, std::nullopt};
        const engine::ChangeAnswer answer = engine::answerWithChanges(store, call, op.texts[0], SIZE_MAX);
        last[op.name] = {request++, *answer.reply};
    }
    int next = 1;
    for (auto _ : state) {
        std::size_t bytes = 0;
        for (const Op& op : ops) {
            auto& [base, reply] = last[op.name];
            engine::ChangeCall call{op.name, "banco", request, base, reply};
            const engine::ChangeAnswer answer = engine::answerWithChanges(store, call, op.changes[next], SIZE_MAX);
            if (answer.status != 200 || !answer.replyDelta) return state.SkipWithError("a change was refused");
            bytes += answer.body.size();
            last[op.name] = {request++, *answer.reply};
        }
        benchmark::DoNotOptimize(bytes);
        next = 1 - next;
        state.PauseTiming();
        engine::waitForReleases();
        state.ResumeTiming();
    }
}

BENCHMARK_CAPTURE(changeStep, both, std::vector<std::string>{"newRevision", "buildLedger"})
    ->Arg(10'000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(changeStep, newRevision, std::vector<std::string>{"newRevision"})->Arg(10'000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(changeStep, buildLedger, std::vector<std::string>{"buildLedger"})->Arg(10'000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(engineStep, fifo, std::string("fifo"))->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(engineStep, average, std::string("average"))->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(buildLedger, fifo, std::string("fifo"))->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(buildLedger, average, std::string("average"))->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(parseProject)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
