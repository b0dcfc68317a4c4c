/*
 * Loads one chosen entry through the module into a collector, writes the collected picture as a
 * PNG and returns notes on how it was read. The output file is opened only after the load has
 * succeeded, so a failed load never reaches it.
 */
#include "host/cli/codecs/entry_picture.h"

#include "host/cli/codecs/codecs.h"
#include "host/container/describe.h"
#include "host/module/clip_reader.h"
#include "host/sys/output_file.h"

namespace vexclip::cli {

std::vector<std::string> WriteEntryPng(const host::Module &module,
                                       const std::filesystem::path &file, std::size_t index,
                                       const std::filesystem::path &out, unsigned threads,
                                       const host::MetafileOptions &metafile,
                                       const host::PictureLimits &limits) {
    host::ImageCollector collector;
    const host::LoadOutcome loaded =
        host::LoadClip(module, file, collector, {},
                       {.keepAlpha = true, .limits = limits, .entry = index, .metafile = metafile});
    host::OutputFile png(out);
    WritePng(collector.image(), png.fd(), threads);
    // Reached only if WritePng did not throw, so an incomplete PNG is never committed.
    png.commit();
    const host::ClipDescription &described = loaded.description;
    std::vector<std::string> notes;
    // The conversion note comes first, then the warnings in their own order.
    if (described.picture.rewritten || described.picture.metafile)
        notes.push_back("the picture " + host::DescribeConversion(described.picture));
    const std::vector<std::string> guesses =
        host::DescribeWarnings(described.picture, described.directory);
    notes.insert(notes.end(), guesses.begin(), guesses.end());
    return notes;
}

}  // namespace vexclip::cli
