// vexclip extract: every entry of each clipboard file into a folder of its
// own, with a manifest.
#include <algorithm>
#include <iostream>
#include <set>
#include <string>
#include <thread>

#include "host/cli/codecs/codecs.h"
#include "host/cli/commands.h"
#include "host/container/extract.h"
#include "host/container/focus.h"
#include "host/module/clip_reader.h"
#include "host/sys/output_file.h"
#include "host/sys/temp_dir.h"

namespace vexclip::cli {
namespace {

namespace fs = std::filesystem;

// Draws entry `index` of `file` as a PNG, alpha kept, through a copy in which
// it is the only picture.
std::vector<std::string> DrawEntry(const host::Module &module, const fs::path &file,
                                   std::size_t index, const fs::path &out) {
    host::TempDir temp;
    const fs::path copy = temp.path() / "entry.clp";
    host::WriteFocusedCopy(file, index, copy);
    host::ImageCollector collector;
    const host::LoadOutcome loaded =
        host::LoadClip(module, copy, collector, {}, {.keepAlpha = true});
    host::OutputFile png(out);
    WritePng(collector.image(), png.fd(), std::max(1u, std::thread::hardware_concurrency()));
    png.commit();
    const host::ClipDescription &described = loaded.description;
    std::vector<std::string> notes;
    if (described.conversion.rfind("rewritten", 0) == 0)
        notes.push_back("the picture " + described.conversion);
    notes.insert(notes.end(), described.warnings.begin(), described.warnings.end());
    return notes;
}

}  // namespace

int RunExtract(const host::Module &module, const ExtractOptions &options) {
    const fs::path dir = options.outputDir.value_or(".");
    int status = kExitOk;
    std::set<fs::path> folders;
    for (const auto &name : options.files) {
        const fs::path file = name;
        const fs::path folder = host::ExtractFolder(dir, file);
        if (!folders.insert(folder.lexically_normal()).second) {
            std::cerr << "vexclip: " << file.string()
                      << ": another input of this run extracts into " << folder.string()
                      << "; extract it into another folder with -o\n";
            status = kExitFailed;
            continue;
        }
        try {
            const auto draw = [&module](const fs::path &from, std::size_t index,
                                        const fs::path &to) {
                return DrawEntry(module, from, index, to);
            };
            const host::ExtractReport report =
                host::ExtractClip(file, folder, {.raw = options.raw, .force = options.force}, draw);
            std::size_t written = 0;
            for (const auto &entry : report.entries) {
                if (entry.output) ++written;
                if (!entry.failed) continue;
                std::cerr << "vexclip: " << file.string() << ": entry " << entry.entry.index << " ("
                          << entry.entry.displayName() << "): ";
                for (std::size_t i = 0; i < entry.notes.size(); ++i)
                    std::cerr << (i == 0 ? "" : "; ") << entry.notes[i];
                std::cerr << '\n';
            }
            std::cerr << file.string() << " -> " << folder.string() << " (" << written
                      << (written == 1 ? " file" : " files") << " and manifest.json)\n";
            if (report.failed()) status = kExitFailed;
        } catch (const std::exception &error) {
            std::cerr << "vexclip: " << error.what() << '\n';
            status = kExitFailed;
        }
    }
    return status;
}

}  // namespace vexclip::cli
