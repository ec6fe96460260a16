// Invoices come from outside. Whatever the bytes, the reader either refuses a declaration with
// its Failure or returns findings and unconfirmed proposals whose amounts are money texts, and
// everything it wrote can be serialised as JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/decimal.h"
#include "core/failure.h"
#include "core/lifecycle.h"
#include "core/text.h"
#include "intake/cfdi_reader.h"
#include "intake/import_file.h"

namespace {

using namespace cuadrix;
using core::Json;

// A project that knows one invoice, so payment complements have something to pay.
const Json& fixedProject() {
    static const Json project = [] {
        Json p = core::newProject("business", "Fuzz", "2026-01");
        p["rfc"] = "KIJ0906199R1";
        p["documents"].push_back({{"id", "d0"}, {"name", "a.xml"}, {"mime", "text/xml"}, {"hash", "0"},
                                  {"importedAt", "2026-01-01T00:00:00.000Z"}, {"status", "pending"},
                                  {"uuid", "11111111-1111-1111-1111-111111111111"}});
        p["operations"].push_back({{"id", "o1"}, {"date", "2026-01-05"}, {"type", "sale"}, {"description", "Venta"},
                                   {"amount", "100"}, {"vatRate", "0.16"}, {"paymentMethod", "credit"},
                                   {"sourceIds", Json::array({"d0"})}, {"confirmed", true},
                                   {"invoiceId", "6D7434A6-E3F2-47AD-9E4C-08849946AFA0"}});
        return p;
    }();
    return project;
}

void checkOperation(const Json& operation) {
    if (operation.value("confirmed", true)) std::abort();
    const std::string amount = operation.value("amount", "");
    auto value = core::Decimal::parse(amount);
    if (!value || core::moneyText(*value) != amount) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = intake::decodeUtf8(std::string_view(reinterpret_cast<const char*>(data), size));
    Json document = {{"id", "doc"}, {"name", "f.xml"}, {"status", "pending"}};
    intake::CfdiReading reading;
    try {
        reading = intake::readCfdi(text, fixedProject(), document);
    } catch (const core::Failure&) {
        return 0;
    }
    if (reading.issues.empty()) std::abort();
    for (const Json& operation : reading.operations) checkOperation(operation);
    // The strict writer: anything that is not UTF-8 throws here.
    (void)reading.operations.dump();
    (void)reading.issues.dump();
    (void)document.dump();
    return 0;
}
