// Writes exported workbooks for the LibreOffice recalculation checks:
//   workbook_export_fixture OUTPUT_FOLDER
// business.xlsx       the business sample (FIFO)
// student-average.xlsx the student sample valued at moving average
// generated.xlsx      a generated month of a trading company (moving average, many rows)
// awkward.xlsx        a sample with a hostile name and figures that do not read as numbers
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/project_generator.h"
#include "core/ledger.h"
#include "core/lifecycle.h"
#include "workbook/xlsx_writer.h"

namespace {

using cuadrix::core::Json;

void write(const std::filesystem::path& path, const Json& project) {
    const std::string bytes = cuadrix::workbook::writeWorkbook(project, cuadrix::core::buildLedger(project));
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
    std::fprintf(stderr, "%s: %zu operations, %zu bytes\n", path.filename().c_str(), project["operations"].size(),
                 bytes.size());
}

Json averageStudent() {
    Json project = cuadrix::core::sampleProject("student");
    project["valuation"] = "average";
    return project;
}

// Every character that sheet titles and file names refuse, a 200-character name, and
// texts where the engine expects figures: the operation is rejected, the export must not be.
Json awkward() {
    Json project = cuadrix::core::sampleProject("business");
    std::string name = "Ventas: [enero]/*¿?\\ 'Norte' <Sur> |\"";
    while (name.size() < 200) name += "x";
    project["name"] = name;
    project["operations"].push_back({{"id", "awkward-op"},
                                     {"date", "2026-01-20"},
                                     {"type", "expense"},
                                     {"description", "Importe ilegible"},
                                     {"amount", "1,000.00"},
                                     {"vatRate", "dieciséis"},
                                     {"paymentMethod", "cash"},
                                     {"sourceIds", Json::array()},
                                     {"confirmed", true},
                                     {"quantity", "muchos"}});
    project["bankTransactions"].push_back(
        {{"id", "bank-awkward"}, {"date", "2026-01-21"}, {"description", "Sin importe"}, {"amount", "n/d"}});
    project["taxConfig"]["coefficient"] = "doce por ciento";
    return project;
}

Json generated() {
    cuadrix::bench::GeneratorOptions options;
    options.operations = 1'500;
    options.manualEntries = 100;
    options.valuation = "average";
    options.seed = 7;
    return cuadrix::bench::generateProject(options);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "uso: %s CARPETA\n", argv[0]);
        return 2;
    }
    try {
        const std::filesystem::path folder = argv[1];
        std::filesystem::create_directories(folder);
        write(folder / "business.xlsx", cuadrix::core::sampleProject("business"));
        write(folder / "student-average.xlsx", averageStudent());
        write(folder / "generated.xlsx", generated());
        write(folder / "awkward.xlsx", awkward());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
