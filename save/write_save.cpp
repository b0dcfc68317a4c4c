#include <cstddef>

#include "clipfile/clip_format.h"
#include "kernel/kernel.h"
#include "save/save_writer.h"

namespace vexclip {
namespace {

// The three variables that the begin call fills and the end call receives
// back. They point to the host's working bitmap, row buffer and colour block.
struct HostBuffers {
    FltBitmap *working = nullptr;
    uint8_t *rowBuffer = nullptr;
    uint8_t *colorBlock = nullptr;
};

// The colour table of the colour block begins after the host's first 8 bytes.
constexpr size_t kColorTableInBlock = 8;

// The request's flag word. The record is packed, but the word sits at a
// 4-aligned offset, so its address can be handed to the host as is.
uint32_t *FlagsOf(FltSaveRequest *request) {
    static_assert(offsetof(FltSaveRequest, flags) % alignof(uint32_t) == 0);
    void *field = reinterpret_cast<uint8_t *>(request) + offsetof(FltSaveRequest, flags);
    return static_cast<uint32_t *>(field);
}

// Runs the host's end call once the begin call has been made, on every exit.
class EndCallGuard {
public:
    EndCallGuard(FltSaveEndProc proc, FltBitmap *source, uint32_t *flags, HostBuffers *buffers)
        : proc_(proc), source_(source), flags_(flags), buffers_(buffers) {}
    EndCallGuard(const EndCallGuard &) = delete;
    EndCallGuard &operator=(const EndCallGuard &) = delete;
    ~EndCallGuard() {
        proc_(source_, &buffers_->working, flags_, &buffers_->rowBuffer, &buffers_->colorBlock);
    }

private:
    FltSaveEndProc proc_;
    FltBitmap *source_;
    uint32_t *flags_;
    HostBuffers *buffers_;
};

// Asks for each row of the source, bottom row first, and writes it.
FltResult WriteRows(int32_t file, FltSaveRequest *request, uint32_t *flags,
                    const HostBuffers &buffers) {
    FltBitmap *source = request->bitmap;
    const FltSaveRowProc rowProc = request->rowProc;
    const int32_t rows = source->height;
    const bool bottomUp = source->rowOrder == FLT_ROW_ORDER_BOTTOM_UP;
    // The row length was checked for a negative value with the records.
    const auto rowBytes = static_cast<uint32_t>(buffers.working->bytesPerLine);
    for (int32_t i = 0; i < rows; ++i) {
        const int32_t row = bottomUp ? i : rows - 1 - i;
        const FltResult delivered =
            rowProc(source, buffers.working, buffers.rowBuffer, row, 1, *flags, request->saveParam1,
                    request->saveParam2, buffers.colorBlock);
        if (delivered != FLT_SUCCESS) return delivered;
        if (!WriteAll(file, buffers.rowBuffer, rowBytes)) return FLT_ERR_WRITE;
    }
    return FLT_SUCCESS;
}

}  // namespace

FltResult SaveWrite(FltSaveRequest *request) {
    uint32_t *flags = FlagsOf(request);
    *flags |= FLT_SAVE_FLAG;

    const int32_t requestedBits = request->bitsPerPixel;
    const auto colorCount = SaveColorCount(requestedBits);
    if (!colorCount) return FLT_ERR_BPP;
    const int32_t askedBits = *colorCount != 0 ? requestedBits : 24;

    FltBitmap *source = request->bitmap;
    HostBuffers buffers;
    const FltSaveBeginProc beginProc = request->beginProc;
    EndCallGuard endCall(request->endProc, source, flags, &buffers);
    const FltResult begun =
        beginProc(source, &buffers.working, askedBits, flags, &buffers.rowBuffer, 1,
                  request->saveParam1, request->saveParam2, &buffers.colorBlock);
    if (begun < 1) return begun;

    SaveRecords records;
    if (!SaveBuildRecords(*buffers.working, *colorCount, &records)) return FLT_ERR_WRITE;

    // Declared after the end-call guard: the file closes before the end call.
    FileGuard file(KrnFileOpen(request->fileName, KRN_OPEN_WRITE, KRN_S_IWRITE));
    if (!file.valid()) return FLT_ERR_CREATE;
    SeekTo(file.get(), 0);

    // A header that does not reach the file counts as a file not created.
    if (!WriteAll(file.get(), records.header, sizeof records.header)) return FLT_ERR_CREATE;
    if (!WriteAll(file.get(), records.entry, sizeof records.entry)) return FLT_ERR_WRITE;
    if (!WriteAll(file.get(), records.dibHeader, sizeof records.dibHeader)) return FLT_ERR_WRITE;
    if (*colorCount != 0) {
        const uint32_t tableBytes = *colorCount * kRgbQuadSize;
        if (!WriteAll(file.get(), buffers.colorBlock + kColorTableInBlock, tableBytes))
            return FLT_ERR_WRITE;
    }
    return WriteRows(file.get(), request, flags, buffers);
}

}  // namespace vexclip
