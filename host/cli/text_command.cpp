// vexclip text: the text of a clipboard file as UTF-8.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "host/cli/commands.h"
#include "host/container/clip_text.h"
#include "host/container/normalise.h"
#include "host/sys/file_identity.h"
#include "host/sys/output_file.h"
#include "host/module/error.h"
#include "host/module/result_code.h"
#include "host/container/text_pages.h"

namespace vexclip::cli {
namespace {

// Drops a CR only when an LF follows it, so a lone CR stays: "a\r\nb\rc" becomes "a\nb\rc". The
// result is never longer than the input, which is why one reserve is enough.
std::string WithLf(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

}  // namespace

// Reads the text, optionally converts its line ends, warns about replaced characters and then
// writes to a file or to standard output. Replaced characters alone do not make the run fail: the
// text is still written and the result is kExitOk.
int RunText(const TextOptions &options) {
    const std::filesystem::path file = options.file;
    // Both a missing output and "-" mean standard output.
    const bool toFile = options.output && *options.output != "-";
    // This has to come before the output is opened, so that a refused run leaves the input as it
    // was.
    if (toFile && host::IdentifyFile(*options.output).sameFileAs(host::IdentifyFile(file))) {
        std::cerr << "vexclip: the output " << *options.output << " is the input " << file.string()
                  << "; nothing written\n";
        return kExitUsage;
    }
    try {
        host::ClipText read = host::ReadClipText(file, options.codePages);
        host::Utf8Text &text = read.text;
        const host::ClipEntry &entry = read.entry;
        if (options.lf) text.text = WithLf(text.text);
        if (text.replaced != 0) {
            // Without a code page the source was UTF-16LE, so the count is of 16-bit units; with
            // one it is of bytes.
            const bool units = !read.codePage;
            std::cerr << "vexclip: " << file.string() << ": warning: "
                      << Counted(text.replaced, units ? "unit" : "byte", units ? "units" : "bytes")
                      << " of entry " << entry.index << " (" << entry.displayName() << ") "
                      << (text.replaced == 1 ? "has" : "have") << " no character in "
                      << (read.codePage ? host::DescribeCodePage(*read.codePage, read.codePages)
                                        : "UTF-16LE")
                      << "; written as U+FFFD\n";
        }
        if (toFile) {
            // The inner try keeps write failures apart: the outer handlers would report them as
            // errors in reading the input.
            try {
                host::OutputFile out(*options.output);
                host::WriteAt(out.fd(), text.text.data(), text.text.size(), 0,
                              "cannot write the text");
                // Commit comes last, so a failed write throws past it.
                out.commit();
            } catch (const std::exception &error) {
                std::cerr << "vexclip: " << *options.output << ": writing: " << error.what()
                          << '\n';
                return kExitFailed;
            }
        } else {
            std::cout.write(text.text.data(), static_cast<std::streamsize>(text.text.size()));
            // Without the flush, a failure could stay hidden in the buffer until after the check
            // below.
            std::cout.flush();
            if (!std::cout) {
                std::cerr << "vexclip: cannot write the text to standard output\n";
                return kExitFailed;
            }
        }
        return kExitOk;
    } catch (const host::Error &error) {
        std::cerr << "vexclip: " << host::FormatError(error, file.string()) << '\n';
    } catch (const std::exception &error) {
        std::cerr << "vexclip: " << file.string() << ": reading: " << error.what() << '\n';
    }
    return kExitFailed;
}

}  // namespace vexclip::cli
