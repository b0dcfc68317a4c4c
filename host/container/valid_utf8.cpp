/*
 * Finds the well-formed UTF-8 sequences in arbitrary bytes, to repair the text or to judge it.
 * ValidUtf8 and IsValidUtf8 walk the input with the same SequenceAt, so what the first returns is
 * accepted by the second. HexBytes stands apart and takes bytes of any kind.
 */
#include "host/container/valid_utf8.h"

#include <cstddef>
#include <cstdint>

namespace vexclip::host {
namespace {

// The length of the well-formed sequence at `at`, 0 when there is none
// (the Unicode Standard's table of well-formed byte sequences).
std::size_t SequenceAt(std::string_view b, std::size_t at) {
    const auto byte = [&](std::size_t k) { return static_cast<uint8_t>(b[at + k]); };
    const uint8_t lead = byte(0);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    uint8_t low = 0x80;
    uint8_t high = 0xBF;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // Only the second byte has a narrowed range. After 0xE0, anything below 0xA0 would be
        // overlong; after 0xED, anything above 0x9F would be a surrogate.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // Must precede the reads of the following bytes, which would otherwise run past the end of a
    // sequence cut short.
    if (b.size() - at < length) return 0;
    if (byte(1) < low || byte(1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if (byte(k) < 0x80 || byte(k) > 0xBF) return 0;
    }
    return length;
}

}  // namespace

std::string ValidUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t length = SequenceAt(bytes, at);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            // Moves on by one byte only, so a valid character right after a broken sequence
            // survives: E2 82 41 gives two replacement characters and then "A".
            ++at;
        } else {
            out.append(bytes.substr(at, length));
            at += length;
        }
    }
    return out;
}

bool IsValidUtf8(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t length = SequenceAt(bytes, at);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

std::string HexBytes(std::string_view bytes) {
    constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * bytes.size());
    for (const char c : bytes) {
        // Where char is signed, 0xFF would be negative and shift to a negative index into kDigits.
        const auto v = static_cast<uint8_t>(c);
        out += kDigits[v >> 4];
        out += kDigits[v & 15];
    }
    return out;
}

}  // namespace vexclip::host
