// The cuadrix executable: parses the command line and runs one command.
#include <CLI/CLI.hpp>

#include <iostream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "core/failure.h"

#if CUADRIX_FAST_ALLOCATOR
#include <mimalloc.h>
#endif

namespace {

using namespace cuadrix::cli;

// Every help request shows the same Spanish usage text.
class UsageFormatter : public CLI::Formatter {
public:
    // Every argument is ignored, so the top-level app and every subcommand show the same text.
    std::string make_help(const CLI::App*, std::string, CLI::AppFormatMode) const override { return usageText(); }
};

// CLI11's own messages are English; the user gets a Spanish reason.
std::string reasonOf(const CLI::ParseError& error) {
    // Each CLI11 error is matched by its dynamic type. Any parse error not listed here gets the
    // generic reason at the end.
    if (dynamic_cast<const CLI::RequiredError*>(&error)) return "falta el comando o uno de sus argumentos";
    if (dynamic_cast<const CLI::ExtrasError*>(&error)) return "sobran argumentos o una opción no existe";
    if (dynamic_cast<const CLI::ConversionError*>(&error) || dynamic_cast<const CLI::ValidationError*>(&error)) {
        return "un valor no tiene el formato esperado";
    }
    return "los argumentos no son válidos";
}

// The reason and then the full usage text go to stderr, with exit code 2. The sentence ends with
// the period added here, so callers pass reasons without one.
int usageError(const std::string& reason) {
    std::cerr << "Uso incorrecto: " << reason << ".\n\n" << usageText();
    return kExitUsage;
}

int run(int argc, char** argv) {
    CLI::App app{"cuadrix", "cuadrix"};
    app.formatter(std::make_shared<UsageFormatter>());
    app.set_help_flag("-h,--help");
    // Exactly one subcommand must be given. Without one, parsing throws RequiredError, which
    // reasonOf turns into the missing-command reason.
    app.require_subcommand(1);

    std::string mode;
    CLI::App* sample = app.add_subcommand("sample");
    // Any word is accepted here; the mode is checked against the three allowed values after
    // parsing.
    sample->add_option("MODE", mode)->required();

    std::string projectPath;
    CLI::App* ledger = app.add_subcommand("ledger");
    ledger->add_option("PROJECT", projectPath)->required();

    std::string exportPath, outputPath;
    CLI::App* exporter = app.add_subcommand("export");
    exporter->add_option("PROJECT", exportPath)->required();
    exporter->add_option("-o,--output", outputPath)->required();

    std::string importProject, importOutput;
    std::vector<std::string> importPaths;
    CLI::App* importer = app.add_subcommand("import");
    importer->add_option("PROJECT", importProject)->required();
    // A vector option collects every remaining positional, and at least one file is required.
    importer->add_option("FILE", importPaths)->required();
    importer->add_option("-o,--output", importOutput)->required();

    std::string auditPath;
    CLI::App* audit = app.add_subcommand("audit");
    audit->add_option("BOOK", auditPath)->required();

    std::string repairPath, repairOutput;
    CLI::App* repair = app.add_subcommand("repair");
    repair->add_option("BOOK", repairPath)->required();
    repair->add_option("-o,--output", repairOutput)->required();

    ReviewOptions reviewOptions;
    CLI::App* review = app.add_subcommand("review");
    review->add_option("BOOK", reviewOptions.books)->required();
    review->add_option("--answers", reviewOptions.answers);
    review->add_option("--context", reviewOptions.context);
    // One value per occurrence, so that a model never swallows the books after it.
    review->add_option("--model", reviewOptions.models)->allow_extra_args(false);
    review->add_option("--accept", reviewOptions.accepted)->allow_extra_args(false);
    review->add_option("-o,--output", reviewOptions.output);
    review->add_option("--out-dir", reviewOptions.outDir);
    // review-worker takes no arguments, because its request arrives on stdin.
    CLI::App* reviewWorker = app.add_subcommand("review-worker");

    CLI::App* engine = app.add_subcommand("engine");
    CLI::App* desktop = app.add_subcommand("app");
    // 8765 is used when --port is absent. A value outside 0–65535 fails the Range check as a
    // ValidationError and is reported as a value with the wrong format.
    int port = 8765;
    CLI::App* serve = app.add_subcommand("serve");
    serve->add_option("--port", port)->check(CLI::Range(0, 65535));

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << usageText();
        return kExitOk;
    } catch (const CLI::ParseError& error) {
        return usageError(reasonOf(error));
    }

    // Only the one subcommand that parse() matched reports parsed(), so the first branch that
    // matches runs the command.
    if (sample->parsed()) {
        if (mode != "student" && mode != "business" && mode != "individual") {
            return usageError("el modo debe ser student, business o individual");
        }
        return runSample(mode);
    }
    if (ledger->parsed()) return runLedger(projectPath);
    if (exporter->parsed()) return runExport(exportPath, outputPath);
    if (importer->parsed()) return runImport(importProject, importPaths, importOutput);
    if (audit->parsed()) return runAudit(auditPath);
    if (repair->parsed()) return runRepair(repairPath, repairOutput);
    if (review->parsed()) {
        // Equal emptiness means both -o and --out-dir were given, or neither was; exactly one is
        // required.
        if (reviewOptions.output.empty() == reviewOptions.outDir.empty()) {
            return usageError("indica -o SALIDA.xlsx para un libro o --out-dir CARPETA para varios");
        }
        // With -o and several books the run is refused; one book may still go to --out-dir.
        if (!reviewOptions.output.empty() && reviewOptions.books.size() != 1) {
            return usageError("-o admite un solo libro; para varios usa --out-dir CARPETA");
        }
        return runReview(reviewOptions);
    }
    if (reviewWorker->parsed()) return runReviewWorker();
    if (engine->parsed()) return runEngine();
    if (desktop->parsed()) return runApp();
    if (serve->parsed()) return runServe(port);
    return usageError("falta el comando");
}

// Memory freed after one engine request stays with the process for a few seconds, so the next
// edit's request reuses it instead of faulting fresh pages in: with a project of 10,000
// operations that halves the page faults of the server in browser mode.
void keepFreedMemoryWarm() {
#if CUADRIX_FAST_ALLOCATOR
    // Freed memory is kept for 10,000 ms, that is 10 seconds, before it is returned to the system.
    constexpr long kDelayMs = 10'000;
#if MI_MALLOC_VERSION >= 210
    // mimalloc versions from 210 on take a single purge delay; older ones take the two decommit
    // delays below.
    mi_option_set(mi_option_purge_delay, kDelayMs);
#else
    mi_option_set(mi_option_decommit_delay, kDelayMs);
    mi_option_set(mi_option_segment_decommit_delay, kDelayMs);
#endif
#endif
}

}  // namespace

// The allocator options are set first, before run() makes any allocation.
int main(int argc, char** argv) {
    keepFreedMemoryWarm();
    // The diagnostic line, if any, comes first; the user's sentence is the last line.
    return cuadrix::core::guarded(
        "línea de comandos", [&] { return run(argc, argv); },
        [](const std::string& text) {
            // Prints the text it is given on stderr and turns it into exit code 1.
            std::cerr << text << '\n';
            return kExitFailed;
        });
}
