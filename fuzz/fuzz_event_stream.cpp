// The streamed answer of the assistant, cut into pieces where the input says, and the
// request head that reaches the sign-in's loopback listener.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "accounts/assistant.h"
#include "accounts/loopback.h"
#include "core/failure.h"

using namespace cuadrix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    accounts::acceptCallback(text.substr(0, accounts::kMaxRequestHead), "estado");
    accounts::ResponseStreamReader reader;
    try {
        // The first byte chooses the piece size, so splits inside lines and characters are explored.
        const std::size_t piece = size ? 1 + data[0] % 64 : 1;
        for (std::size_t at = 1; at < size; at += piece) reader.feed(text.substr(at, piece));
        reader.finish();
    } catch (const core::Failure&) {
    }
    return 0;
}
