// Bank statements come from outside. Whatever the bytes, splitting them never fails, keeps no
// blank row, and reading them as a statement gives movements with real dates and decimal amounts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/decimal.h"
#include "core/lifecycle.h"
#include "core/text.h"
#include "intake/bank_statement.h"
#include "intake/import_file.h"

namespace {

using namespace cuadrix;
using core::Json;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (const intake::DelimitedRow& row : intake::parseDelimited(bytes)) {
        bool blank = true;
        for (const std::string& field : row) blank = blank && core::trimText(field).empty();
        if (row.empty() || blank) std::abort();
    }

    static const Json project = core::newProject("business", "Fuzz", "2026-03");
    const std::string text = intake::decodeUtf8(bytes);
    Json document = {{"id", "doc"}};
    Json result = {{"issues", Json::array()}, {"bankTransactions", Json::array()}};
    intake::readBankStatement(text, project, document, result);
    if (result["issues"].empty()) std::abort();
    for (const Json& movement : result["bankTransactions"]) {
        if (!core::isCalendarDate(movement.value("date", ""))) std::abort();
        if (!core::Decimal::parse(movement.value("amount", ""))) std::abort();
    }
    (void)result.dump();
    (void)document.dump();
    return 0;
}
