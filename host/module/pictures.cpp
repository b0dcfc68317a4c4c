#include "host/module/pictures.h"

#include <string>

#include "host/container/focus.h"
#include "host/module/error.h"
#include "host/sys/readable_file.h"
#include "host/sys/temp_dir.h"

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
    const TempDir temp;
    const std::filesystem::path copy = temp.path() / "picture.clp";
    WriteFocusedCopy(file, entries[index], copy);
    return LoadClip(module, copy, sink, {}, options);
}

}  // namespace vexclip::host
