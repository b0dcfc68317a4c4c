// A host for fltSave: a source bitmap, the working bitmap, row buffer and
// colour block that its begin callback hands out, and a record of every
// callback with its arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/clp_builder.h"
#include "vexclip/vexclip.h"

namespace host {

struct SaveHost {
    struct BeginCall {
        FltBitmap *source;
        FltBitmap **working;
        int32_t bits;
        uint32_t *flags;
        uint32_t flagsValue;
        uint8_t **rowBuffer;
        int32_t one;
        uint32_t param1;
        uint32_t param2;
        uint8_t **colorBlock;
        bool startedNull;  // all three variables were null on entry
    };
    struct RowCall {
        FltBitmap *source;
        FltBitmap *working;
        uint8_t *rowBuffer;
        int32_t index;
        int32_t one;
        uint32_t flags;
        uint32_t param1;
        uint32_t param2;
        uint8_t *colorBlock;
    };
    struct EndCall {
        FltBitmap *source;
        FltBitmap **working;
        uint32_t *flags;
        uint8_t **rowBuffer;
        uint8_t **colorBlock;
        FltBitmap *workingValue;
        uint8_t *rowBufferValue;
        uint8_t *colorBlockValue;
    };

    FltBitmap source{};
    FltBitmap working{};
    clp::Bytes rowBuffer;
    clp::Bytes colorBlock;               // the host's 8 bytes, then the colour table
    std::vector<clp::Bytes> sourceRows;  // by source row index
    FltSaveRequest request{};

    FltResult beginResult = 1;
    uint32_t beginSetsFlags = 0;  // bits the begin call sets through its flags address
    int refuseRowCall = -1;       // rowProc call (from 0) answered with `refusal`
    FltResult refusal = 0;
    // Called with the name of each callback, to interleave it with other logs.
    void (*log)(const char *name, int64_t arg) = nullptr;

    std::vector<BeginCall> begins;
    std::vector<RowCall> rowCalls;
    std::vector<EndCall> ends;

    static constexpr uint32_t kParam1 = 0x11223344u;
    static constexpr uint32_t kParam2 = 0xA5A55A5Au;
    static constexpr uint32_t kHostFlags = 0x00000005u;
    static constexpr uint8_t kColorBlockHead = 0xEE;

    // A source and a working bitmap that agree: `height` rows of `bytesPerLine`
    // bytes at `bits` per pixel, patterned rows, the colour block filled with
    // the test table of clp::DibBlock behind 8 bytes of kColorBlockHead.
    SaveHost(const char *fileName, int32_t requested, int32_t width, int32_t height, int32_t bits,
             int32_t bytesPerLine) {
        source.width = width;
        source.height = height;
        source.bitsPerPixel = requested;
        source.rowOrder = FLT_ROW_ORDER_BOTTOM_UP;
        working.width = width;
        working.height = height;
        working.bitsPerPixel = bits;
        working.bytesPerLine = bytesPerLine;
        working.xResolution = 2835;
        working.yResolution = 2835;
        rowBuffer.assign(bytesPerLine > 0 ? static_cast<size_t>(bytesPerLine) : 1, 0);
        SetColors(bits <= 8 ? 1u << bits : 0u);
        const uint32_t rowBytes = bytesPerLine > 0 ? static_cast<uint32_t>(bytesPerLine) : 0;
        for (int32_t r = 0; r < height; ++r)
            sourceRows.push_back(clp::PatternRows(rowBytes, 1, static_cast<uint8_t>(r * 17)));

        std::memset(&request, 0x3C, sizeof request);
        request.fileName = fileName;
        request.bitmap = &source;
        request.bitsPerPixel = requested;
        request.flags = kHostFlags;
        request.saveParam1 = kParam1;
        request.saveParam2 = kParam2;
        request.beginProc = &Begin;
        request.endProc = &End;
        request.rowProc = &Row;
        Current() = this;
    }
    SaveHost(const SaveHost &) = delete;
    SaveHost &operator=(const SaveHost &) = delete;
    ~SaveHost() { Current() = nullptr; }

    // The colour block: 8 host bytes, then `count` entries of the test table.
    void SetColors(uint32_t count) {
        colorBlock.assign(8, kColorBlockHead);
        for (uint32_t i = 0; i < count; ++i) {
            colorBlock.push_back(static_cast<uint8_t>(i));
            colorBlock.push_back(static_cast<uint8_t>(255 - i));
            colorBlock.push_back(static_cast<uint8_t>(i * 3));
            colorBlock.push_back(0x77);
        }
    }

    // The source rows in the order that the writer asks for them.
    clp::Bytes RowsInCallOrder() const {
        clp::Bytes out;
        for (const RowCall &call : rowCalls)
            clp::Append(out, sourceRows.at(static_cast<size_t>(call.index)));
        return out;
    }
    std::vector<int32_t> RowIndices() const {
        std::vector<int32_t> out;
        for (const RowCall &call : rowCalls) out.push_back(call.index);
        return out;
    }
    uint32_t *FlagsAddress() {
        return reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(&request) +
                                            offsetof(FltSaveRequest, flags));
    }

    static SaveHost *&Current() {
        static SaveHost *current = nullptr;
        return current;
    }

    static FltResult VEX_CALL Begin(FltBitmap *src, FltBitmap **workingOut, int32_t bits,
                                    uint32_t *flags, uint8_t **rowBufferOut, int32_t one,
                                    uint32_t param1, uint32_t param2, uint8_t **colorBlockOut) {
        SaveHost *self = Current();
        if (self->log) self->log("beginProc", bits);
        self->begins.push_back(BeginCall{
            src, workingOut, bits, flags, *flags, rowBufferOut, one, param1, param2, colorBlockOut,
            *workingOut == nullptr && *rowBufferOut == nullptr && *colorBlockOut == nullptr});
        *flags |= self->beginSetsFlags;
        if (self->beginResult >= 1) {
            *workingOut = &self->working;
            *rowBufferOut = self->rowBuffer.data();
            *colorBlockOut = self->colorBlock.data();
        }
        return self->beginResult;
    }

    static FltResult VEX_CALL Row(FltBitmap *src, FltBitmap *workingBitmap, uint8_t *buffer,
                                  int32_t index, int32_t one, uint32_t flags, uint32_t param1,
                                  uint32_t param2, uint8_t *block) {
        SaveHost *self = Current();
        if (self->log) self->log("rowProc", index);
        const int call = static_cast<int>(self->rowCalls.size());
        self->rowCalls.push_back(
            RowCall{src, workingBitmap, buffer, index, one, flags, param1, param2, block});
        if (call == self->refuseRowCall) return self->refusal;
        if (index >= 0 && static_cast<size_t>(index) < self->sourceRows.size()) {
            const clp::Bytes &row = self->sourceRows[static_cast<size_t>(index)];
            std::memcpy(buffer, row.data(), row.size());
        }
        return 1;
    }

    static FltResult VEX_CALL End(FltBitmap *src, FltBitmap **workingIn, uint32_t *flags,
                                  uint8_t **rowBufferIn, uint8_t **colorBlockIn) {
        SaveHost *self = Current();
        if (self->log) self->log("endProc", 0);
        self->ends.push_back(EndCall{src, workingIn, flags, rowBufferIn, colorBlockIn, *workingIn,
                                     *rowBufferIn, *colorBlockIn});
        return 1;
    }
};

// The file that the writer produces when source and working bitmap agree:
// built independently of the writer by the test file builder.
inline clp::Bytes ExpectedSave(const SaveHost &host, int32_t fileBits, const clp::Bytes &pixels) {
    clp::Dib dib;
    dib.width = host.working.width;
    dib.height = host.working.height;
    dib.bitCount = static_cast<uint16_t>(fileBits);
    dib.pixels = pixels;
    return clp::BuildFile({{.format = 8, .data = clp::DibBlock(dib), .name = "DIB Bitmap"}});
}

}  // namespace host
