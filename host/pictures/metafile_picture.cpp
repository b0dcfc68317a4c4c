/*
 * Turns metafile clipboard entries into plain bitmaps, or into a summary when no drawing is
 * wanted. Both ways in choose between the enhanced and the older format by the same test, and
 * strip the METAFILEPICT header from the older one before the player sees it. Player errors pass
 * through one translation into the host's codes. Drawing then copies the player's pixels row by
 * row into a DIB builder, and the facts gathered on either way can be put into one line of text.
 */
#include "host/pictures/metafile_picture.h"

#include <algorithm>

#include "host/container/directory.h"
#include "host/module/error.h"
#include "host/pictures/dib_rows.h"

namespace vexclip::host {
namespace {

[[noreturn]] void Fail(const metafile::Error &error) {
    // Any player code not named here, including one added later, ends up as Damaged.
    const ErrorCode code = error.code == metafile::ErrorCode::TooLarge      ? ErrorCode::TooLarge
                           : error.code == metafile::ErrorCode::OutOfMemory ? ErrorCode::NoMemory
                           : error.code == metafile::ErrorCode::BadOptions  ? ErrorCode::Usage
                           : error.code == metafile::ErrorCode::DrawFailed  ? ErrorCode::Failed
                                                                            : ErrorCode::Damaged;
    throw Error(code, error.detail);
}

const char *FormatName(uint32_t format) { return format == kCfEnhMetafile ? "EMF" : "WMF"; }

}  // namespace

// The returned bits are a view into `block`, so the block's bytes must outlive the result.
MetafilePictBlock SplitMetafilePict(std::span<const uint8_t> block, bool ntLayout) {
    const std::size_t header = ntLayout ? 16 : 8;
    // A block of exactly the header's size is refused as well, so past this point the field reads
    // stay inside the block and `bits` has at least one byte.
    if (block.size() <= header) {
        throw Error(ErrorCode::Damaged,
                    "the metafile itself was not saved: the entry holds only its " +
                        std::to_string(block.size()) + "-byte METAFILEPICT header");
    }
    const auto field = [&](std::size_t i) -> int32_t {
        // The 16-bit fields go through int16_t so that their sign survives the widening: 0xFFFF
        // becomes -1, not 65535.
        return ntLayout ? static_cast<int32_t>(Le32(block.data() + 4 * i))
                        : static_cast<int16_t>(Le16(block.data() + 2 * i));
    };
    return {{field(0), field(1), field(2)}, block.subspan(header)};
}

PlainDib DrawMetafileEntry(uint32_t format, std::span<const uint8_t> block, bool ntLayout,
                           const MetafileOptions &wanted, const PictureLimits &limits,
                           MetafileFacts &facts) {
    MetafileOptions options = wanted;
    // The smaller of the two byte limits goes to the player; the caller's own options stay as they
    // were.
    options.maxBytes = std::min(wanted.maxBytes, limits.maxImageBytes);
    metafile::DrawResult drawn;
    metafile::Summary summary;
    if (format == kCfEnhMetafile) {
        summary = metafile::DescribeEmf(block, options);
        drawn = metafile::DrawEmf(block, options);
    } else {
        const MetafilePictBlock pict = SplitMetafilePict(block, ntLayout);
        summary = metafile::DescribeWmf(pict.bits, pict.pict, options);
        drawn = metafile::DrawWmf(pict.bits, pict.pict, options);
    }
    // Fail does not return, so `facts` keeps its former contents when the drawing fails.
    if (!drawn.ok()) Fail(drawn.error);
    const metafile::Picture &picture = drawn.picture;
    facts.format = format;
    facts.width = picture.width;
    facts.height = picture.height;
    facts.records = picture.records;
    facts.description = summary.description;
    facts.warnings = picture.warnings;

    // Rows from the player's R, G, B, A into a CF_DIB's blue, green, red (and
    // alpha); a white background is opaque, so 24 bits hold it.
    const bool alpha = options.transparent;
    const int bits = alpha ? 32 : 24;
    DibBuilder dib(static_cast<int32_t>(picture.width), static_cast<int32_t>(picture.height), bits,
                   {}, limits);
    const std::size_t step = alpha ? 4 : 3;
    for (uint32_t y = 0; y < picture.height; ++y) {
        // Widening y first keeps the offset out of 32-bit arithmetic: row 40000 of a picture 40000
        // pixels wide starts at byte 6,400,000,000, which would wrap.
        const uint8_t *src = picture.rgba.data() + std::size_t{y} * picture.width * 4;
        uint8_t *dst = dib.row(static_cast<int32_t>(y));
        // The source advances 4 bytes per pixel even when the target takes only 3, since the
        // player's rows carry alpha either way.
        for (uint32_t x = 0; x < picture.width; ++x, src += 4, dst += step) {
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
            if (alpha) dst[3] = src[3];
        }
    }
    PlainDib out;
    out.block = dib.take();
    out.bitsPerPixel = bits;
    out.alpha = alpha;
    return out;
}

MetafileFacts DescribeMetafileEntry(uint32_t format, std::span<const uint8_t> block, bool ntLayout,
                                    const MetafileOptions &options) {
    metafile::Summary summary;
    if (format == kCfEnhMetafile) {
        summary = metafile::DescribeEmf(block, options);
    } else {
        const MetafilePictBlock pict = SplitMetafilePict(block, ntLayout);
        summary = metafile::DescribeWmf(pict.bits, pict.pict, options);
    }
    if (!summary.ok()) Fail(summary.error);
    // The warnings stay empty here, as they come from a drawn picture.
    MetafileFacts facts;
    facts.format = format;
    facts.width = summary.width;
    facts.height = summary.height;
    facts.records = summary.records;
    facts.description = summary.description;
    return facts;
}

std::string DescribeMetafile(const MetafileFacts &facts) {
    std::string out = std::string(FormatName(facts.format)) + ", " + std::to_string(facts.records) +
                      (facts.records == 1 ? " record" : " records");
    if (!facts.description.empty()) out += ", " + facts.description;
    return out + ": " + std::to_string(facts.width) + " x " + std::to_string(facts.height) +
           " pixels";
}

}  // namespace vexclip::host
