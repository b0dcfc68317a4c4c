/*
 * Hands a host image to the module's save call through three callbacks that share one SaveContext
 * on SaveClip's stack. Begin converts the image to the depth the module names and lends out a
 * working bitmap, a row buffer and a colour block; Row fills that buffer for one row index; End
 * drops the converted pixels and withdraws the pointers. A callback that refuses leaves its reason
 * in the context, and SaveClip throws it once the module has returned.
 */
#include "host/module/clip_writer.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <new>
#include <optional>
#include <cstring>
#include <vector>

#include "host/image/quantise.h"
#include "host/module/error.h"
#include "host/pictures/dib_rows.h"
#include "vexclip/vexclip.h"

namespace vexclip::host {
namespace {

// Tells the module only that a callback refused; the reason goes into SaveContext::failure, which
// SaveClip looks at before the module's result.
constexpr FltResult kHostFailure = -32002;
// Entry i of the colour table starts at byte 8 + 4 * i of the block, so entry 3 is at byte 20 and
// a table of 256 entries ends at byte 1032.
constexpr std::size_t kColourTableStart = 8;

struct SaveContext {
    const Image *image = nullptr;
    // Filled by Begin and read by Row, so it must last from one callback to the next.
    Image converted;
    FltBitmap working{};
    std::vector<uint8_t> rowBuffer;
    std::vector<uint8_t> colourBlock;
    std::optional<Error> failure;  // why a callback refused
};

// The source bitmap handed to the module keeps the callbacks' context in its
// host bytes, which the module leaves alone.
static_assert(sizeof(SaveContext *) <= sizeof(FltBitmap{}.hostData0));

// Copies the pointer, not the context, so the context must stay where it is until the save is
// over. memcpy avoids any demand on the alignment of the host bytes.
void AttachContext(FltBitmap &source, SaveContext *context) {
    std::memcpy(source.hostData0, &context, sizeof context);
}

SaveContext &ContextOf(FltBitmap *source) {
    SaveContext *context = nullptr;
    std::memcpy(&context, source->hostData0, sizeof context);
    return *context;
}

FltResult VEX_CALL Begin(FltBitmap *source, FltBitmap **working, int32_t bits, uint32_t *,
                         uint8_t **rowBuffer, int32_t, uint32_t, uint32_t, uint8_t **colourBlock) {
    SaveContext &context = ContextOf(source);
    try {
        // The depth comes from the module, not from SaveClip's argument, so it is checked again
        // before anything is converted or sized by it.
        if (bits != 1 && bits != 4 && bits != 8 && bits != 24) {
            context.failure =
                Error(ErrorCode::ModuleContract,
                      "the module asked for " + std::to_string(bits) + " bits per pixel");
            return kHostFailure;
        }
        const Image &image = *context.image;
        context.converted = bits == 24 ? ToRgb(image) : ToIndexed(image, bits);
        // DIB rows are padded to four bytes: 5 pixels at 24 bits are 15 bytes of colour in a row
        // of 16. The length must also fit the signed bytesPerLine, hence the test before the cast
        // below.
        const std::optional<uint32_t> rowLength =
            DibRowLength(static_cast<uint64_t>(image.header.width), static_cast<uint64_t>(bits));
        if (!rowLength || *rowLength > INT32_MAX) {
            context.failure = Error(ErrorCode::TooLarge, "the image is too wide");
            return kHostFailure;
        }
        FltBitmap &w = context.working;
        w = FltBitmap{};
        w.width = image.header.width;
        w.height = image.header.height;
        w.bitsPerPixel = bits;
        w.bytesPerLine = static_cast<int32_t>(*rowLength);
        w.rowOrder = FLT_ROW_ORDER_BOTTOM_UP;
        w.colorOrder = FLT_COLOR_ORDER_DIB;
        w.xResolution = image.header.xPelsPerMeter;  // the module writes them as they are
        w.yResolution = image.header.yPelsPerMeter;
        context.rowBuffer.assign(*rowLength, 0);
        context.colourBlock.assign(kColourTableStart + 4 * 256, 0);
        const auto &palette = context.converted.header.palette;
        // The block has room for 256 entries, so further ones are not copied. Each is stored blue,
        // green, red and a zero byte: pure red as entry 1 puts 0, 0, 255, 0 at bytes 12 to 15.
        for (std::size_t i = 0; i < palette.size() && i < 256; ++i) {
            uint8_t *quad = context.colourBlock.data() + kColourTableStart + 4 * i;
            quad[0] = palette[i].b;
            quad[1] = palette[i].g;
            quad[2] = palette[i].r;
        }
        *working = &context.working;
        *rowBuffer = context.rowBuffer.data();
        *colourBlock = context.colourBlock.data();
        return FLT_SUCCESS;
    } catch (const Error &error) {
        context.failure = error;
    } catch (const std::bad_alloc &) {
        context.failure = Error(ErrorCode::NoMemory, "out of memory");
    } catch (const std::exception &error) {
        context.failure = Error(ErrorCode::Failed, error.what());
    } catch (...) {
        context.failure = Error(ErrorCode::Failed, "unexpected failure");
    }
    // Reached from each of the handlers above, so that an exception of the conversion becomes a
    // result code instead of unwinding through the module's frames.
    return kHostFailure;
}

FltResult VEX_CALL Row(FltBitmap *source, FltBitmap *working, uint8_t *rowBuffer, int32_t index,
                       int32_t, uint32_t, uint32_t, uint32_t, uint8_t *) {
    SaveContext &context = ContextOf(source);
    const Image &image = context.converted;
    // Tested before the index is turned round below, as a bad one would address pixels outside the
    // image. With a height of 10, indices 0 to 9 pass.
    if (index < 0 || index >= image.header.height) {
        try {
            context.failure = Error(ErrorCode::ModuleContract,
                                    "the module asked for row " + std::to_string(index));
        } catch (...) {
            // Building the message can itself run out of memory. The refusal then goes without a
            // reason, and SaveClip falls back on the module's result.
            context.failure.reset();
        }
        return kHostFailure;
    }
    // With a height of 10, index 0 takes image row 9 and index 9 takes image row 0.
    const uint8_t *pixels = image.row(image.header.height - 1 - index);  // row 0 is the bottom
    const auto width = static_cast<std::size_t>(image.header.width);
    const auto bits = static_cast<unsigned>(working->bitsPerPixel);
    // Clears the whole line first, so the padding behind the pixels is zero and not what an
    // earlier row left there.
    std::fill(rowBuffer, rowBuffer + working->bytesPerLine, uint8_t{0});
    if (bits == 24) {
        SwapRedBlue(pixels, 3, width, rowBuffer);
    } else {  // already packed at the depth asked for
        std::copy(pixels, pixels + image.header.rowBytes(), rowBuffer);
    }
    return FLT_SUCCESS;
}

// Leaves the failure in the context alone, because SaveClip still has to read it. The working
// bitmap is a member of the context, so there is nothing to delete, only pointers to take back
// from the module.
FltResult VEX_CALL End(FltBitmap *source, FltBitmap **working, uint32_t *, uint8_t **rowBuffer,
                       uint8_t **colourBlock) {
    SaveContext &context = ContextOf(source);
    context.converted = Image{};
    context.rowBuffer = {};
    context.colourBlock = {};
    *working = nullptr;
    *rowBuffer = nullptr;
    *colourBlock = nullptr;
    return FLT_SUCCESS;
}

}  // namespace

void SaveClip(const Module &module, const Image &image, int bits, const std::string &path) {
    SaveContext context;
    context.image = &image;
    FltBitmap source{};
    AttachContext(source, &context);
    source.width = image.header.width;
    source.height = image.header.height;
    source.bitsPerPixel = image.header.bitsPerPixel;
    source.rowOrder = FLT_ROW_ORDER_BOTTOM_UP;  // row indices count from the bottom

    FltSaveRequest request{};
    request.fileName = path.c_str();
    request.bitmap = &source;
    request.bitsPerPixel = bits;
    request.beginProc = Begin;
    request.endProc = End;
    request.rowProc = Row;
    // The callbacks run inside this call, which is why the context and the source bitmap can be
    // locals of this function.
    const FltResult result = module.save(&request);
    if (result == FLT_SUCCESS) return;
    // A reason kept by a callback goes before the module's result, which may say no more than that
    // a callback refused.
    if (context.failure) throw context.failure->at(ErrorStep::Writing);
    throw Error::FromModule(result).at(ErrorStep::Writing);
}

}  // namespace vexclip::host
