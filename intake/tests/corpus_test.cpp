// Every file of the shared evidence corpus, imported the way a user would bring it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/decimal.h"
#include "core/lifecycle.h"
#include "intake/findings.h"
#include "intake/import_file.h"
#include "intake/import_merge.h"
#include "intake/tests/intake_fixture.h"

using namespace cuadrix::intake;
using namespace cuadrix::intake::testing;
namespace fs = std::filesystem;
namespace f = cuadrix::intake::finding;

namespace {

// CUADRIX_SOURCE_DIR is defined at build time. The corpus is expected in shared/corpus beside that
// directory.
fs::path corpusDir() { return fs::path(CUADRIX_SOURCE_DIR) / ".." / "shared" / "corpus"; }

// The test is skipped, not failed, when the corpus is absent. The caller supplies the final
// semicolon, so the macro works as a single statement.
#define REQUIRE_CORPUS()                                                                              \
    if (!fs::is_directory(corpusDir()))                                                               \
    GTEST_SKIP() << "No evidence corpus beside the sources (" << corpusDir().string() << "); skipped."

// The fields expected on the single proposed operation, compared as text.
struct Proposal {
    const char* type;
    const char* amount;
    const char* vatRate;
    const char* paymentMethod;
};

// The bank transactions expected: how many, the first one's date, amount and description, and the
// canonical text of the sum of all amounts.
struct Movements {
    size_t count;
    const char* firstDate;
    const char* firstAmount;
    const char* firstDescription;
    const char* sum;
};

// One row per corpus file. An empty proposal means no operation is expected, and empty movements
// means no bank transactions are expected.
struct CorpusRow {
    const char* file;                  // under corpus/
    const char* recipientRfc;          // the project's RFC in the first run
    std::vector<std::string> codes;    // findings, in order, with the recipient's RFC
    std::optional<Proposal> proposal;  // the one operation proposed, if any
    const char* uuid;                  // the document's folio ("" when none)
    std::optional<Movements> movements;
};

const std::vector<CorpusRow>& corpusTable() {
    // The order of rows matters in WholeCorpusInOneSelectionTwice: the stamped iva16 invoice comes
    // before the complement that pays it.
    static const std::vector<CorpusRow> rows = {
        {"cfdi/cfdiutils-33-I-real-implocal.xml", "DIM8701081LA", {f::CFDI_VERSION, f::CFDI_CONFIRM},
         Proposal{"expense", "1709.12", "0.160000", "bank"}, "CEE4BE01-ADFA-4DEB-8421-ADD60F0BEDAC", {}},
        {"cfdi/cfdiutils-I-iva16-real.xml", "MCI7306249Y1", {f::CFDI_CONFIRM},
         Proposal{"expense", "396.00", "0.160000", "bank"}, "04BF2854-FE7D-4377-9196-71248F060ABB", {}},
        {"cfdi/cfdiutils-I-usd-descuento-quot.xml", "COSC8001137NA", {f::CFDI_CURRENCY}, {}, "", {}},
        {"cfdi/cfdiutils-P-pago20-parcial.xml", "COSC8001137NA",
         {f::REP_INVOICE_MISSING, f::REP_INVOICE_MISSING, f::REP_CONFIRM}, {}, "", {}},
        {"cfdi/cfdiutils-P-pago20-two-payments-retenciones.xml", "AABF800614HI0",
         {f::REP_INVOICE_MISSING, f::REP_INVOICE_MISSING, f::REP_CONFIRM}, {}, "AF5FFF1F-8AA2-5279-BFA3-737F39C6EE9F", {}},
        // Its recipient RFC is empty: both runs import with an empty project RFC.
        {"cfdi/cfdiutils-P-pago20-usd-docs-anonymized.xml", "",
         {f::REP_CURRENCY, f::REP_CURRENCY, f::REP_CURRENCY, f::REP_CURRENCY, f::REP_CONFIRM}, {}, "", {}},
        {"cfdi/gobl-E-credit-note.xml", "URE180429TM6", {f::CFDI_CONFIRM},
         Proposal{"purchase_return", "1.77", "0.000000", "credit"}, "", {}},
        {"cfdi/gobl-I-descuento-retenciones-exento.xml", "URE180429TM6", {f::CFDI_TAX_SPLIT, f::CFDI_CONFIRM},
         Proposal{"expense", "220.70", "0.160000", "bank"}, "", {}},
        {"cfdi/gobl-I-ieps-tasa-cuota-iva16.xml", "URE180429TM6", {f::CFDI_TAX_SPLIT, f::CFDI_CONFIRM},
         Proposal{"expense", "64.00", "0.160000", "credit"}, "", {}},
        {"cfdi/gobl-I-usd.xml", "URE180429TM6", {f::CFDI_CURRENCY}, {}, "", {}},
        {"cfdi/satcfdi-33-I-exento-tasa0-iva16.xml", "MEBS780711118", {f::CFDI_VERSION, f::CFDI_TAX_SPLIT, f::CFDI_CONFIRM},
         Proposal{"expense", "286.21", "0.160000", "credit"}, "1FBA4626-947B-49AC-BCD4-A4AF266B3DBF", {}},
        {"cfdi/satcfdi-I-exento.xml", "KIJ0906199R1", {f::CFDI_CONFIRM}, Proposal{"expense", "15390.30", "0", "credit"},
         "", {}},
        {"cfdi/satcfdi-I-iva16-ppd-amp-stamped.xml", "KIJ0906199R1", {f::CFDI_CONFIRM},
         Proposal{"expense", "15390.30", "0.160000", "credit"}, "6D7434A6-E3F2-47AD-9E4C-08849946AFA0", {}},
        {"cfdi/satcfdi-I-iva8-unstamped.xml", "KIJ0906199R1", {f::CFDI_CONFIRM},
         Proposal{"expense", "15390.30", "0.080000", "credit"}, "", {}},
        // Alone, the complement finds no invoice; the pair is imported together below.
        {"cfdi/satcfdi-P-pago20-pays-iva16.xml", "KIJ0906199R1", {f::REP_INVOICE_MISSING, f::REP_CONFIRM}, {},
         "5B64ADA3-AA4C-40B4-A2F5-572CED52BE31", {}},
        {"bank/avanta-azteca-retiro-deposito.csv", "KIJ0906199R1", {f::BANK_RECONCILIATION}, {}, "",
         Movements{10, "2025-01-15", "-180.5", "COMPRA FARMACIA GUADALAJARA", "14045.5"}},
        // The file writes money out as positive; its running balance shows it, so the signs turn around.
        {"bank/avanta-banorte-importe-inverted-sign.csv", "KIJ0906199R1", {f::BANK_SIGN_CONVENTION, f::BANK_RECONCILIATION},
         {}, "", Movements{15, "2025-10-01", "25000", "ABONO TRANSFERENCIA CLIENTE", "62774.75"}},
        {"bank/avanta-bbva-cargo-abono.csv", "KIJ0906199R1", {f::BANK_RECONCILIATION}, {}, "",
         Movements{10, "2025-01-15", "-250", "COMPRA EN OXXO CENTRO", "20570.75"}},
        {"bank/avanta-santander-english-signed-amount.csv", "KIJ0906199R1", {f::BANK_RECONCILIATION}, {}, "",
         Movements{15, "2025-10-01", "25000", "INCOMING TRANSFER CUSTOMER PAYMENT", "62774.75"}},
    };
    return rows;
}

// Without a project RFC an invoice cannot be placed on either side: CFDI_RFC_MATCH comes before
// the confirmation finding, and the proposal is the recipient's.
std::vector<std::string> codesWithoutRfc(const CorpusRow& row) {
    std::vector<std::string> codes = row.codes;
    // Rows without CFDI_CONFIRM, such as payment, currency and bank rows, keep their codes
    // unchanged. Example: {CFDI_VERSION, CFDI_CONFIRM} becomes {CFDI_VERSION, CFDI_RFC_MATCH,
    // CFDI_CONFIRM}.
    auto confirm = std::find(codes.begin(), codes.end(), f::CFDI_CONFIRM);
    if (confirm != codes.end()) codes.insert(confirm, f::CFDI_RFC_MATCH);
    return codes;
}

FileInput corpusFile(const std::string& relative) {
    // rfind with position 0 tests for a prefix. Files under cfdi/ go in as XML and all others as
    // CSV, under their bare file name.
    std::string mime = relative.rfind("cfdi/", 0) == 0 ? "text/xml" : "text/csv";
    return FileInput{fs::path(relative).filename().string(), mime, readFile(corpusDir() / relative)};
}

void expectRow(const CorpusRow& row, const std::string& rfc, const std::vector<std::string>& codes) {
    // Names the file and RFC in any failure, because each row runs twice with different RFCs.
    SCOPED_TRACE(std::string(row.file) + " with RFC \"" + rfc + "\"");
    FileInput file = corpusFile(row.file);
    // An empty read means the file is missing or unreadable. Stopping here keeps that from showing
    // up as wrong findings.
    ASSERT_FALSE(file.bytes.empty());
    Json result = importFile(file, projectWithRfc(rfc));
    EXPECT_EQ(codesOf(result["issues"]), codes);
    const Json& document = result["documents"][0];
    // Each file imported alone leaves a pending document and no entries, whatever findings it
    // raises.
    EXPECT_EQ(document["status"], "pending");
    EXPECT_EQ(document.value("uuid", ""), row.uuid);
    EXPECT_TRUE(result["entries"].empty());

    if (row.proposal) {
        ASSERT_EQ(result["operations"].size(), 1u);
        const Json& operation = result["operations"][0];
        EXPECT_EQ(operation["type"], row.proposal->type);
        EXPECT_EQ(operation["amount"], row.proposal->amount);
        EXPECT_EQ(operation["vatRate"], row.proposal->vatRate);
        EXPECT_EQ(operation["paymentMethod"], row.proposal->paymentMethod);
        EXPECT_EQ(operation["confirmed"], false);
        // A proposed operation always comes with a text summary on its document.
        EXPECT_TRUE(document.contains("text"));
    } else {
        EXPECT_TRUE(result["operations"].empty());
    }

    const Json& movements = result["bankTransactions"];
    if (row.movements) {
        ASSERT_EQ(movements.size(), row.movements->count);
        EXPECT_EQ(movements[0]["date"], row.movements->firstDate);
        EXPECT_EQ(movements[0]["amount"], row.movements->firstAmount);
        EXPECT_EQ(movements[0]["description"], row.movements->firstDescription);
        cuadrix::core::Decimal sum(0);
        // The sum is built with Decimal so the expected total is compared exactly, in canonical
        // text.
        for (const Json& movement : movements) sum += *cuadrix::core::Decimal::parse(movement["amount"].get<std::string>());
        EXPECT_EQ(canonicalText(sum), row.movements->sum);
        // The reconciliation detail must begin with the count, for example "10 movimientos
        // importados.".
        EXPECT_EQ(findingWithCode(result["issues"], f::BANK_RECONCILIATION)["detail"].get<std::string>().rfind(std::to_string(row.movements->count) +
                                                                           " movimientos importados.", 0),
                  0u);
    } else {
        EXPECT_TRUE(movements.empty());
    }
}

}  // namespace

TEST(Corpus, TableCoversEveryFile) {
    REQUIRE_CORPUS();
    std::vector<std::string> inTable, onDisk;
    for (const CorpusRow& row : corpusTable()) inTable.push_back(row.file);
    // Only the direct entries of cfdi and bank are listed.
    for (const char* folder : {"cfdi", "bank"})
        for (const auto& entry : fs::directory_iterator(corpusDir() / folder))
            onDisk.push_back(std::string(folder) + "/" + entry.path().filename().string());
    std::sort(inTable.begin(), inTable.end());
    std::sort(onDisk.begin(), onDisk.end());
    // Comparing the sorted lists fails when a corpus file has no row or a row names a file that is
    // missing.
    EXPECT_EQ(inTable, onDisk);
}

TEST(Corpus, EachFileWithTheRecipientsRfc) {
    REQUIRE_CORPUS();
    for (const CorpusRow& row : corpusTable()) expectRow(row, row.recipientRfc, row.codes);
}

TEST(Corpus, EachFileWithoutProjectRfc) {
    REQUIRE_CORPUS();
    // The same rows are run again with an empty project RFC, with CFDI_RFC_MATCH added to the
    // codes.
    for (const CorpusRow& row : corpusTable()) expectRow(row, "", codesWithoutRfc(row));
}

TEST(Corpus, EntityReferencesInRfcAndNamesStayAsWritten) {
    REQUIRE_CORPUS();
    Json result = importFile(corpusFile("cfdi/satcfdi-I-iva8-unstamped.xml"), projectWithRfc("KIJ0906199R1"));
    Json summary = Json::parse(result["documents"][0]["text"].get<std::string>());
    // The entity reference in the issuer RFC is kept as written.
    EXPECT_EQ(summary["issuer"], "H&amp;E951128469");
    EXPECT_EQ(summary["vat"], "1231.22");
    EXPECT_EQ(summary["concepts"], Json::array({"SERVICIOS DE FACTURACION"}));
}

TEST(Corpus, PaymentComplementBeforeAndAfterItsInvoice) {
    REQUIRE_CORPUS();
    ClockScope clock;
    Json project = projectWithRfc("KIJ0906199R1");
    FileInput invoice = corpusFile("cfdi/satcfdi-I-iva16-ppd-amp-stamped.xml");
    FileInput payment = corpusFile("cfdi/satcfdi-P-pago20-pays-iva16.xml");

    // When the payment comes first, its invoice is not yet in the project. Only the expense is
    // proposed, and the complement's document gets a review note instead of a payment.
    ImportOutcome before = importFiles(project, {payment, invoice});
    ASSERT_EQ(before.project["operations"].size(), 1u);
    EXPECT_EQ(before.project["operations"][0]["type"], "expense");
    const std::string notes = before.project["documents"][0]["reviewNotes"][0];
    EXPECT_EQ(notes, "Pago sin factura relacionada disponible: Factura 6D7434A6-E3F2-47AD-9E4C-08849946AFA0; importe "
                     "17852.75. Importa la factura y vuelve a relacionar el complemento; no se inventó la base del pago.");

    // When the invoice comes first, the complement links to the expense. Traced: 17852.75 / 1.16 =
    // 15390.30.
    ImportOutcome after = importFiles(project, {invoice, payment});
    ASSERT_EQ(after.project["operations"].size(), 2u);
    const Json& expense = after.project["operations"][0];
    const Json& paid = after.project["operations"][1];
    EXPECT_EQ(paid["type"], "payment");
    EXPECT_EQ(paid["date"], "2020-01-02");
    EXPECT_EQ(paid["description"], "Pago de CFDI 6D7434A6-E3F2-47AD-9E4C-08849946AFA0");
    EXPECT_EQ(paid["amount"], "15390.30");  // 17852.75 / 1.16
    EXPECT_EQ(paid["vatRate"], "0.16");
    EXPECT_EQ(paid["paymentMethod"], "bank");
    EXPECT_EQ(paid["relatedOperationId"], expense["id"]);
    EXPECT_EQ(paid["invoiceId"], "5B64ADA3-AA4C-40B4-A2F5-572CED52BE31");
    // The payment is sourced from the second document, the complement.
    EXPECT_EQ(paid["sourceIds"], Json::array({after.project["documents"][1]["id"]}));
}

TEST(Corpus, WholeCorpusInOneSelectionTwice) {
    REQUIRE_CORPUS();
    std::vector<FileInput> files;
    for (const CorpusRow& row : corpusTable()) files.push_back(corpusFile(row.file));
    const size_t count = files.size();
    // The second half repeats each file in the same order, so document count + i is the copy of
    // document i.
    for (size_t i = 0; i < count; ++i) files.push_back(files[i]);

    ImportOutcome outcome = importFiles(projectWithRfc("KIJ0906199R1"), files);
    // imported counts duplicates too: both copies of every file.
    EXPECT_EQ(outcome.imported, files.size());
    const Json& documents = outcome.project["documents"];
    ASSERT_EQ(documents.size(), files.size());
    for (size_t i = 0; i < count; ++i) {
        EXPECT_EQ(documents[i]["status"], "pending") << documents[i]["name"];
        EXPECT_EQ(documents[count + i]["status"], "duplicate") << documents[i]["name"];
        // Duplicates keep no copy of their content.
        EXPECT_FALSE(documents[count + i].contains("contentBase64"));
    }
    // The invoice came before its payment complement in the table, so the complement found it.
    const Json& operations = outcome.project["operations"];
    EXPECT_EQ(std::count_if(operations.begin(), operations.end(),
                            [](const Json& operation) { return operation["type"] == "payment"; }),
              1);
    // 50 is the sum of the bank rows: 10 + 15 + 10 + 15.
    EXPECT_EQ(outcome.project["bankTransactions"].size(), 50u);
    // The merged project must pass normalizeProject and serialize without throwing.
    EXPECT_NO_THROW(cuadrix::core::normalizeProject(outcome.project));
    EXPECT_NO_THROW((void)outcome.project.dump());
}

TEST(Corpus, TruncatedInvoice) {
    REQUIRE_CORPUS();
    FileInput file = corpusFile("cfdi/cfdiutils-I-iva16-real.xml");
    // Cutting the file to half its bytes yields only XML_INVALID and no operation.
    file.bytes.resize(file.bytes.size() / 2);
    Json result = importFile(file, projectWithRfc("MCI7306249Y1"));
    EXPECT_EQ(codesOf(result["issues"]), std::vector<std::string>{f::XML_INVALID});
    EXPECT_TRUE(result["operations"].empty());
}
