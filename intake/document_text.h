#pragma once

#include <string>

#include "core/json.h"

namespace cuadrix::intake {

using core::Json;

// Appends findings and sets document["text"]; never throws on bad content.
void readPdfDocument(const std::string& bytes, Json& document, Json& issues);
void readPictureDocument(const std::string& bytes, const std::string& mime, Json& document, Json& issues);

}  // namespace cuadrix::intake
