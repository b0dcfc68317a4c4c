// The conversion of a Windows 3.x device bitmap (CF_BITMAP) with or without
// a CF_PALETTE block. The input's last byte says whether there is a palette
// and the 32 bits before it how long it is; the palette is the input's end.
#include <optional>
#include <span>

#include "host/module/error.h"
#include "host/pictures/ddb_convert.h"
#include "plain_dib_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    namespace host = vexclip::host;
    fuzzhost::Tail tail{data, size};
    const bool withPalette = (tail.Take8() & 1) != 0;
    const size_t paletteLength = withPalette ? tail.Take32() % (tail.size + 1) : 0;
    const std::span<const uint8_t> bitmap(data, tail.size - paletteLength);
    const std::span<const uint8_t> palette(data + tail.size - paletteLength, paletteLength);
    try {
        const host::PlainDib dib = host::ConvertDeviceBitmap(
            bitmap, withPalette ? std::optional(palette) : std::nullopt, host::PictureLimits{});
        fuzzhost::CheckPlainDib(dib.block, dib.bitsPerPixel);
    } catch (const host::Error &) {
    }
    return 0;
}
