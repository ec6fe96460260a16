// OCR of one receipt photo as an import runs it: the embedded model unpacked and checked, an
// engine started, the picture decoded and recognised, the engine stopped.
// The argument is the letter size in pixels: 30 gives a 780 × 525 crop, 110 a 2860 × 1925 photo.
#include <string>

#include <benchmark/benchmark.h>

#include "intake/document_text.h"
#include "intake/tests/receipt_picture.h"

namespace {

using cuadrix::intake::Json;

void ReceiptPhotoOcr(benchmark::State& state) {
    const std::string photo =
        cuadrix::intake::testing::receiptPicture(IFF_JFIF_JPEG, static_cast<int>(state.range(0)));
    std::string text;
    for (auto _ : state) {
        Json document = {{"id", "bench"}, {"name", "ticket.jpg"}, {"mime", "image/jpeg"}};
        Json issues = Json::array();
        cuadrix::intake::readPictureDocument(photo, "image/jpeg", document, issues);
        text = document.value("text", "");
        benchmark::DoNotOptimize(text);
    }
    // A fast run that read nothing would measure the wrong thing.
    if (text.find("$1,160.00") == std::string::npos) state.SkipWithError("el total no se reconoció");
    state.counters["bytes"] = static_cast<double>(photo.size());
}

BENCHMARK(ReceiptPhotoOcr)
    ->Arg(30)
    ->Arg(110)
    ->Iterations(1)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
