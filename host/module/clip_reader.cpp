/*
 * Loads the picture of a clipboard file through the module and streams its rows to a sink. The
 * file is first put into a form the module opens, as a NormalisedClip that must live until the
 * module is done with its path. Describe asks the module for the picture's facts; LoadClip checks
 * them before it allocates or loads, then lets the module call TakeRow for each row. The callback
 * finds its LoadContext through the bitmap, converts the row and notes any refusal in the
 * context's record. After the load LoadClip releases the palettes, and then judges the record
 * together with the module's result.
 */
#include "host/module/clip_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <cstddef>
#include <exception>
#include <string>
#include <vector>

#include "host/container/normalise.h"
#include "host/image/over_white.h"
#include "host/module/error.h"
#include "host/module/load_outcome.h"
#include "host/module/result_code.h"
#include "host/pictures/dib_rows.h"
#include "vexclip/vexkern.h"

namespace vexclip::host {
namespace {

bool IsTextFormat(uint32_t format) {
    return format == kCfText || format == kCfOemText || format == kCfUnicodeText;
}

// What a clipboard file without a picture holds, and what gets it out.
std::string Holdings(const ClipDirectory &directory) {
    std::string list;
    bool text = false;
    for (const auto &entry : directory.entries) {
        if (entry.empty()) continue;
        list += (list.empty() ? "" : ", ") + entry.displayName() + " (" +
                std::to_string(entry.format) + ")";
        text = text || IsTextFormat(entry.format);
    }
    if (list.empty()) return "it holds no entries";
    // With a text entry and a bitmap entry this yields one sentence naming both, followed by the
    // hint at the command that writes the text.
    std::string said = "it holds " + list;
    if (text) said += "; vexclip text writes its text";
    return said;
}

// The module's failure at `step`; FLT_ERR_FORMAT for a file that is a
// clipboard file means it holds nothing the module reads.
[[noreturn]] void FailWith(ErrorStep step, int32_t result, const NormalisedClip *view) {
    // `view` is null when the failure is not about the contents, as when the file could not be
    // opened; the plain module error is used then.
    if (result == FLT_ERR_FORMAT && view != nullptr && view->isClipboardLayout()) {
        throw Error::WithResult(ErrorCode::Module, result,
                                "no bitmap or text in the clipboard file (FLT_ERR_FORMAT); " +
                                    Holdings(view->directory()))
            .at(step);
    }
    throw Error::FromModule(result).at(step);
}

ClipDescription Describe(const Module &module, const NormalisedClip &view) {
    ClipDescription description;
    description.layout = view.layout();
    const int32_t handle =
        module.kernel.fileOpen(view.modulePath().c_str(), KRN_OPEN_READ, KRN_S_IREAD);
    if (handle < 0) FailWith(ErrorStep::Opening, FLT_ERR_OPEN, nullptr);
    FltInfoRequest request{};
    request.file = handle;
    // The module fills the description in place, so `description` must outlive the call.
    request.info = &description.info;
    FltResult result = 0;
    {
        const KernelCodePage codePage(module.kernel, view.codePages().pages.ansi);
        result = module.info(&request);
    }
    // Closed before the result is looked at, so a failed probe does not leave the handle open.
    module.kernel.fileClose(handle);
    if (result != FLT_SUCCESS) FailWith(ErrorStep::Probing, result, &view);
    // Ends the text even if the module filled the whole field, so that it can be read as a C
    // string.
    description.info.compression[sizeof description.info.compression - 1] = '\0';
    description.directory = view.directory();
    description.picture = view.picture();
    return description;
}

struct LoadContext;

// The target bitmap keeps the row callback's context in its host bytes,
// which the module leaves alone.
static_assert(sizeof(LoadContext *) <= sizeof(FltBitmap{}.hostData0));

// Stores the pointer itself, not the context, so the context must stay where it is until the
// module has returned. memcpy is used because a byte array need not be aligned for a pointer.
void AttachContext(FltBitmap &bitmap, LoadContext *context) {
    std::memcpy(bitmap.hostData0, &context, sizeof context);
}

// Valid only for a bitmap that went through AttachContext; other bytes would be taken as an
// address.
LoadContext &ContextOf(const FltBitmap &bitmap) {
    LoadContext *context = nullptr;
    std::memcpy(&context, bitmap.hostData0, sizeof context);
    return *context;
}

// What one load shares between LoadClip and the row callback. LoadClip fills in the pointers, the
// source depth and the header before the load; take then moves `record` on with each row, and
// LoadClip reads it afterwards.
struct LoadContext {
    const KernelCalls *kernel = nullptr;
    RowSink *sink = nullptr;
    const RowProgress *progress = nullptr;
    int sourceBits = 0;
    bool sourceAlpha = false;  // 32 bits: blue, green, red, straight alpha
    ImageHeader header;
    std::vector<uint8_t> converted;
    RowRecord record;
    std::vector<HPALETTE> palettes;  // every handle the module handed over

    // The same handle can come with the first row, with a further picture and in the target after
    // the load. Keeping it once means it is deleted once.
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

    // Runs on the first accepted row, because the palette is taken from the bitmap the module
    // passes with it.
    void startRun(const FltBitmap &bitmap) {
        keepPalette(bitmap.palette);
        if (header.indexed()) {
            const auto count = std::size_t{1} << header.bitsPerPixel;
            // Starts as all black at the full 2, 16 or 256 entries, so a missing or short palette
            // still gives every index a colour.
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
        // Set last: if the sink throws in begin, the run does not count as started.
        record.started = true;
    }

    void convert(const uint8_t *row) {
        const auto width = static_cast<std::size_t>(header.width);
        uint8_t *out = converted.data();
        switch (sourceBits) {
        case 16:
            // Two bytes a pixel, low byte first, with five bits for each colour.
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
            // The result has no alpha channel here, so the colour is blended over white rather
            // than keeping whatever lies under transparent pixels.
            if (sourceAlpha) {
                for (std::size_t x = 0; x < width; ++x) {
                    const unsigned a = row[4 * x + 3];
                    out[3 * x] = OverWhite(row[4 * x + 2], a);
                    out[3 * x + 1] = OverWhite(row[4 * x + 1], a);
                    out[3 * x + 2] = OverWhite(row[4 * x], a);
                }
                break;
            }
            // The step of 4 passes over the unused fourth byte of a 32-bit pixel without alpha.
            SwapRedBlue(row, sourceBits == 32 ? 4 : 3, width, out);
        }
        }
    }

    // The return value tells the module to stop; the reason stays in `record`, where LoadClip
    // finds it.
    FltResult refuse(Refusal why, std::string contract = {}) {
        record.refusal = why;
        record.contract = std::move(contract);
        return kRowRefused;
    }

    FltResult take(FltBitmap &bitmap, const uint8_t *row, uint32_t flags, int32_t index) {
        // A module that goes on after a refusal is refused again, and the first reason is kept.
        if (record.refusal != Refusal::None) return kRowRefused;
        if ((flags & FLT_ROW_FIRST) != 0u && record.started) {
            // A further entry: its palette is ours to delete, its rows unwanted.
            keepPalette(bitmap.palette);
            return refuse(Refusal::FurtherPicture);
        }
        if (!record.started) {
            if ((flags & FLT_ROW_FIRST) == 0u)
                return refuse(Refusal::ModuleContract,
                              "the module's first row is not marked as first");
            startRun(bitmap);
        }
        // Rows must come as 0, 1, 2 and so on without gaps or repeats, so rowsDone is both the
        // count and the next index expected. The height test keeps the flipped row number below
        // from going negative.
        if (index != record.rowsDone || index >= header.height) {
            return refuse(Refusal::ModuleContract,
                          "the module delivered row " + std::to_string(index) + " out of order");
        }
        // Indexed rows go on as the module stored them; the sink reads the
        // row's whole bytes, not the DIB's padding.
        const uint8_t *taken = row;
        if (sourceBits > 8) {
            convert(row);
            taken = converted.data();
        }
        // The module counts from the bottom and the sink from the top: at a height of 3, index 0
        // goes to row 2 and index 2 to row 0. The sink therefore gets the bottom row first.
        sink->row(header.height - 1 - index, taken);
        ++record.rowsDone;
        // The progress function may be empty, and calling an empty std::function throws.
        if (*progress) (*progress)(record.rowsDone, header.height);
        return FLT_SUCCESS;
    }
};

FltResult VEX_CALL TakeRow(uint32_t, FltBitmap *bitmap, uint8_t *row, uint32_t flags, int32_t index,
                           int32_t, uint32_t) {
    LoadContext &context = ContextOf(*bitmap);
    try {
        return context.take(*bitmap, row, flags, index);
    } catch (...) {
        // An exception from the sink or the progress function is held here instead of passing
        // through the module, and LoadClip rethrows it after module.load has returned.
        context.record.sinkError = std::current_exception();
        context.record.refusal = Refusal::Sink;
    }
    return kRowRefused;
}

// The rows of a CF_DIB that the module reads as it stands must fit in its
// block as far as the file holds it, or the host would allocate for rows the
// file cannot hold. The module would fail the same way once it got there.
void CheckRowsInBlock(const ClipDescription &description, uint32_t rowLength) {
    const PictureFacts &picture = description.picture;
    // Rows that were rewritten, or that come by another route, do not lie in the entry's block as
    // such, so its length says nothing about them.
    if (picture.route != PictureRoute::Dib || picture.rewritten || !picture.entry) return;
    const ClipDirectory &directory = description.directory;
    const ClipEntry &entry = directory.entries.at(*picture.entry);
    // An entry not wholly in the file counts only up to the file's end: offset 900 in a file of
    // 1000 bytes leaves 100. An offset at or past the end gives 0, where the unsigned subtraction
    // would wrap.
    const uint64_t held = entry.inFile                        ? entry.length
                          : entry.offset < directory.fileSize ? directory.fileSize - entry.offset
                                                              : 0;
    const auto rows = static_cast<uint64_t>(description.info.height);
    const std::optional<uint64_t> bytes = CheckedMul(uint64_t{rowLength}, rows);
    // An empty product means the multiplication overflowed, which counts as not fitting. At 300
    // bytes a row, 100 rows need 30000 bytes.
    if (bytes && *bytes <= held) return;
    throw Error::WithResult(
        ErrorCode::Damaged, FLT_ERR_READ,
        DescribeResult(FLT_ERR_READ) + ": its " + std::to_string(rows) + " rows of " +
            std::to_string(rowLength) + " bytes cannot be in the " + std::to_string(held) +
            " bytes of its entry " + std::to_string(entry.index) + " (" + entry.displayName() + ")")
        .at(ErrorStep::Loading);
}

}  // namespace

// Stops after the module's info call; the depth, size and row checks of LoadClip are not made
// here.
ClipDescription DescribeClip(const Module &module, const std::filesystem::path &file,
                             const PictureLimits &limits, std::optional<std::size_t> entry,
                             const std::optional<CodePages> &codePages,
                             const MetafileOptions &metafile) {
    const NormalisedClip view(file, limits, entry, codePages, metafile);
    return Describe(module, view);
}

LoadOutcome LoadClip(const Module &module, const std::filesystem::path &file, RowSink &sink,
                     const RowProgress &progress, const LoadOptions &options) {
    const NormalisedClip view(file, options.limits, options.entry, options.codePages,
                              options.metafile);
    LoadOutcome outcome;
    outcome.description = Describe(module, view);
    const FltImageInfo &info = outcome.description.info;

    const int bits = info.bitsPerPixel;
    // Checked first, since the row length, the palette size and the choice of conversion all build
    // on one of these depths.
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
        throw Error::WithResult(
            ErrorCode::Unsupported, FLT_ERR_BPP,
            "bitmaps of " + std::to_string(bits) + " bits per pixel are not supported")
            .at(ErrorStep::Loading);
    }
    // Must precede the casts to unsigned below, where a negative size would turn into a huge one.
    if (info.width <= 0 || info.height <= 0) {
        throw Error(ErrorCode::Unsupported,
                    "the image is " + std::to_string(info.width) + " x " +
                        std::to_string(info.height) +
                        " pixels; only upright images with pixels can be read")
            .at(ErrorStep::Loading);
    }
    const std::optional<uint32_t> rowLength =
        DibRowLength(static_cast<uint64_t>(info.width), static_cast<uint64_t>(bits));
    // The bitmap's bytesPerLine is a signed 32-bit field, so a longer row could not be described
    // to the module.
    if (!rowLength || *rowLength > INT32_MAX)
        throw Error(ErrorCode::TooLarge, "the image is too wide").at(ErrorStep::Loading);
    CheckRowsInBlock(outcome.description, *rowLength);
    try {
        CheckImageBytes(options.limits, static_cast<uint64_t>(info.width),
                        static_cast<uint64_t>(info.height), static_cast<uint64_t>(bits));
    } catch (Error &error) {
        // Adds the step to the limit error, so it reports where it arose as the other failures
        // here do.
        throw error.at(ErrorStep::Loading);
    }

    LoadContext context;
    context.kernel = &module.kernel;
    context.sink = &sink;
    context.progress = &progress;
    context.sourceBits = bits;
    context.sourceAlpha = bits == 32 && view.alpha();
    context.header.width = info.width;
    context.header.height = info.height;
    // Indexed pictures keep their depth, so 4 stays 4, while 16 and 24 become 24. A 32-bit picture
    // becomes 32 only if it has alpha and the caller wants it kept.
    context.header.bitsPerPixel = bits <= 8                                  ? bits
                                  : context.sourceAlpha && options.keepAlpha ? 32
                                                                             : 24;

    FltBitmap target{};
    AttachContext(target, &context);
    target.width = info.width;
    target.height = info.height;
    target.bitsPerPixel = bits <= 8 ? bits : 24;  // the module passes rows through
    // The length of a source row, so for a 32-bit picture it is that of four bytes a pixel
    // although bitsPerPixel above says 24.
    target.bytesPerLine = static_cast<int32_t>(*rowLength);
    target.palette = nullptr;

    // Held in a local so that the pointer in the request stays valid throughout the load.
    const std::string name = view.modulePath();
    FltLoadRequest request{};
    request.fileName = name.c_str();
    request.bitmap = &target;
    request.rowProc = TakeRow;

    FltResult result = 0;
    {
        const KernelCodePage codePage(module.kernel, view.codePages().pages.ansi);
        result = module.load(&request);
    }
    // The module may have left a handle in the target that no row brought along. Releasing comes
    // before the checks below, so their throws do not leak palettes.
    context.keepPalette(target.palette);
    context.releasePalettes();

    const RowRecord &record = context.record;
    const LoadEnd end = EndOfLoad(record, result, info.height);
    if (!end.stands) {
        // The host's own reasons go first: after a refusal the module's result would hide the
        // sink's exception or the broken contract behind a general code.
        if (record.refusal == Refusal::Sink) std::rethrow_exception(record.sinkError);
        if (record.refusal == Refusal::ModuleContract)
            throw Error(ErrorCode::ModuleContract, record.contract).at(ErrorStep::Loading);
        FailWith(ErrorStep::Loading, result, &view);
    }
    // Needed although the load stands, because a module can report success after too few rows and
    // leave the sink with an incomplete picture.
    if (record.rowsDone != info.height) {
        throw Error(ErrorCode::ModuleContract, "the module delivered " +
                                                   std::to_string(record.rowsDone) + " of " +
                                                   std::to_string(info.height) + " rows")
            .at(ErrorStep::Loading);
    }
    outcome.moreRuns = end.moreRuns;
    outcome.laterFailure = end.laterFailure;
    // Reached only when every row has been delivered, so a sink can take finish as the sign of a
    // whole picture.
    sink.finish();
    return outcome;
}

}  // namespace vexclip::host
