#include "host/module/clip_reader.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <exception>
#include <string>
#include <type_traits>
#include <vector>

#include "host/container/normalise.h"
#include "host/image/over_white.h"
#include "host/module/error.h"
#include "host/module/result_code.h"
#include "host/pictures/dib_rows.h"
#include "vexclip/vexkern.h"

namespace vexclip::host {
namespace {

// Our answer to the first row of a second entry: the load stops there.
constexpr FltResult kNextRunRefused = -32001;
// Our answer when we could not take a row (the reason is kept aside).
constexpr FltResult kHostFailure = -32002;

// The module's failure at `step`; FLT_ERR_FORMAT for a file that is a
// clipboard file means it holds nothing the module reads.
[[noreturn]] void FailWith(ErrorStep step, int32_t result, bool clipboardLayout) {
    if (result == FLT_ERR_FORMAT && clipboardLayout) {
        throw Error::WithResult(ErrorCode::Module, result,
                                "no bitmap or text in the clipboard file (FLT_ERR_FORMAT)")
            .at(step);
    }
    throw Error::FromModule(result).at(step);
}

ClipDescription Describe(const Module &module, const NormalisedClip &view) {
    ClipDescription description;
    description.layout = view.layout();
    const int32_t handle =
        module.kernel.fileOpen(view.modulePath().c_str(), KRN_OPEN_READ, KRN_S_IREAD);
    if (handle < 0) FailWith(ErrorStep::Opening, FLT_ERR_OPEN, false);
    FltInfoRequest request{};
    request.file = handle;
    request.info = &description.info;
    const FltResult result = module.info(&request);
    module.kernel.fileClose(handle);
    if (result != FLT_SUCCESS) FailWith(ErrorStep::Probing, result, view.isClipboardLayout());
    description.info.compression[sizeof description.info.compression - 1] = '\0';
    description.directory = view.directory();
    description.picture = view.picture();
    return description;
}

struct LoadContext;

// The target bitmap the module fills; the row callback finds its context
// through the bitmap pointer, the first member.
struct LoadTarget {
    FltBitmap bitmap;
    LoadContext *context;
};
static_assert(std::is_standard_layout_v<LoadTarget> && offsetof(LoadTarget, bitmap) == 0);

struct LoadContext {
    const KernelCalls *kernel = nullptr;
    RowSink *sink = nullptr;
    const RowProgress *progress = nullptr;
    int sourceBits = 0;
    bool sourceAlpha = false;  // 32 bits: blue, green, red, straight alpha
    ImageHeader header;
    std::vector<uint8_t> converted;
    int32_t rowsDone = 0;
    bool started = false;
    bool refusedNextRun = false;
    std::vector<HPALETTE> palettes;  // every handle the module handed over
    std::string failure;
    std::exception_ptr sinkError;  // what the sink threw, passed on after the load

    void keepPalette(HPALETTE palette) {
        if (palette != nullptr &&
            std::find(palettes.begin(), palettes.end(), palette) == palettes.end()) {
            palettes.push_back(palette);
        }
    }

    void releasePalettes() {
        for (HPALETTE palette : palettes) kernel->deleteObject(palette);
        palettes.clear();
    }

    void startRun(const FltBitmap &bitmap) {
        keepPalette(bitmap.palette);
        if (header.indexed()) {
            const auto count = std::size_t{1} << header.bitsPerPixel;
            std::vector<PALETTEENTRY> entries(count, PALETTEENTRY{0, 0, 0, 0});
            if (bitmap.palette != nullptr) {
                kernel->getPaletteEntries(bitmap.palette, 0, static_cast<unsigned>(count),
                                          entries.data());
            }
            header.palette.clear();
            for (const auto &e : entries) header.palette.push_back({e.peRed, e.peGreen, e.peBlue});
        }
        converted.assign(header.rowBytes(), 0);
        sink->begin(header);
        started = true;
    }

    void convert(const uint8_t *row) {
        const auto width = static_cast<std::size_t>(header.width);
        uint8_t *out = converted.data();
        switch (sourceBits) {
        case 1:
        case 4:
        case 8:
            UnpackIndices(row, width, static_cast<unsigned>(sourceBits), out);
            break;
        case 16:
            for (std::size_t x = 0; x < width; ++x) Rgb555ToRgb(Le16(row + 2 * x), out + 3 * x);
            break;
        default: {  // 24 and 32: blue, green, red (, unused or alpha)
            if (sourceAlpha && header.bitsPerPixel == 32) {
                for (std::size_t x = 0; x < width; ++x) {
                    out[4 * x] = row[4 * x + 2];
                    out[4 * x + 1] = row[4 * x + 1];
                    out[4 * x + 2] = row[4 * x];
                    out[4 * x + 3] = row[4 * x + 3];
                }
                break;
            }
            if (sourceAlpha) {
                for (std::size_t x = 0; x < width; ++x) {
                    const unsigned a = row[4 * x + 3];
                    out[3 * x] = OverWhite(row[4 * x + 2], a);
                    out[3 * x + 1] = OverWhite(row[4 * x + 1], a);
                    out[3 * x + 2] = OverWhite(row[4 * x], a);
                }
                break;
            }
            SwapRedBlue(row, sourceBits == 32 ? 4 : 3, width, out);
        }
        }
    }

    FltResult take(FltBitmap &bitmap, const uint8_t *row, uint32_t flags, int32_t index) {
        if ((flags & FLT_ROW_FIRST) != 0u && started) {
            // A further entry: its palette is ours to delete, its rows unwanted.
            keepPalette(bitmap.palette);
            refusedNextRun = true;
            return kNextRunRefused;
        }
        if (!started) {
            if ((flags & FLT_ROW_FIRST) == 0u) {
                failure = "the module's first row is not marked as first";
                return kHostFailure;
            }
            startRun(bitmap);
        }
        if (index != rowsDone || index >= header.height) {
            failure = "the module delivered row " + std::to_string(index) + " out of order";
            return kHostFailure;
        }
        convert(row);
        sink->row(header.height - 1 - index, converted.data());
        ++rowsDone;
        if (*progress) (*progress)(rowsDone, header.height);
        return FLT_SUCCESS;
    }
};

FltResult VEX_CALL TakeRow(uint32_t, FltBitmap *bitmap, uint8_t *row, uint32_t flags, int32_t index,
                           int32_t, uint32_t) {
    LoadContext &context = *reinterpret_cast<LoadTarget *>(bitmap)->context;
    try {
        return context.take(*bitmap, row, flags, index);
    } catch (...) {
        context.sinkError = std::current_exception();
    }
    return kHostFailure;
}

}  // namespace

ClipDescription DescribeClip(const Module &module, const std::filesystem::path &file) {
    const NormalisedClip view(file);
    return Describe(module, view);
}

LoadOutcome LoadClip(const Module &module, const std::filesystem::path &file, RowSink &sink,
                     const RowProgress &progress, const LoadOptions &options) {
    const NormalisedClip view(file);
    LoadOutcome outcome;
    outcome.description = Describe(module, view);
    const FltImageInfo &info = outcome.description.info;

    const int bits = info.bitsPerPixel;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
        throw Error::WithResult(
            ErrorCode::Unsupported, FLT_ERR_BPP,
            "bitmaps of " + std::to_string(bits) + " bits per pixel are not supported")
            .at(ErrorStep::Loading);
    }
    if (info.width <= 0 || info.height <= 0) {
        throw Error(ErrorCode::Unsupported,
                    "the image is " + std::to_string(info.width) + " x " +
                        std::to_string(info.height) +
                        " pixels; only upright images with pixels can be read")
            .at(ErrorStep::Loading);
    }
    const std::optional<uint32_t> rowLength =
        DibRowLength(static_cast<uint64_t>(info.width), static_cast<uint64_t>(bits));
    if (!rowLength || *rowLength > INT32_MAX)
        throw Error(ErrorCode::TooLarge, "the image is too wide").at(ErrorStep::Loading);

    LoadContext context;
    context.kernel = &module.kernel;
    context.sink = &sink;
    context.progress = &progress;
    context.sourceBits = bits;
    context.sourceAlpha = bits == 32 && view.alpha();
    context.header.width = info.width;
    context.header.height = info.height;
    context.header.bitsPerPixel = bits <= 8                                  ? bits
                                  : context.sourceAlpha && options.keepAlpha ? 32
                                                                             : 24;

    LoadTarget target{};
    target.context = &context;
    target.bitmap.width = info.width;
    target.bitmap.height = info.height;
    target.bitmap.bitsPerPixel = bits <= 8 ? bits : 24;  // the module passes rows through
    target.bitmap.bytesPerLine = static_cast<int32_t>(*rowLength);
    target.bitmap.palette = nullptr;

    const std::string name = view.modulePath();
    FltLoadRequest request{};
    request.fileName = name.c_str();
    request.bitmap = &target.bitmap;
    request.rowProc = TakeRow;

    const FltResult result = module.load(&request);
    context.keepPalette(target.bitmap.palette);
    context.releasePalettes();

    const bool plannedStop =
        context.refusedNextRun && (result == FLT_ERR_READ || result == kNextRunRefused);
    // The picture was whole when the module failed on an entry behind it,
    // before that entry's first row: the picture stands.
    const bool laterEntryFailed = result != FLT_SUCCESS && !plannedStop && !context.sinkError &&
                                  context.failure.empty() && context.started &&
                                  context.rowsDone == info.height;
    if (laterEntryFailed) outcome.laterFailure = result;
    if (result != FLT_SUCCESS && !plannedStop && !laterEntryFailed) {
        if (context.sinkError) std::rethrow_exception(context.sinkError);
        if (!context.failure.empty())
            throw Error(ErrorCode::ModuleContract, context.failure).at(ErrorStep::Loading);
        FailWith(ErrorStep::Loading, result, view.isClipboardLayout());
    }
    if (context.rowsDone != info.height) {
        throw Error(ErrorCode::ModuleContract, "the module delivered " +
                                                   std::to_string(context.rowsDone) + " of " +
                                                   std::to_string(info.height) + " rows")
            .at(ErrorStep::Loading);
    }
    outcome.moreRuns = plannedStop || laterEntryFailed;
    sink.finish();
    return outcome;
}

}  // namespace vexclip::host
