/*
 * Checks and repairs whole UTF-8 texts with the inline utf8SequenceAt reader: ASCII bytes are
 * passed over directly, and every other position is read as one sequence.
 */
#include "core/utf8.h"

namespace cuadrix::core {

bool isWellFormedUtf8(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        if (static_cast<unsigned char>(text[at]) < 0x80) {
            ++at;
            continue;
        }
        const std::size_t length = wellFormedUtf8Length(text, at);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

std::string replaceIllFormedUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        // Runs of ASCII are copied at once.
        std::size_t run = at;
        while (run < bytes.size() && static_cast<unsigned char>(bytes[run]) < 0x80) ++run;
        if (run > at) {
            out.append(bytes.substr(at, run - at));
            at = run;
            continue;
        }
        const Utf8Sequence sequence = utf8SequenceAt(bytes, at);
        if (sequence.wellFormed) out.append(bytes.substr(at, sequence.length));
        else out.append(kReplacementUtf8);
        // An ill-formed sequence moves on by its reported length, which stops before the byte that
        // broke it, so that byte is read again as the start of the next sequence.
        at += sequence.length;
    }
    return out;
}

}  // namespace cuadrix::core
