// One entry's picture written as a PNG, as extract writes every picture entry.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "host/module/module.h"
#include "host/pictures/metafile_picture.h"

namespace vexclip::cli {

// Draws entry `index` of `file` through the module into the PNG `out`
// (replaced only when complete), alpha kept, whatever picture the file's
// precedence would choose, compressed on `threads` threads. Returns what was
// rewritten or guessed to read it; throws on failure, also for a picture over
// `limits`.
std::vector<std::string> WriteEntryPng(const host::Module &module,
                                       const std::filesystem::path &file, std::size_t index,
                                       const std::filesystem::path &out, unsigned threads,
                                       const host::MetafileOptions &metafile = {},
                                       const host::PictureLimits &limits = {});

}  // namespace vexclip::cli
