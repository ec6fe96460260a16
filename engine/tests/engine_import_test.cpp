// The import ops of the engine channel: the same results as the intake library, bytes in Base64.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/base64.h"
#include "core/environment.h"
#include "core/ledger.h"
#include "core/lifecycle.h"
#include "engine/engine.h"
#include "intake/import_file.h"
#include "intake/import_merge.h"
#include "workbook/xlsx_writer.h"

namespace cuadrix::engine {
namespace {

// Gives the same instant on every call, so records that carry a time compare equal between runs.
class FixedClock final : public core::Clock {
public:
    std::string nowIso() override { return "2026-01-31T18:04:05.123Z"; }
};

// The same sequence of identifiers for every reset, so two runs can be compared.
class CountingRandom final : public core::Random {
public:
    // Bytes are made from the call count and the position, so each call differs and the same
    // sequence repeats after reset; filling never fails.
    bool fill(uint8_t* bytes, size_t count) override {
        for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(counter_ * 31 + i);
        ++counter_;
        return true;
    }
    void reset() { counter_ = 0; }
    // The number of fill calls since the last reset.
    unsigned count() const { return counter_; }

private:
    unsigned counter_ = 0;
};

// A bank statement in CSV: a header and one movement of -116.
const std::string kStatement = "Fecha,Concepto,Importe\n05/01/2026,Pago,-116\n";

class EngineImport : public ::testing::Test {
protected:
    // The clock and random source are installed before the project is made, so its identifiers
    // come from the counting source too.
    void SetUp() override {
        core::useClock(&clock_);
        core::useRandom(&random_);
        project_ = core::newProject("business", "Prueba", "2026-01");
    }
    // Clears both so no later test reaches this fixture's members after they are gone.
    void TearDown() override {
        core::useClock(nullptr);
        core::useRandom(nullptr);
    }

    // Sends one {op, args} request through handleRequest, as the screens do.
    static Json call(const std::string& op, const Json& args) { return handleRequest({{"op", op}, {"args", args}}); }

    FixedClock clock_;
    CountingRandom random_;
    Json project_;
};

TEST_F(EngineImport, ImportFileDecodesTheBytes) {
    // Resetting before each import makes the engine call and the direct intake call draw the same
    // identifiers, so their results can be compared whole.
    random_.reset();
    Json reply = call("importFile", {{"project", project_},
                                     {"fileName", "estado.csv"},
                                     {"mime", "text/csv"},
                                     {"bytes", core::toBase64(kStatement)}});
    ASSERT_TRUE(reply.contains("ok")) << reply.dump();
    random_.reset();
    // The engine's reply is the intake result unchanged, after the Base64 bytes are decoded.
    EXPECT_EQ(reply["ok"], intake::importFile({"estado.csv", "text/csv", kStatement}, project_));
    EXPECT_EQ(reply["ok"]["bankTransactions"][0]["amount"], "-116");
}

TEST_F(EngineImport, ImportFilesMergesTheSelection) {
    // The second file has no mime and the same bytes as the first.
    Json files = Json::array({{{"fileName", "estado.csv"}, {"mime", "text/csv"}, {"bytes", core::toBase64(kStatement)}},
                              {{"fileName", "copia.csv"}, {"bytes", core::toBase64(kStatement)}}});
    Json reply = call("importFiles", {{"project", project_}, {"files", files}});
    ASSERT_TRUE(reply.contains("ok")) << reply.dump();
    const Json& result = reply["ok"];
    // Both files count as imported, though the second is recorded as a duplicate with the generic
    // mime application/octet-stream.
    EXPECT_EQ(result["imported"], 2);
    EXPECT_EQ(result["project"]["documents"].size(), 2u);
    EXPECT_EQ(result["project"]["documents"][1]["status"], "duplicate");
    EXPECT_EQ(result["project"]["documents"][1]["mime"], "application/octet-stream");
    EXPECT_EQ(result["notice"], "2 documentos importados. Revisa las observaciones y confirma los datos.");
    EXPECT_EQ(result["files"][1]["firstFinding"], "Archivo ya importado");
}

TEST_F(EngineImport, RefusalsComeBackAsSpanishErrors) {
    struct Case {
        const char* op;
        Json args;
        std::string error;
    };
    Json closed = project_;
    closed["closed"] = true;
    // Each refusal is a reply holding only the Spanish error: bytes that are not Base64, a missing
    // file name, XML with a document type declaration, a files argument that is not a list, a
    // listed file without a name, and a closed project.
    const Case cases[] = {
        {"importFile", {{"project", project_}, {"fileName", "a.csv"}, {"bytes", "no es base64"}},
         "Los bytes del archivo no están en Base64 válido."},
        {"importFile", {{"project", project_}, {"bytes", ""}}, "Falta el argumento «fileName» de la operación importFile."},
        {"importFile",
         {{"project", project_}, {"fileName", "a.xml"}, {"bytes", core::toBase64("<!DOCTYPE a><a/>")}},
         "El XML contiene declaraciones externas no admitidas."},
        {"importFiles", {{"project", project_}, {"files", "a.csv"}},
         "El argumento «files» de la operación importFiles debe ser una lista."},
        {"importFiles", {{"project", project_}, {"files", Json::array({{{"bytes", ""}}})}},
         "Falta el argumento «fileName» de la operación importFiles."},
        {"importFiles",
         {{"project", closed}, {"files", Json::array({{{"fileName", "a.csv"}, {"bytes", core::toBase64(kStatement)}}})}},
         "Reabre el periodo para importar."},
    };
    // The whole reply is compared, so no ok part may appear beside the error.
    for (const Case& c : cases) EXPECT_EQ(call(c.op, c.args), Json({{"error", c.error}})) << c.args.dump();
}

namespace fs = std::filesystem;

// The corpus sits beside the source directory the build names in CUADRIX_SOURCE_DIR.
fs::path corpusDir() { return fs::path(CUADRIX_SOURCE_DIR) / ".." / "shared" / "corpus"; }

// Reads the file whole as bytes, with no line-ending translation.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The corpus invoices and payments (one payment settles an invoice of the same selection), one of
// them twice, a bank statement, a workbook with formula errors, a workbook exported from the project
// itself (its operations and entries are already present) and a file that fails.
std::vector<intake::FileInput> selectionFor(const Json& project) {
    std::vector<intake::FileInput> files;
    std::vector<fs::path> invoices;
    // directory_iterator gives no set order, so the invoices are sorted to keep the selection, and
    // the identifiers drawn for it, the same every run.
    for (const auto& entry : fs::directory_iterator(corpusDir() / "cfdi")) invoices.push_back(entry.path());
    std::sort(invoices.begin(), invoices.end());
    for (const fs::path& path : invoices) files.push_back({path.filename().string(), "text/xml", readFile(path)});
    // A copy of the second invoice under another name, which the steps test expects to come out as
    // a duplicate.
    files.push_back({"copia.xml", "text/xml", files[1].bytes});
    files.push_back({"estado.csv", "text/csv", readFile(corpusDir() / "bank" / "avanta-bbva-cargo-abono.csv")});
    files.push_back({"errores.xlsx", "", readFile(corpusDir() / "xlsx" / "excel2007-errors-feuil.xlsx")});
    // A workbook written from this very project and its ledger, so what it holds is already in the
    // project.
    files.push_back({"libro.xlsx", "", workbook::writeWorkbook(project, core::buildLedger(project))});
    // The same document type declaration the refusals test shows refused, so this file fails.
    files.push_back({"roto.xml", "text/xml", "<!DOCTYPE a><a/>"});
    return files;
}

// A sample project that also holds an invoice which a corpus payment settles.
Json projectWithInvoice() {
    Json project = core::sampleProject("business");
    // A confirmed credit sale whose invoice identifier is the one a corpus payment settles.
    project["operations"].push_back({{"id", "factura-a"}, {"date", "2026-01-04"}, {"type", "sale"},
                                     {"description", "Factura A"}, {"amount", "1000"}, {"vatRate", "0.16"},
                                     {"paymentMethod", "credit"}, {"sourceIds", Json::array()}, {"confirmed", true},
                                     {"invoiceId", "00000000-1111-2222-3333-00000000000A"}});
    return project;
}

// Skips the test, naming the path, when the corpus is absent, so the suite still runs from the
// sources alone.
#define REQUIRE_CORPUS()                                                                              \
    if (!fs::is_directory(corpusDir()))                                                               \
    GTEST_SKIP() << "No evidence corpus beside the sources (" << corpusDir().string() << "); skipped."

// What importFile reads of a project is all in its import view.
TEST_F(EngineImport, ImportFileReadsTheSameOnTheImportView) {
    REQUIRE_CORPUS();
    const Json project = projectWithInvoice();
    const Json view = intake::importView(project);
    // The view leaves out the project's revisions.
    EXPECT_FALSE(view.contains("revisions"));
    for (const intake::FileInput& file : selectionFor(project)) {
        // The broken XML is left out: the engine answers it with an error, as the refusals test
        // shows, not with a result to compare.
        if (file.name == "roto.xml") continue;
        random_.reset();
        const Json whole = intake::importFile(file, project);
        random_.reset();
        EXPECT_EQ(intake::importFile(file, view), whole) << file.name;
    }
}

// The screens' steps: every merged record, observation, diagnosis and notice as importFiles gives
// them, whatever the size of the steps.
TEST_F(EngineImport, StepsMergeLikeImportFiles) {
    REQUIRE_CORPUS();
    const Json project = projectWithInvoice();
    const std::vector<intake::FileInput> files = selectionFor(project);

    // importFiles takes its revision first; the steps start after as many identifiers.
    random_.reset();
    // addRevision is called only to count the identifiers it draws; its result is not used.
    core::addRevision(project, intake::kImportRevisionLabel);
    const unsigned revisionIds = random_.count();
    random_.reset();
    const intake::ImportOutcome whole = intake::importFiles(project, files);

    // Steps of one file, of four, and of the whole selection at once must all give the same merge.
    for (std::size_t stepSize : {std::size_t{1}, std::size_t{4}, files.size()}) {
        random_.reset();
        // Drawing as many identifiers as the revision took puts the counting source where
        // importFiles was after its revision, so the steps name their records alike.
        for (unsigned i = 0; i < revisionIds; ++i) core::newId();
        Json begun = call("beginImport", {{"project", project}, {"omittedBytes", 0}});
        ASSERT_TRUE(begun.contains("ok")) << begun.dump();
        EXPECT_EQ(begun["ok"]["revisionLabel"], "Antes de importar documentos");
        const Json view = begun["ok"]["view"];
        // The selection carries the state between steps: each reply gives the one to send with the
        // next step.
        Json selection = begun["ok"]["selection"];

        // The merge as the screens do it: append what each file brings, the original unless a duplicate.
        Json merged = project;
        std::vector<std::string> observations;
        Json diagnoses = Json::object();
        Json summaries = Json::array();
        std::string notice;
        for (std::size_t at = 0; at < files.size(); at += stepSize) {
            Json step = Json::array();
            for (std::size_t i = at; i < std::min(files.size(), at + stepSize); ++i)
                step.push_back({{"fileName", files[i].name}, {"mime", files[i].mime}, {"bytes", core::toBase64(files[i].bytes)}});
            Json reply = call("importStep", {{"view", view}, {"selection", selection}, {"files", step}});
            ASSERT_TRUE(reply.contains("ok")) << reply.dump().substr(0, 400);
            const Json& ok = reply["ok"];
            for (std::size_t k = 0; k < ok["files"].size(); ++k) {
                const Json& item = ok["files"][k];
                // The per-file summary is the item without its records and keepsContent flag, as
                // importOutcomeJson gives it per file.
                Json summary = item;
                summary.erase("records");
                summary.erase("keepsContent");
                summaries.push_back(summary);
                // A file that brought no records, such as one that failed, adds only its summary.
                if (!item.contains("records")) continue;
                const Json& records = item["records"];
                for (Json document : records["documents"]) {
                    // For documents that keep their content, the caller adds the Base64 bytes it
                    // sent for that file.
                    if (item["keepsContent"] == true) document["contentBase64"] = step[k]["bytes"];
                    merged["documents"].push_back(document);
                }
                for (const Json& operation : records["operations"]) merged["operations"].push_back(operation);
                // Entries from a file go into the project's manualEntries.
                for (const Json& entry : records["entries"]) merged["manualEntries"].push_back(entry);
                for (const Json& movement : records["bankTransactions"]) merged["bankTransactions"].push_back(movement);
            }
            for (const Json& text : ok["observations"]) observations.push_back(text);
            // Diagnoses of later steps are merged in by key, observations are appended in order,
            // and only the last notice is kept.
            diagnoses.update(ok["diagnoses"]);
            notice = ok["notice"];
            selection = ok["selection"];
        }
        for (const char* key : {"documents", "operations", "manualEntries", "bankTransactions"})
            EXPECT_EQ(merged[key], whole.project[key]) << key << " in steps of " << stepSize;
        EXPECT_EQ(observations, whole.observations);
        EXPECT_EQ(diagnoses, whole.diagnoses);
        EXPECT_EQ(summaries, intake::importOutcomeJson(whole)["files"]);
        EXPECT_EQ(notice, whole.notice);
    }
    // The selection did what it was built to show.
    EXPECT_EQ(whole.files[files.size() - 5].status, "duplicate");
    EXPECT_FALSE(whole.diagnoses.empty());
    // The last file, the broken XML, failed.
    EXPECT_TRUE(whole.files.back().failed);
}

TEST_F(EngineImport, StepsRefuseLargeFilesUnreadAndStopAtABackup) {
    // No corpus is needed here; every file is built in the test.
    Json begun = call("beginImport", {{"project", project_}, {"omittedBytes", 0}});
    ASSERT_TRUE(begun.contains("ok")) << begun.dump();
    // A backup is recognised from its JSON text: format, version and a project, here the
    // individual sample.
    Json backup = {{"format", "Cuadrix"}, {"version", 1}, {"project", core::sampleProject("individual")}};
    Json files = Json::array({
        {{"fileName", "escaneo.pdf"}, {"mime", "application/pdf"}, {"size", 90'000'000}},
        {{"fileName", "perdido.xml"}, {"unreadable", "No se pudo leer el archivo en este equipo."}},
        {{"fileName", "estado.csv"}, {"bytes", core::toBase64(kStatement)}},
        {{"fileName", "respaldo.cuadrix"}, {"bytes", core::toBase64(backup.dump())}},
        {{"fileName", "despues.csv"}, {"bytes", core::toBase64(kStatement + "07/01/2026,Otro,1\n")}},
    });
    const Json& view = begun["ok"]["view"];
    Json reply = call("importStep", {{"view", view}, {"selection", begun["ok"]["selection"]}, {"files", files}});
    ASSERT_TRUE(reply.contains("ok")) << reply.dump();
    const Json& ok = reply["ok"];
    ASSERT_EQ(ok["files"].size(), 4u);  // nothing after the backup is read
    EXPECT_EQ(ok["files"][0]["failed"], true);
    EXPECT_EQ(ok["files"][0]["firstFinding"], "El archivo supera el límite de 80 MB.");
    // Observations put the file name before each failure finding; the statement's movement adds
    // the note about bank movements still to relate.
    EXPECT_EQ(ok["observations"], Json::array({"escaneo.pdf: El archivo supera el límite de 80 MB.",
                                               "perdido.xml: No se pudo leer el archivo en este equipo.",
                                               "Movimientos bancarios por relacionar"}));
    EXPECT_EQ(ok["files"][2]["bankTransactions"], 1);
    EXPECT_EQ(ok["files"][2]["records"]["bankTransactions"].size(), 1u);
    EXPECT_EQ(ok["files"][3]["backup"], true);
    // The backup opens as a new project named after the saved one with a backup suffix, in the
    // backup's mode.
    EXPECT_EQ(ok["newProject"]["name"], backup["project"]["name"].get<std::string>() + " · respaldo");
    EXPECT_EQ(ok["newProject"]["mode"], "individual");

    // A backup the normaliser refuses is a failed file like any other, and the step goes on.
    Json refused = call("importStep", {{"view", view},
                                       {"selection", begun["ok"]["selection"]},
                                       {"files", Json::array({{{"fileName", "otro.json"}, {"bytes", core::toBase64("{\"a\":1}")}},
                                                              {{"fileName", "estado.csv"}, {"bytes", core::toBase64(kStatement)}}})}});
    ASSERT_TRUE(refused.contains("ok")) << refused.dump();
    EXPECT_FALSE(refused["ok"].contains("newProject"));
    EXPECT_EQ(refused["ok"]["files"][0]["failed"], true);
    // Only the statement counts, so the notice speaks of one document.
    EXPECT_EQ(refused["ok"]["notice"], "1 documento importado. Revisa las observaciones y confirma los datos.");
}

TEST_F(EngineImport, StepRefusals) {
    Json closed = project_;
    closed["closed"] = true;
    // One beginning with the open project serves every step case below.
    const Json begun = call("beginImport", {{"project", project_}, {"omittedBytes", 0}})["ok"];
    const Json& view = begun["view"];
    const Json& selection = begun["selection"];
    struct Case {
        const char* op;
        Json args;
        std::string error;
    };
    // A negative omittedBytes is refused as not an integer; a size under the limit does not excuse
    // the missing bytes; an empty selection object is refused; files must be a list; and view must
    // be given.
    const Case cases[] = {
        {"beginImport", {{"project", closed}, {"omittedBytes", 0}}, "Reabre el periodo para importar."},
        {"beginImport", {{"project", project_}, {"omittedBytes", -1}},
         "El argumento «omittedBytes» de la operación beginImport debe ser un número entero."},
        {"importStep",
         {{"view", view}, {"selection", selection}, {"files", Json::array({{{"fileName", "a.csv"}, {"size", 10}}})}},
         "Falta el argumento «bytes» de la operación importStep."},
        {"importStep", {{"view", view}, {"selection", Json::object()}, {"files", Json::array()}},
         "La selección de archivos no es válida; vuelve a elegir los archivos."},
        {"importStep", {{"view", view}, {"selection", selection}, {"files", "a.csv"}},
         "El argumento «files» de la operación importStep debe ser una lista."},
        {"importStep", {{"selection", selection}, {"files", Json::array()}},
         "Falta el argumento «view» de la operación importStep."},
    };
    for (const Case& c : cases) EXPECT_EQ(call(c.op, c.args), Json({{"error", c.error}})) << c.args.dump();
}

// Of the named proposals, the ones the ledger posts; the engine says why it refuses the rest.
TEST_F(EngineImport, ConfirmOperationsThroughTheChannel) {
    Json project = core::sampleProject("business");
    Json proposal = {{"id", "propuesta"}, {"date", "2026-01-20"}, {"type", "expense"}, {"description", "Papelería"},
                     {"amount", "100"}, {"vatRate", "0.16"}, {"paymentMethod", "cash"}, {"sourceIds", Json::array()},
                     {"confirmed", false}};
    project["operations"].push_back(proposal);
    Json late = proposal;
    late["id"] = "tarde";
    // The first proposal's date lies in the sample's period and is confirmed; this copy, dated far
    // outside it, is refused with the period reason.
    late["date"] = "2027-05-01";
    project["operations"].push_back(late);
    Json reply = call("confirmOperations", {{"project", project}, {"ids", Json::array({"propuesta", "tarde"})}});
    ASSERT_TRUE(reply.contains("ok")) << reply.dump();
    EXPECT_EQ(reply["ok"]["confirmed"], Json::array({"propuesta"}));
    EXPECT_EQ(reply["ok"]["refused"][0]["id"], "tarde");
    EXPECT_EQ(reply["ok"]["refused"][0]["reason"], "Operación fuera del periodo");
    // Identifiers that are not texts make the whole request fail instead of being refused one by
    // one.
    EXPECT_EQ(call("confirmOperations", {{"project", project}, {"ids", Json::array({1})}}),
              Json({{"error", "El argumento «ids» de la operación confirmOperations debe ser una lista de textos."}}));
}

}  // namespace
}  // namespace cuadrix::engine
