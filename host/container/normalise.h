// Presents any clipboard file to the module in the one layout it reads, with
// its picture in an entry the module takes.
//
// An NT file (directory.h) is copied into a private temporary directory and
// the copy's header and directory are rewritten in the 0xC350 layout.
//
// An entry whose block cannot be in the file (its offset and length pass
// the file's end) is blanked out (format 0) in the copy, so that the module
// never allocates for it. The picture's own entry is not: a text is refused
// (the module would allocate its whole length), a bitmap is read as far as
// the file holds it.
//
// The module reads a plain CF_DIB (a 40-byte header, no compression, rows
// from the bottom, a full colour table or none) and CF_TEXT. The picture is
// chosen by the precedence of choice.h. When that entry is a CF_DIB of
// another kind (bit fields, run-length codes, a longer header, a short colour
// table, a table on a true-colour image, rows from the top), a CF_DIBV5 or a
// CF_BITMAP, the file is copied as above and the picture, rewritten as a
// plain CF_DIB (dib_rewrite.h), is appended to the copy; the entry's
// directory record in the copy then names format 8 and the new block. Every
// other entry stays as it was. Any other file is handed on unchanged for the
// module to judge. Text that only a CF_UNICODETEXT (or only a CF_OEMTEXT)
// holds becomes the CF_TEXT that Windows would make from it in the file's
// ANSI code page (ansi_text.h), appended and named by that entry's record as
// a rewritten picture is.
//
// Text is measured and drawn in the code pages of the file's CF_LOCALE, or
// in those the caller gives (text_pages.h).
//
// The steps over bytes (PreparePicture, PlanCopy) make the decisions; the
// class reads the file and writes the copy around them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/container/choice.h"
#include "host/container/clip_file.h"
#include "host/container/directory.h"
#include "host/container/text_pages.h"
#include "host/pictures/dib_rewrite.h"
#include "host/pictures/metafile_picture.h"
#include "host/sys/temp_dir.h"

namespace vexclip::host {

// How the picture reaches the module, as facts; describe.h phrases them.
struct PictureFacts {
    std::optional<std::size_t> entry;  // the entry whose picture the module is given
    PictureRoute route = PictureRoute::None;
    std::optional<std::size_t> paletteEntry;  // the CF_PALETTE a device bitmap took colours from
    bool rewritten = false;  // the module is given a rewritten CF_DIB, described by:
    int bitsPerPixel = 0;
    bool alpha = false;  // 32 bits whose fourth bytes are straight alpha
    DibOrigin origin;
    std::vector<Guess> guesses;
    FileCodePages codePages;             // of the file's text; the module draws in the ANSI one
    std::size_t unmappedCharacters = 0;  // of a made CF_TEXT: written as '?'
    // Entries blanked out in the copy: their blocks run past the file's end.
    std::vector<std::size_t> passedOver;
    // A metafile's picture: what was drawn (facts.format names the entry's
    // kind) and, when the CF_ENHMETAFILE failed, why the CF_METAFILEPICT
    // beside it was drawn instead.
    std::optional<MetafileFacts> metafile;
    std::string fallback;
};

// Whether the picture of `choice` has to be rewritten, judged from the
// first 40 bytes of its block (fewer when the file ends sooner).
bool NeedsRewrite(const PictureChoice &choice, std::span<const uint8_t> blockStart);

// The rewritten picture of `choice` from its block (and the CF_PALETTE's,
// when it has one). Throws Error naming the entry.
PlainDib PreparePicture(const ClipDirectory &directory, const PictureChoice &choice,
                        std::span<const uint8_t> block,
                        std::optional<std::span<const uint8_t>> palette,
                        const PictureLimits &limits);

// The picture of a metafile entry (choice.route EnhMetafile or Metafile)
// drawn at `options`, within `limits`, into a plain CF_DIB, entries' blocks
// read by `readBlock`. When a CF_ENHMETAFILE cannot be read or drawn, the
// CF_METAFILEPICT of choice.fallback is; `choice` then names it. Fills
// facts.metafile (and facts.fallback). Throws Error naming the entry.
PlainDib PrepareMetafile(const ClipDirectory &directory, PictureChoice &choice,
                         const std::function<std::vector<uint8_t>(const ClipEntry &)> &readBlock,
                         const MetafileOptions &options, const PictureLimits &limits,
                         PictureFacts &facts);

// The entries to blank out in the copy: every one but the picture's whose
// block is not in the file. Throws Error (FLT_ERR_READ) when the picture is
// a text whose block is not in the file.
std::vector<std::size_t> EntriesToPassOver(const ClipDirectory &directory,
                                           const PictureChoice &choice);

// The changes that make the copy the module reads: its header and directory
// bytes (written at 0), and the rewritten block with the directory record
// that names it.
struct CopyPlan {
    std::vector<uint8_t> directory;     // empty: the file's own stays
    std::span<const uint8_t> appended;  // the rewritten block, written at `appendAt`
    uint64_t appendAt = 0;
    std::vector<uint8_t> record;  // the 10 bytes of format, length and offset
    uint64_t recordAt = 0;
};

// A directory record's format changed in the copy.
struct FormatEdit {
    std::size_t entry;
    uint32_t format;
};

// What the copy changes so that the module, which takes the first CF_TEXT or
// CF_DIB, takes the chosen picture: every such entry before it blanked out
// (format 0), and a CF_DSPTEXT named CF_TEXT. Entries behind it stay, as
// further pictures.
std::vector<FormatEdit> ModuleViewEdits(const ClipDirectory &directory,
                                        const PictureChoice &choice);

// `head` is the file's header and directory (DirectoryExtent), `fileSize`
// its size, `rewrite` the rewritten picture of entry `entry`, if any (the
// plan points into its block), `edits` the records to rename (format 0
// blanks one out).
// Throws Error when the rewritten block does not fit a clipboard file.
CopyPlan PlanCopy(std::span<const uint8_t> head, uint64_t fileSize, const ClipDirectory &directory,
                  const PlainDib *rewrite, std::size_t entry,
                  const std::vector<FormatEdit> &edits = {});

// The same for a block of `format` that the record of `entry` is to name (a
// CF_TEXT made for the module); format 0 appends nothing.
CopyPlan PlanCopy(std::span<const uint8_t> head, uint64_t fileSize, const ClipDirectory &directory,
                  std::span<const uint8_t> block, uint32_t format, std::size_t entry,
                  const std::vector<FormatEdit> &edits);

class NormalisedClip {
public:
    // Throws Error when the file is missing, when an NT file's directory
    // cannot be read or copied, or when the entry whose picture has to be
    // rewritten cannot be read (the error names the entry).
    // With `entry`, that entry's picture is the one given to the module,
    // whatever the precedence would choose; an entry without a picture is an
    // Error (Usage).
    // `codePages` replace those of the file's CF_LOCALE; a metafile is drawn
    // at `metafile`.
    explicit NormalisedClip(const std::filesystem::path &file, const PictureLimits &limits = {},
                            std::optional<std::size_t> entry = std::nullopt,
                            const std::optional<CodePages> &codePages = std::nullopt,
                            const MetafileOptions &metafile = {});

    // The file to hand to the module: the file itself or the rewritten copy.
    const std::string &modulePath() const { return modulePath_; }
    // The identifier word the file began with, or kNoLayout when it has none
    // (shorter than 2 bytes or unreadable).
    uint32_t layout() const { return directory_.layout; }
    bool isClipboardLayout() const { return IsClipboardLayout(directory_.layout); }

    // The directory as the file stores it.
    const ClipDirectory &directory() const { return directory_; }
    // The picture the module is given and how.
    const PictureFacts &picture() const { return picture_; }
    std::optional<std::size_t> imageEntry() const { return picture_.entry; }
    // The module is given a 32-bit CF_DIB whose fourth bytes are straight
    // alpha (rather than unused).
    bool alpha() const { return picture_.alpha; }
    // The code pages of the file's text.
    const FileCodePages &codePages() const { return picture_.codePages; }

private:
    std::string modulePath_;
    std::unique_ptr<TempDir> temp_;
    ClipDirectory directory_;
    PictureFacts picture_;
};

}  // namespace vexclip::host
