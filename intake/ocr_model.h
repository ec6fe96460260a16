#pragma once
// The Spanish OCR model shipped inside the program: Tesseract LSTM data, gzip-compressed
// (resources/ocr/spa.traineddata.gz), with the SHA-256 recorded beside it in modelo.json.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace cuadrix::intake {

struct CompressedModel {
    std::string_view bytes;   // gzip stream
    std::string_view sha256;  // expected digest of `bytes`, 64 lower-case hexadecimal digits
};

// Language of the shipped model.
inline constexpr const char* kOcrLanguage = "spa";
// Larger than any Tesseract language model; an inflated stream beyond it is not a model.
inline constexpr std::size_t kMaxOcrModelBytes = 64u << 20;

// The model embedded at build time.
CompressedModel embeddedSpanishModel();

// Checks the digest and inflates; throws core::Failure with the Spanish reason when the model
// is missing, does not match its digest or does not inflate.
std::string unpackOcrModel(const CompressedModel& model);

// The unpacked model for one engine start. Not cached: nothing of the engine stays in memory
// between pictures. Throws as unpackOcrModel.
std::string loadOcrModel();

// Tests substitute a missing or damaged model; an empty function restores the embedded one.
void useOcrModelSource(std::function<CompressedModel()> source);

}  // namespace cuadrix::intake
