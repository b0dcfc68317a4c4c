// The text of a clipboard file, as `vexclip text` writes it: CF_UNICODETEXT
// when the file has one, else CF_TEXT (in the ANSI code page of the file's
// CF_LOCALE, 1252 without one), else CF_OEMTEXT (in its OEM code page, 437
// without one), in UTF-8 up to the first NUL, line ends as stored.
#pragma once

#include <cstddef>
#include <filesystem>

#include "host/container/normalise.h"
#include "host/container/text_codec.h"
#include "host/container/text_pages.h"

namespace vexclip::host {

struct ClipText {
    Utf8Text text;
    ClipEntry entry;  // the entry it came from
    TextEncoding encoding = TextEncoding::Ansi;
    std::optional<uint32_t> codePage;  // of CF_TEXT and CF_OEMTEXT; none for UTF-16LE
    FileCodePages codePages;           // the file's, or those given
};

// Throws Error: NotFound for a missing file, InputOutput for one that cannot
// be opened or is a folder, FLT_ERR_FORMAT for one that is
// not a clipboard file, Unsupported (naming what the file holds) for one
// without text.
// `codePages` replace those of the file's CF_LOCALE.
ClipText ReadClipText(const std::filesystem::path &file,
                      const std::optional<CodePages> &codePages = std::nullopt);

}  // namespace vexclip::host
