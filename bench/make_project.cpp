// Writes a synthetic project for the ledger benchmark and, optionally, its posted entries as a
// ledger-cli journal. Builds the ledger once to report on stderr how much of it was posted.
#include <charconv>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "bench/project_generator.h"
#include "core/ledger.h"

namespace {

// Printed to stdout for -h or --help and after every error message on stderr.
const char* const kUsage =
    "Uso: cuadrix_make_project --operations N [--seed S] [--valuation fifo|average]\n"
    "                          [--manual-entries M] --out PROYECTO.json [--journal DIARIO.ledger]\n";

// The whole text must be a number: an empty string, a sign on an unsigned type, trailing
// characters such as "12abc" or a value out of range all give nullopt.
template <typename Number>
std::optional<Number> number(std::string_view text) {
    Number value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The stream is checked after close so that errors from the final flush are reported too.
bool writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
    out.close();
    if (!out) std::cerr << "No se pudo escribir " << path << "\n";
    return static_cast<bool>(out);
}

// Every usage error returns 2, which main passes on as the exit code.
int usage(const std::string& reason) {
    std::cerr << reason << "\n" << kUsage;
    return 2;
}

}  // namespace

// Every flag other than help takes the next argument as its value, so a value that starts with
// "--" is still consumed as a value.
int main(int argc, char** argv) {
    using namespace cuadrix;
    bench::GeneratorOptions options;
    std::string out, journal;
    bool haveOperations = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view flag = argv[i];
        if (flag == "-h" || flag == "--help") {
            std::cout << kUsage;
            return 0;
        }
        // A flag in last position has no value and ends with a usage error instead of being
        // ignored.
        if (i + 1 >= argc) return usage("Falta el valor de " + std::string(flag) + ".");
        std::string_view value = argv[++i];
        if (flag == "--operations") {
            auto n = number<std::size_t>(value);
            if (!n) return usage("--operations espera un número entero.");
            options.operations = *n;
            haveOperations = true;
        } else if (flag == "--seed") {
            auto n = number<std::uint64_t>(value);
            if (!n) return usage("--seed espera un número entero.");
            options.seed = *n;
        } else if (flag == "--manual-entries") {
            auto n = number<std::size_t>(value);
            if (!n) return usage("--manual-entries espera un número entero.");
            options.manualEntries = *n;
        } else if (flag == "--valuation") {
            // The check leaves options.valuation holding only fifo or average.
            if (value != "fifo" && value != "average") return usage("--valuation es fifo o average.");
            options.valuation = value;
        } else if (flag == "--out") {
            out = value;
        } else if (flag == "--journal") {
            journal = value;
        } else {
            return usage("Opción desconocida: " + std::string(flag) + ".");
        }
    }
    // Seed, manual entries and valuation keep the GeneratorOptions defaults when not given.
    if (!haveOperations || out.empty()) return usage("Faltan --operations o --out.");

    // The project file is written before the ledger is built, so it exists even when the posting
    // check below fails.
    core::Json project = bench::generateProject(options);
    if (!writeFile(out, project.dump())) return 1;
    core::LedgerResult result = core::buildLedger(project);
    // The journal is written only when --journal was given; a write failure ends with code 1
    // before any summary is printed.
    if (!journal.empty() && !writeFile(journal, bench::ledgerJournal(result.entries))) return 1;

    // The summary goes to stderr whether or not the project has errors.
    bench::PostingSummary summary = bench::summarize(project, result);
    std::cerr << bench::describe(summary);
    // A project with errors would measure rejection instead of posting.
    if (summary.errors > 0) {
        std::cerr << "El proyecto generado tiene errores; el generador ya no cumple las condiciones de registro.\n";
        return 1;
    }
    return 0;
}
