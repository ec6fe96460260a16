// readPdfDocument: the embedded text of the first pages of a PDF, or why it could not be read.
#include "intake/pdf_text.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include "core/failure.h"
#include "core/text.h"
#include "intake/document_text.h"
#include "intake/findings.h"
#include "intake/import_file.h"

namespace cuadrix::intake {
namespace {

// The confirm finding is raised whenever the PDF opens, even when no text came out; the read
// finding is raised when it could not be opened or read.
constexpr const char* kConfirmTitle = "PDF leído; falta confirmar datos";
constexpr const char* kConfirmSuggestion =
    "Confirma fechas, importes y operaciones mediante captura o chat; para un PDF escaneado adjunta sus páginas como "
    "imagen.";
constexpr const char* kScannedDetail = "El PDF parece escaneado y no contiene texto extraíble.";
constexpr const char* kReadTitle = "PDF pendiente de lectura";
constexpr const char* kReadSuggestion = "Usa un PDF sin contraseña o adjunta la página como imagen.";

// The first two messages are thrown by extractText and become the read finding's detail; the third
// stands in for any other std::exception.
constexpr const char* kLockedMessage = "El PDF está protegido con contraseña.";
constexpr const char* kDamagedMessage = "El PDF está dañado o no se puede abrir.";
constexpr const char* kFailedMessage = "No se pudo extraer el texto del PDF.";

// Poppler reports damaged objects on stderr; the finding already tells the user.
void silencePoppler() {
    // std::call_once installs the empty handler once per process, even when several threads read
    // PDFs at the same time.
    static std::once_flag once;
    std::call_once(once, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
}

// Joins a page's text boxes with single spaces, so line and column layout is lost; a page without
// boxes gives an empty string.
std::string pageText(const poppler::page& page) {
    std::string text;
    bool first = true;
    for (const poppler::text_box& item : page.text_list()) {
        if (!first) text += ' ';
        first = false;
        const poppler::byte_array utf8 = item.text().to_utf8();
        text.append(utf8.begin(), utf8.end());
    }
    return text;
}

// pagesRead is at most kPdfPageLimit; truncatedPages records that the document had more pages than
// were read.
struct PdfText {
    std::string text;
    int pagesRead = 0;
    bool truncatedPages = false;
};

PdfText extractText(const std::string& bytes) {
    silencePoppler();
    // load_from_raw_data takes an int length, so sizes past INT_MAX are refused along with empty
    // input, both as damaged.
    if (bytes.empty() || bytes.size() > static_cast<size_t>(INT_MAX)) throw core::Failure(kDamagedMessage);
    // Poppler reads the bytes in place; they outlive the document.
    std::unique_ptr<poppler::document> pdf(
        poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
    // A null document means poppler could not parse the bytes; a locked one needs a password and
    // yields no text.
    if (!pdf) throw core::Failure(kDamagedMessage);
    if (pdf->is_locked()) throw core::Failure(kLockedMessage);

    PdfText result;
    // A negative page count is clamped to zero, so nothing is read. Example: 55 pages give
    // pagesRead 40 and truncatedPages true.
    const int pageCount = std::max(pdf->pages(), 0);
    result.pagesRead = std::min(pageCount, kPdfPageLimit);
    result.truncatedPages = pageCount > kPdfPageLimit;
    for (int index = 0; index < result.pagesRead; ++index) {
        // The break goes in before every page after the first, even one create_page cannot make,
        // so a missing page adds only its newline.
        if (index > 0) result.text += '\n';
        std::unique_ptr<poppler::page> page(pdf->create_page(index));
        if (page) result.text += pageText(*page);
        // Pages past the character cap add nothing to the kept text.
        if (result.text.size() > kMaxDocumentChars * 4) break;
    }
    result.text = firstCharacters(result.text, kMaxDocumentChars);
    // Pages without text leave only line breaks: a scanned PDF keeps an empty text.
    if (core::trimText(result.text).empty()) result.text.clear();
    return result;
}

// pagesRead counts pages opened, not pages that had text. Example: a 3-page PDF with text gives
// "Texto extraído de 3 páginas.".
std::string confirmDetail(const PdfText& pdf) {
    if (pdf.text.empty()) return kScannedDetail;
    std::string detail = "Texto extraído de " + std::to_string(pdf.pagesRead) + " páginas";
    if (pdf.truncatedPages) detail += " (lectura inicial limitada a 40 páginas)";
    return detail + ".";
}

}  // namespace

// Appends exactly one finding and lets no exception out. On success it sets document["text"],
// which is an empty string for a scanned PDF. On failure it leaves the text unset. The id is read
// before the try so both findings point at the document.
void readPdfDocument(const std::string& bytes, Json& document, Json& issues) {
    const std::string sourceId = core::textOf(document, "id");
    try {
        PdfText pdf = extractText(bytes);
        const std::string detail = confirmDetail(pdf);
        document["text"] = std::move(pdf.text);
        issues.push_back(makeIssue(finding::PDF_CONFIRM, kConfirmTitle, detail, kConfirmSuggestion, sourceId));
    } catch (const core::Failure& failure) {
        issues.push_back(makeIssue(finding::PDF_READ, kReadTitle, failure.what(), kReadSuggestion, sourceId));
    } catch (const std::exception&) {
        issues.push_back(makeIssue(finding::PDF_READ, kReadTitle, kFailedMessage, kReadSuggestion, sourceId));
    }
}

}  // namespace cuadrix::intake
