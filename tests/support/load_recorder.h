// A host's row callback for fltLoad that records every row it is handed.
#pragma once

#include <cstdint>
#include <vector>

#include "vexclip/vexclip.h"

namespace host {

struct Row {
    uint32_t user;
    FltBitmap *bitmap;
    std::vector<uint8_t> bytes;
    uint32_t flags;
    int32_t index;
    int32_t count;
    uint32_t info;
    HPALETTE palette;  // the target's palette when the row arrived
};

struct LoadRecorder {
    std::vector<Row> rows;
    int refuseAt = -1;  // index into rows (counted over the whole load) to refuse
    FltResult refusal = 0;

    static LoadRecorder *&Current() {
        static LoadRecorder *current = nullptr;
        return current;
    }
    static FltResult VEX_CALL Proc(uint32_t user, FltBitmap *bitmap, uint8_t *row, uint32_t flags,
                                   int32_t index, int32_t count, uint32_t info) {
        LoadRecorder *self = Current();
        int32_t length = bitmap->bytesPerLine > 0 ? bitmap->bytesPerLine : 0;
        self->rows.push_back(Row{user, bitmap, std::vector<uint8_t>(row, row + length), flags,
                                 index, count, info, bitmap->palette});
        if (static_cast<int>(self->rows.size()) - 1 == self->refuseAt) return self->refusal;
        return 1;
    }
    std::vector<uint32_t> Flags() const {
        std::vector<uint32_t> out;
        for (auto &r : rows) out.push_back(r.flags);
        return out;
    }
    std::vector<int32_t> Indices() const {
        std::vector<int32_t> out;
        for (auto &r : rows) out.push_back(r.index);
        return out;
    }
};

// A target bitmap and a load request over it, wired to a recorder.
struct LoadSetup {
    FltBitmap target{};
    FltLoadRequest request{};
    LoadRecorder recorder;

    LoadSetup(const char *fileName, int32_t width, int32_t height, int32_t bitsPerPixel,
              int32_t bytesPerLine) {
        target.width = width;
        target.height = height;
        target.bitsPerPixel = bitsPerPixel;
        target.bytesPerLine = bytesPerLine;
        target.rowOrder = -99;
        target.colorOrder = -99;
        request.fileName = fileName;
        request.bitmap = &target;
        request.rowProc = &LoadRecorder::Proc;
        request.rowProcInfo = 0xA11CEu;
        request.rowProcUser = 0xB0Bu;
        LoadRecorder::Current() = &recorder;
    }
    LoadSetup(const LoadSetup &) = delete;
    LoadSetup &operator=(const LoadSetup &) = delete;
    ~LoadSetup() { LoadRecorder::Current() = nullptr; }
};

}  // namespace host
