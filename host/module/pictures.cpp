/*
 * Turns a picture number into a directory entry and loads that entry or reads its resolution. A
 * number is a position in the list of CF_TEXT and CF_DIB entries, except that picture 0 is left to
 * the default choice of ChoosePicture or LoadClip. No directory is kept between calls, so a number
 * holds only while the file stays unchanged.
 */
#include "host/module/pictures.h"

#include <optional>
#include <string>

#include "host/container/choice.h"
#include "host/container/clip_file.h"
#include "host/module/error.h"
#include "host/pictures/dib_rows.h"
#include "host/sys/readable_file.h"

namespace vexclip::host {

std::vector<std::size_t> PictureEntries(const ClipDirectory &directory) {
    std::vector<std::size_t> found;
    for (const ClipEntry &entry : directory.entries) {
        if (entry.format == kCfText || entry.format == kCfDib) found.push_back(entry.index);
    }
    return found;
}

std::size_t PictureCount(const std::filesystem::path &file) {
    RequireReadableFile(file, ErrorStep::Reading);
    const std::size_t count = PictureEntries(ReadClipDirectory(file)).size();
    return count != 0 ? count : 1;
}

PictureResolution ResolutionOf(const std::filesystem::path &file, std::size_t index) {
    RequireReadableFile(file, ErrorStep::Reading);
    const ClipFile clip(file);
    const ClipDirectory directory = ReadClipDirectory(file);
    std::optional<std::size_t> entry = ChoosePicture(directory).entry;
    if (index != 0) {
        const std::vector<std::size_t> entries = PictureEntries(directory);
        // With entries {2, 5}, index 1 gives directory entry 5, while index 2 gives none and so a
        // resolution of 0; LoadPicture throws for the same index.
        entry = index < entries.size() ? std::optional(entries[index]) : std::nullopt;
    }
    if (!entry) return {};
    const ClipEntry &chosen = directory.entries[*entry];
    if (chosen.format != kCfDib && chosen.format != kCfDibV5) return {};
    // BITMAPINFOHEADER: biXPelsPerMeter at 24, biYPelsPerMeter at 28.
    const std::vector<uint8_t> start = clip.blockStart(chosen, 32);
    // The 32 bytes asked for end just after biYPelsPerMeter (28 + 4), so a shorter block would put
    // the reads below out of bounds.
    if (start.size() < 32) return {};
    return {static_cast<int32_t>(Le32(start.data() + 24)),
            static_cast<int32_t>(Le32(start.data() + 28))};
}

LoadOutcome LoadPicture(const Module &module, const std::filesystem::path &file, std::size_t index,
                        RowSink &sink, const LoadOptions &options) {
    if (index == 0) return LoadClip(module, file, sink, {}, options);
    const std::vector<std::size_t> entries = PictureEntries(ReadClipDirectory(file));
    if (index >= entries.size()) {
        throw Error(ErrorCode::Usage, "there is no picture " + std::to_string(index) + " (" +
                                          std::to_string(entries.empty() ? 1 : entries.size()) +
                                          " in the file)")
            .at(ErrorStep::Loading);
    }
    // The caller's options are const, so the entry is set in a copy.
    LoadOptions chosen = options;
    chosen.entry = entries[index];
    return LoadClip(module, file, sink, {}, chosen);
}

}  // namespace vexclip::host
