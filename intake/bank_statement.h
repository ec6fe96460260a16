#pragma once
// Bank statements exported as delimited text: movements for the reconciliation, never
// income or expenses.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace cuadrix::intake {

using core::Json;

using DelimitedRow = std::vector<std::string>;

// Rows of comma-, semicolon- or tab-separated text (the delimiter that splits the first line
// into most pieces); rows whose fields are all blank are dropped.
std::vector<DelimitedRow> parseDelimited(std::string_view text);
// The same walk, handing each row over as it closes so a large file is never held twice.
// The visitor returns false to stop early.
void forEachDelimitedRow(std::string_view text, const std::function<bool(DelimitedRow&)>& visit);

// Appends BankTransaction records and findings to the ImportResult; may set the document's `text`.
void readBankStatement(std::string_view text, const Json& project, Json& document, Json& result);

}  // namespace cuadrix::intake
