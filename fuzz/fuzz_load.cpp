// fltLoad over arbitrary file bytes; the input's last bytes choose the target
// bitmap and the row at which the host refuses, bounded as a host would bound
// an image it prepares.
#include "fuzz_host.h"

namespace {

struct Target {
    FltBitmap bitmap;
    uint32_t refuseAt;
    uint32_t rows;
    HPALETTE palettes[64];
    int paletteCount;
};

Target *g_target;

FltResult VEX_CALL RowProc(uint32_t, FltBitmap *bitmap, uint8_t *row, uint32_t flags, int32_t,
                           int32_t count, uint32_t) {
    Target &t = *g_target;
    if (bitmap != &t.bitmap || count != 1) fuzzhost::Fail("row arguments", count);
    if ((flags & FLT_ROW_BASE) != FLT_ROW_BASE) fuzzhost::Fail("row flags", flags);
    // Keep each palette the module hands over, to delete it as a host would.
    if ((flags & FLT_ROW_FIRST) && bitmap->palette != nullptr && t.paletteCount < 64)
        t.palettes[t.paletteCount++] = bitmap->palette;
    // Touch every byte of the row: a short buffer shows under AddressSanitizer.
    volatile uint8_t sink = 0;
    for (int32_t i = 0; i < bitmap->bytesPerLine; ++i) sink = static_cast<uint8_t>(sink ^ row[i]);
    (void)sink;
    return t.rows++ == t.refuseAt ? 0 : 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace fuzzhost;
    Tail tail{data, size};
    const uint8_t depths[] = {1, 4, 8, 24, 0, 2, 16, 32};
    Target t{};
    t.bitmap.bitsPerPixel = depths[tail.Take8() % 8];
    t.bitmap.width = static_cast<int32_t>(tail.Take32() % 4097) - 16;
    t.bitmap.height = static_cast<int32_t>(tail.Take32() % 4097) - 16;
    uint32_t stride = tail.Take32();
    // Mostly the row length of the target, sometimes anything small or negative.
    if ((stride & 3) == 0 && t.bitmap.width > 0)
        t.bitmap.bytesPerLine = ((t.bitmap.width * t.bitmap.bitsPerPixel + 31) / 32) * 4;
    else
        t.bitmap.bytesPerLine = static_cast<int32_t>(stride % 70000) - 64;
    t.refuseAt = tail.Take32();
    // A host prepares no image of more than 16 million pixels or 16 MiB of rows.
    if (static_cast<int64_t>(t.bitmap.width) * t.bitmap.height > (16 << 20)) return 0;
    if (static_cast<int64_t>(t.bitmap.bytesPerLine < 0 ? -t.bitmap.bytesPerLine
                                                       : t.bitmap.bytesPerLine) *
            (t.bitmap.height > 0 ? t.bitmap.height : 0) >
        (16 << 20))
        return 0;
    g_target = &t;

    WriteScratch(data, tail.size);
    const int before = OpenDescriptors();
    FltLoadRequest request{};
    request.fileName = ScratchPath().c_str();
    request.bitmap = &t.bitmap;
    request.rowProc = RowProc;
    FltResult r = fltLoad(&request);
    if (!IsModuleCode(r)) Fail("fltLoad result", r);
    if (t.bitmap.palette != nullptr &&
        (t.paletteCount == 0 || t.palettes[t.paletteCount - 1] != t.bitmap.palette))
        t.palettes[t.paletteCount < 64 ? t.paletteCount++ : 63] = t.bitmap.palette;
    for (int i = 0; i < t.paletteCount; ++i) DeleteObject(t.palettes[i]);
    if (OpenDescriptors() != before) Fail("descriptor left open", OpenDescriptors());
    return 0;
}
