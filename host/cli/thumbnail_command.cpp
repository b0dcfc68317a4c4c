// vexclip thumbnail: a small PNG of a clipboard file's picture for file
// managers, scaled while the rows arrive so that a huge picture (a long
// text) takes little more memory than the module itself needs for it.
#include <iostream>
#include <optional>
#include <string>
#include <system_error>

#include "host/cli/codecs/codecs.h"
#include "host/cli/commands.h"
#include "host/image/scale.h"
#include "host/module/clip_reader.h"
#include "host/module/error.h"
#include "host/sys/file_identity.h"
#include "host/sys/output_file.h"

namespace vexclip::cli {

int RunThumbnail(const host::Module &module, const ThumbnailOptions &options) {
    if (host::IdentifyFile(options.output).sameFileAs(host::IdentifyFile(options.input))) {
        std::cerr << "vexclip: the output " << options.output << " is the input " << options.input
                  << "; nothing written\n";
        return kExitUsage;
    }
    std::optional<host::OutputFile> out;
    try {
        out.emplace(options.output);
    } catch (const std::exception &error) {
        std::cerr << "vexclip: " << options.output << ": creating: " << error.what() << '\n';
        return kExitFailed;
    }
    host::ImageCollector thumbnail;
    try {
        host::ScalingSink scaler(thumbnail, [&](const host::ImageHeader &picture) {
            return host::ThumbnailPlan(picture.width, picture.height, options.size);
        });
        host::LoadClip(module, options.input, scaler, {},
                       {.keepAlpha = true, .limits = options.limits});
    } catch (const host::Error &error) {
        std::cerr << "vexclip: " << DescribeError(error, options.input) << '\n';
        return kExitFailed;
    } catch (const std::exception &error) {
        std::cerr << "vexclip: " << options.input << ": loading: " << error.what() << '\n';
        return kExitFailed;
    }
    try {
        WritePng(thumbnail.image(), out->fd(), 1);  // a thumbnail is small
        out->commit();
    } catch (const std::exception &error) {
        std::cerr << "vexclip: " << options.output << ": writing: " << error.what() << '\n';
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace vexclip::cli
