// Text as metafiles store it: UTF-16 for the wide records, the font's code
// page for the 8-bit ones.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace vexclip::metafile {

// Unpaired surrogates become U+FFFD.
std::string Utf8FromUtf16(const std::u16string &text);

// 8-bit text in the code page of a LOGFONT charset (font_face.h); bytes that
// the code page does not map, and every byte of a SYMBOL_CHARSET font, keep
// their value as the character code.
std::u16string Utf16FromCodePage(std::span<const uint8_t> text, uint8_t charset);

}  // namespace vexclip::metafile
