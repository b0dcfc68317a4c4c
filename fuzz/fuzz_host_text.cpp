// The text decoding of CF_TEXT, CF_OEMTEXT and CF_UNICODETEXT entries, and
// of text in the code page a CF_LOCALE names: the input's last byte picks
// the encoding, the rest is the entry's block (an empty block as the empty
// vector an entry of length 0 reads into).
#include <iterator>
#include <vector>

#include "fuzz_host.h"
#include "host/container/text_codec.h"

namespace {

// Whether `text` is well-formed UTF-8 (no surrogates, no overlong forms).
bool IsUtf8(const std::string &text) {
    size_t at = 0;
    while (at < text.size()) {
        const auto c = static_cast<unsigned char>(text[at]);
        const size_t length = c < 0x80         ? 1
                              : (c >> 5) == 6  ? 2
                              : (c >> 4) == 14 ? 3
                              : (c >> 3) == 30 ? 4
                                               : 0;
        if (length == 0 || at + length > text.size()) return false;
        uint32_t code = length == 1 ? c : c & (0x7Fu >> length);
        for (size_t i = 1; i < length; ++i) {
            const auto next = static_cast<unsigned char>(text[at + i]);
            if ((next >> 6) != 2) return false;
            code = code << 6 | (next & 0x3Fu);
        }
        const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        at += length;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    namespace host = vexclip::host;
    fuzzhost::Tail tail{data, size};
    const host::TextEncoding encodings[] = {host::TextEncoding::Ansi, host::TextEncoding::Oem,
                                            host::TextEncoding::Utf16};
    // Windows code pages a CF_LOCALE names: single-byte, and the double-byte
    // ones of East Asia.
    const uint32_t codePages[] = {1250, 1251, 1253, 1254, 1255, 1256, 1257, 1258,
                                  874,  866,  850,  932,  936,  949,  950};
    const uint8_t choice = tail.Take8();
    const std::vector<uint8_t> block(data, data + tail.size);
    const host::Utf8Text text =
        choice % 4 < 3 ? host::ToUtf8(block.data(), block.size(), encodings[choice % 4])
                       : host::CodePageToUtf8(block.data(), block.size(),
                                              codePages[choice / 4 % std::size(codePages)]);
    if (!IsUtf8(text.text)) fuzzhost::Fail("not UTF-8", static_cast<long>(text.text.size()));
    if (text.replaced > block.size()) fuzzhost::Fail("more replaced than read", 0);
    return 0;
}
