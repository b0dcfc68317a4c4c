/*
 * Picks the text entry of a clipboard file and turns its bytes into UTF-8. The directory comes
 * first, since its layout tells whether this is a clipboard file and its entries tell which text
 * to take. The code pages are settled next, and the block is decoded last with the one that fits
 * the entry's format.
 */
#include "host/container/clip_text.h"

#include <string>
#include <vector>

#include "host/container/clip_file.h"
#include "host/module/error.h"
#include "host/sys/readable_file.h"
#include "vexclip/vexclip.h"

namespace vexclip::host {
namespace {

TextEncoding EncodingOf(uint32_t format) {
    if (format == kCfUnicodeText) return TextEncoding::Utf16;
    if (format == kCfOemText) return TextEncoding::Oem;
    return TextEncoding::Ansi;
}

// Ends the error for a file without text, as in "it holds CF_DIB (8), CF_PALETTE (9)". Empty
// places are skipped, so a directory made up of them reads as holding no entries.
std::string Holdings(const ClipDirectory &directory) {
    std::string list;
    for (const auto &entry : directory.entries) {
        if (entry.empty()) continue;
        list += (list.empty() ? "" : ", ") + entry.displayName() + " (" +
                std::to_string(entry.format) + ")";
    }
    return list.empty() ? "it holds no entries" : "it holds " + list;
}

}  // namespace

ClipText ReadClipText(const std::filesystem::path &file,
                      const std::optional<CodePages> &codePages) {
    RequireReadableFile(file, ErrorStep::Reading);
    const ClipDirectory directory = ReadClipDirectory(file);
    const bool clipboard = directory.layout == kLayoutWin31 || directory.layout == kLayoutNt ||
                           directory.layout == kLayoutNt2;
    // A file of another kind is no error to ReadClipDirectory, which just returns its layout word,
    // so it is refused here.
    if (!clipboard) throw Error::FromModule(FLT_ERR_FORMAT).at(ErrorStep::Reading);
    const auto chosen = TextEntry(directory);
    if (!chosen) {
        throw Error(ErrorCode::Unsupported,
                    "no text (CF_UNICODETEXT, CF_TEXT or CF_OEMTEXT) in the clipboard file; " +
                        Holdings(directory));
    }
    ClipText out;
    out.entry = directory.entries[*chosen];
    out.encoding = EncodingOf(out.entry.format);
    const ClipFile in(file);
    out.codePages = ReadFileCodePages(in, directory, codePages);
    out.codePage = EntryCodePage(out.entry.format, out.codePages);
    const std::vector<uint8_t> block = in.block(out.entry);
    out.text = out.codePage ? CodePageToUtf8(block.data(), block.size(), *out.codePage)
                            : ToUtf8(block.data(), block.size(), out.encoding);
    return out;
}

}  // namespace vexclip::host
