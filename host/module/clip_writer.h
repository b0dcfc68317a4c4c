// Writing a host image as a clipboard file through the module's fltSave.
#pragma once

#include <string>

#include "host/image/image.h"
#include "host/module/module.h"

namespace vexclip::host {

// Writes `image` at `bits` (1, 4, 8 or 24) bits per pixel into the file named
// `path`, which the module creates or truncates. The conversion to that depth
// happens in the module's begin callback and is released in its end callback.
// Throws Error (at ErrorStep::Writing).
void SaveClip(const Module &module, const Image &image, int bits, const std::string &path);

}  // namespace vexclip::host
