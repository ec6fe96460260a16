// Unpacking of the embedded OCR model; the bytes themselves come from the generated
// ocr_model_data.cpp (see the OCR model section of intake/CMakeLists.txt).
#include "intake/ocr_model.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include <zlib.h>

#include "core/failure.h"
#include "intake/import_file.h"

namespace cuadrix::intake {
namespace {

constexpr const char* kMissingMessage = "No se encontró el modelo OCR en español (spa.traineddata.gz).";
constexpr const char* kDigestMessage =
    "El modelo OCR en español está dañado: su huella SHA-256 no coincide con la registrada.";
constexpr const char* kInflateMessage = "El modelo OCR en español está dañado: no se pudo descomprimir.";

std::mutex sourceMutex;
std::function<CompressedModel()> modelSource;

std::string inflateGzip(std::string_view compressed) {
    if (compressed.size() > kMaxOcrModelBytes) throw core::Failure(kInflateMessage);
    z_stream stream{};
    // 16 + MAX_WBITS: a gzip header and trailer (CRC-32 and length are checked by zlib).
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) throw core::Failure(kInflateMessage);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());

    std::string out;
    int status = Z_OK;
    while (status == Z_OK) {
        if (out.size() >= kMaxOcrModelBytes) break;
        const size_t before = out.size();
        out.resize(std::min(kMaxOcrModelBytes, before + (std::size_t{1} << 20)));
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + before);
        stream.avail_out = static_cast<uInt>(out.size() - before);
        status = inflate(&stream, Z_NO_FLUSH);
        out.resize(out.size() - stream.avail_out);
    }
    const bool complete = status == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    if (!complete) throw core::Failure(kInflateMessage);
    return out;
}

}  // namespace

std::string unpackOcrModel(const CompressedModel& model) {
    if (model.bytes.empty()) throw core::Failure(kMissingMessage);
    // Tesseract aborts the process on some damaged models, so nothing unverified reaches it.
    if (sha256Hex(model.bytes) != model.sha256) throw core::Failure(kDigestMessage);
    return inflateGzip(model.bytes);
}

std::string loadOcrModel() {
    std::function<CompressedModel()> source;
    {
        std::lock_guard lock(sourceMutex);
        source = modelSource;
    }
    return unpackOcrModel(source ? source() : embeddedSpanishModel());
}

void useOcrModelSource(std::function<CompressedModel()> source) {
    std::lock_guard lock(sourceMutex);
    modelSource = std::move(source);
}

}  // namespace cuadrix::intake
