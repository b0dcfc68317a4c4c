// The CF_TEXT that Windows makes when a program puts only CF_UNICODETEXT (or
// only CF_OEMTEXT) on the clipboard: the text in the ANSI code page, each
// character without one taken to a close one where iconv's transliteration
// knows it (the stand-in for Windows' best-fit tables), else '?'.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "host/container/directory.h"
#include "host/container/text_pages.h"

namespace vexclip::host {

struct AnsiText {
    std::vector<uint8_t> block;  // the text up to the source's first NUL, then a NUL
    std::size_t replaced = 0;    // characters that became '?'
};

// The block of `format` (CF_UNICODETEXT or CF_OEMTEXT) as CF_TEXT in the
// file's ANSI code page. Throws std::runtime_error when iconv lacks a code
// page.
AnsiText MakeAnsiText(std::span<const uint8_t> block, uint32_t format, const FileCodePages &pages);

}  // namespace vexclip::host
