/*
 * Turns the metafile drawing flags into host options and tells whether they can matter for a run.
 * UnusedMetafileFlags() searches the inputs' directories until it finds a metafile. An empty
 * result means there is nothing to report.
 */
#include <algorithm>

#include "host/cli/commands.h"
#include "host/container/clip_file.h"

namespace vexclip::cli {

host::MetafileOptions MetafileFlags::options() const {
    host::MetafileOptions options;
    // An unset dpi or width keeps the default that MetafileOptions starts with.
    if (dpi) options.dpi = *dpi;
    if (width) options.width = *width;
    options.transparent = background && *background == "none";
    options.antialias = antialias;
    return options;
}

std::string UnusedMetafileFlags(const MetafileFlags &flags, const std::vector<std::string> &files) {
    if (!flags.any()) return {};
    for (const std::string &file : files) {
        if (file == "-") return {};
        try {
            const host::ClipDirectory directory = host::ReadClipDirectory(file);
            const bool holds =
                std::any_of(directory.entries.begin(), directory.entries.end(), [](const auto &e) {
                    return e.format == host::kCfEnhMetafile || e.format == host::kCfMetafilePict;
                });
            // One metafile anywhere is enough, so the remaining files are not opened.
            if (holds) return {};
        } catch (const std::exception &) {
            // A file that cannot be read says so when it is converted.
        }
    }
    // Only the first set flag is named: with width and background both given, the message says
    // --width.
    const std::string flag = flags.dpi          ? "--dpi"
                             : flags.width      ? "--width"
                             : flags.background ? "--background"
                                                : "--antialias";
    return flag + " sets how metafiles are drawn, and no input of this run holds one";
}

}  // namespace vexclip::cli
