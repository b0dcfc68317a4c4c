// The body of fltLoad: tests the target's depth and the file name, opens the
// file, reads its header and directory, and delivers every bitmap and text
// entry in directory order.
#include "load/load.h"

namespace vexclip {
namespace {

bool AcceptedDepth(int32_t bitsPerPixel) {
    return bitsPerPixel == 1 || bitsPerPixel == 4 || bitsPerPixel == 8 || bitsPerPixel == 24;
}

FltResult LoadEntry(const FltLoadRequest *request, int32_t file, const ClipFormatEntry &entry,
                    DibEntryHold &hold) {
    switch (entry.clipFormat) {
    case CF_TEXT:
        return ClipTextRenderer(request, file, entry);
    case CF_DIB:
        return LoadDibEntry(request, file, entry, hold);
    default:
        return FLT_SUCCESS;  // passed over, its data never read
    }
}

}  // namespace

FltResult LoadDriver(const FltLoadRequest *request) {
    if (!AcceptedDepth(request->bitmap->bitsPerPixel)) return FLT_ERR_BPP;
    if (request->fileName == nullptr) return FLT_ERR_NOFILE;

    // Declared so that a failure closes the file first, then releases the
    // directory, then what the failing bitmap entry still holds.
    DibEntryHold hold;
    MemBlock directory;
    FileGuard file(KrnFileOpen(request->fileName, KRN_OPEN_READ, KRN_S_IREAD));
    if (!file.valid()) return FLT_ERR_OPEN;

    ClipFileHeader header;
    const FltResult checked = ClipReadHeader(file.get(), &header);
    if (checked != FLT_SUCCESS) return checked;

    // At most 65535 entries of 89 bytes: the size always fits.
    directory.Allocate(uint32_t{header.entryCount} * kClipEntrySize);
    if (!directory.valid()) return FLT_ERR_NOMEM;
    const FltResult listed = ClipReadDirectory(directory.bytes(), file.get(), header.entryCount);
    if (listed != FLT_SUCCESS) return listed;

    for (uint32_t i = 0; i < header.entryCount; ++i) {
        const ClipFormatEntry entry = ClipDecodeEntry(directory.bytes() + i * kClipEntrySize);
        const FltResult loaded = LoadEntry(request, file.get(), entry, hold);
        if (loaded != FLT_SUCCESS) return loaded;
    }

    file.Close();
    directory.Release();
    return FLT_SUCCESS;
}

}  // namespace vexclip
