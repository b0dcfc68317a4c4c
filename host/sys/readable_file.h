// Whether a file can be opened for reading, for the readers that would
// otherwise take a file they cannot open (or a folder) for one that holds
// nothing.
#pragma once

#include <filesystem>

#include "host/module/error.h"

namespace vexclip::host {

// Throws Error at `step`: NotFound for a missing file, InputOutput with the
// system's words for one that cannot be opened or is a folder.
void RequireReadableFile(const std::filesystem::path &file, ErrorStep step);

}  // namespace vexclip::host
