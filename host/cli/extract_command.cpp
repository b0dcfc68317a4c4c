// vexclip extract: every entry of each clipboard file into a folder of its
// own, with a manifest.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <set>
#include <string>
#include <thread>

#include "host/cli/codecs/entry_picture.h"
#include "host/cli/commands.h"
#include "host/container/extract.h"
#include "host/module/error.h"

namespace vexclip::cli {
namespace fs = std::filesystem;

// Checks the options, makes DIR, then extracts the inputs one after another. An input that fails
// is reported on stderr and the loop goes on, so a bad file costs the run its exit status but does
// not keep the later files from being extracted.
int RunExtract(const host::Module &module, const ExtractOptions &options) {
    if (const std::string unused = UnusedMetafileFlags(options.metafile, options.files);
        !unused.empty()) {
        std::cerr << "vexclip: " << unused << '\n';
        return kExitUsage;
    }
    // This check and the one above stand before the mkdir, so a wrong command line leaves nothing
    // on the disk.
    if (options.metafile.any() && !options.draw) {
        std::cerr << "vexclip: --dpi, --width, --background and --antialias say how --draw "
                     "draws metafiles; give --draw\n";
        return kExitUsage;
    }
    const host::MetafileOptions metafile = options.metafile.options();
    const fs::path dir = options.outputDir.value_or(".");
    // hardware_concurrency may answer 0 when the number of cores is unknown; max turns that into
    // one thread.
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    // -o DIR is made when it does not exist, as convert makes it; its parents
    // are not.
    if (options.outputDir && mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
        // EEXIST does not lead here, so a run into a folder made earlier goes on. A missing parent
        // gives ENOENT and ends the run before an input is read.
        std::cerr << "vexclip: " << dir.string()
                  << ": cannot make the folder: " << std::strerror(errno) << '\n';
        return kExitFailed;
    }
    int status = kExitOk;
    std::set<fs::path> folders;
    for (const auto &name : options.files) {
        const fs::path file = name;
        const fs::path folder = host::ExtractFolder(dir, file);
        // The folder is claimed before the extraction and stays claimed when that fails.
        // lexically_normal makes ./out/x and out/x one key without looking at the disk. The check
        // holds under --force too, so one input cannot write over the entries of another.
        if (!folders.insert(folder.lexically_normal()).second) {
            std::cerr << "vexclip: " << file.string()
                      << ": another input of this run extracts into " << folder.string()
                      << "; extract it into another folder with -o\n";
            status = kExitFailed;
            continue;
        }
        try {
            const auto draw = [&module, threads, &metafile, &options](
                                  const fs::path &from, std::size_t index, const fs::path &to) {
                return WriteEntryPng(module, from, index, to, threads, metafile, options.limits);
            };
            const host::ExtractReport report = host::ExtractClip(
                file, folder, {.raw = options.raw, .force = options.force, .draw = options.draw},
                draw);
            std::size_t written = 0;
            for (const auto &entry : report.entries) {
                // Counted before the test for failure, so a file that a failed entry did write is
                // still in the total. An entry with both an output and a drawing adds 2; the
                // manifest is named apart from the count.
                if (entry.output) ++written;
                if (entry.drawn) ++written;
                if (!entry.failed) continue;
                std::cerr << "vexclip: " << file.string() << ": ";
                // A failed entry with nothing in it stands for those the
                // directory is missing, not for an entry of the file.
                if (!entry.entry.empty()) {
                    std::cerr << "entry " << entry.entry.index << " (" << entry.entry.displayName()
                              << "): ";
                }
                for (std::size_t i = 0; i < entry.notes.size(); ++i)
                    std::cerr << (i == 0 ? "" : "; ") << entry.notes[i];
                std::cerr << '\n';
            }
            std::cerr << file.string() << " -> " << folder.string() << " (" << written
                      << (written == 1 ? " file" : " files") << " and manifest.json)\n";
            // Failed entries come back in the report rather than as an exception, so the summary
            // line above is printed for them too.
            if (report.failed()) status = kExitFailed;
        } catch (host::Error &error) {
            // The step is filled in only where none was set, so that a more exact one given deeper
            // down is kept in the message.
            if (error.step() == host::ErrorStep::None) error.at(host::ErrorStep::Reading);
            std::cerr << "vexclip: " << host::FormatError(error, name) << '\n';
            status = kExitFailed;
        } catch (const std::exception &error) {
            std::cerr << "vexclip: " << name << ": extracting: " << error.what() << '\n';
            status = kExitFailed;
        }
    }
    return status;
}

}  // namespace vexclip::cli
