/*
 * Checks readPictureDocument and decodePicture on pictures rendered in code by receipt_picture.h,
 * and checks the OCR model's load path through a replaceable source. readPicture wraps the bytes
 * in a pending document that holds one earlier finding. The checks expect one of two outcomes: the
 * text is recognized, with the detail being its first 500 characters or kNoText, or the picture is
 * kept as evidence without text. ModelSubstitute swaps the model source for a single case and
 * restores the embedded model when destroyed, so a broken model never leaks into later cases or
 * tests.
 */
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>
#include <zlib.h>

#include "core/text.h"
#include "intake/document_text.h"
#include "intake/findings.h"
#include "intake/import_file.h"
#include "intake/ocr_model.h"
#include "intake/picture_text.h"
#include "intake/tests/receipt_picture.h"

namespace cuadrix::intake {
namespace {

using testing::encodePicture;
using testing::PixPtr;
using testing::receiptPicture;
using testing::renderLines;

// The detail given when the picture reads and its recognized text trims down to nothing.
constexpr const char* kNoText = "No se identificó texto suficiente.";

struct Reading {
    Json document;
    Json issues;
};

// The same MIME type goes into the document and into the reader, which quotes it in the
// unreadable-picture detail.
Reading readPicture(const std::string& bytes, const std::string& mime = "image/png") {
    Reading reading{{{"id", "foto-3"}, {"name", "ticket.png"}, {"mime", mime}, {"status", "pending"}},
                    Json::array({{{"code", "EARLIER"}}})};
    readPictureDocument(bytes, mime, reading.document, reading.issues);
    return reading;
}

// The one finding appended after the earlier one, with every field of an importer finding.
const Json& onlyNewIssue(const Reading& reading) {
    // EXPECT rather than ASSERT, so back() is still returned and the caller's field checks still
    // run.
    EXPECT_EQ(reading.issues.size(), 2u);
    EXPECT_EQ(reading.issues.front()["code"], "EARLIER");
    const Json& issue = reading.issues.back();
    std::set<std::string> keys;
    for (const auto& item : issue.items()) keys.insert(item.key());
    EXPECT_EQ(keys, (std::set<std::string>{"id", "code", "title", "detail", "suggestion", "sourceId", "severity"}));
    EXPECT_EQ(issue["sourceId"], "foto-3");
    EXPECT_EQ(issue["severity"], "warning");
    return issue;
}

void expectRecognized(const Reading& reading, const std::string& detail) {
    const Json& issue = onlyNewIssue(reading);
    EXPECT_EQ(issue["code"], finding::OCR_CONFIRM);
    EXPECT_EQ(issue["title"], "Texto reconocido; necesita confirmación");
    EXPECT_EQ(issue["detail"], detail);
    EXPECT_EQ(issue["suggestion"],
              "Verifica importes y fechas. El reconocimiento usa los recursos incluidos con la app; las operaciones no "
              "se inventan.");
}

// The picture stays as evidence: no text, the document otherwise as it came.
void expectPending(const Reading& reading, const std::string& detail) {
    const Json& issue = onlyNewIssue(reading);
    EXPECT_EQ(issue["code"], finding::OCR_PENDING);
    EXPECT_EQ(issue["title"], "Imagen conservada como evidencia");
    EXPECT_EQ(issue["detail"], detail);
    EXPECT_EQ(issue["suggestion"],
              "Verifica que el paquete OCR local esté instalado. Puedes capturar los datos manualmente sin IA.");
    // Pending means no text key at all, with name and status as they came.
    EXPECT_FALSE(reading.document.contains("text"));
    EXPECT_EQ(reading.document["name"], "ticket.png");
    EXPECT_EQ(reading.document["status"], "pending");
}

TEST(PictureText, PhotoOfAPrintedReceiptIsReadWithItsAmounts) {
    // JPEG is lossy, so reading the amounts from both formats shows that compression artefacts do
    // not cost digits.
    for (int format : {IFF_PNG, IFF_JFIF_JPEG}) {
        SCOPED_TRACE(format);
        const Reading reading = readPicture(receiptPicture(format), format == IFF_PNG ? "image/png" : "image/jpeg");
        const std::string text = reading.document["text"];
        for (const char* expected : {"TOTAL $1,160.00", "SUBTOTAL $1,000.00", "$160.00", "$350.00", "$650.00",
                                     "14/03/2026", "FERRETERÍA LA ESTRELLA"}) {
            EXPECT_NE(text.find(expected), std::string::npos) << expected << " not in:\n" << text;
        }
        // The receipt text is under 500 characters, so the detail is the whole text.
        expectRecognized(reading, text);
    }
}

TEST(PictureText, DetailIsTheFirstFiveHundredCharactersAndTextIsWhole) {
    std::vector<std::string> lines;
    // 22 lines of 25 to 27 characters, at a smaller letter size, push the text past 500
    // characters. The last line, "$2200.50", shows that the document keeps the whole text while
    // only the detail is cut.
    for (int n = 1; n <= 22; ++n) lines.push_back("Concepto número " + std::to_string(n) + " $" + std::to_string(100 * n) + ".50");
    PixPtr page = renderLines(lines, 26);
    const Reading reading = readPicture(encodePicture(page.get(), IFF_PNG));
    const std::string text = reading.document["text"];
    EXPECT_NE(firstCharacters(text, 600), firstCharacters(text, 500));
    EXPECT_NE(text.find("$2200.50"), std::string::npos) << text;
    expectRecognized(reading, firstCharacters(text, 500));
}

TEST(PictureText, PictureWithoutLegibleTextSaysSo) {
    // Blank grainy paper, a 1×1 picture and a narrow 3×40 one-bit picture all decode. Reading
    // succeeds with only whitespace, so the outcome is a recognized finding with kNoText, not a
    // pending one.
    PixPtr paper = renderLines(std::vector<std::string>(12, ""));
    PixPtr dot(pixCreate(1, 1, 8));
    PixPtr sliver(pixCreate(3, 40, 1));
    for (Pix* picture : {paper.get(), dot.get(), sliver.get()}) {
        SCOPED_TRACE(pixGetWidth(picture));
        const Reading reading = readPicture(encodePicture(picture, IFF_PNG));
        // ASSERT stops the case here and prints the last finding, since a pending finding would
        // make the checks below meaningless.
        ASSERT_TRUE(reading.document.contains("text")) << reading.issues.back().dump();
        EXPECT_EQ(core::trimText(reading.document["text"].get<std::string>()), "");
        expectRecognized(reading, kNoText);
    }
}

TEST(PictureText, DecodesTheCommonPictureFormats) {
    PixPtr line = renderLines({"TOTAL $1,160.00"});
    for (int format : {IFF_PNG, IFF_JFIF_JPEG, IFF_BMP, IFF_WEBP, IFF_TIFF_ZIP, IFF_GIF, IFF_PNM}) {
        SCOPED_TRACE(format);
        // An empty MIME type makes the decoder go by the bytes alone; matching width and height
        // show that every format is decoded whole.
        const Picture picture = decodePicture(encodePicture(line.get(), format), "");
        ASSERT_TRUE(picture);
        EXPECT_EQ(pixGetWidth(picture.get()), pixGetWidth(line.get()));
        EXPECT_EQ(pixGetHeight(picture.get()), pixGetHeight(line.get()));
    }
}

TEST(PictureText, UnreadablePictureIsKeptAsEvidence) {
    const std::string png = receiptPicture(IFF_PNG);
    struct Case {
        std::string bytes;
        std::string mime;
        std::string detail;
    };
    // The detail quotes the MIME type in parentheses when it is given and leaves the parentheses
    // out when it is empty, as the last case shows.
    const std::string damaged = ": el formato no se reconoce o el archivo está dañado.";
    for (const Case& c : {
             // Empty bytes, plain text, the first third of a PNG, a bare 24-byte header built with
             // an explicit length because it holds NUL bytes, and a WebP header followed by
             // garbage.
             Case{"", "image/png", "No se pudo leer la imagen (image/png)" + damaged},
             Case{"no es una imagen, es texto", "image/jpeg", "No se pudo leer la imagen (image/jpeg)" + damaged},
             Case{png.substr(0, png.size() / 3), "image/png", "No se pudo leer la imagen (image/png)" + damaged},
             Case{std::string("\0\0\0\x18" "ftypheic\0\0\0\0mif1heic", 24), "image/heic",
                  "No se pudo leer la imagen (image/heic)" + damaged},
             Case{"RIFF\x10\0\0\0WEBPVP8 garbage", "", "No se pudo leer la imagen" + damaged},
         }) {
        SCOPED_TRACE(c.mime + " " + std::to_string(c.bytes.size()));
        expectPending(readPicture(c.bytes, c.mime), c.detail);
    }
}

TEST(PictureText, HugePictureIsRefusedBeforeItIsDecoded) {
    // 70 megapixels of one bit each: small as a file, far beyond what OCR may take in memory.
    PixPtr huge(pixCreate(10'000, 7'000, 1));
    expectPending(readPicture(encodePicture(huge.get(), IFF_PNG)),
                  "La imagen mide 10000 × 7000 píxeles; el reconocimiento de texto admite hasta 60 megapíxeles.");
}

// windowBits of 16 + MAX_WBITS writes a gzip wrapper instead of zlib. The output buffer is
// deflateBound plus 32 bytes of room for the gzip header and trailer, so a single Z_FINISH call
// finishes, and the buffer is then trimmed to total_out.
std::string gzip(const std::string& data) {
    z_stream stream{};
    deflateInit2(&stream, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, data.size()) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Restores the embedded model however the test ends.
struct ModelSubstitute {
    // The destructor passes nullptr, which brings back the embedded model, as the check after the
    // loop shows.
    explicit ModelSubstitute(std::function<CompressedModel()> source) { useOcrModelSource(std::move(source)); }
    ~ModelSubstitute() { useOcrModelSource(nullptr); }
};

TEST(PictureText, MissingOrDamagedModelKeepsThePictureAsEvidence) {
    const std::string receipt = receiptPicture(IFF_PNG);
    const CompressedModel shipped = embeddedSpanishModel();
    std::string flipped(shipped.bytes);
    // XOR with 0x20 flips one bit, so the bytes no longer match the shipped digest.
    flipped[flipped.size() / 2] ^= 0x20;
    const std::string truncated(shipped.bytes.substr(0, shipped.bytes.size() / 2));
    const std::string notAModel = gzip("esto no es un modelo de Tesseract");
    struct Case {
        const char* name;
        std::string bytes;
        std::string sha256;
        const char* detail;
    };
    // Each case gets one check further than the one before: a missing model, then a digest
    // mismatch, then a digest that matches but bytes that do not decompress, then a valid gzip
    // that the OCR engine cannot load.
    for (const Case& c : {
             Case{"missing", "", "", "No se encontró el modelo OCR en español (spa.traineddata.gz)."},
             Case{"one byte changed", flipped, std::string(shipped.sha256),
                  "El modelo OCR en español está dañado: su huella SHA-256 no coincide con la registrada."},
             Case{"cut short, digest of what is left", truncated, sha256Hex(truncated),
                  "El modelo OCR en español está dañado: no se pudo descomprimir."},
             Case{"not a model", notAModel, sha256Hex(notAModel), "El motor OCR no pudo cargar el modelo en español (spa)."},
         }) {
        SCOPED_TRACE(c.name);
        // The lambda holds c by reference; the substitute is destroyed at the end of each
        // iteration, before c changes.
        ModelSubstitute substitute([&] { return CompressedModel{c.bytes, c.sha256}; });
        expectPending(readPicture(receipt), c.detail);
    }
    // The shipped model is back once the substitute is gone.
    EXPECT_GT(loadOcrModel().size(), shipped.bytes.size());
}

}  // namespace
}  // namespace cuadrix::intake
