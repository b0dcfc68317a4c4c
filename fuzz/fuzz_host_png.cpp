// The command's PNG reader over arbitrary file bytes: an image whose
// rows all hold pixels, or a clear error.
#include <stdexcept>

#include "fuzz_host.h"
#include "host/cli/codecs/codecs.h"
#include "host/module/error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzhost::WriteScratch(data, size);
    const int before = fuzzhost::OpenDescriptors();
    try {
        const vexclip::host::Image image = vexclip::cli::ReadPng(fuzzhost::ScratchPath());
        const auto &h = image.header;
        if (h.width <= 0 || h.height <= 0) fuzzhost::Fail("image size", h.width);
        if (image.pixels.size() != h.rowBytes() * static_cast<size_t>(h.height))
            fuzzhost::Fail("pixels of the image", static_cast<long>(image.pixels.size()));
        if (h.indexed() && h.palette.size() != size_t{1} << h.bitsPerPixel)
            fuzzhost::Fail("palette of the image", static_cast<long>(h.palette.size()));
    } catch (const vexclip::host::Error &) {  // over the picture limit
    } catch (const std::runtime_error &) {
    } catch (const std::length_error &) {  // a size beyond memory's numbers
    }
    if (fuzzhost::OpenDescriptors() != before)
        fuzzhost::Fail("descriptor left open", fuzzhost::OpenDescriptors());
    return 0;
}
