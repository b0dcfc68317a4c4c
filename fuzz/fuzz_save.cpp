// fltSave with a fuzzer-chosen request and host callbacks that hand back
// what a correct host may: a working bitmap of any shape within bounds, a row
// buffer of its bytesPerLine, a full colour block, and any callback result.
#include <vector>

#include "fuzz_host.h"

namespace {

// What one run shares between the request and its callbacks. It lives on the stack of
// LLVMFuzzerTestOneInput, and the counters start at zero through value initialisation.
struct Host {
    FltBitmap source;
    FltBitmap working;
    std::vector<uint8_t> row;
    std::vector<uint8_t> colors;
    FltResult beginResult;
    uint32_t refuseAt;
    uint32_t rowsAsked;
    int begins;
    int ends;
    bool fileClosedBeforeEnd;
};

// The callbacks receive no context pointer, so they find the current run's Host here. It must be
// set before fltSave and is valid only until that run returns.
Host *g_host;

FltResult VEX_CALL Begin(FltBitmap *source, FltBitmap **working, int32_t depth, uint32_t *flags,
                         uint8_t **rowBuffer, int32_t one, uint32_t, uint32_t,
                         uint8_t **colorBlock) {
    Host &h = *g_host;
    h.begins++;
    if (source != &h.source || one != 1 || (*flags & FLT_SAVE_FLAG) == 0)
        fuzzhost::Fail("begin arguments", depth);
    if (depth != 1 && depth != 4 && depth != 8 && depth != 24) fuzzhost::Fail("begin depth", depth);
    if (*working != nullptr || *rowBuffer != nullptr || *colorBlock != nullptr)
        fuzzhost::Fail("begin pointers", 0);
    // A result of -1 or 0 leaves the three output pointers null, yet the run still expects a
    // matching End call.
    if (h.beginResult < 1) return h.beginResult;
    const size_t stride =
        h.working.bytesPerLine > 0 ? static_cast<size_t>(h.working.bytesPerLine) : 0;
    // A negative bytesPerLine counts as a stride of 0. The extra byte keeps the vector non-empty,
    // so its data pointer is one that Row can compare.
    h.row.assign(stride + 1, 0xA5);
    h.colors.assign(8 + 4 * 256, 0x3C);
    *working = &h.working;
    *rowBuffer = h.row.data();
    *colorBlock = h.colors.data();
    return h.beginResult;
}

FltResult VEX_CALL End(FltBitmap *, FltBitmap **, uint32_t *, uint8_t **, uint8_t **) {
    Host &h = *g_host;
    h.ends++;
    return 1;
}

FltResult VEX_CALL Row(FltBitmap *source, FltBitmap *working, uint8_t *rowBuffer, int32_t index,
                       int32_t one, uint32_t flags, uint32_t, uint32_t, uint8_t *) {
    Host &h = *g_host;
    if (source != &h.source || working != &h.working || rowBuffer != h.row.data() || one != 1 ||
        (flags & FLT_SAVE_FLAG) == 0)
        fuzzhost::Fail("row arguments", index);
    if (index < 0 || index >= h.source.height) fuzzhost::Fail("row index", index);
    // The count is compared before it is raised, so refuseAt 0 refuses the first row and 5 the
    // sixth.
    return h.rowsAsked++ == h.refuseAt ? -3 : 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace fuzzhost;
    Tail tail{data, size};
    Host h{};
    const int32_t requested[] = {1, 4, 8, 16, 24, 32, 0, 2, 3, 12, 33, -1};
    FltSaveRequest request{};
    // The modulus must equal the array's length. The first six values are the depths that depthOk
    // accepts below; the other six must be refused.
    request.bitsPerPixel = requested[tail.Take8() % 12];
    h.working.width = static_cast<int32_t>(tail.Take32());
    h.working.height = static_cast<int32_t>(tail.Take32());
    h.working.bitsPerPixel = static_cast<int32_t>(tail.Take8());
    // Subtracting 8 lets the line size and source height go negative: a remainder of 0 gives -8.
    h.working.bytesPerLine = static_cast<int32_t>(tail.Take32() % 5000) - 8;
    h.working.xResolution = static_cast<int32_t>(tail.Take32());
    h.source.height = static_cast<int32_t>(tail.Take32() % 1200) - 8;
    h.source.rowOrder = tail.Take8() % 3;
    // Remainders 0 to 3 become -1 to 2, which covers both refusal and acceptance in Begin.
    h.beginResult = static_cast<FltResult>(tail.Take8() % 4) - 1;
    h.refuseAt = tail.Take32() % 2048;
    g_host = &h;

    request.fileName = ScratchPath().c_str();
    request.bitmap = &h.source;
    request.flags = tail.Take32();
    request.beginProc = Begin;
    request.endProc = End;
    request.rowProc = Row;
    const int before = OpenDescriptors();
    FltResult r = fltSave(&request);
    // Besides the module's codes, Row's -3 and Begin's 2 may come back.
    if (!IsModuleCode(r) && r != -3 && r != 2) Fail("fltSave result", r);
    if ((request.flags & FLT_SAVE_FLAG) == 0) Fail("flag bit", r);
    const bool depthOk = request.bitsPerPixel == 1 || request.bitsPerPixel == 4 ||
                         request.bitsPerPixel == 8 || request.bitsPerPixel == 16 ||
                         request.bitsPerPixel == 24 || request.bitsPerPixel == 32;
    // An accepted depth needs exactly one Begin and one End, even when Begin refuses; a refused
    // depth must reach neither.
    if (h.begins != (depthOk ? 1 : 0) || h.ends != h.begins) Fail("begin/end calls", h.ends);
    if (OpenDescriptors() != before) Fail("descriptor left open", OpenDescriptors());
    return 0;
}
