// The check the command's image readers share under fuzzing: over arbitrary
// file bytes, an image whose rows all hold pixels and whose palette is whole,
// or a clear error, and no descriptor left open.
#pragma once

#include <filesystem>
#include <stdexcept>

#include "fuzz_host.h"
#include "host/image/image.h"
#include "host/module/error.h"

namespace fuzzhost {

using ImageReader = vexclip::host::Image (*)(const std::filesystem::path &);

inline int CheckImageReader(const uint8_t *data, size_t size, ImageReader read) {
    WriteScratch(data, size);
    const int before = OpenDescriptors();
    try {
        const vexclip::host::Image image = read(ScratchPath());
        const auto &h = image.header;
        if (h.width <= 0 || h.height <= 0) Fail("image size", h.width);
        if (image.pixels.size() != h.rowBytes() * static_cast<size_t>(h.height))
            Fail("pixels of the image", static_cast<long>(image.pixels.size()));
        if (h.indexed() && h.palette.size() != size_t{1} << h.bitsPerPixel)
            Fail("palette of the image", static_cast<long>(h.palette.size()));
    } catch (const vexclip::host::Error &) {  // over the picture limit
    } catch (const std::runtime_error &) {
    } catch (const std::length_error &) {  // a size beyond memory's numbers
    }
    if (OpenDescriptors() != before) Fail("descriptor left open", OpenDescriptors());
    return 0;
}

}  // namespace fuzzhost
