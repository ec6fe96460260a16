/*
 * Exercises importFiles, which reads a whole selection against a project and merges the results
 * into a copy of it. It returns an ImportOutcome holding the merged project, one summary per file,
 * observations, a notice and, for a backup, a separate newProject. Files are read in selection
 * order, and each one sees the documents and operations added by the files before it, which drives
 * duplicate detection and payment matching. The tests also cover importOutcomeJson, which renders
 * an outcome, and readSelectionFile, the per-file step that weighs a reading against the project
 * bytes still available.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "core/base64.h"
#include "core/failure.h"
#include "core/lifecycle.h"
#include "core/snapshot.h"
#include "intake/findings.h"
#include "intake/import_merge.h"
#include "intake/tests/intake_fixture.h"

using namespace cuadrix::intake;
using namespace cuadrix::intake::testing;
using cuadrix::core::Failure;

namespace {

// Same value as the Receptor written by invoiceXml, so the invoices built here name the project's
// recipient.
const char* const kRecipient = "KIJ0906199R1";

// Builds a minimal version 4.0 invoice with a fixed issuer and one tax line of 16.00. Only the
// stamp UUID and the subtotal vary, so tests can make invoices that differ in folio or amount.
std::string invoiceXml(const std::string& uuid, const std::string& subtotal) {
    return "<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/4\" Version=\"4.0\" TipoDeComprobante=\"I\" "
           "Moneda=\"MXN\" Fecha=\"2026-01-10T10:00:00\" MetodoPago=\"PPD\" SubTotal=\"" + subtotal + "\">"
           "<cfdi:Emisor Rfc=\"EKU9003173C9\"/><cfdi:Receptor Rfc=\"KIJ0906199R1\"/>"
           "<cfdi:Impuestos><cfdi:Traslados><cfdi:Traslado Impuesto=\"002\" TipoFactor=\"Tasa\" TasaOCuota=\"0.160000\" "
           "Importe=\"16.00\"/></cfdi:Traslados></cfdi:Impuestos>"
           "<cfdi:Complemento><tfd:TimbreFiscalDigital xmlns:tfd=\"http://www.sat.gob.mx/TimbreFiscalDigital\" UUID=\"" +
           uuid + "\"/></cfdi:Complemento></cfdi:Comprobante>";
}

// A header and two movements, one debit and one credit; every test reading it expects two bank
// transactions from it.
const std::string kStatement = "Fecha,Concepto,Importe\n05/01/2026,Pago,-116\n06/01/2026,Cobro,50\n";

// A fixed clock and a fresh project addressed to kRecipient for every test.
class ImportMerge : public ::testing::Test {
protected:
    ClockScope clock;
    Json project = projectWithRfc(kRecipient);
};

}  // namespace

// Existing operations and bank transactions stay ahead of the imported ones. Before merging,
// importFiles records one revision whose snapshot still holds only the existing operation. The
// invoice document keeps its bytes as base64, together with its review note. Its operation points
// back through sourceIds, and each bank row through sourceId.
TEST_F(ImportMerge, MergesEveryResultIntoAWorkingCopy) {
    project["operations"].push_back({{"id", "existing"}, {"date", "2026-01-02"}, {"type", "expense"},
                                     {"description", "Renta"}, {"amount", "10"}, {"vatRate", "0"},
                                     {"paymentMethod", "cash"}, {"sourceIds", Json::array()}, {"confirmed", true}});
    project["bankTransactions"].push_back(
        {{"id", "bank-0"}, {"date", "2026-01-01"}, {"description", "Saldo"}, {"amount", "1"}});
    const std::string xml = invoiceXml("aaaaaaaa-0000-0000-0000-000000000001", "100.00");
    // Each FileInput is name, media type and bytes.
    ImportOutcome outcome = importFiles(project, {{"factura.xml", "text/xml", xml}, {"estado.csv", "text/csv", kStatement}});

    EXPECT_EQ(outcome.imported, 2u);
    EXPECT_FALSE(outcome.newProject.has_value());
    const Json& merged = outcome.project;
    ASSERT_EQ(merged["revisions"].size(), 1u);
    EXPECT_EQ(merged["revisions"][0]["label"], "Antes de importar documentos");
    // Reading the revision's snapshot back shows it is the project as it was before this import,
    // with one operation.
    EXPECT_EQ(Json::parse(cuadrix::core::snapshotTextOf(merged, merged["revisions"][0]))["operations"].size(), 1u);

    ASSERT_EQ(merged["documents"].size(), 2u);
    const Json& invoice = merged["documents"][0];
    EXPECT_EQ(invoice["name"], "factura.xml");
    EXPECT_EQ(invoice["contentBase64"], cuadrix::core::toBase64(xml));
    EXPECT_EQ(invoice["reviewNotes"],
              Json::array({"Comprobante listo para revisión: Se separaron subtotal, descuento, IVA y total. El estado "
                           "fiscal actual del CFDI no se ha consultado en SAT. Confirma clasificación, pago real, cuenta e "
                           "impuestos. PUE no demuestra por sí solo que ya se haya cobrado."}));
    ASSERT_EQ(merged["operations"].size(), 2u);
    EXPECT_EQ(merged["operations"][0]["id"], "existing");  // existing items stay first
    // The operation's amount is the invoice subtotal, 100.00, not the total including the 16.00
    // tax.
    EXPECT_EQ(merged["operations"][1]["amount"], "100.00");
    EXPECT_EQ(merged["operations"][1]["sourceIds"], Json::array({invoice["id"]}));
    ASSERT_EQ(merged["bankTransactions"].size(), 3u);
    EXPECT_EQ(merged["bankTransactions"][0]["id"], "bank-0");
    // Index 2 is the second imported row, because bank-0 sits at index 0.
    EXPECT_EQ(merged["bankTransactions"][2]["amount"], "50");
    EXPECT_EQ(merged["bankTransactions"][2]["sourceId"], merged["documents"][1]["id"]);
    // The merged project must pass the project normalizer without throwing.
    EXPECT_NO_THROW(cuadrix::core::normalizeProject(merged));

    // Here the observations are each file's first finding title, in selection order.
    EXPECT_EQ(outcome.observations,
              (std::vector<std::string>{"Comprobante listo para revisión", "Movimientos bancarios por relacionar"}));
    EXPECT_EQ(outcome.notice, "2 documentos importados. Revisa las observaciones y confirma los datos.");
    EXPECT_FALSE(outcome.noticeIsError);
    ASSERT_EQ(outcome.files.size(), 2u);
    EXPECT_EQ(outcome.files[0].status, "pending");
    // The invoice proposes one item, its operation.
    EXPECT_EQ(outcome.files[0].proposals(), 1u);
    EXPECT_EQ(outcome.files[1].movements, 2u);
    EXPECT_EQ(outcome.files[1].firstFinding, "Movimientos bancarios por relacionar");
    EXPECT_TRUE(outcome.diagnoses.empty());

    // The caller's project is never changed.
    EXPECT_EQ(project["documents"].size(), 0u);
    EXPECT_EQ(project["revisions"].size(), 0u);
}

// Within one selection, an exact copy of an earlier file is a duplicate by hash. A file with other
// bytes but the same stamp UUID is a duplicate by folio. Neither keeps contentBase64 or adds an
// operation, yet both still count as imported.
TEST_F(ImportMerge, FilesEarlierInTheSelectionCountAsPresent) {
    const std::string xml = invoiceXml("aaaaaaaa-0000-0000-0000-000000000001", "100.00");
    std::string renamed = xml;
    renamed.insert(renamed.find("<cfdi:Emisor"), " ");  // other bytes, same folio
    ImportOutcome outcome = importFiles(project, {{"factura.xml", "text/xml", xml},
                                                  {"copia.xml", "text/xml", xml},
                                                  {"otra.xml", "text/xml", renamed}});
    const Json& documents = outcome.project["documents"];
    ASSERT_EQ(documents.size(), 3u);
    EXPECT_EQ(documents[1]["status"], "duplicate");
    EXPECT_FALSE(documents[1].contains("contentBase64"));
    EXPECT_EQ(documents[1]["reviewNotes"][0],
              "Archivo ya importado: Su contenido coincide exactamente con un documento existente. Se conserva como "
              "duplicado; no se agregan operaciones.");
    EXPECT_EQ(documents[2]["status"], "duplicate");  // other bytes, but a folio already present
    EXPECT_FALSE(documents[2].contains("contentBase64"));
    // rfind at position 0 is a prefix test: the note must begin with that title.
    EXPECT_EQ(documents[2]["reviewNotes"][0].get<std::string>().rfind("Comprobante ya registrado: ", 0), 0u);
    EXPECT_EQ(outcome.project["operations"].size(), 1u);
    EXPECT_EQ(outcome.imported, 3u);
    EXPECT_EQ(outcome.files[1].status, "duplicate");
}

// Payment matching only looks back in the selection. With the payment first, no invoice exists yet
// and the payment adds no operation. With the invoice first, it becomes a payment operation linked
// through relatedOperationId. The match ignores the capitals in the cited UUID, and the amount
// recorded equals the invoice subtotal, not the 116.00 paid.
TEST_F(ImportMerge, PaymentComplementFindsAnInvoiceOfTheSameSelection) {
    std::string payment =
        "<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/4\" Version=\"4.0\" TipoDeComprobante=\"P\" "
        "Moneda=\"XXX\" SubTotal=\"0\"><cfdi:Complemento><pago20:Pagos xmlns:pago20=\"http://www.sat.gob.mx/Pagos20\" "
        "Version=\"2.0\"><pago20:Pago FechaPago=\"2026-01-20T10:00:00\" MonedaP=\"MXN\"><pago20:DoctoRelacionado "
        "IdDocumento=\"AAAAAAAA-0000-0000-0000-000000000001\" MonedaDR=\"MXN\" ImpPagado=\"116.00\"/></pago20:Pago>"
        "</pago20:Pagos></cfdi:Complemento></cfdi:Comprobante>";
    const std::string invoice = invoiceXml("aaaaaaaa-0000-0000-0000-000000000001", "100.00");

    // The empty media types leave the .xml extension to choose the reader.
    ImportOutcome before = importFiles(project, {{"pago.xml", "", payment}, {"factura.xml", "", invoice}});
    EXPECT_EQ(before.project["operations"].size(), 1u);
    EXPECT_EQ(before.files[0].firstFinding, "Pago sin factura relacionada disponible");

    ImportOutcome after = importFiles(project, {{"factura.xml", "", invoice}, {"pago.xml", "", payment}});
    ASSERT_EQ(after.project["operations"].size(), 2u);
    const Json& paid = after.project["operations"][1];
    EXPECT_EQ(paid["type"], "payment");
    EXPECT_EQ(paid["amount"], "100.00");
    EXPECT_EQ(paid["relatedOperationId"], after.project["operations"][0]["id"]);
}

// A file that throws while being read becomes an observation prefixed with its name. It is marked
// failed and left out of documents, and the following files are still read. The progress callback
// runs once per file, failed ones included.
TEST_F(ImportMerge, FailedFilesBecomeObservationsAndTheRestGoesOn) {
    std::vector<std::size_t> done;
    ImportOutcome outcome = importFiles(
        project,
        {{"externo.xml", "", "<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><x>&e;</x>"},
         {"enorme.txt", "", std::string(80'000'001, ' ')},
         {"estado.csv", "", kStatement}},
        [&](std::size_t d, std::size_t total, const std::string&) {
            EXPECT_EQ(total, 3u);
            done.push_back(d);
        });
    EXPECT_EQ(done, (std::vector<std::size_t>{1, 2, 3}));
    EXPECT_EQ(outcome.imported, 1u);
    EXPECT_EQ(outcome.observations,
              (std::vector<std::string>{"externo.xml: El XML contiene declaraciones externas no admitidas.",
                                        "enorme.txt: El archivo supera el límite de 80 MB.",
                                        "Movimientos bancarios por relacionar"}));
    EXPECT_EQ(outcome.project["documents"].size(), 1u);
    EXPECT_TRUE(outcome.files[0].failed);
    EXPECT_EQ(outcome.files[0].firstFinding, "El XML contiene declaraciones externas no admitidas.");
    // With exactly one file imported the notice uses the singular form.
    EXPECT_EQ(outcome.notice, "1 documento importado. Revisa las observaciones y confirma los datos.");
    EXPECT_FALSE(outcome.noticeIsError);
}

// A JSON file that is not a project becomes an observation, and so does malformed JSON; for the
// latter only a non-empty message after the name prefix is required. With zero files imported the
// notice is flagged as an error, yet the revision is still added.
TEST_F(ImportMerge, NothingImportedIsAnErrorNotice) {
    ImportOutcome outcome = importFiles(project, {{"notas.json", "application/json", "{\"a\": 1}"},
                                                  {"roto.JSON", "", "{\"schemaVersion\":"}});
    EXPECT_EQ(outcome.imported, 0u);
    EXPECT_FALSE(outcome.newProject.has_value());
    EXPECT_EQ(outcome.notice, "0 documentos importados. Revisa las observaciones y confirma los datos.");
    EXPECT_TRUE(outcome.noticeIsError);
    ASSERT_EQ(outcome.observations.size(), 2u);
    EXPECT_EQ(outcome.observations[0],
              "notas.json: El archivo no es un proyecto Cuadrix compatible. Conserva el original y revisa su formato.");
    EXPECT_EQ(outcome.observations[1].rfind("roto.JSON: ", 0), 0u);
    EXPECT_GT(outcome.observations[1].size(), std::string("roto.JSON: ").size());
    EXPECT_EQ(outcome.project["revisions"].size(), 1u);
    EXPECT_TRUE(outcome.project["documents"].empty());
}

// A backup, whether wrapped with format metadata or given as a bare project, opens as newProject.
// It is renamed with a suffix, given a new id and reopened, with its operations unchanged. The
// open project comes back untouched, even the CSV read before the backup is left out, and the file
// after it is never read, so files holds two entries and there is no notice.
TEST_F(ImportMerge, BackupOpensAsANewProjectAndDropsTheRestOfTheSelection) {
    Json saved = cuadrix::core::sampleProject("business");
    saved["closed"] = true;
    const std::string savedId = saved["id"];
    Json wrapped = {{"format", "Cuadrix"}, {"version", 1}, {"exportedAt", "2026-01-31T00:00:00.000Z"}, {"project", saved}};

    for (const auto& [name, text] : {std::pair{std::string("respaldo.CUADRIX"), wrapped.dump(2)},
                                     std::pair{std::string("proyecto.json"), saved.dump()}}) {
        ImportOutcome outcome = importFiles(project, {{"estado.csv", "", kStatement},
                                                      {name, "", text},
                                                      {"despues.csv", "", kStatement + "07/01/2026,Otro,1\n"}});
        ASSERT_TRUE(outcome.newProject.has_value()) << name;
        const Json& opened = *outcome.newProject;
        EXPECT_EQ(opened["name"], saved["name"].get<std::string>() + " · respaldo");
        EXPECT_NE(opened["id"], savedId);
        EXPECT_EQ(opened["closed"], false);
        EXPECT_EQ(opened["operations"], saved["operations"]);
        EXPECT_EQ(outcome.project, project);  // nothing reaches the open project, not even the revision
        EXPECT_EQ(outcome.files.size(), 2u);   // the file after the backup is never read
        EXPECT_TRUE(outcome.files[1].backup);
        EXPECT_TRUE(outcome.notice.empty());
    }
}

// A closed project stops an import with a Failure. The empty selection below runs on the same
// closed project and returns it unchanged with no notice, so the closed check only stops
// selections that hold files.
TEST_F(ImportMerge, ClosedProjectsAndEmptySelections) {
    project["closed"] = true;
    try {
        importFiles(project, {{"estado.csv", "", kStatement}});
        FAIL() << "expected the closed period to stop the import";
    } catch (const Failure& error) {
        EXPECT_STREQ(error.what(), "Reabre el periodo para importar.");
    }
    ImportOutcome nothing = importFiles(project, {});
    EXPECT_EQ(nothing.project, project);
    EXPECT_TRUE(nothing.notice.empty());
}

// importOutcomeJson copies the project and omits newProject when there is none. Each file summary
// gets its counts per kind plus proposals, here the two bank transactions. diagnoses is an empty
// object when there are none.
TEST_F(ImportMerge, OutcomeAsJson) {
    ImportOutcome outcome = importFiles(project, {{"estado.csv", "", kStatement}, {"x.xml", "", "<!DOCTYPE a>"}});
    Json json = importOutcomeJson(outcome);
    EXPECT_EQ(json["project"], outcome.project);
    EXPECT_FALSE(json.contains("newProject"));
    EXPECT_EQ(json["imported"], 1);
    EXPECT_EQ(json["notice"], "1 documento importado. Revisa las observaciones y confirma los datos.");
    EXPECT_EQ(json["noticeIsError"], false);
    EXPECT_EQ(json["files"][0], (Json{{"name", "estado.csv"}, {"failed", false}, {"backup", false},
                                      {"status", "pending"}, {"operations", 0}, {"entries", 0},
                                      {"bankTransactions", 2}, {"proposals", 2},
                                      {"firstFinding", "Movimientos bancarios por relacionar"}}));
    EXPECT_EQ(json["files"][1]["failed"], true);
    EXPECT_EQ(json["diagnoses"], Json::object());
}

// The original kept with a document weighs in the size limit; a duplicate keeps none.
TEST_F(ImportMerge, KeptOriginalCountsTowardsTheSizeLimit) {
    const FileInput notes{"notas.txt", "text/plain", std::string(300'000, 'a')};  // its text keeps 100,000 characters
    // readSelectionFile is given the bytes still available, so subtracting from kMaxProjectBytes
    // stands for a project that already holds the rest.
    const std::size_t limit = cuadrix::core::kMaxProjectBytes;

    // With 600,000 bytes left the reading fits. readingBytes reports more than 500,000 bytes for
    // it, which is more than the 250,000 allowed below.
    FileReading fits = readSelectionFile(notes, project, limit - 600'000);
    EXPECT_TRUE(fits.imported());
    EXPECT_GT(readingBytes(fits, notes.bytes.size()), 500'000u);

    // Too little room refuses the reading with kProjectTooLarge, prefixed by the file name.
    FileReading refused = readSelectionFile(notes, project, limit - 250'000);
    EXPECT_FALSE(refused.imported());
    EXPECT_EQ(refused.observation, std::string("notas.txt: ") + cuadrix::core::kProjectTooLarge);

    Json withNotes = project;
    withNotes["documents"].push_back(fits.result["documents"][0]);
    // Against a project that already holds the same file, the reading is a duplicate that keeps no
    // original, so it fits where the first reading did not.
    FileReading duplicate = readSelectionFile(notes, withNotes, limit - 250'000);
    EXPECT_TRUE(duplicate.imported());
    EXPECT_FALSE(duplicate.keepsContent());
}
