// readPictureDocument: OCR of one picture with an engine started for it and stopped after it.
#include "intake/picture_text.h"

#include <dlfcn.h>

#include <exception>
#include <mutex>
#include <string>

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>

#include "core/failure.h"
#include "core/text.h"
#include "intake/document_text.h"
#include "intake/findings.h"
#include "intake/import_file.h"
#include "intake/ocr_model.h"

namespace cuadrix::intake {
namespace {

constexpr const char* kConfirmTitle = "Texto reconocido; necesita confirmación";
constexpr const char* kConfirmSuggestion =
    "Verifica importes y fechas. El reconocimiento usa los recursos incluidos con la app; las operaciones no se "
    "inventan.";
constexpr const char* kNoTextDetail = "No se identificó texto suficiente.";
constexpr const char* kPendingTitle = "Imagen conservada como evidencia";
constexpr const char* kPendingSuggestion =
    "Verifica que el paquete OCR local esté instalado. Puedes capturar los datos manualmente sin IA.";

constexpr const char* kEngineStartMessage = "El motor OCR no pudo cargar el modelo en español (spa).";
constexpr const char* kRecognitionMessage = "El motor OCR no pudo reconocer el texto de la imagen.";
constexpr std::size_t kDetailChars = 500;
constexpr int kMinTextPixels = 10;

// Leptonica and Tesseract write diagnostics to stderr; the finding already tells the user.
void silenceLibraries() {
    static std::once_flag once;
    std::call_once(once, [] {
        leptSetStderrHandler([](const char*) {});
        // debug_file is one of Tesseract's process-wide parameters.
        tesseract::TessBaseAPI engine;
        engine.SetVariable("debug_file", "/dev/null");
    });
}

std::string unreadableMessage(const std::string& mime) {
    const std::string named = mime.empty() ? "" : " (" + mime + ")";
    return "No se pudo leer la imagen" + named + ": el formato no se reconoce o el archivo está dañado.";
}

void checkPixelCount(int64_t width, int64_t height) {
    if (width * height <= kMaxPicturePixels) return;
    throw core::Failure("La imagen mide " + std::to_string(width) + " × " + std::to_string(height) +
                        " píxeles; el reconocimiento de texto admite hasta 60 megapíxeles.");
}

// Tesseract's LSTM asks OpenMP for ten threads; where fewer cores are free they spin against
// each other (four times slower on a busy two-core machine). Dynamic teams fit the free cores.
// Looked up at run time: a Tesseract built without OpenMP simply lacks the function.
void fitThreadsToFreeCores() {
    using SetDynamic = void (*)(int);
    static const auto setDynamic = reinterpret_cast<SetDynamic>(dlsym(RTLD_DEFAULT, "omp_set_dynamic"));
    if (setDynamic) setDynamic(1);  // per calling thread
}

std::string recognizeText(Pix* picture) {
    // No legible line fits; Tesseract fails on such slivers and leaks what it allocated.
    if (pixGetWidth(picture) < kMinTextPixels || pixGetHeight(picture) < kMinTextPixels) return {};
    const std::string model = loadOcrModel();
    tesseract::TessBaseAPI engine;
    // Stopped on every path, so nothing of the engine outlives this picture.
    struct StopEngine {
        tesseract::TessBaseAPI& engine;
        ~StopEngine() { engine.End(); }
    } stop{engine};
    if (engine.Init(model.data(), static_cast<int>(model.size()), kOcrLanguage, tesseract::OEM_LSTM_ONLY, nullptr, 0,
                    nullptr, nullptr, false, nullptr) != 0) {
        throw core::Failure(kEngineStartMessage);
    }
    // Sauvola's local threshold: a global one turns the grain of blank paper in a photo
    // into invented letters.
    engine.SetVariable("thresholding_method", "2");
    engine.SetImage(picture);
    fitThreadsToFreeCores();
    if (engine.Recognize(nullptr) != 0) throw core::Failure(kRecognitionMessage);
    std::unique_ptr<char[]> text(engine.GetUTF8Text());
    return text ? std::string(text.get()) : std::string();
}

}  // namespace

void PictureDeleter::operator()(Pix* picture) const { pixDestroy(&picture); }

Picture decodePicture(const std::string& bytes, const std::string& mime) {
    silenceLibraries();
    const auto* data = reinterpret_cast<const l_uint8*>(bytes.data());
    l_int32 format = 0, width = 0, height = 0, bitsPerSample = 0, samplesPerPixel = 0, colormap = 0;
    // Every picture format starts with a signature of at least 12 bytes.
    if (bytes.size() < 12 ||
        pixReadHeaderMem(data, bytes.size(), &format, &width, &height, &bitsPerSample, &samplesPerPixel, &colormap) !=
            0 ||
        width <= 0 || height <= 0) {
        throw core::Failure(unreadableMessage(mime));
    }
    checkPixelCount(width, height);
    Picture picture(pixReadMem(data, bytes.size()));
    if (!picture) throw core::Failure(unreadableMessage(mime));
    checkPixelCount(pixGetWidth(picture.get()), pixGetHeight(picture.get()));
    return picture;
}

void readPictureDocument(const std::string& bytes, const std::string& mime, Json& document, Json& issues) {
    const std::string sourceId = core::textOf(document, "id");
    try {
        Picture picture = decodePicture(bytes, mime);
        std::string text = recognizeText(picture.get());
        const std::string detail = core::trimText(text).empty() ? kNoTextDetail : firstCharacters(text, kDetailChars);
        document["text"] = std::move(text);
        issues.push_back(makeIssue(finding::OCR_CONFIRM, kConfirmTitle, detail, kConfirmSuggestion, sourceId));
    } catch (const core::Failure& failure) {
        issues.push_back(makeIssue(finding::OCR_PENDING, kPendingTitle, failure.what(), kPendingSuggestion, sourceId));
    } catch (const std::exception&) {
        issues.push_back(makeIssue(finding::OCR_PENDING, kPendingTitle, kRecognitionMessage, kPendingSuggestion, sourceId));
    }
}

}  // namespace cuadrix::intake
