// vexclip: converts Windows clipboard files (.clp) to and from PNG, BMP and
// Netpbm images through the vexclip filter module.
#include <CLI/CLI.hpp>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "host/cli/codecs/codecs.h"
#include "host/cli/commands.h"
#include "host/container/text_pages.h"
#include "host/module/module.h"
#include "host/sys/temporary_files.h"

#ifndef VEXCLIP_VERSION
// Used when the build defines no version, so that --version still prints a line.
#define VEXCLIP_VERSION "unknown"
#endif

namespace {

// These numbers are a promise to scripts and must stay in step with the exit constants the
// subcommands return.
constexpr const char *kExitStatus = R"(Exit status:
  0  every file was handled
  1  a file could not be handled (each failure is reported on stderr)
  2  the command line was wrong)";

// The text opens with a line break and a blank line because it is appended straight after the exit
// status.
constexpr const char *kModuleSearch = R"(

--module PATH and --codepage may stand before or after the subcommand. Text
is read and drawn in the code pages of the file's CF_LOCALE, else in 1252
(ANSI) and 437 (OEM); --codepage ANSI[,OEM] gives others to info, text and
convert (a lone ANSI code page comes with the OEM one that Windows pairs with
it). The module libvexclip.so is looked for, in this order: --module PATH, the
environment variable VEXCLIP_MODULE, the program's own directory, and the
library directory beside it (../lib... of an installed layout).)";

// Both parts are constant pointers fixed at compile time, so this string can be built at program
// start without regard to the order of initialisation.
const std::string kFooter = std::string(kExitStatus) + kModuleSearch;

// The first word that stands where the subcommand should and is none: CLI11
// would only say that a subcommand is required.
std::optional<std::string> UnknownSubcommand(CLI::App &app, int argc, char **argv) {
    // Only the first word that is neither an option nor the value of one of the two global options
    // is judged. In \"--module m.so covert a b\" the first two words are passed over and
    // \"covert\" is returned.
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        // Without this skip the path or code page would be taken for the subcommand. The form
        // --module=PATH is a single word and is passed over by the test for a leading dash.
        if (word == "--module" || word == "--codepage") {
            ++i;  // its value
            continue;
        }
        if (word.empty() || word[0] == '-') continue;
        bool known = false;
        // An empty filter makes CLI11 list all declared subcommands; the call without an argument
        // would give those already parsed, and nothing is parsed yet.
        for (const CLI::App *command : app.get_subcommands({}))
            known |= command->check_name(argv[i]);
        if (known) return std::nullopt;
        return std::string(word);
    }
    // No such word was found, as in \"vexclip --help\"; the parser then deals with the line.
    return std::nullopt;
}

// Joined from the declared subcommands, so a new one shows up in the message without a change
// here.
std::string SubcommandNames(CLI::App &app) {
    std::string names;
    for (const CLI::App *command : app.get_subcommands({}))
        names += (names.empty() ? "" : ", ") + command->get_name();
    return names;
}

// A closed standard descriptor would be the next file opened, and what is
// meant for standard output would land in it: each closed one is held by
// /dev/null, opened the other way round so that using it fails.
void HoldClosedStandardDescriptors() {
    // The descriptors are taken in rising order because open returns the lowest free one: when fd
    // is reached, all below it are in use and the new descriptor lands on fd itself.
    for (int fd = 0; fd <= 2; ++fd) {
        // Only EBADF means closed; a descriptor that is open, or fails otherwise, is left alone.
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // With standard output closed, descriptor 1 becomes a read-only /dev/null. Writes to it
        // fail, so a command that checks its output, as info does, reports an error instead of
        // losing the text.
        const int held = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
        // A descriptor that landed elsewhere does not fill the gap and would only leak.
        if (held >= 0 && held != fd) close(held);
    }
}

// The option that sets the most bytes one picture may take.
void AddMaxImageBytes(CLI::App *command, uint64_t &bytes) {
    // Writes into the caller's variable, which must live until parsing is over and keeps its value
    // when the option is absent. The suffix is resolved first, 4M to 4194304, and the range then
    // refuses 0.
    command
        ->add_option("--max-image-bytes", bytes,
                     "the most bytes one picture may take at the depth its file stores it\n"
                     "(default: 256 MiB; K, M and G count 1024s)")
        ->type_name("N")
        ->transform(CLI::AsSizeValue(false))
        ->check(CLI::Range(uint64_t{1}, UINT64_MAX));
}

// The options that say how metafiles are drawn, for the subcommands that
// draw pictures.
void AddMetafileFlags(CLI::App *command, vexclip::cli::MetafileFlags &flags) {
    // Kept in a variable because --width has to name it as its opposite.
    CLI::Option *dpi =
        command
            ->add_option("--dpi", flags.dpi,
                         "draw metafiles at N dots per inch (default: 96; their frame gives "
                         "their size)")
            ->type_name("N")
            ->check(CLI::Range(1.0, 100000.0));
    // Both options settle the size of the drawing, so CLI11 refuses a line that gives the two
    // together.
    command
        ->add_option("--width", flags.width,
                     "draw metafiles W pixels wide, the height in proportion")
        ->type_name("W")
        ->check(CLI::Range(1u, 32767u))
        ->excludes(dpi);
    command
        ->add_option("--background", flags.background,
                     "none: a metafile's background stays transparent where the output can "
                     "hold it\n(default: white)")
        ->type_name("none|white")
        ->check(CLI::IsMember({"none", "white"}));
    command->add_flag("--antialias", flags.antialias,
                      "smooth the edges and text of metafiles (GDI draws them without)");
}

}  // namespace

// Declares the whole command line, parses it, checks what CLI11 cannot express, then runs the one
// subcommand chosen. The options structures live here until that subcommand returns, as the parser
// writes into them by reference.
int main(int argc, char **argv) {
    using vexclip::cli::kExitFailed;
    using vexclip::cli::kExitUsage;
    // Must come before anything that opens a file, or that file could take the number of a closed
    // standard descriptor.
    HoldClosedStandardDescriptors();
    vexclip::host::RemoveTemporariesOnInterrupt();

    CLI::App app{"Converts Windows clipboard files (.clp) to and from PNG, BMP and Netpbm images.",
                 "vexclip"};
    app.footer(kFooter);
    app.set_version_flag("--version", std::string("vexclip ") + VEXCLIP_VERSION);
    // Exactly one subcommand, which the choice at the end of main relies on.
    app.require_subcommand(1);
    app.fallthrough();  // --module after the subcommand
    // Optional, so that a missing --module can be told from one that was given; the search for the
    // module gets it as it is.
    std::optional<std::string> modulePath;
    app.add_option("--module", modulePath, "the filter module to use (libvexclip.so)")
        ->type_name("PATH");
    std::optional<std::string> codePages;
    app.add_option("--codepage", codePages,
                   "the code pages of the text (default: those of the file's CF_LOCALE)")
        ->type_name("ANSI[,OEM]");

    // Each subcommand is declared with a structure of its own, and only the one that was parsed is
    // used later.
    vexclip::cli::InfoOptions info;
    CLI::App *infoCommand =
        app.add_subcommand("info", "Describe the picture in each clipboard file.");
    infoCommand->footer(kFooter);
    infoCommand->add_option("files", info.files, "clipboard files")->required()->type_name("FILE");
    infoCommand->add_flag("--json", info.json, "print a JSON array with one object per file");
    AddMetafileFlags(infoCommand, info.metafile);
    infoCommand->add_flag(
        "--entries", info.entries,
        "list every entry of each file (format, name, length, what the command makes of it)\n"
        "and where the picture came from");
    AddMaxImageBytes(infoCommand, info.limits.maxImageBytes);

    vexclip::cli::TextOptions text;
    CLI::App *textCommand = app.add_subcommand(
        "text",
        "Write the text of a clipboard file as UTF-8: CF_UNICODETEXT, else CF_TEXT (in the ANSI\n"
        "code page of the file's CF_LOCALE, else 1252), else CF_OEMTEXT (in its OEM code page,\n"
        "else 437), up to its first NUL.");
    textCommand->footer(kExitStatus);  // text needs no module
    textCommand->add_option("file", text.file, "clipboard file")->required()->type_name("FILE");
    textCommand
        ->add_option("-o,--output", text.output,
                     "write the text to OUT (default, or -: standard output)")
        ->type_name("OUT");
    textCommand->add_flag("--lf", text.lf, "end lines with LF rather than CR LF as stored");

    vexclip::cli::ConvertOptions convert;
    CLI::App *convertCommand = app.add_subcommand(
        "convert", "Convert clipboard files to images and images to clipboard files.");
    convertCommand->footer(
        std::string(
            "Forms:\n"
            "  vexclip convert IN OUT            the formats follow the names; --to, when given,\n"
            "                                    must agree with OUT's extension\n"
            "  vexclip convert - OUT, IN - --to FORMAT\n"
            "                                    standard input (its format sniffed) or output\n"
            "  vexclip convert -o DIR [--to FORMAT] FILE...\n"
            "                                    each FILE into DIR (made when missing)\n"
            "--bpp is an error when the run writes no clipboard file; --dpi, --width,\n"
            "--background and --antialias when no input holds a metafile.\n\n") +
        kFooter);
    convertCommand
        ->add_option("files", convert.files,
                     "IN OUT, or the inputs with -o; - is standard input or output")
        ->required()
        ->type_name("FILE");
    convertCommand
        ->add_option("-o,--output-dir", convert.outputDir, "write each converted file into DIR")
        ->type_name("DIR");
    convertCommand
        ->add_option(
            "--to", convert.to,
            "output format: clp, png, bmp, pbm, pgm, ppm (default: from the output name; with -o,\n"
            "png for clipboard files and clp for images)")
        ->type_name("FORMAT")
        ->check(CLI::IsMember({"clp", "png", "bmp", "pbm", "pgm", "ppm", "pnm"}));
    // A closed list rather than a range, since 2 or 16 would lie between valid depths.
    convertCommand
        ->add_option("--bpp", convert.bpp,
                     "bits per pixel of a clipboard file written: 1, 4, 8 or 24 (default: the "
                     "smallest that\n"
                     "holds the image's colours exactly, else 24)")
        ->check(CLI::IsMember({1, 4, 8, 24}));
    // The validator sees the word as typed, before it becomes a number; returning an empty string
    // is how it tells CLI11 that the value is good.
    convertCommand
        ->add_option("--entry", convert.entry,
                     "convert the picture of entry N (its text drawn, for a text entry) rather "
                     "than\nthe one the file's precedence chooses; info --entries lists them")
        ->type_name("N")
        ->check(CLI::Validator(
            [](const std::string &value) {
                // CLI11 would read -1 as the largest index.
                return value.starts_with('-') ? std::string("entries are numbered from 0")
                                              : std::string();
            },
            ""));
    convertCommand
        ->add_option("-j,--jobs", convert.jobs,
                     "threads: files converted at once, and the threads that write a PNG "
                     "(default: one per core)")
        ->check(CLI::Range(1u, 1024u));
    AddMaxImageBytes(convertCommand, convert.limits.maxImageBytes);
    AddMetafileFlags(convertCommand, convert.metafile);

    vexclip::cli::ExtractOptions extract;
    CLI::App *extractCommand = app.add_subcommand(
        "extract",
        "Write every entry of each clipboard file, losslessly, into the folder DIR/STEM (STEM:\n"
        "the file's name without its extension), with manifest.json saying what came from where.");
    extractCommand->footer(kFooter);
    extractCommand->add_option("files", extract.files, "clipboard files")
        ->required()
        ->type_name("FILE");
    extractCommand
        ->add_option("-o,--output-dir", extract.outputDir,
                     "make each file's folder in DIR (default: the current folder)")
        ->type_name("DIR");
    extractCommand->add_flag("--raw", extract.raw,
                             "also write every entry's stored bytes as raw/NN-NAME.bin");
    extractCommand->add_flag("--force", extract.force, "write into folders that exist already");
    extractCommand->add_flag("--draw", extract.draw,
                             "also draw each metafile entry into NN-NAME.png beside it");
    AddMetafileFlags(extractCommand, extract.metafile);
    AddMaxImageBytes(extractCommand, extract.limits.maxImageBytes);

    vexclip::cli::ThumbnailOptions thumbnail;
    CLI::App *thumbnailCommand = app.add_subcommand(
        "thumbnail",
        "Write a PNG thumbnail of a clipboard file's picture, at most SIZE pixels a side (never\n"
        "enlarged); a picture more than twice as tall as wide gives its top square, so that a\n"
        "long text shows its first lines.");
    thumbnailCommand->footer(kFooter);
    thumbnailCommand->add_option("-s,--size", thumbnail.size, "the longer side (default: 128)")
        ->type_name("SIZE")
        ->check(CLI::Range(1, 65535));
    AddMaxImageBytes(thumbnailCommand, thumbnail.limits.maxImageBytes);
    // CLI11 fills positionals in the order they are declared, so IN has to stand before OUT.
    thumbnailCommand->add_option("input", thumbnail.input, "clipboard file")
        ->required()
        ->type_name("IN");
    thumbnailCommand->add_option("output", thumbnail.output, "PNG file")
        ->required()
        ->type_name("OUT");

    // Asked before parsing, as the parser's own message would not name the mistyped word. It needs
    // all subcommands declared, hence its place after the last one.
    if (const auto unknown = UnknownSubcommand(app, argc, argv)) {
        std::cerr << "vexclip: " << *unknown << " is not a subcommand; the subcommands are "
                  << SubcommandNames(app) << " (vexclip --help says more)\n";
        return kExitUsage;
    }
    try {
        app.parse(argc, argv);
        if (convertCommand->parsed()) {
            // The two-name form needs exactly two, and the parser cannot tie that to the absence
            // of -o. Thrown inside the try, the error is printed and mapped like the parser's own.
            if (!convert.outputDir && convert.files.size() != 2) {
                throw CLI::ValidationError("convert",
                                           "give IN and OUT, or -o DIR with the input files");
            }
        }
    } catch (const CLI::ParseError &error) {
        // Help and version requests also arrive as a ParseError; exit prints them and returns 0.
        // Every other code of CLI11 becomes the single usage status that the footer promises.
        const int shown = app.exit(error);
        return shown == 0 ? 0 : kExitUsage;
    }
    // The option belongs to the whole program, so the parser takes it with any subcommand; the two
    // that have no use for it are refused here rather than ignoring it.
    if (codePages && (extractCommand->parsed() || thumbnailCommand->parsed())) {
        std::cerr << "vexclip: --codepage applies to info, text and convert\n";
        return kExitUsage;
    }
    if (codePages) {
        std::string why;
        const auto pages = vexclip::host::ParseCodePages(*codePages, why);
        if (!pages) {
            std::cerr << "vexclip: --codepage: " << why << '\n';
            return kExitUsage;
        }
        // Stored for all three subcommands at once, as only the one that was parsed reads its
        // copy. Without the option they keep their initial value.
        info.codePages = text.codePages = convert.codePages = pages;
    }

    // Runs before the module is looked for, so text works where no module is installed.
    if (textCommand->parsed()) return vexclip::cli::RunText(text);

    std::unique_ptr<vexclip::host::Module> module;
    try {
        // A module that cannot be found or loaded counts as a failure, status 1, not as a wrong
        // command line.
        module = vexclip::host::FindModule(modulePath);
    } catch (const std::exception &error) {
        std::cerr << "vexclip: " << error.what() << '\n';
        return kExitFailed;
    }
    try {
        if (infoCommand->parsed()) return vexclip::cli::RunInfo(*module, info);
        if (extractCommand->parsed()) return vexclip::cli::RunExtract(*module, extract);
        if (thumbnailCommand->parsed()) return vexclip::cli::RunThumbnail(*module, thumbnail);
        // Needs no test: one subcommand is required, and the other four have returned by now.
        return vexclip::cli::RunConvert(*module, convert);
    } catch (const std::bad_alloc &) {
        // Stands above the general handler, which would catch bad_alloc too and print the
        // library's own wording.
        std::cerr << "vexclip: out of memory\n";
        return kExitFailed;
    } catch (const std::exception &error) {
        std::cerr << "vexclip: " << error.what() << '\n';
        return kExitFailed;
    }
}
