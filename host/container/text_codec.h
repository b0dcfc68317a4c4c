// Text of clipboard entries in UTF-8, converted with iconv (glibc): ANSI
// (code page 1252), OEM (code page 437), UTF-16LE, or any Windows code page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vexclip::host {

enum class TextEncoding { Ansi, Oem, Utf16 };

// "CP1252", "CP437", "UTF-16LE" as iconv names them.
const char *IconvName(TextEncoding encoding);

struct Utf8Text {
    std::string text;
    // Bytes (or 16-bit units) without a character in the encoding, each
    // written as U+FFFD.
    std::size_t replaced = 0;
};

// Converts `size` bytes; stops at the first NUL (a zero 16-bit unit for
// UTF-16LE; an odd byte at the end of UTF-16LE is replaced). Throws
// std::runtime_error when iconv lacks the encoding.
Utf8Text ToUtf8(const uint8_t *bytes, std::size_t size, TextEncoding encoding);

// The same for text in the Windows code page `codePage` (1251, 866, 932, ...);
// a double-byte code page's lead byte without its trail byte is replaced.
Utf8Text CodePageToUtf8(const uint8_t *bytes, std::size_t size, uint32_t codePage);

}  // namespace vexclip::host
