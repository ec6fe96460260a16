#pragma once
// Pictures for the OCR tests and benchmark, made in code: lines of text set with a real font
// (DejaVu Sans through FreeType) on a grey paper tone with grain and a slight tilt, the way a
// phone photo of a printed receipt looks, then encoded like a file the user would bring.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <leptonica/allheaders.h>

#include "core/utf8.h"

namespace cuadrix::intake::testing {

inline constexpr const char* kReceiptFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

struct PixDeleter {
    void operator()(Pix* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

inline std::vector<char32_t> codePoints(const std::string& utf8) {
    std::vector<char32_t> out;
    for (size_t i = 0; i < utf8.size();) {
        const core::DecodedCharacter c = core::decodeUtf8At(utf8, i);
        out.push_back(c.value);
        i += c.length;
    }
    return out;
}

// Encodes a Leptonica picture in one of its file formats (IFF_PNG, IFF_JFIF_JPEG, IFF_BMP, IFF_WEBP).
inline std::string encodePicture(Pix* pix, int format) {
    l_uint8* data = nullptr;
    size_t size = 0;
    if (pixWriteMem(&data, &size, pix, format) != 0 || data == nullptr) throw std::runtime_error("no se codificó la imagen");
    std::string bytes(reinterpret_cast<const char*>(data), size);
    lept_free(data);
    return bytes;
}

// Dark ink on light paper, 8-bit grey.
inline PixPtr renderLines(const std::vector<std::string>& lines, int pixelSize = 30) {
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) throw std::runtime_error("FreeType no inició");
    FT_Face face = nullptr;
    if (FT_New_Face(library, kReceiptFont, 0, &face) != 0) {
        FT_Done_FreeType(library);
        throw std::runtime_error(std::string("falta la fuente ") + kReceiptFont);
    }
    FT_Set_Pixel_Sizes(face, 0, pixelSize);

    const int margin = pixelSize * 2;
    const int lineHeight = pixelSize * 3 / 2;
    const int width = margin * 2 + pixelSize * 22;
    const int height = margin * 2 + lineHeight * static_cast<int>(lines.size());
    const int paper = 232;
    const int ink = 35;
    PixPtr canvas(pixCreate(width, height, 8));
    pixSetAllArbitrary(canvas.get(), paper);

    for (size_t row = 0; row < lines.size(); ++row) {
        int penX = margin;
        const int baseline = margin + lineHeight * static_cast<int>(row) + pixelSize;
        for (char32_t cp : codePoints(lines[row])) {
            if (FT_Load_Char(face, cp, FT_LOAD_RENDER) != 0) continue;
            const FT_GlyphSlot glyph = face->glyph;
            const FT_Bitmap& bitmap = glyph->bitmap;
            for (unsigned y = 0; y < bitmap.rows; ++y) {
                for (unsigned x = 0; x < bitmap.width; ++x) {
                    const int coverage = bitmap.buffer[y * bitmap.pitch + x];
                    const int px = penX + glyph->bitmap_left + static_cast<int>(x);
                    const int py = baseline - glyph->bitmap_top + static_cast<int>(y);
                    if (coverage == 0 || px < 0 || py < 0 || px >= width || py >= height) continue;
                    l_uint32 old = 0;
                    pixGetPixel(canvas.get(), px, py, &old);
                    const int value = std::min<int>(static_cast<int>(old), paper - coverage * (paper - ink) / 255);
                    pixSetPixel(canvas.get(), px, py, static_cast<l_uint32>(value));
                }
            }
            penX += static_cast<int>(glyph->advance.x >> 6);
        }
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);

    // Paper grain from a fixed generator and the shadow of the phone across one side, then a
    // tilt of about half a degree.
    uint32_t state = 12345;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            l_uint32 value = 0;
            pixGetPixel(canvas.get(), x, y, &value);
            const int grain = static_cast<int>((state >> 24) % 17) - 8;
            const int shadow = 90 * x / width;
            const int shaded = static_cast<int>(value) * (255 - shadow) / 255 + grain;
            pixSetPixel(canvas.get(), x, y, static_cast<l_uint32>(std::clamp<int>(shaded, 0, 255)));
        }
    }
    return PixPtr(pixRotate(canvas.get(), 0.009f, L_ROTATE_AREA_MAP, L_BRING_IN_WHITE, 0, 0));
}

inline const std::vector<std::string>& receiptLines() {
    static const std::vector<std::string> lines = {
        "FERRETERÍA LA ESTRELLA",
        "RFC: FES120315AB1",
        "Fecha: 14/03/2026",
        "2 Martillo        $350.00",
        "1 Taladro         $650.00",
        "SUBTOTAL        $1,000.00",
        "IVA 16%           $160.00",
        "TOTAL           $1,160.00",
        "Gracias por su compra",
    };
    return lines;
}

// The receipt above as a file in the given format; a letter size of 30 pixels gives a picture
// of 780 × 525, one of 110 pixels a phone photo of about 5.5 megapixels.
inline std::string receiptPicture(int format = IFF_PNG, int pixelSize = 30) {
    PixPtr pix = renderLines(receiptLines(), pixelSize);
    return encodePicture(pix.get(), format);
}

}  // namespace cuadrix::intake::testing
