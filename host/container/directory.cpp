/*
 * Parses the header and directory of a clipboard file from bytes in memory, and can write an NT
 * directory in the Windows 3.x form. DirectoryExtent tells a reader how many bytes to fetch, and
 * ParseClipDirectory expects those bytes, or fewer if the file ends sooner. Both layouts end up as
 * the same ClipEntry, so later code need not know the field widths. FirstOf and TextEntry then
 * search the parsed entries in directory order.
 */
#include "host/container/directory.h"

#include <array>
#include <cstdio>

#include "host/container/text_codec.h"
#include "host/module/error.h"
#include "host/module/result_code.h"
#include "host/pictures/dib_rows.h"
#include "vexclip/vexclip.h"

namespace vexclip::host {
namespace {

constexpr std::size_t kHeaderSize = 4;
// Length of the name field in characters: 79 bytes in a Windows 3.x entry, 158 bytes in an NT one.
constexpr std::size_t kNameUnits = 79;

// Windows-1252 for a UTF-16 unit; '?' where it has no single-byte form.
uint8_t ToAnsi(uint16_t unit) {
    // ASCII and 0xA0 to 0xFF have the same numbers in Windows-1252 and UTF-16; only bytes 0x80 to
    // 0x9F need the table.
    if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) return static_cast<uint8_t>(unit);
    static constexpr std::array<uint16_t, 32> kHigh{
        0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
    for (std::size_t i = 0; i < kHigh.size(); ++i) {
        // A 0 in the table marks a byte without a character. The place gives the byte: 0x2122 is
        // at index 25, so it becomes 0x80 + 25 = 0x99.
        if (kHigh[i] != 0 && kHigh[i] == unit) return static_cast<uint8_t>(0x80 + i);
    }
    return '?';
}

// The name ends at the first NUL or at the end of its field, so an unterminated name does not run
// into the next entry. `field` must have all 79 characters behind it.
std::string EntryName(const uint8_t *field, bool nt) {
    std::size_t length = 0;
    if (nt) {
        while (length < kNameUnits && (field[2 * length] != 0 || field[2 * length + 1] != 0))
            ++length;
        return ToUtf8(field, 2 * length, TextEncoding::Utf16).text;
    }
    while (length < kNameUnits && field[length] != 0) ++length;
    return ToUtf8(field, length, TextEncoding::Ansi).text;
}

std::size_t EntrySize(uint32_t layout) {
    return layout == kLayoutWin31 ? kWin31EntrySize : kNtEntrySize;
}

[[noreturn]] void CutShort(const char *what) {
    throw Error::WithResult(ErrorCode::Damaged, FLT_ERR_READ,
                            std::string(what) + " cut short: " + DescribeResult(FLT_ERR_READ));
}

}  // namespace

bool IsClipboardLayout(uint32_t layout) {
    return layout == kLayoutWin31 || layout == kLayoutNt || layout == kLayoutNt2;
}

std::string LayoutName(uint32_t identifier) {
    // kNoLayout is 0x10000, one above the largest 16-bit identifier, so it can't be mistaken for a
    // stored one.
    if (identifier > 0xFFFF) return "unknown";
    std::array<char, 8> text{};
    std::snprintf(text.data(), text.size(), "0x%04X", static_cast<unsigned>(identifier));
    return text.data();
}

std::string StandardFormatName(uint32_t format) {
    static const std::array<const char *, 18> kNames{
        "",        "CF_TEXT",        "CF_BITMAP",      "CF_METAFILEPICT", "CF_SYLK",    "CF_DIF",
        "CF_TIFF", "CF_OEMTEXT",     "CF_DIB",         "CF_PALETTE",      "CF_PENDATA", "CF_RIFF",
        "CF_WAVE", "CF_UNICODETEXT", "CF_ENHMETAFILE", "CF_HDROP",        "CF_LOCALE",  "CF_DIBV5"};
    // The format number is the index into the table, so the order of the names must not change.
    if (format < kNames.size()) return kNames[format];
    switch (format) {
    case 0x80:
        return "CF_OWNERDISPLAY";
    case 0x81:
        return "CF_DSPTEXT";
    case 0x82:
        return "CF_DSPBITMAP";
    case 0x83:
        return "CF_DSPMETAFILEPICT";
    case 0x8E:
        return "CF_DSPENHMETAFILE";
    default:
        return "";
    }
}

std::string ClipEntry::displayName() const {
    std::string standard = StandardFormatName(format);
    if (!standard.empty()) return standard;
    // The stored name is tried before empty(), so an all-zero entry that still carries a name
    // shows it.
    if (!name.empty()) return name;
    if (empty()) return "empty";
    return "format " + std::to_string(format);
}

std::size_t DirectoryExtent(std::span<const uint8_t> start) {
    // For another kind of file the second word is no entry count, so it is not used.
    if (start.size() < kHeaderSize || !IsClipboardLayout(Le16(start.data()))) return kHeaderSize;
    return kHeaderSize + EntrySize(Le16(start.data())) * Le16(start.data() + 2);
}

ClipDirectory ParseClipDirectory(std::span<const uint8_t> head, uint64_t fileSize) {
    ClipDirectory directory;
    directory.fileSize = fileSize;
    // layout is still kNoLayout here, for a file of 0 or 1 byte.
    if (head.size() < 2) return directory;
    directory.layout = Le16(head.data());
    if (!IsClipboardLayout(directory.layout)) return directory;
    const bool nt = directory.layout != kLayoutWin31;
    if (head.size() < kHeaderSize) {
        if (nt) CutShort("header");
        directory.complete = true;  // a header without a count counts no entries
        return directory;
    }
    const std::size_t count = Le16(head.data() + 2);
    const std::size_t size = EntrySize(directory.layout);
    // Only whole entries count: 100 bytes of a Windows 3.x file hold (100 - 4) / 89 = 1. If the
    // header counts 2, that one is returned and `complete` is false.
    const std::size_t available = (head.size() - kHeaderSize) / size;
    if (nt && available < count) CutShort("directory");
    directory.complete = available >= count;
    for (std::size_t i = 0; i < count && i < available; ++i) {
        const uint8_t *e = head.data() + kHeaderSize + size * i;
        ClipEntry entry;
        entry.index = i;
        // Format, length, offset and name stand at bytes 0, 4, 8 and 12 of an NT entry, and at 0,
        // 2, 6 and 10 of a Windows 3.x one, whose format has 16 bits.
        entry.format = nt ? Le32(e) : Le16(e);
        entry.length = Le32(e + (nt ? 4 : 2));
        entry.offset = Le32(e + (nt ? 8 : 6));
        entry.name = EntryName(e + (nt ? 12 : 10), nt);
        // A block that ends exactly at the end of the file is inside it. One that runs past is
        // marked, not refused, so the directory can still be listed.
        entry.inFile = uint64_t{entry.offset} + entry.length <= fileSize;
        directory.entries.push_back(std::move(entry));
    }
    return directory;
}

std::vector<uint8_t> Win31Directory(std::span<const uint8_t> nt) {
    // With under 4 bytes the count is taken as 0, and the size test on the next line then throws.
    const std::size_t count = nt.size() >= kHeaderSize ? Le16(nt.data() + 2) : 0;
    if (nt.size() < kHeaderSize + kNtEntrySize * count) CutShort("directory");
    // Filled with zeros, which end and pad each name below.
    std::vector<uint8_t> out(kHeaderSize + kWin31EntrySize * count, 0);
    PutLe16(out.data(), kLayoutWin31);
    PutLe16(out.data() + 2, static_cast<uint32_t>(count));
    for (std::size_t i = 0; i < count; ++i) {
        const uint8_t *from = nt.data() + kHeaderSize + kNtEntrySize * i;
        uint8_t *to = out.data() + kHeaderSize + kWin31EntrySize * i;
        const uint32_t format = Le32(from);
        PutLe16(to, format > 0xFFFF ? 0 : format);
        PutLe32(to + 2, Le32(from + 4));
        PutLe32(to + 6, Le32(from + 8));
        // Stops after 78 characters, so the last byte of the 79-byte field stays NUL even for a
        // name that fills its field.
        for (std::size_t unit = 0; unit + 1 < kNameUnits; ++unit) {
            const uint16_t code = Le16(from + 12 + 2 * unit);
            if (code == 0) break;
            to[10 + unit] = ToAnsi(code);
        }
    }
    return out;
}

std::string BlockPastTheEnd(const ClipEntry &entry, uint64_t fileSize) {
    return "its block of " + std::to_string(entry.length) + " bytes at " +
           std::to_string(entry.offset) + " runs past the end of the file (" +
           std::to_string(fileSize) + " bytes)";
}

const ClipEntry *FirstOf(const ClipDirectory &directory, uint32_t format) {
    for (const auto &entry : directory.entries) {
        if (entry.format == format) return &entry;
    }
    return nullptr;
}

std::optional<std::size_t> TextEntry(const ClipDirectory &directory) {
    // The formats are the outer loop, so a CF_UNICODETEXT wins even when a CF_TEXT stands before
    // it in the directory.
    for (const uint32_t format : {kCfUnicodeText, kCfText, kCfOemText}) {
        if (const ClipEntry *entry = FirstOf(directory, format)) return entry->index;
    }
    return std::nullopt;
}

}  // namespace vexclip::host
