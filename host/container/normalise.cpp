/*
 * Turns a clipboard file into something the module can read, leaving the file itself alone. The
 * NormalisedClip constructor drives it: it parses the directory, settles on an entry, converts
 * that entry's picture or text when the module could not take it, and collects the directory
 * records to change. PlanCopy turns these results into byte ranges without touching any file, and
 * the constructor then writes them over a temporary copy. An empty plan means that the original
 * path is handed on. The choice may change on the way, when a displacer holds a better picture or
 * a metafile falls back to its neighbour, so the facts and edits are taken from it only after
 * those steps.
 */
#include "host/container/normalise.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "host/container/ansi_text.h"
#include "host/module/error.h"
#include "host/module/result_code.h"
#include "host/pictures/ddb_convert.h"
#include "host/pictures/png_entry.h"
#include "host/pictures/dib_rows.h"
#include "host/sys/unique_fd.h"
#include "vexclip/vexclip.h"

namespace vexclip::host {
namespace {

constexpr std::size_t kDibHeader = 40;

// Writes at explicit offsets and resumes after a partial write. Empty `bytes` write nothing, so
// the constructor can pass each part of a plan without asking whether it is there.
void WriteAll(int fd, std::span<const uint8_t> bytes, uint64_t offset) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put =
            pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) FailWithErrno("cannot write the temporary copy", put < 0 ? errno : EIO);
        done += static_cast<std::size_t>(put);
    }
}

// Copies in pieces of up to 64 KiB until a read returns 0. The pread offset is kept here, so the
// file position of `from` neither matters nor moves.
void CopyFile(int from, int to) {
    std::vector<uint8_t> buffer(1 << 16);
    uint64_t offset = 0;
    for (;;) {
        const ssize_t got = pread(from, buffer.data(), buffer.size(), static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) FailWithErrno("cannot read", errno);
        if (got == 0) return;
        WriteAll(to, {buffer.data(), static_cast<std::size_t>(got)}, offset);
        offset += static_cast<uint64_t>(got);
    }
}

// The CF_TEXT made from `entry`'s text; the error names the entry.
AnsiText MakeText(const ClipEntry &entry, std::span<const uint8_t> block,
                  const FileCodePages &pages) {
    try {
        return MakeAnsiText(block, entry.format, pages);
    } catch (const std::runtime_error &error) {
        throw Error(ErrorCode::Unsupported, error.what()).about({entry.index, entry.displayName()});
    }
}

}  // namespace

// Only a CF_DIB has to be looked at; for the other routes the route alone decides.
bool NeedsRewrite(const PictureChoice &choice, std::span<const uint8_t> blockStart) {
    switch (choice.route) {
    case PictureRoute::None:
    case PictureRoute::Text:
    case PictureRoute::DisplayText:
    case PictureRoute::MadeText:
        return false;
    // With fewer than 40 bytes there is no whole header to judge, and the block is left for the
    // module as it is.
    case PictureRoute::Dib:
        return blockStart.size() >= kDibHeader &&
               JudgeDib(blockStart.first(kDibHeader)) == DibVerdict::Rewrite;
    case PictureRoute::DibV5:
    case PictureRoute::DeviceBitmap:
    case PictureRoute::Png:
    case PictureRoute::EnhMetafile:
    case PictureRoute::Metafile:
        return true;
    }
    return false;
}

// Handles the bitmap routes; a route that is neither DeviceBitmap nor Png is taken as a DIB, so
// metafiles have to go through PrepareMetafile. `choice.entry` must be set, or value() throws
// before any entry can be named.
PlainDib PreparePicture(const ClipDirectory &directory, const PictureChoice &choice,
                        std::span<const uint8_t> block,
                        std::optional<std::span<const uint8_t>> palette,
                        const PictureLimits &limits) {
    const ClipEntry &entry = directory.entries.at(choice.entry.value());
    try {
        if (choice.route == PictureRoute::DeviceBitmap)
            return ConvertDeviceBitmap(block, palette, limits);
        if (choice.route == PictureRoute::Png) return DecodePngEntry(block, limits);
        return RewriteDib(block, limits);
    } catch (Error &error) {
        // The error is caught by reference, so the bare throw passes on the same object with the
        // entry's name added.
        error.about({entry.index, entry.displayName()});
        throw;
    }
}

// Tries the chosen entry first and its fallback second. `facts` and `choice` change only after a
// drawing has succeeded, so a throw leaves both as they were.
PlainDib PrepareMetafile(const ClipDirectory &directory, PictureChoice &choice,
                         const std::function<std::vector<uint8_t>(const ClipEntry &)> &readBlock,
                         const MetafileOptions &options, const PictureLimits &limits,
                         PictureFacts &facts) {
    const bool nt = directory.layout != kLayoutWin31;
    const ClipEntry &entry = directory.entries.at(choice.entry.value());
    MetafileFacts drawn;
    try {
        PlainDib dib =
            DrawMetafileEntry(entry.format, readBlock(entry), nt, options, limits, drawn);
        facts.metafile = std::move(drawn);
        return dib;
    } catch (Error &error) {
        error.about({entry.index, entry.displayName()});
        // A picture larger than allowed is as large drawn from the other.
        if (!choice.fallback || error.code() == ErrorCode::TooLarge ||
            error.code() == ErrorCode::Usage) {
            throw;
        }
        const ClipEntry &other = directory.entries.at(*choice.fallback);
        PlainDib dib;
        try {
            // Both entries are read with the same `nt` flag, since it depends on the file's layout
            // and not on the entry.
            dib = DrawMetafileEntry(other.format, readBlock(other), nt, options, limits, drawn);
        } catch (const Error &otherError) {
            // When both fail, the first error keeps its code and its entry, and the second only
            // adds its detail to the message.
            throw Error(error.code(), error.detail() + "; entry " + std::to_string(other.index) +
                                          " (" + other.displayName() +
                                          ") cannot be drawn either: " + otherError.detail())
                .about({entry.index, entry.displayName()});
        }
        facts.metafile = std::move(drawn);
        facts.fallback = "entry " + std::to_string(entry.index) + " (" + entry.displayName() +
                         ") could not be drawn (" + error.detail() + "); entry " +
                         std::to_string(other.index) + " (" + other.displayName() +
                         ") was drawn instead";
        // From here on the caller sees the fallback as the chosen entry, so the facts and
        // directory edits it derives afterwards fit what was drawn.
        choice = ChooseEntry(directory, other.index);
        return dib;
    }
}

// With no chosen entry, each entry whose block is not in the file is listed, because an empty
// `choice.entry` compares unequal to every index.
std::vector<std::size_t> EntriesToPassOver(const ClipDirectory &directory,
                                           const PictureChoice &choice) {
    std::vector<std::size_t> passOver;
    for (const auto &entry : directory.entries) {
        if (entry.inFile) continue;
        if (choice.entry == entry.index &&
            (choice.route == PictureRoute::Text || choice.route == PictureRoute::DisplayText)) {
            // The module allocates the whole text before it reads it.
            throw Error::WithResult(ErrorCode::Damaged, FLT_ERR_READ,
                                    BlockPastTheEnd(entry, directory.fileSize))
                .about({entry.index, entry.displayName()});
        }
        // A chosen entry that gets here is not a text the module would read directly, so it is
        // neither refused nor blanked out.
        if (choice.entry != entry.index) passOver.push_back(entry.index);
    }
    return passOver;
}

// With the formats CF_TEXT, CF_PALETTE and CF_DIB and entry 2 chosen, the only edit is {0, 0}: the
// module would have taken the text first, while it does not stop at a palette.
std::vector<FormatEdit> ModuleViewEdits(const ClipDirectory &directory,
                                        const PictureChoice &choice) {
    std::vector<FormatEdit> edits;
    if (!choice.entry) return edits;
    for (std::size_t i = 0; i < *choice.entry && i < directory.entries.size(); ++i) {
        const uint32_t format = directory.entries[i].format;
        if (format == kCfText || format == kCfDib) edits.push_back({i, 0});
    }
    if (choice.route == PictureRoute::DisplayText) edits.push_back({*choice.entry, kCfText});
    return edits;
}

// Without a rewritten picture, format 0 asks the other overload for directory edits alone.
CopyPlan PlanCopy(std::span<const uint8_t> head, uint64_t fileSize, const ClipDirectory &directory,
                  const PlainDib *rewrite, std::size_t entry,
                  const std::vector<FormatEdit> &edits) {
    if (rewrite == nullptr) return PlanCopy(head, fileSize, directory, {}, 0, entry, edits);
    return PlanCopy(head, fileSize, directory, rewrite->block, kCfDib, entry, edits);
}

// Builds the plan in the module's layout: first the directory, then the edits in it, then the
// appended block and its record. The plan only borrows `block`, which has to outlive it.
CopyPlan PlanCopy(std::span<const uint8_t> head, uint64_t fileSize, const ClipDirectory &directory,
                  std::span<const uint8_t> block, uint32_t format, std::size_t entry,
                  const std::vector<FormatEdit> &edits) {
    CopyPlan plan;
    // An NT directory is converted even when nothing else changes. Its records take 172 bytes
    // against 89, so three entries shrink from 520 bytes to 271 with the header; the blocks behind
    // stay at their offsets because the copy is patched in place.
    if (directory.layout != kLayoutWin31) {
        plan.directory = Win31Directory(head);
    } else if (!edits.empty()) {
        const std::size_t extent = std::min(DirectoryExtent(head), head.size());
        plan.directory.assign(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(extent));
    }
    // By now the directory is in the Win31 layout whatever the file had, so one record size serves
    // for all edits. An edit whose format field lies past the directory bytes is dropped.
    for (const FormatEdit &edit : edits) {
        const std::size_t at = 4 + kWin31EntrySize * edit.entry;
        if (at + 2 <= plan.directory.size()) PutLe16(plan.directory.data() + at, edit.format);
    }
    if (format == 0) return plan;
    // The appended block would complete a directory cut short, and the module
    // would read its bytes as entries the host never saw: the copy counts the
    // entries that are whole in the file only.
    if (directory.layout == kLayoutWin31 && !directory.complete) {
        // Without edits the plan has no directory yet, and the lowered count needs one to be
        // written in.
        if (plan.directory.empty()) {
            const std::size_t extent = std::min(DirectoryExtent(head), head.size());
            plan.directory.assign(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(extent));
        }
        if (plan.directory.size() >= 4)
            PutLe16(plan.directory.data() + 2, static_cast<uint32_t>(directory.entries.size()));
    }
    // The record stores length and offset in 32 bits each. Keeping the end of the block within
    // UINT32_MAX also keeps both casts below from losing bits.
    const std::optional<uint64_t> end = CheckedAdd(fileSize, uint64_t{block.size()});
    if (!end || *end > UINT32_MAX) {
        throw Error(ErrorCode::TooLarge,
                    std::string(format == kCfDib ? "the rewritten picture" : "the text made") +
                        " does not fit behind the file's " + std::to_string(fileSize) +
                        " bytes in a clipboard file");
    }
    plan.appended = block;
    plan.appendAt = fileSize;
    // Format in 2 bytes, then length and offset in 4 each. A block of 500 bytes behind a file of
    // 1000 gives length 500 and offset 1000; the rest of the entry's directory record is not
    // touched.
    plan.record.assign(10, 0);
    PutLe16(plan.record.data(), format);
    PutLe32(plan.record.data() + 2, static_cast<uint32_t>(block.size()));
    PutLe32(plan.record.data() + 6, static_cast<uint32_t>(fileSize));
    plan.recordAt = 4 + kWin31EntrySize * entry;
    return plan;
}

namespace {

// The rewritten picture of a displacer of the chosen CF_DIB, when it holds
// what it claims: a "PNG" entry that decodes, a CF_DIBV5 whose alpha is used.
std::optional<PlainDib> Displacing(const ClipFile &in, const ClipDirectory &directory,
                                   std::size_t index, const PictureLimits &limits) {
    const ClipEntry &entry = directory.entries[index];
    const PictureChoice choice = ChooseEntry(directory, index);
    try {
        PlainDib dib = PreparePicture(directory, choice, in.block(entry), std::nullopt, limits);
        if (choice.route == PictureRoute::Png || dib.alpha) return dib;
    } catch (const std::exception &) {
        // Damaged or unreadable: the CF_DIB beside it stands.
    }
    return std::nullopt;
}

}  // namespace

// Until the copy is finished modulePath_ names the original file, so each early return hands that
// on. The code pages are set before the file is opened so that those returns leave them filled in
// as well.
NormalisedClip::NormalisedClip(const std::filesystem::path &file, const PictureLimits &limits,
                               std::optional<std::size_t> entryWanted,
                               const std::optional<CodePages> &codePages,
                               const MetafileOptions &metafile)
    : modulePath_(file.string()) {
    picture_.codePages = ChooseCodePages(std::nullopt, codePages);
    const ClipFile in(file);
    if (!in.isOpen()) {
        if (in.openError() == ENOENT)
            throw Error(ErrorCode::NotFound, "no such file").at(ErrorStep::Opening);
        return;  // the module reports what it finds when it opens the file
    }
    const std::vector<uint8_t> head = in.head();
    directory_ = ParseClipDirectory(head, in.size());
    if (!isClipboardLayout()) {
        // A caller who asked for an entry gets an error, as there is no directory to find it in;
        // otherwise the module is left to judge the file.
        if (entryWanted) throw Error::FromModule(FLT_ERR_FORMAT);
        return;
    }
    picture_.codePages = ReadFileCodePages(in, directory_, codePages);

    PictureChoice choice =
        entryWanted ? ChooseEntry(directory_, *entryWanted) : ChoosePicture(directory_);
    std::optional<PlainDib> rewrite;
    for (const std::size_t index : choice.displacers) {
        rewrite = Displacing(in, directory_, index, limits);
        if (rewrite) {
            // This replaces the very list the loop is walking, so the loop has to end at once. The
            // first displacer that holds good wins.
            choice = ChooseEntry(directory_, index);
            break;
        }
    }
    const bool drawsMetafile =
        choice.route == PictureRoute::EnhMetafile || choice.route == PictureRoute::Metafile;
    // Runs before the entry and route are recorded below, because the fallback may change
    // `choice`.
    if (drawsMetafile) {
        rewrite = PrepareMetafile(
            directory_, choice, [&](const ClipEntry &e) { return in.block(e); }, metafile, limits,
            picture_);
    }
    picture_.entry = choice.entry;
    picture_.route = choice.route;
    picture_.passedOver = EntriesToPassOver(directory_, choice);
    // A displacer or metafile has its picture already, so PreparePicture is never given a
    // metafile.
    if (choice.entry && !rewrite) {
        const ClipEntry &entry = directory_.entries[*choice.entry];
        // Only the header is read at first, so that a plain CF_DIB is not loaded whole just to be
        // left as it is.
        const std::vector<uint8_t> start = choice.route == PictureRoute::Dib
                                               ? in.blockStart(entry, kDibHeader)
                                               : std::vector<uint8_t>{};
        if (NeedsRewrite(choice, start)) {
            // Holds the palette's bytes for as long as the span passed to PreparePicture refers to
            // them.
            std::optional<std::vector<uint8_t>> colours;
            if (choice.palette) colours = in.block(directory_.entries[*choice.palette]);
            const std::vector<uint8_t> block = in.block(entry);
            rewrite = PreparePicture(
                directory_, choice, block,
                colours ? std::optional<std::span<const uint8_t>>(*colours) : std::nullopt, limits);
        }
    }
    if (rewrite) {
        picture_.rewritten = true;
        picture_.bitsPerPixel = rewrite->bitsPerPixel;
        picture_.alpha = rewrite->alpha;
        picture_.origin = rewrite->origin;
        picture_.guesses = rewrite->guesses;
        const auto &guesses = rewrite->guesses;
        // A palette being on offer does not mean it was used; it is recorded only when the
        // conversion reports taking colours from it.
        if (std::find(guesses.begin(), guesses.end(), Guess::ColoursFromPalette) != guesses.end())
            picture_.paletteEntry = choice.palette;
    }
    std::vector<FormatEdit> edits = ModuleViewEdits(directory_, choice);
    // These never touch the chosen entry, so they cannot undo the CF_TEXT name given to a
    // CF_DSPTEXT.
    for (const std::size_t index : picture_.passedOver) edits.push_back({index, 0});
    std::optional<AnsiText> text;
    // NeedsRewrite is false for this route, so a made text and a rewritten picture do not occur
    // together and one record is enough for either.
    if (choice.route == PictureRoute::MadeText) {
        const ClipEntry &entry = directory_.entries[*choice.entry];
        text = MakeText(entry, in.block(entry), picture_.codePages);
        picture_.unmappedCharacters = text->replaced;
    }
    const CopyPlan plan =
        text ? PlanCopy(head, in.size(), directory_, text->block, kCfText, *choice.entry, edits)
             : PlanCopy(head, in.size(), directory_, rewrite ? &*rewrite : nullptr,
                        choice.entry.value_or(0), edits);
    // Nothing to change, as with a Win31 file whose first picture is a plain CF_DIB: no copy is
    // made.
    if (plan.directory.empty() && plan.record.empty()) return;

    // Held by a member, so that the directory belongs to the object whose modulePath() points into
    // it.
    temp_ = std::make_unique<TempDir>();
    const auto copy = temp_->path() / "view.clp";
    // O_EXCL makes this fail rather than reuse an existing file, and mode 0600 keeps the
    // clipboard's contents to the owner.
    UniqueFd out(open(copy.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!out) FailWithErrno("cannot create the temporary copy", errno);
    CopyFile(in.fd(), out.get());
    // The record lies inside the directory's range, so it has to be written after the directory,
    // which would otherwise put the entry's old format, length and offset back.
    WriteAll(out.get(), plan.directory, 0);
    WriteAll(out.get(), plan.appended, plan.appendAt);
    WriteAll(out.get(), plan.record, plan.recordAt);
    modulePath_ = copy.string();
}

}  // namespace vexclip::host
