/*
 * Converts metafile text between encodings: UTF-16 to UTF-8, and 8-bit text in a LOGFONT charset
 * to UTF-16. Malformed input is replaced or passed on byte by byte, so neither conversion reports
 * an error to its caller.
 */
#include "host/pictures/metafile/text_decode.h"

#include <iconv.h>

#include <vector>

#include "host/pictures/metafile/font_face.h"

namespace vexclip::metafile {

std::string Utf8FromUtf16(const std::u16string &text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // A high surrogate joins a low one right after it: D83D DE00 gives 0x10000 + 0xF400 +
        // 0x200 = 0x1F600. The length test comes before the look at the next unit.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(text[i + 1]) - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            // A surrogate without its partner has no valid UTF-8 form, so the replacement
            // character stands in for it.
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::u16string Utf16FromCodePage(std::span<const uint8_t> text, uint8_t charset) {
    std::u16string out;
    const char *encoding = CharsetEncoding(charset);
    if (encoding != nullptr) {
        iconv_t cd = iconv_open("UTF-16LE", encoding);
        // If iconv does not know the encoding, the text takes the plain widening at the end, as
        // with a null name.
        if (cd != reinterpret_cast<iconv_t>(-1)) {
            std::vector<char> in(text.begin(), text.end());
            std::vector<char> buffer(in.size() * 4 + 4);
            char *src = in.data();
            std::size_t srcLeft = in.size();
            char *dst = buffer.data();
            std::size_t dstLeft = buffer.size();
            // When iconv fails, it leaves src at the byte it stopped on and dst after what it has
            // converted. That byte is written as a 16-bit unit with a zero high half, 0x81 as
            // U+0081, and conversion resumes behind it. A multibyte character cut off at the end
            // is handled the same way.
            while (srcLeft > 0) {
                if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<std::size_t>(-1))
                    break;
                // A byte the code page does not map stands for itself.
                if (dstLeft < 2) break;
                *dst++ = *src;
                *dst++ = 0;
                dstLeft -= 2;
                ++src;
                --srcLeft;
            }
            iconv_close(cd);
            const std::size_t bytes = buffer.size() - dstLeft;
            // Units are put together low byte first, matching UTF-16LE whatever the host's byte
            // order.
            for (std::size_t i = 0; i + 1 < bytes; i += 2) {
                out.push_back(static_cast<char16_t>(static_cast<uint8_t>(buffer[i]) |
                                                    static_cast<uint8_t>(buffer[i + 1]) << 8));
            }
            return out;
        }
    }
    // Bytes are unsigned, so 0xF0 widens to U+00F0 without sign extension.
    out.assign(text.begin(), text.end());
    return out;
}

}  // namespace vexclip::metafile
