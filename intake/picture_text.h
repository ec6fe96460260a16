#pragma once
// Text recognised in pictures by Tesseract with the Spanish model shipped in the program.
#include <cstdint>
#include <memory>
#include <string>

struct Pix;

namespace cuadrix::intake {

// Decoding and recognition need memory in proportion to the pixels; larger pictures are
// refused from their header, before decoding.
inline constexpr int64_t kMaxPicturePixels = 60'000'000;

struct PictureDeleter {
    void operator()(Pix* picture) const;
};
using Picture = std::unique_ptr<Pix, PictureDeleter>;

// Decodes a picture file (PNG, JPEG, BMP, WebP, TIFF, GIF, PNM, JPEG 2000) from memory;
// throws core::Failure with the Spanish reason when it is not a readable picture or too large.
// `mime` only names the format in that reason.
Picture decodePicture(const std::string& bytes, const std::string& mime);

}  // namespace cuadrix::intake
