/*
 * Turns the text of one CFDI XML voucher into proposed operations and findings. readCfdi builds a
 * fresh CfdiReader, which throws on document-type or entity declarations and parses the XML
 * without decoding entity references. It then requires a Comprobante root and routes by
 * TipoDeComprobante: "P" goes to the payment-complement path, "I" and "E" to the invoice path, and
 * anything else becomes a finding. Both paths add to a single CfdiReading, which is moved out when
 * the read ends. Along the way the reader writes the uuid, status and text fields into the
 * caller's document. Elements and attributes are matched by local name, so namespace prefixes do
 * not matter.
 */
#include "intake/cfdi_reader.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/decimal.h"
#include "core/environment.h"
#include "core/failure.h"
#include "core/text.h"
#include "intake/findings.h"
#include "intake/import_file.h"

namespace cuadrix::intake {
namespace {

using core::Decimal;
using Node = pugi::xml_node;
using Text = std::optional<std::string>;

// Message of the core::Failure thrown before parsing; this is the only case that throws instead of
// adding a finding.
const char* const kDeclarations = "El XML contiene declaraciones externas no admitidas.";
// Limit passed to firstCharacters when the concept descriptions are joined into one operation
// description.
constexpr size_t kMaxDescriptionChars = 400;

// ---- reading the tree by local names (prefixes dropped) ----

std::string_view localName(const char* name) {
    // strrchr finds the last colon, so "cfdi:Comprobante" gives "Comprobante"; a name without a
    // colon is returned whole.
    const char* colon = std::strrchr(name, ':');
    return colon ? std::string_view(colon + 1) : std::string_view(name);
}

// Every child element with that local name: one or many, read alike.
std::vector<Node> children(Node parent, std::string_view name) {
    std::vector<Node> out;
    // A null parent, such as a missing Complemento or Pagos, gives an empty list, so lookups can
    // be chained without checks.
    if (!parent) return out;
    for (Node child = parent.first_child(); child; child = child.next_sibling())
        if (child.type() == pugi::node_element && localName(child.name()) == name) out.push_back(child);
    return out;
}

// Returns only the first matching element, or a null node that converts to false, so calls like
// child(child(...)) chain safely.
Node child(Node parent, std::string_view name) {
    if (!parent) return {};
    for (Node node = parent.first_child(); node; node = node.next_sibling())
        if (node.type() == pugi::node_element && localName(node.name()) == name) return node;
    return {};
}

// Attribute text as written (entity references undecoded); nothing when absent.
Text attribute(Node node, std::string_view name) {
    // Absent (nullopt) and present-but-empty are kept apart; hasText and textOr let callers treat
    // them differently.
    if (!node) return std::nullopt;
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
        if (localName(a.name()) == name) return std::string(a.value());
    return std::nullopt;
}

std::string textOr(const Text& text, const std::string& fallback) { return text ? *text : fallback; }

bool hasText(const Text& text) { return text && !text->empty(); }

// The first element of that name inside any Complemento of the voucher.
Node complement(Node root, std::string_view name) {
    // Complemento elements are searched in document order, and the first one holding a match wins.
    for (Node holder : children(root, "Complemento"))
        if (Node found = child(holder, name)) return found;
    return {};
}

// Upper-cases ASCII letters of the text before comparing with the upper-case words, so "<!doctype"
// and "<!Entity" are caught too.
bool containsDeclaration(std::string_view text) {
    auto startsWith = [&](size_t at, std::string_view word) {
        // at always comes from find, so it is below size and the subtraction cannot wrap; this
        // keeps the comparison from reading past the end.
        if (text.size() - at < word.size()) return false;
        for (size_t i = 0; i < word.size(); ++i) {
            char c = text[at + i];
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            if (c != word[i]) return false;
        }
        return true;
    };
    // Every '<' is checked, including those inside comments or CDATA, so any such declaration
    // anywhere rejects the whole text.
    for (size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1))
        if (startsWith(at, "<!DOCTYPE") || startsWith(at, "<!ENTITY")) return true;
    return false;
}

// Keeps the first ten characters, which is the year-month-day part of an ISO date-time.
std::string firstTen(const std::string& text) { return firstCharacters(text, 10); }

// Absent text, or text that parseAmount rejects, gives the fallback; otherwise the normalised
// amount string is parsed into a Decimal.
Decimal amountOr(const Text& text, const Decimal& fallback) {
    if (!text) return fallback;
    std::optional<std::string> amount = parseAmount(*text);
    return amount ? *Decimal::parse(*amount) : fallback;
}

// ---- one reading ----

class CfdiReader {
public:
    // The project RFC is trimmed and upper-cased once here, and the XML RFCs are upper-cased too,
    // so the comparisons ignore case.
    CfdiReader(const Json& project, Json& document) : project_(project), document_(document) {
        sourceId_ = core::textOf(document, "id");
        period_ = core::textOf(project, "period");
        rfc_ = upperText(core::trimText(core::textOf(project, "rfc")));
    }

    // Every exit moves reading_ out, so a reader serves a single read, as readCfdi uses it.
    CfdiReading read(std::string_view text) {
        if (containsDeclaration(text)) throw core::Failure(kDeclarations);
        pugi::xml_document xml;
        // Entity references stay as written: parse_escapes is left out on purpose.
        const unsigned flags = pugi::parse_cdata | pugi::parse_wconv_attribute | pugi::parse_eol;
        pugi::xml_parse_result parsed = xml.load_buffer(text.data(), text.size(), flags, pugi::encoding_utf8);
        // An empty document is not reported as malformed; it falls through to the root check and
        // gets XML_NOT_CFDI instead.
        if (!parsed && parsed.status != pugi::status_no_document_element) {
            issue(finding::XML_INVALID, "XML incompleto o dañado",
                  "El XML no está bien formado cerca del byte " + std::to_string(parsed.offset) +
                      "; no se interpretó ningún dato.",
                  "Descarga de nuevo el XML original y vuelve a importarlo, o captura los datos manualmente.");
            return std::move(reading_);
        }
        Node root = xml.document_element();
        if (!root || localName(root.name()) != "Comprobante") {
            issue(finding::XML_NOT_CFDI, "XML sin comprobante CFDI", "No se encontró el elemento Comprobante.",
                  "Carga un CFDI 4.0 o captura los datos manualmente.");
            return std::move(reading_);
        }
        readVoucher(root);
        return std::move(reading_);
    }

private:
    // Findings default to warning severity; the out-of-scope cases pass "error". Each finding
    // carries the document id.
    void issue(const char* code, const std::string& title, const std::string& detail, const std::string& suggestion,
               const char* severity = "warning") {
        reading_.issues.push_back(makeIssue(code, title, detail, suggestion, sourceId_, severity));
    }

    void readVoucher(Node root) {
        // Tries "Version" first and then lowercase "version"; a missing or non-4.0 value raises a
        // finding but reading still continues.
        Text version = attribute(root, "Version");
        if (!version) version = attribute(root, "version");
        if (textOr(version, "") != "4.0")
            issue(finding::CFDI_VERSION, "Versión CFDI fuera del alcance inicial",
                  "Versión detectada: " + (hasText(version) ? *version : std::string("desconocida")) + ".",
                  "Revisa el comprobante antes de confirmar.");

        // The UUID comes from TimbreFiscalDigital inside a Complemento and is upper-cased. When it
        // is absent, uuid_ is empty and the duplicate check is skipped.
        uuid_ = upperText(textOr(attribute(complement(root, "TimbreFiscalDigital"), "UUID"), ""));
        if (!uuid_.empty()) {
            document_["uuid"] = uuid_;
            // A duplicate stops the reading: the document is marked "duplicate" and no operation
            // is proposed.
            if (uuidPresent()) {
                document_["status"] = "duplicate";
                issue(finding::DUPLICATE_UUID, "Comprobante ya registrado",
                      "El UUID " + uuid_ + " ya forma parte del proyecto.",
                      "Conserva una sola operación con sus documentos relacionados.");
                return;
            }
        }

        std::string issuerRfc = upperText(textOr(attribute(child(root, "Emisor"), "Rfc"), ""));
        std::string recipientRfc = upperText(textOr(attribute(child(root, "Receptor"), "Rfc"), ""));
        // An empty project RFC never matches, so both flags stay false. If issuer and recipient
        // share the RFC, both are true and isIssuer_ decides the operation type.
        isIssuer_ = !rfc_.empty() && rfc_ == issuerRfc;
        isRecipient_ = !rfc_.empty() && rfc_ == recipientRfc;

        Text type = attribute(root, "TipoDeComprobante");
        // Moneda defaults to MXN when absent. Payment vouchers are exempt here because their
        // currencies are checked per Pago and DoctoRelacionado.
        std::string currency = textOr(attribute(root, "Moneda"), "MXN");
        if (textOr(type, "") != "P" && currency != "MXN") {
            issue(finding::CFDI_CURRENCY, "Comprobante en moneda fuera del alcance inicial",
                  "Moneda " + currency + "; se conserva el documento sin interpretar sus importes como pesos.",
                  "Captura una operación en MXN con el tipo de cambio y soporte revisados; no hay conversión "
                  "automática.",
                  "error");
            return;
        }
        if (textOr(type, "") == "P") {
            readPayments(root);
            return;
        }
        // A missing type, or types such as "T" or "N", end here. Past this check type is "I" or
        // "E", so *type below has a value.
        if (textOr(type, "") != "I" && textOr(type, "") != "E") {
            issue(finding::CFDI_TYPE, "Tipo de CFDI requiere revisión",
                  "Tipo " + (hasText(type) ? *type : std::string("desconocido")) +
                      " no se convierte automáticamente en una operación.",
                  "Revisa el documento y registra su tratamiento mediante captura manual.");
            return;
        }
        readInvoice(root, *type, version);
    }

    bool uuidPresent() const {
        // uuid_ is already upper-cased, so each stored uuid is upper-cased before the comparison.
        for (const Json& document : core::arrayOf(project_, "documents"))
            if (upperText(core::textOf(document, "uuid")) == uuid_) return true;
        return false;
    }

    // ---- payment complement ----

    const Json* invoiceOperation(const std::string& invoiceId) const {
        // The caller passes an upper-cased id. The returned pointer refers into project_'s
        // operations array.
        if (invoiceId.empty()) return nullptr;
        for (const Json& operation : core::arrayOf(project_, "operations")) {
            const std::string& id = core::textOf(operation, "invoiceId");
            if (!id.empty() && upperText(id) == invoiceId) return &operation;
        }
        return nullptr;
    }

    // If Pagos is missing, the version finding is raised, no Pago is visited, and REP_CONFIRM is
    // still added.
    void readPayments(Node root) {
        Node payments = complement(root, "Pagos");
        if (textOr(attribute(payments, "Version"), "") != "2.0")
            issue(finding::REP_VERSION, "Complemento de pagos por revisar", "No se identificó Pagos versión 2.0.",
                  "Verifica versión y documentos relacionados.");
        std::string rootDate = textOr(attribute(root, "Fecha"), "");
        for (Node payment : children(payments, "Pago")) {
            Text paidOn = attribute(payment, "FechaPago");
            // The date is the payment's FechaPago, then the voucher's Fecha, then the start of the
            // project period; each is cut to ten characters.
            std::string date = hasText(paidOn)   ? firstTen(*paidOn)
                               : !rootDate.empty() ? firstTen(rootDate)
                                                   : core::periodStart(period_);
            // MonedaP must be "MXN" explicitly, and an absent MonedaP counts as foreign. MonedaDR
            // below instead defaults to MXN when absent.
            bool paymentInPesos = textOr(attribute(payment, "MonedaP"), "") == "MXN";
            for (Node related : children(payment, "DoctoRelacionado"))
                readRelatedDocument(related, paymentInPesos, date);
        }
        issue(finding::REP_CONFIRM, "Confirma la relación del complemento",
              "Los pagos propuestos conservan factura y fecha de pago por separado.",
              "Verifica importe, tasa, parcialidad y saldo antes de confirmar.");
    }

    void readRelatedDocument(Node related, bool paymentInPesos, const std::string& date) {
        if (!paymentInPesos || textOr(attribute(related, "MonedaDR"), "MXN") != "MXN") {
            issue(finding::REP_CURRENCY, "Pago en moneda fuera del alcance inicial",
                  "El complemento incluye una moneda distinta de MXN.",
                  "Revisa tipo de cambio y base/impuesto convertidos antes de registrar el pago.", "error");
            return;
        }
        std::string invoiceId = upperText(textOr(attribute(related, "IdDocumento"), ""));
        Text paidText = attribute(related, "ImpPagado");
        std::optional<std::string> paid = paidText ? parseAmount(*paidText) : std::nullopt;
        const Json* invoice = invoiceOperation(invoiceId);
        std::optional<Decimal> amount;
        // The rate stays 0 when the invoice's vatRate is missing or does not parse, so the amount
        // is then the paid amount unchanged.
        Decimal rate(0);
        if (invoice && paid) {
            std::optional<Decimal> stored = Decimal::parse(core::trimText(core::textOf(*invoice, "vatRate")));
            if (stored) rate = *stored;
            Decimal divisor = Decimal(1) + rate;
            // ImpPagado includes VAT, so the base is paid / (1 + rate). For example, 116.00 paid
            // at rate 0.16 gives 116 / 1.16 = 100.00. The divisor is zero only for a rate of -1.
            if (!divisor.isZero()) amount = *Decimal::parse(*paid) / divisor;
        }
        // No matching invoice operation, or an ImpPagado that is absent or does not parse, gives a
        // finding instead of an operation with a guessed base.
        if (!amount) {
            issue(finding::REP_INVOICE_MISSING, "Pago sin factura relacionada disponible",
                  "Factura " + (invoiceId.empty() ? std::string("sin UUID") : invoiceId) + "; importe " +
                      (hasText(paidText) ? *paidText : std::string("sin importe")) + ".",
                  "Importa la factura y vuelve a relacionar el complemento; no se inventó la base del pago.");
            return;
        }
        // A payment against a "sale" invoice becomes a "collection"; any other invoice type
        // becomes a "payment". relatedOperationId links to the invoice operation, while invoiceId
        // holds this payment voucher's own UUID.
        Json operation = {{"id", core::newId()},
                          {"date", date},
                          {"type", core::textOf(*invoice, "type") == "sale" ? "collection" : "payment"},
                          {"description", "Pago de CFDI " + invoiceId},
                          {"amount", amount->toFixed(2)},
                          {"vatRate", canonicalText(rate)},
                          {"paymentMethod", "bank"},
                          {"sourceIds", Json::array({sourceId_})},
                          {"confirmed", false},
                          {"relatedOperationId", core::textOf(*invoice, "id")},
                          {"invoiceId", uuid_}};
        reading_.operations.push_back(std::move(operation));
    }

    // ---- income invoice or credit note ----

    void readInvoice(Node root, const std::string& type, const Text& version) {
        Text subtotalText = attribute(root, "SubTotal");
        std::optional<std::string> subtotal = subtotalText ? parseAmount(*subtotalText) : std::nullopt;
        // Without a parsable SubTotal no operation is proposed, because Total includes taxes and
        // cannot stand in for the base.
        if (!subtotal) {
            issue(finding::CFDI_SUBTOTAL, "Falta el subtotal del comprobante", "No se usará el total como base sin IVA.",
                  "Verifica SubTotal en el XML.", "error");
            return;
        }
        Text discountText = attribute(root, "Descuento");
        // Base = SubTotal minus Descuento, with a missing or unparsable discount counted as 0. For
        // example, 1000.00 - 100.00 gives 900.00.
        Decimal base = *Decimal::parse(*subtotal) - amountOr(discountText, Decimal(0));

        // Taxes of the voucher as a whole; the concepts' own taxes are not added up.
        std::vector<std::string> rates;
        Decimal vat(0);
        bool otherTaxes = false;
        // Only Impuestos elements directly under the root are read. Traslados other than Impuesto
        // "002" mark otherTaxes. Exento traslados add no rate, but any Importe they carry still
        // adds to vat.
        for (Node taxes : children(root, "Impuestos")) {
            for (Node transfers : children(taxes, "Traslados"))
                for (Node transfer : children(transfers, "Traslado")) {
                    if (textOr(attribute(transfer, "Impuesto"), "") != "002") {
                        otherTaxes = true;
                        continue;
                    }
                    if (textOr(attribute(transfer, "TipoFactor"), "") != "Exento") {
                        std::string rate = textOr(attribute(transfer, "TasaOCuota"), "");
                        // Rates are kept as distinct strings in first-seen order, so differently
                        // written forms of the same value count as two rates.
                        if (std::find(rates.begin(), rates.end(), rate) == rates.end()) rates.push_back(rate);
                    }
                    vat += amountOr(attribute(transfer, "Importe"), Decimal(0));
                }
            for (Node withholdings : children(taxes, "Retenciones"))
                if (!children(withholdings, "Retencion").empty()) otherTaxes = true;
        }
        std::string rateText = "0";
        // A rate is used only when exactly one distinct rate exists and it parses; no rates,
        // several rates or an unparsable rate all leave "0".
        if (rates.size() == 1 && parseAmount(rates[0])) rateText = rates[0];
        Decimal rate = *Decimal::parse(*parseAmount(rateText));
        // A difference of up to 0.02 is tolerated. For example, base 900 at 0.16 expects 144.00,
        // so a vat of 143.90 (off by 0.10) is a mismatch. A zero vat never counts as a mismatch.
        bool mismatch = !vat.isZero() && (base * rate - vat).abs() > *Decimal::parse("0.02");
        if (rates.size() > 1 || otherTaxes || mismatch)
            issue(finding::CFDI_TAX_SPLIT, "Impuestos que requieren desglose",
                  "El CFDI contiene bases mixtas, retenciones u otros impuestos; se conserva su texto original.",
                  "Desglosa las bases e impuestos antes de confirmar esta propuesta.");

        if (!isIssuer_ && !isRecipient_)
            issue(finding::CFDI_RFC_MATCH, "Confirma a quién pertenece la factura",
                  rfc_.empty() ? "Configura el RFC del proyecto para identificar ingreso o egreso."
                               : "El RFC del proyecto no coincide con emisor ni receptor.",
                  "Indica tu RFC y confirma la clasificación del comprobante.");

        std::vector<std::string> descriptions;
        for (Node concepts : children(root, "Conceptos"))
            for (Node item : children(concepts, "Concepto")) {
                std::string description = textOr(attribute(item, "Descripcion"), "");
                if (!description.empty()) descriptions.push_back(description);
            }
        std::string description;
        // Descriptions are joined with "; " and then cut to the length limit. With no
        // descriptions, the label plus Serie and Folio is used; for example, Serie "A" and Folio
        // "15" give "Factura A15".
        for (const std::string& part : descriptions) description += (description.empty() ? "" : "; ") + part;
        description = firstCharacters(description, kMaxDescriptionChars);
        if (descriptions.empty())
            description = std::string(type == "E" ? "Nota de crédito" : "Factura") + " " +
                          textOr(attribute(root, "Serie"), "") + textOr(attribute(root, "Folio"), "");

        // "Not issuer" covers both "recipient" and "matched neither party", so an unmatched
        // voucher is proposed as an expense or a purchase return.
        std::string operationType = type == "E" ? (isIssuer_ ? "sale_return" : "purchase_return")
                                                : (isIssuer_ ? "sale" : "expense");
        Text issued = attribute(root, "Fecha");
        Text method = attribute(root, "MetodoPago");
        Json operation = {{"id", core::newId()},
                          {"date", hasText(issued) ? firstTen(*issued) : core::periodStart(period_)},
                          {"type", operationType},
                          {"description", description},
                          {"amount", base.toFixed(2)},
                          {"vatRate", rateText},
                          {"paymentMethod", textOr(method, "") == "PPD" ? "credit" : "bank"},
                          {"sourceIds", Json::array({sourceId_})},
                          {"confirmed", false}};
        if (!uuid_.empty()) operation["invoiceId"] = uuid_;
        operation["taxDeductible"] = false;
        reading_.operations.push_back(std::move(operation));

        issue(finding::CFDI_CONFIRM, "Comprobante listo para revisión",
              "Se separaron subtotal, descuento, IVA y total. El estado fiscal actual del CFDI no se ha consultado en "
              "SAT.",
              "Confirma clasificación, pago real, cuenta e impuestos. PUE no demuestra por sí solo que ya se haya "
              "cobrado.");

        // The summary keeps the attribute text as written, except vat, which is the computed total
        // of VAT transfers.
        Json summary = Json::object();
        if (version) summary["version"] = *version;
        if (Text issuer = attribute(child(root, "Emisor"), "Rfc")) summary["issuer"] = *issuer;
        if (Text recipient = attribute(child(root, "Receptor"), "Rfc")) summary["recipient"] = *recipient;
        // subtotalText is known to have a value here, because a parsed subtotal was required
        // earlier.
        summary["subtotal"] = *subtotalText;
        summary["discount"] = textOr(discountText, "0");
        summary["vat"] = vat.toFixed(2);
        if (Text total = attribute(root, "Total")) summary["total"] = *total;
        if (method) summary["method"] = *method;
        summary["concepts"] = descriptions;
        // Compact output without ASCII escaping; the replace handler substitutes invalid UTF-8
        // sequences instead of throwing.
        document_["text"] = summary.dump(-1, ' ', false, Json::error_handler_t::replace);
    }

    // Both references are held without copying, so project and document must outlive the reader;
    // readCfdi keeps it alive for a single call.
    const Json& project_;
    Json& document_;
    std::string sourceId_;
    std::string period_;
    std::string rfc_;
    std::string uuid_;
    bool isIssuer_ = false;
    bool isRecipient_ = false;
    CfdiReading reading_;
};

}  // namespace

// A temporary reader per call gives each read empty findings, operations and flags.
CfdiReading readCfdi(std::string_view text, const Json& project, Json& document) {
    return CfdiReader(project, document).read(text);
}

}  // namespace cuadrix::intake
