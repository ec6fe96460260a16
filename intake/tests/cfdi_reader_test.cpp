/*
 * Tests for readCfdi, which takes the text of a voucher, the project JSON and the document JSON.
 * It returns a CfdiReading with proposed operations and findings, and it writes uuid, text and
 * status into the document it was given. The helpers at the top build vouchers by joining strings,
 * so each test sets only the attributes or children it checks. read() wraps every call with the
 * same pending document "doc-1". The tests cover the side chosen by the project RFC, the VAT rate
 * and split, descriptions and dates, vouchers that are refused, duplicate folios, declarations
 * refused by throwing Failure, cut-off XML, and payment complements that point at invoices already
 * in the project.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/failure.h"
#include "intake/cfdi_reader.h"
#include "intake/findings.h"
#include "intake/tests/intake_fixture.h"

using namespace cuadrix::intake;
using namespace cuadrix::intake::testing;
using cuadrix::core::Failure;

namespace {

// Every voucher carries kIssuer in Emisor and kRecipient in Receptor. Which of the two equals the
// project RFC decides the side of the operation.
const char* const kIssuer = "EKU9003173C9";
const char* const kRecipient = "KIJ0906199R1";
// The stamp writes this folio in lower case, so expecting the upper-case form checks that the
// reader upper-cases the UUID.
const char* const kUuid = "6D7434A6-E3F2-47AD-9E4C-08849946AFA0";

// A CFDI 4.0 voucher; `root` adds or overrides attributes of Comprobante, `body` its children.
std::string voucher(const std::string& root, const std::string& body, bool stamped = true) {
    // With stamped=false the TimbreFiscalDigital complement is left out, so the voucher has no
    // UUID. The operation then gets no invoiceId and the document gets no uuid, as the bare case
    // in DescriptionDatePaymentMethodAndVersion checks.
    std::string stamp = stamped ? "<cfdi:Complemento><tfd:TimbreFiscalDigital "
                                  "xmlns:tfd=\"http://www.sat.gob.mx/TimbreFiscalDigital\" Version=\"1.1\" "
                                  "UUID=\"6d7434a6-e3f2-47ad-9e4c-08849946afa0\"/></cfdi:Complemento>"
                                : "";
    // root follows the namespace declaration, so its attributes land on Comprobante. The stamp's
    // Complemento is written after body, so body can hold a Complemento of its own, as the payment
    // complements do.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/4\" " + root + ">"
           "<cfdi:Emisor Rfc=\"" + std::string(kIssuer) + "\"/><cfdi:Receptor Rfc=\"" + kRecipient + "\"/>" +
           body + stamp + "</cfdi:Comprobante>";
}

// An empty rate or amount drops that attribute altogether. This is how an exempt transfer is
// written: TipoFactor "Exento" with no TasaOCuota and no Importe. tax defaults to "002"; the
// TaxesDecideRateAndSplit cases use "003" as the other transferred tax.
std::string vatTransfer(const std::string& rate, const std::string& amount, const std::string& factor = "Tasa",
                        const std::string& tax = "002") {
    std::string out = "<cfdi:Traslado Impuesto=\"" + tax + "\" TipoFactor=\"" + factor + "\"";
    if (!rate.empty()) out += " TasaOCuota=\"" + rate + "\"";
    if (!amount.empty()) out += " Importe=\"" + amount + "\"";
    return out + "/>";
}

// Retenciones is written only when withholdings is non-empty, but Traslados is always written,
// even when it is empty.
std::string taxes(const std::string& transfers, const std::string& withholdings = "") {
    return "<cfdi:Impuestos>" + (withholdings.empty() ? "" : "<cfdi:Retenciones>" + withholdings + "</cfdi:Retenciones>") +
           "<cfdi:Traslados>" + transfers + "</cfdi:Traslados></cfdi:Impuestos>";
}

// An empty description still produces a Concepto element. This lets tests check that empty
// descriptions are skipped when the concepts are joined.
std::string concepts(std::initializer_list<std::string> descriptions) {
    std::string out = "<cfdi:Conceptos>";
    for (const std::string& d : descriptions) out += "<cfdi:Concepto Cantidad=\"1\" Descripcion=\"" + d + "\"/>";
    return out + "</cfdi:Conceptos>";
}

// Root attributes of an income voucher in pesos with MetodoPago PUE, which the tests expect to map
// to "bank". The trailing space lets callers append SubTotal and the other attributes directly.
const std::string kIncome = "Version=\"4.0\" TipoDeComprobante=\"I\" Moneda=\"MXN\" Fecha=\"2026-01-12T10:00:00\" "
                            "MetodoPago=\"PUE\" ";

// The document is kept beside the reading because readCfdi changes the document it receives,
// adding uuid and text or changing status.
struct Read {
    Json document;
    CfdiReading reading;
};

Read read(const std::string& xml, const Json& project) {
    Read out;
    // Each test document starts pending with id "doc-1". That id is what every operation's
    // sourceIds and every finding's sourceId must echo.
    out.document = {{"id", "doc-1"}, {"name", "factura.xml"}, {"status", "pending"}};
    out.reading = readCfdi(xml, project, out.document);
    return out;
}

}  // namespace

// Traced: SubTotal 1000.00 minus Descuento 100.00 gives an amount of 900.00, and 16% of 900 is
// 144.00, so the VAT agrees and no split finding appears. The project RFC is the recipient's, so
// an income voucher becomes an "expense".
TEST(CfdiReader, IncomeInvoiceBecomesOneUnconfirmedOperation) {
    ClockScope clock;
    std::string xml = voucher(kIncome + "SubTotal=\"1000.00\" Descuento=\"100.00\" Total=\"1044.00\"",
                              concepts({"Servicio A", "", "Servicio B"}) + taxes(vatTransfer("0.160000", "144.00")));
    Read r = read(xml, projectWithRfc(kRecipient));
    // Only CFDI_CONFIRM is expected: a proposal always asks the user to confirm, and nothing else
    // is wrong with this voucher.
    EXPECT_EQ(codesOf(r.reading.issues), std::vector<std::string>{finding::CFDI_CONFIRM});
    ASSERT_EQ(r.reading.operations.size(), 1u);
    const Json& operation = r.reading.operations[0];
    // The keys are collected in iteration order and compared as a list, so this check fixes the
    // order in which the reader writes the operation's fields.
    std::vector<std::string> keys;
    for (auto it = operation.begin(); it != operation.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "date", "type", "description", "amount", "vatRate", "paymentMethod",
                                              "sourceIds", "confirmed", "invoiceId", "taxDeductible"}));
    EXPECT_EQ(operation["date"], "2026-01-12");
    EXPECT_EQ(operation["type"], "expense");
    // The empty middle concept is dropped, and the other two are joined with "; ".
    EXPECT_EQ(operation["description"], "Servicio A; Servicio B");
    EXPECT_EQ(operation["amount"], "900.00");
    EXPECT_EQ(operation["vatRate"], "0.160000");  // the attribute text, unchanged
    EXPECT_EQ(operation["paymentMethod"], "bank");
    EXPECT_EQ(operation["sourceIds"], Json::array({"doc-1"}));
    EXPECT_EQ(operation["confirmed"], false);
    EXPECT_EQ(operation["invoiceId"], kUuid);
    EXPECT_EQ(operation["taxDeductible"], false);
    EXPECT_EQ(r.document["uuid"], kUuid);
    EXPECT_EQ(r.document["status"], "pending");
    // The summary is stored as a JSON string. Parsing both sides makes the check ignore key order
    // and spacing. The empty concept is absent here too, and vat is the sum of the transfers.
    EXPECT_EQ(Json::parse(r.document["text"].get<std::string>()),
              Json::parse(R"({"version":"4.0","issuer":"EKU9003173C9","recipient":"KIJ0906199R1","subtotal":"1000.00",
                 "discount":"100.00","vat":"144.00","total":"1044.00","method":"PUE",
                 "concepts":["Servicio A","Servicio B"]})"));
    // Every finding carries the document id as its sourceId.
    for (const Json& issue : r.reading.issues) EXPECT_EQ(issue["sourceId"], "doc-1");
}

TEST(CfdiReader, TaxesDecideRateAndSplit) {
    struct Case {
        const char* name;
        std::string taxes;
        const char* rate;
        bool split;
    };
    // Each case replaces only the Impuestos block. The base is always 1000 - 100 = 900, so 16% VAT
    // is 144.00. 144.02 passes and 144.03 is flagged, so differences up to two cents are
    // tolerated. Two different rates give rate "0" plus a split. The same rate twice adds up to
    // 144 and passes. Another transferred tax or any withholding keeps the rate but flags a split.
    const Case cases[] = {
        {"one rate that agrees", taxes(vatTransfer("0.160000", "144.00")), "0.160000", false},
        {"VAT off by six pesos", taxes(vatTransfer("0.160000", "150.00")), "0.160000", true},
        {"VAT off by two cents", taxes(vatTransfer("0.160000", "144.02")), "0.160000", false},
        {"VAT off by three cents", taxes(vatTransfer("0.160000", "144.03")), "0.160000", true},
        {"two rates", taxes(vatTransfer("0.160000", "80.00") + vatTransfer("0.080000", "32.00")), "0", true},
        {"same rate twice", taxes(vatTransfer("0.160000", "100.00") + vatTransfer("0.160000", "44.00")), "0.160000", false},
        {"exempt only", taxes(vatTransfer("", "", "Exento")), "0", false},
        {"exempt beside a rate", taxes(vatTransfer("", "", "Exento") + vatTransfer("0.160000", "144.00")), "0.160000", false},
        {"another transferred tax", taxes(vatTransfer("0.160000", "144.00") + vatTransfer("0.265000", "10", "Tasa", "003")),
         "0.160000", true},
        {"a withholding", taxes(vatTransfer("0.160000", "144.00"), "<cfdi:Retencion Impuesto=\"001\" Importe=\"90\"/>"),
         "0.160000", true},
        {"unreadable rate", taxes(vatTransfer("dieciseis", "144.00")), "0", true},
        {"no taxes at all", "", "0", false},
        // Taxes of the concepts alone do not count: only the voucher's own.
        {"concept taxes only",
         "<cfdi:Conceptos><cfdi:Concepto Descripcion=\"x\">" + taxes(vatTransfer("0.080000", "72.00")) +
             "</cfdi:Concepto></cfdi:Conceptos>",
         "0", false},
    };
    for (const Case& c : cases) {
        // There is no Total attribute here: the amount and the VAT check depend only on SubTotal
        // and Descuento.
        Read r = read(voucher(kIncome + "SubTotal=\"1000.00\" Descuento=\"100.00\"", c.taxes), projectWithRfc(kRecipient));
        ASSERT_EQ(r.reading.operations.size(), 1u) << c.name;
        EXPECT_EQ(r.reading.operations[0]["vatRate"], c.rate) << c.name;
        EXPECT_EQ(!findingWithCode(r.reading.issues, finding::CFDI_TAX_SPLIT).empty(), c.split) << c.name;
    }
}

TEST(CfdiReader, ProjectRfcDecidesTheSide) {
    struct Case {
        const char* rfc;
        const char* type;
        const char* operationType;
        const char* rfcFinding;  // detail of CFDI_RFC_MATCH, or empty when the side is known
    };
    // Matching the recipient gives expense or purchase_return, and matching the issuer gives sale
    // or sale_return. A project RFC that matches neither, or an empty one, still yields the
    // recipient-side type, plus a CFDI_RFC_MATCH finding whose detail differs between the two
    // cases.
    const Case cases[] = {
        {kRecipient, "I", "expense", ""},
        {kRecipient, "E", "purchase_return", ""},
        {kIssuer, "I", "sale", ""},
        {kIssuer, "E", "sale_return", ""},
        {"  kij0906199r1 ", "I", "expense", ""},  // trimmed and compared in upper case
        {"XAXX010101000", "I", "expense", "El RFC del proyecto no coincide con emisor ni receptor."},
        {"XAXX010101000", "E", "purchase_return", "El RFC del proyecto no coincide con emisor ni receptor."},
        {"", "I", "expense", "Configura el RFC del proyecto para identificar ingreso o egreso."},
    };
    for (const Case& c : cases) {
        // The root is kept minimal, with no Fecha, MetodoPago or concepts, so only the RFC and the
        // type vary between cases.
        std::string root = "Version=\"4.0\" Moneda=\"MXN\" SubTotal=\"100\" TipoDeComprobante=\"" + std::string(c.type) + "\"";
        Read r = read(voucher(root, ""), projectWithRfc(c.rfc));
        ASSERT_EQ(r.reading.operations.size(), 1u) << c.rfc << c.type;
        EXPECT_EQ(r.reading.operations[0]["type"], c.operationType) << c.rfc << c.type;
        // findingWithCode gives an empty object when the code is absent, so value("detail", "") is
        // "" for the cases where the side is known.
        EXPECT_EQ(findingWithCode(r.reading.issues, finding::CFDI_RFC_MATCH).value("detail", ""), c.rfcFinding)
            << c.rfc << c.type;
    }
}

TEST(CfdiReader, DescriptionDatePaymentMethodAndVersion) {
    // The second argument sets the project period. A voucher without Fecha takes the first day of
    // that period, "2026-03-01".
    Json project = projectWithRfc(kRecipient, "2026-03");
    // No concepts: the kind of voucher with its series and folio; no date: the period start.
    Read credit = read(voucher("Version=\"3.3\" TipoDeComprobante=\"E\" SubTotal=\"10\" Serie=\"CN\" Folio=\"0003\" "
                               "MetodoPago=\"PPD\"",
                               ""),
                       project);
    ASSERT_EQ(credit.reading.operations.size(), 1u);
    // Without concepts, the description is the kind of voucher followed by Serie and Folio joined
    // with no separator.
    EXPECT_EQ(credit.reading.operations[0]["description"], "Nota de crédito CN0003");
    EXPECT_EQ(credit.reading.operations[0]["date"], "2026-03-01");
    EXPECT_EQ(credit.reading.operations[0]["paymentMethod"], "credit");
    // Version 3.3 raises CFDI_VERSION ahead of CFDI_CONFIRM, and its detail names the version that
    // was found.
    EXPECT_EQ(codesOf(credit.reading.issues), (std::vector<std::string>{finding::CFDI_VERSION, finding::CFDI_CONFIRM}));
    EXPECT_EQ(credit.reading.issues[0]["detail"], "Versión detectada: 3.3.");

    Read bare = read(voucher("TipoDeComprobante=\"I\" SubTotal=\"10\"", "", false), project);
    // Without concepts, Serie or Folio, only the kind "Factura " is left, with its trailing space.
    EXPECT_EQ(bare.reading.operations[0]["description"], "Factura ");
    EXPECT_EQ(bare.reading.issues[0]["detail"], "Versión detectada: desconocida.");
    EXPECT_FALSE(bare.reading.operations[0].contains("invoiceId"));
    EXPECT_FALSE(bare.document.contains("uuid"));
    Json summary = Json::parse(bare.document["text"].get<std::string>());
    // Absent attributes are left out of the summary, except that discount defaults to "0". vat is
    // the transfer total written with two decimals, so it is "0.00" even with no taxes.
    EXPECT_FALSE(summary.contains("version"));
    EXPECT_FALSE(summary.contains("total"));
    EXPECT_EQ(summary["discount"], "0");
    EXPECT_EQ(summary["vat"], "0.00");

    // Dates are cut at ten characters, never inside one.
    Read odd = read(voucher("Version=\"4.0\" TipoDeComprobante=\"I\" SubTotal=\"1\" Fecha=\"2026-01-ñ2T10:00\"", ""), project);
    // Each "ñ" takes two bytes in UTF-8. Cutting by bytes would give a different prefix, so the
    // expected date shows the cut counts characters.
    EXPECT_EQ(odd.reading.operations[0]["date"], "2026-01-ñ2");

    Read lowerVersion = read(voucher("version=\"4.0\" TipoDeComprobante=\"I\" SubTotal=\"10\"", ""), project);
    // A lower-case "version" attribute still counts as the version, so no CFDI_VERSION finding is
    // raised. The bare voucher above, which has no version at all, does raise one.
    EXPECT_EQ(findingWithCode(lowerVersion.reading.issues, finding::CFDI_VERSION), Json::object());

    // Long descriptions are cut at 400 characters, not bytes.
    std::string ene;
    for (int i = 0; i < 300; ++i) ene += "ñ";
    Read longer = read(voucher(kIncome + "SubTotal=\"10\"", concepts({ene, ene})), project);
    // Worked: 300 "ñ" + "; " + 98 "ñ" = 400 characters, so the second concept is cut after its
    // 98th character.
    std::string expected = ene + "; ";
    for (int i = 0; i < 98; ++i) expected += "ñ";
    EXPECT_EQ(longer.reading.operations[0]["description"], expected);
}

TEST(CfdiReader, EntityReferencesStayAsWritten) {
    Read r = read(voucher(kIncome + "SubTotal=\"3300\"", concepts({"Pantalla led 3x4&quot; con cable &amp; HDMI &#241;"})),
                  projectWithRfc(kRecipient));
    ASSERT_EQ(r.reading.operations.size(), 1u);
    // Entity references are neither decoded nor escaped again; the description keeps the attribute
    // text byte for byte.
    EXPECT_EQ(r.reading.operations[0]["description"], "Pantalla led 3x4&quot; con cable &amp; HDMI &#241;");
}

TEST(CfdiReader, NamespacePrefixesAreIgnored) {
    std::string plain = "<Comprobante Version=\"4.0\" TipoDeComprobante=\"I\" SubTotal=\"50\">"
                        "<Receptor Rfc=\"KIJ0906199R1\"/></Comprobante>";
    // Neither Moneda nor a prefix is present here, yet an amount is produced, and the bare "50" is
    // written with two decimals as "50.00".
    EXPECT_EQ(read(plain, projectWithRfc(kRecipient)).reading.operations[0]["amount"], "50.00");
    std::string other = "<x:Comprobante xmlns:x=\"urn:x\" x:Version=\"4.0\" x:TipoDeComprobante=\"I\" x:SubTotal=\"7\">"
                        "<x:Receptor x:Rfc=\"KIJ0906199R1\"/></x:Comprobante>";
    Read r = read(other, projectWithRfc(kRecipient));
    // Only CFDI_CONFIRM is expected, so x:Version and x:Rfc were read like the unprefixed names:
    // no version or RFC finding appears.
    EXPECT_EQ(codesOf(r.reading.issues), std::vector<std::string>{finding::CFDI_CONFIRM});
    EXPECT_EQ(r.reading.operations[0]["amount"], "7.00");
}

TEST(CfdiReader, VouchersThatAreNotConverted) {
    struct Case {
        const char* name;
        std::string xml;
        std::vector<std::string> codes;
        const char* detail;  // of the first finding
    };
    // Each case yields findings but no operation and no text summary. A root other than
    // Comprobante and empty input give the same XML_NOT_CFDI detail. A missing or unreadable
    // SubTotal is refused even when Total is present.
    const Case cases[] = {
        {"another root", "<Factura><Comprobante/></Factura>", {finding::XML_NOT_CFDI},
         "No se encontró el elemento Comprobante."},
        {"empty text", "", {finding::XML_NOT_CFDI}, "No se encontró el elemento Comprobante."},
        {"in dollars", voucher("Version=\"4.0\" TipoDeComprobante=\"I\" Moneda=\"USD\" SubTotal=\"200\"", ""), {finding::CFDI_CURRENCY},
         "Moneda USD; se conserva el documento sin interpretar sus importes como pesos."},
        {"transfer voucher", voucher("Version=\"4.0\" TipoDeComprobante=\"T\"", ""), {finding::CFDI_TYPE},
         "Tipo T no se convierte automáticamente en una operación."},
        {"no type", voucher("Version=\"4.0\"", ""), {finding::CFDI_TYPE},
         "Tipo desconocido no se convierte automáticamente en una operación."},
        {"no subtotal", voucher("Version=\"4.0\" TipoDeComprobante=\"I\" Total=\"116\"", ""), {finding::CFDI_SUBTOTAL},
         "No se usará el total como base sin IVA."},
        {"unreadable subtotal", voucher("Version=\"4.0\" TipoDeComprobante=\"I\" SubTotal=\"cien\"", ""),
         {finding::CFDI_SUBTOTAL}, "No se usará el total como base sin IVA."},
    };
    for (const Case& c : cases) {
        Read r = read(c.xml, projectWithRfc(kRecipient));
        EXPECT_EQ(codesOf(r.reading.issues), c.codes) << c.name;
        EXPECT_TRUE(r.reading.operations.empty()) << c.name;
        ASSERT_FALSE(r.reading.issues.empty()) << c.name;
        EXPECT_EQ(r.reading.issues[0]["detail"], c.detail) << c.name;
        EXPECT_FALSE(r.document.contains("text")) << c.name;
    }
    Read dollars = read(voucher("Version=\"4.0\" TipoDeComprobante=\"I\" Moneda=\"USD\" SubTotal=\"200\"", ""), projectWithRfc(kRecipient));
    // A foreign currency is an error, not a warning.
    EXPECT_EQ(dollars.reading.issues[0]["severity"], "error");
    EXPECT_EQ(dollars.document["uuid"], kUuid);  // the document stays as evidence with its folio
}

TEST(CfdiReader, SecondImportOfAFolioIsADuplicate) {
    Json project = projectWithRfc(kRecipient);
    // The earlier document holds the same folio as the stamp in this voucher.
    project["documents"].push_back({{"id", "earlier"}, {"uuid", "6d7434a6-e3f2-47ad-9e4c-08849946afa0"}});
    Read r = read(voucher(kIncome + "SubTotal=\"10\"", ""), project);
    // A duplicate yields only DUPLICATE_UUID: no confirmation finding and no operation. Its detail
    // shows the folio in upper case.
    EXPECT_EQ(codesOf(r.reading.issues), std::vector<std::string>{finding::DUPLICATE_UUID});
    EXPECT_EQ(r.reading.issues[0]["detail"], std::string("El UUID ") + kUuid + " ya forma parte del proyecto.");
    EXPECT_EQ(r.document["status"], "duplicate");
    EXPECT_TRUE(r.reading.operations.empty());
}

TEST(CfdiReader, DeclarationsAreRefusedBeforeParsing) {
    // The first input nests entity definitions that multiply when expanded, and the second
    // declares an external entity that points at a local file.
    const std::string laughs = R"(<?xml version="1.0"?>
<!DOCTYPE lolz [<!ENTITY lol "lol"><!ENTITY lol2 "&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;">
<!ENTITY lol3 "&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;">]>
<cfdi:Comprobante xmlns:cfdi="http://www.sat.gob.mx/cfd/4" Version="4.0" TipoDeComprobante="I" SubTotal="1">
<cfdi:Conceptos><cfdi:Concepto Descripcion="&lol3;"/></cfdi:Conceptos></cfdi:Comprobante>)";
    const std::string external = R"(<?xml version="1.0"?><!doctype c [<!entity xxe SYSTEM "file:///etc/passwd">]>
<Comprobante Version="4.0" TipoDeComprobante="I" SubTotal="1"><Emisor Rfc="&xxe;"/></Comprobante>)";
    // A mixed-case "<!EnTiTy" inside an element is refused too. The check therefore ignores case
    // and is not limited to the prolog.
    const std::string entityOnly = "<Comprobante><!EnTiTy x \"y\"></Comprobante>";
    for (const std::string& xml : {laughs, external, entityOnly}) {
        Json document = {{"id", "doc-1"}};
        // These inputs make readCfdi throw Failure instead of returning a finding. The document it
        // was handed stays without a uuid.
        try {
            readCfdi(xml, projectWithRfc(kRecipient), document);
            FAIL() << "expected a refusal";
        } catch (const Failure& error) {
            EXPECT_STREQ(error.what(), "El XML contiene declaraciones externas no admitidas.");
        }
        EXPECT_FALSE(document.contains("uuid"));
    }
}

TEST(CfdiReader, MalformedXmlIsAFindingAndNothingIsRead) {
    std::string whole = voucher(kIncome + "SubTotal=\"1000.00\"", concepts({"Servicio"}) +
                                                                    taxes(vatTransfer("0.160000", "160.00")));
    // The voucher is cut at a third, at half, and five bytes before its end, which leaves the
    // closing tag unfinished. Each cut yields only XML_INVALID, with no operation and no uuid.
    for (size_t cut : {whole.size() / 3, whole.size() / 2, whole.size() - 5}) {
        Read r = read(whole.substr(0, cut), projectWithRfc(kRecipient));
        EXPECT_EQ(codesOf(r.reading.issues), std::vector<std::string>{finding::XML_INVALID}) << cut;
        EXPECT_TRUE(r.reading.operations.empty());
        EXPECT_FALSE(r.document.contains("uuid"));
    }
    // The elements are complete enough to find Comprobante, but Emisor is never closed, so this is
    // still XML_INVALID and not XML_NOT_CFDI.
    Read broken = read("<Comprobante SubTotal=\"1\"><Emisor></Comprobante>", projectWithRfc(kRecipient));
    EXPECT_EQ(codesOf(broken.reading.issues), std::vector<std::string>{finding::XML_INVALID});
}

namespace {

std::string paymentComplement(const std::string& pagosVersion, const std::string& payments, bool stamped = true) {
    // A payment voucher: type P, currency XXX, SubTotal 0, with the Pagos complement placed before
    // the stamp's Complemento. The Fecha given here is the date used when a Pago has no FechaPago.
    return voucher("Version=\"4.0\" TipoDeComprobante=\"P\" Moneda=\"XXX\" SubTotal=\"0\" Fecha=\"2026-01-20T09:00:00\"",
                   "<cfdi:Complemento><pago20:Pagos xmlns:pago20=\"http://www.sat.gob.mx/Pagos20\" Version=\"" +
                       pagosVersion + "\">" + payments + "</pago20:Pagos></cfdi:Complemento>",
                   stamped);
}

std::string payment(const std::string& attributes, const std::string& related) {
    return "<pago20:Pago " + attributes + ">" + related + "</pago20:Pago>";
}

std::string relatedDocument(const std::string& attributes) { return "<pago20:DoctoRelacionado " + attributes + "/>"; }

// Stands for an invoice already in the project. Payments can be linked to it through invoiceId,
// and its vatRate is used to take the VAT out of the amount paid.
Json invoiceOperation(const std::string& id, const std::string& type, const std::string& invoiceId, const std::string& rate) {
    return {{"id", id},         {"date", "2026-01-05"}, {"type", type}, {"description", "Factura"},
            {"amount", "100"}, {"vatRate", rate},      {"paymentMethod", "credit"},
            {"sourceIds", Json::array()}, {"confirmed", true}, {"invoiceId", invoiceId}};
}

}  // namespace

TEST(CfdiReader, PaymentComplementPaysTheProjectsInvoices) {
    ClockScope clock;
    // The project RFC is the issuer's. Even so, the link to buy-1 gives a "payment" and the link
    // to sale-1 a "collection", so the type follows the type of the linked operation.
    Json project = projectWithRfc(kIssuer);
    project["operations"].push_back(invoiceOperation("sale-1", "sale", "aaaaaaaa-0000-0000-0000-000000000001", "0.16"));
    project["operations"].push_back(invoiceOperation("buy-1", "expense", "AAAAAAAA-0000-0000-0000-000000000002", ""));
    project["operations"].push_back(invoiceOperation("buy-2", "purchase", "AAAAAAAA-0000-0000-0000-000000000003", "0.160000"));
    // The IdDocumento values differ in case from the stored invoiceIds, and all still match.
    // "1,000.01" is read as 1000.01.
    std::string xml = paymentComplement(
        "2.0",
        payment("FechaPago=\"2026-01-18T17:00:00\" MonedaP=\"MXN\"",
                relatedDocument("IdDocumento=\"AAAAAAAA-0000-0000-0000-000000000001\" MonedaDR=\"MXN\" ImpPagado=\"116.00\"") +
                    relatedDocument("IdDocumento=\"aaaaaaaa-0000-0000-0000-000000000002\" ImpPagado=\"116.00\"")) +
            payment("MonedaP=\"MXN\"",
                    relatedDocument("IdDocumento=\"AAAAAAAA-0000-0000-0000-000000000003\" ImpPagado=\"1,000.01\"")));
    Read r = read(xml, project);
    EXPECT_EQ(codesOf(r.reading.issues), std::vector<std::string>{finding::REP_CONFIRM});
    ASSERT_EQ(r.reading.operations.size(), 3u);

    const Json& collection = r.reading.operations[0];
    // Traced: 116.00 / (1 + 0.16) = 100.00. The description uses the related id, the link goes to
    // sale-1, and invoiceId is the complement's own folio.
    EXPECT_EQ(collection, (Json{{"id", collection["id"]},
                                {"date", "2026-01-18"},
                                {"type", "collection"},
                                {"description", "Pago de CFDI AAAAAAAA-0000-0000-0000-000000000001"},
                                {"amount", "100.00"},
                                {"vatRate", "0.16"},
                                {"paymentMethod", "bank"},
                                {"sourceIds", Json::array({"doc-1"})},
                                {"confirmed", false},
                                {"relatedOperationId", "sale-1"},
                                {"invoiceId", kUuid}}));
    EXPECT_EQ(r.reading.operations[1]["type"], "payment");
    EXPECT_EQ(r.reading.operations[1]["amount"], "116.00");  // an empty rate counts as no VAT
    // An empty rate on buy-1 yields vatRate "0", while "0.160000" on buy-2 comes back as "0.16".
    EXPECT_EQ(r.reading.operations[1]["vatRate"], "0");
    EXPECT_EQ(r.reading.operations[2]["date"], "2026-01-20");  // no payment date: the voucher's
    EXPECT_EQ(r.reading.operations[2]["amount"], "862.08");    // 1000.01 / 1.16 = 862.077…
    EXPECT_EQ(r.reading.operations[2]["vatRate"], "0.16");
    EXPECT_EQ(r.document["uuid"], kUuid);
    // A payment complement gets a uuid on its document but no text summary.
    EXPECT_FALSE(r.document.contains("text"));
}

TEST(CfdiReader, PaymentComplementNeverInventsItsInvoice) {
    Json project = projectWithRfc(kIssuer, "2026-02");
    project["operations"].push_back(invoiceOperation("sale-1", "sale", "AAAAAAAA-0000-0000-0000-000000000001", "0.16"));
    // This operation has an empty invoiceId and must not be matched by the related document that
    // has no IdDocumento.
    project["operations"].push_back(invoiceOperation("no-folio", "sale", "", "0.16"));
    std::string xml = paymentComplement(
        "1.0",
        payment("MonedaP=\"MXN\"",
                relatedDocument("IdDocumento=\"bbbbbbbb-0000-0000-0000-000000000009\" ImpPagado=\"50.00\"") +
                    relatedDocument("IdDocumento=\"AAAAAAAA-0000-0000-0000-000000000001\"") +
                    relatedDocument("IdDocumento=\"AAAAAAAA-0000-0000-0000-000000000001\" ImpPagado=\"mucho\"") +
                    relatedDocument("ImpPagado=\"10\"") +
                    relatedDocument("IdDocumento=\"AAAAAAAA-0000-0000-0000-000000000001\" MonedaDR=\"USD\" ImpPagado=\"5\"")) +
            payment("MonedaP=\"USD\"", relatedDocument("IdDocumento=\"AAAAAAAA-0000-0000-0000-000000000001\" ImpPagado=\"5\"")) +
            payment("", relatedDocument("IdDocumento=\"AAAAAAAA-0000-0000-0000-000000000001\" ImpPagado=\"5\"")),
        false);
    Read r = read(xml, project);
    EXPECT_TRUE(r.reading.operations.empty());
    // Version 1.0 gives REP_VERSION first. An unknown invoice, a missing amount, an unreadable
    // amount and a missing id each give REP_INVOICE_MISSING. A USD related document, a USD payment
    // and a payment without MonedaP each give REP_CURRENCY. REP_CONFIRM comes last.
    EXPECT_EQ(codesOf(r.reading.issues),
              (std::vector<std::string>{finding::REP_VERSION, finding::REP_INVOICE_MISSING, finding::REP_INVOICE_MISSING,
                                        finding::REP_INVOICE_MISSING, finding::REP_INVOICE_MISSING, finding::REP_CURRENCY,
                                        finding::REP_CURRENCY, finding::REP_CURRENCY, finding::REP_CONFIRM}));
    // The unknown id is upper-cased, and amounts are repeated as written: "50.00", "mucho", "10".
    EXPECT_EQ(r.reading.issues[1]["detail"], "Factura BBBBBBBB-0000-0000-0000-000000000009; importe 50.00.");
    EXPECT_EQ(r.reading.issues[2]["detail"], "Factura AAAAAAAA-0000-0000-0000-000000000001; importe sin importe.");
    EXPECT_EQ(r.reading.issues[3]["detail"], "Factura AAAAAAAA-0000-0000-0000-000000000001; importe mucho.");
    EXPECT_EQ(r.reading.issues[4]["detail"], "Factura sin UUID; importe 10.");
    EXPECT_EQ(r.reading.issues[5]["severity"], "error");

    // Unstamped: the proposed payment carries an empty invoice folio.
    Read unstamped = read(paymentComplement("2.0", payment("MonedaP=\"MXN\"",
                                                           relatedDocument("IdDocumento=\"AAAAAAAA-0000-0000-0000-"
                                                                           "000000000001\" ImpPagado=\"11.6\"")),
                                            false),
                          project);
    ASSERT_EQ(unstamped.reading.operations.size(), 1u);
    EXPECT_EQ(unstamped.reading.operations[0]["invoiceId"], "");
    // Worked: 11.6 / 1.16 = 10.00, taking the VAT rate 0.16 from sale-1.
    EXPECT_EQ(unstamped.reading.operations[0]["amount"], "10.00");

    // No Pagos at all: only the version and confirmation findings.
    Read empty = read(voucher("Version=\"4.0\" TipoDeComprobante=\"P\"", ""), project);
    // A P voucher with no Pagos and no Version gives no operation, only these two findings.
    EXPECT_EQ(codesOf(empty.reading.issues), (std::vector<std::string>{finding::REP_VERSION, finding::REP_CONFIRM}));
}
