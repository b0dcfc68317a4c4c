/*
 * Walks a clipboard file's directory entry by entry, turns each block into a named output file and
 * gathers the outcome in a report. One walk serves both public entry points: with a picture writer
 * it makes the folder and writes, and with a null one it only fills in the names that would be
 * used. Trouble with a single entry is recorded as a note and a failed flag so the walk goes on,
 * while errors in opening, reading or writing files are thrown and end it. The manifest is built
 * from the finished report, so it is written last.
 */
#include "host/container/extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <span>
#include <system_error>

#include "host/container/entry_export.h"
#include "host/container/locale.h"
#include "host/container/valid_utf8.h"
#include "host/module/error.h"
#include "host/module/result_code.h"
#include "host/sys/output_file.h"
#include "host/sys/unique_fd.h"
#include "vexclip/vexclip.h"

namespace vexclip::host {
namespace {

[[noreturn]] void Fail(const std::string &what, int error) { throw SystemFailure(what, error); }

void WriteFile(const std::filesystem::path &target, std::span<const uint8_t> bytes) {
    OutputFile out(target);
    WriteAt(out.fd(), bytes.data(), bytes.size(), 0, "cannot write " + target.string());
    // Reached only when WriteAt has not thrown, so a failed write is never committed.
    out.commit();
}

// The bytes of `entry` that lie in the file (all of them when it is whole).
std::vector<uint8_t> ReadStored(int fd, uint64_t fileSize, const ClipEntry &entry) {
    // The range is clipped to the file size, with the sum taken in 64 bits. In a file of 100
    // bytes, an entry at offset 90 with length 20 gives end 100 and count 10; one at offset 120
    // gives count 0 and an empty block.
    const uint64_t end = std::min<uint64_t>(uint64_t{entry.offset} + entry.length, fileSize);
    const uint64_t count = entry.offset < end ? end - entry.offset : 0;
    std::vector<uint8_t> block(static_cast<std::size_t>(count));
    std::size_t done = 0;
    // pread may return fewer bytes than asked, so the loop carries on from `done`. It takes an
    // explicit offset, so reading one entry never depends on where another read ended.
    while (done < block.size()) {
        const ssize_t got = pread(fd, block.data() + done, block.size() - done,
                                  static_cast<off_t>(entry.offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) Fail("cannot read entry " + std::to_string(entry.index), errno);
        if (got == 0) break;  // the file shrank while it was read
        done += static_cast<std::size_t>(got);
    }
    // Cuts off the zero-filled tail that was never read, so callers see only bytes that came from
    // the file.
    block.resize(done);
    return block;
}

void MakeFolder(const std::filesystem::path &folder, bool force) {
    if (mkdir(folder.c_str(), 0777) == 0) return;
    // Saved at once, because the stat below may overwrite errno and the final throw has to report
    // why mkdir failed.
    const int error = errno;
    struct stat about {};
    // EEXIST also comes back when the name belongs to a plain file. That case falls through to the
    // system error, since `force` only allows reuse of a folder.
    if (error == EEXIST && stat(folder.c_str(), &about) == 0 && S_ISDIR(about.st_mode)) {
        if (force) return;
        throw Error(ErrorCode::Usage,
                    "the folder " + folder.string() + " exists already (--force writes into it)");
    }
    throw SystemFailure("cannot make the folder " + folder.string(), error).at(ErrorStep::Creating);
}

// Runs over the directory ahead of the conversions, because the locale entry may stand after the
// text that needs its code pages.
ExportContext ContextOf(const ClipDirectory &directory, int fd, uint64_t size) {
    ExportContext context;
    context.layout = directory.layout;
    for (const auto &entry : directory.entries) {
        if (entry.format != kCfLocale) continue;
        const auto block = ReadStored(fd, size, entry);
        const auto lcid = LcidOfLocaleBlock(block);
        const auto pages = lcid ? CodePagesOfLcid(*lcid) : std::nullopt;
        if (pages) {
            context.codePages = *pages;
            context.localeGiven = true;
        }
        // Only the first locale entry counts. If its block gives no known code pages, the defaults
        // stay and `localeGiven` remains false.
        break;
    }
    return context;
}

// Converts and writes one entry; what happened goes into `done`.
// Without `drawPicture` nothing is written: `done` says what would be.
void ExtractEntry(const std::filesystem::path &file, const std::filesystem::path &folder,
                  const std::string &stem, std::span<const uint8_t> block, bool whole,
                  const ExportContext &context, const PictureWriter *drawPicture, bool draw,
                  ExtractedEntry &done) {
    const ClipEntry &entry = done.entry;
    // A cut block is never converted, whatever its format; what is left of it goes out as .bin and
    // the entry counts as failed.
    if (!whole) {
        done.failed = true;
        done.notes.push_back("its block of " + std::to_string(entry.length) + " bytes at offset " +
                             std::to_string(entry.offset) + " runs past the end of the file; " +
                             ByteCount(block.size()) + " of it " +
                             (block.size() == 1 ? "is" : "are") + " in the file");
        // With no bytes at all there is no output name, only the note and the failure.
        if (block.empty()) return;
        done.output = stem + ".bin";
        done.notes.push_back("the bytes that are in the file are written as they are");
        if (drawPicture != nullptr) WriteFile(folder / *done.output, block);
        return;
    }
    EntryExport exported = ExportEntry(entry, block, context);
    done.notes = std::move(exported.notes);
    done.failed = exported.damaged;
    if (exported.kind == ExportKind::Nothing) return;
    const std::string name = stem + "." + exported.extension;
    // A dry run stops here with the name the conversion chose; drawing is not tried, so its
    // failures cannot show up.
    if (drawPicture == nullptr) {
        done.output = name;
        return;
    }
    if (exported.kind == ExportKind::Bytes) {
        WriteFile(folder / name, exported.bytes);
        done.output = name;
        // A metafile's picture beside its bytes, when asked for.
        if (draw && (entry.format == kCfEnhMetafile || entry.format == kCfMetafilePict)) {
            const std::string png = stem + ".png";
            // The metafile itself is already written, so a failed drawing costs only the PNG:
            // `output` stays set, `drawn` stays empty and the entry is marked failed.
            try {
                for (auto &note : (*drawPicture)(file, entry.index, folder / png))
                    done.notes.push_back(std::move(note));
                done.drawn = png;
            } catch (const std::exception &error) {
                done.failed = true;
                done.notes.push_back(std::string("its picture could not be drawn: ") +
                                     error.what());
            }
        }
        return;
    }
    // Here the PNG is the entry's only output. `output` is set after the writer returns, so on
    // failure it names the .bin fallback instead.
    try {
        for (auto &note : (*drawPicture)(file, entry.index, folder / name))
            done.notes.push_back(std::move(note));
        done.output = name;
    } catch (const std::exception &error) {
        done.failed = true;
        done.notes.push_back(std::string("its picture could not be drawn: ") + error.what());
        done.notes.push_back("its stored bytes are written as they are");
        done.output = stem + ".bin";
        WriteFile(folder / *done.output, block);
    }
}

}  // namespace

bool ExtractReport::failed() const {
    for (const auto &entry : entries) {
        if (entry.failed) return true;
    }
    return false;
}

std::filesystem::path ExtractFolder(const std::filesystem::path &dir,
                                    const std::filesystem::path &file) {
    // Only the last extension goes: "out" and "a/notes.v2.clp" give "out/notes.v2".
    return dir / file.stem();
}

namespace {

// Reads `file` and walks its entries; writes them into `folder` when
// `drawPicture` is given.
ExtractReport Walk(const std::filesystem::path &file, const std::filesystem::path &folder,
                   const ExtractOptions &options, const PictureWriter *drawPicture) {
    UniqueFd in(open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) Fail("cannot open", errno);
    struct stat about {};
    if (fstat(in.get(), &about) != 0) Fail("cannot read", errno);
    // Opening a directory read-only succeeds on POSIX systems, so it has to be turned away
    // explicitly.
    if (S_ISDIR(about.st_mode)) throw Error(ErrorCode::InputOutput, "is a directory");
    const auto size = static_cast<uint64_t>(about.st_size);

    ExtractReport report;
    report.file = file;
    report.folder = folder;
    const ClipDirectory directory = ReadClipDirectory(file);
    report.layout = directory.layout;
    // Checked before any folder is made, so an unsupported layout leaves nothing on disk.
    if (directory.layout != kLayoutWin31 && directory.layout != kLayoutNt &&
        directory.layout != kLayoutNt2) {
        throw Error::WithResult(ErrorCode::Unsupported, FLT_ERR_FORMAT,
                                DescribeResult(FLT_ERR_FORMAT));
    }
    report.text = TextEntry(directory);
    try {
        report.picture = NormalisedClip(file).imageEntry();
    } catch (const std::exception &) {
        // The chosen picture cannot be read; its entry says why below.
    }

    const bool writing = drawPicture != nullptr;
    if (writing) {
        MakeFolder(folder, options.force);
        // Passing true is right even without `force`: the parent was either just made or its reuse
        // was allowed by the call above.
        if (options.raw) MakeFolder(folder / "raw", true);
    }
    const ExportContext context = ContextOf(directory, in.get(), size);
    for (const auto &entry : directory.entries) {
        // The reference stays valid because nothing else is appended to `entries` before this
        // round ends.
        ExtractedEntry &done = report.entries.emplace_back();
        done.entry = entry;
        const std::string stem = ExportStem(entry, directory.entries.size());
        const std::vector<uint8_t> block = ReadStored(in.get(), size, entry);
        // In a file of 100 bytes, offset 90 with length 10 is whole, and length 11 is not.
        const bool whole = uint64_t{entry.offset} + entry.length <= size;
        if (writing && options.raw && !entry.empty()) {
            done.raw = "raw/" + stem + ".bin";
            WriteFile(folder / *done.raw, block);
        }
        ExtractEntry(file, folder, stem, block, whole, context, drawPicture, options.draw, done);
    }
    // A cut directory gets an extra failed entry, which makes `failed()` true. Its index is the
    // number of entries read, so after three it is 3.
    if (!directory.complete) {
        ExtractedEntry &missing = report.entries.emplace_back();
        missing.entry.index = directory.entries.size();
        missing.failed = true;
        missing.notes.push_back(
            "the directory is cut short: the header counts more entries "
            "than the file holds");
    }
    return report;
}

}  // namespace

ExtractReport ExtractClip(const std::filesystem::path &file, const std::filesystem::path &folder,
                          const ExtractOptions &options, const PictureWriter &drawPicture) {
    ExtractReport report = Walk(file, folder, options, &drawPicture);
    const std::string manifest = ManifestJson(report);
    // Not reached if the walk throws, so a manifest is written only for a walk that ran to its
    // end.
    WriteFile(folder / "manifest.json",
              {reinterpret_cast<const uint8_t *>(manifest.data()), manifest.size()});
    return report;
}

ExtractReport DescribeEntries(const std::filesystem::path &file) {
    // The null writer turns off all writing, so the empty folder path is never used; the file is
    // still read and its entries converted to learn their names and notes.
    return Walk(file, {}, {}, nullptr);
}

std::string ManifestJson(const ExtractReport &report) {
    using json = nlohmann::ordered_json;
    const auto index = [](const std::optional<std::size_t> &at) {
        return at ? json(*at) : json(nullptr);
    };
    // Made an array explicitly, so a report without entries gives [] and not null.
    json entries = json::array();
    for (const auto &done : report.entries) {
        const ClipEntry &entry = done.entry;
        json item = {{"index", entry.index},
                     {"format", entry.format},
                     {"name", entry.displayName()},
                     {"storedName", entry.name},
                     {"length", entry.length},
                     {"offset", entry.offset},
                     {"output", done.output ? json(*done.output) : json(nullptr)},
                     {"notes", done.notes}};
        // `raw` and `drawn` appear only when set, whereas `output` is always present and null when
        // no file was named.
        if (done.raw) item["raw"] = *done.raw;
        if (done.drawn) item["drawn"] = *done.drawn;
        entries.push_back(std::move(item));
    }
    const json manifest = {{"file", ValidUtf8(report.file.string())},
                           {"layout", LayoutName(report.layout)},
                           {"entries", std::move(entries)},
                           {"picture", index(report.picture)},
                           {"text", index(report.text)}};
    // Every text is UTF-8 by now; replacing is the net for any that is not.
    return manifest.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace vexclip::host
