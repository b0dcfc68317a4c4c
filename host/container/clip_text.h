// The text of a clipboard file, as `vexclip text` writes it: CF_UNICODETEXT
// when the file has one, else CF_TEXT (code page 1252), else CF_OEMTEXT
// (code page 437), in UTF-8 up to the first NUL, line ends as stored.
#pragma once

#include <cstddef>
#include <filesystem>

#include "host/container/normalise.h"
#include "host/container/text_codec.h"

namespace vexclip::host {

struct ClipText {
    Utf8Text text;
    ClipEntry entry;  // the entry it came from
    TextEncoding encoding = TextEncoding::Ansi;
};

// Throws Error: NotFound for a missing file, InputOutput for one that cannot
// be opened or is a folder, FLT_ERR_FORMAT for one that is
// not a clipboard file, Unsupported (naming what the file holds) for one
// without text.
ClipText ReadClipText(const std::filesystem::path &file);

}  // namespace vexclip::host
