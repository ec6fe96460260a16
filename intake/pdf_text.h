#pragma once
// Text embedded in PDF files (poppler), kept on the document as evidence.
#include <cstddef>

namespace cuadrix::intake {

// Pages read from the start of a PDF; the rest is left for the user to confirm.
inline constexpr int kPdfPageLimit = 40;

}  // namespace cuadrix::intake
