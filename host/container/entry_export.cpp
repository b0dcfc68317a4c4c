/*
 * Turns one clipboard entry into what can be saved as a file of its own: bytes with an extension,
 * a picture for the caller to write as PNG, or just notes. ExportEntry picks a converter by format
 * number, or by stored name for registered formats. A converter that can't make sense of its block
 * mostly falls back to Damaged, which keeps the stored bytes. MakePlaceableWmf gives a clipboard
 * metafile the header that a .wmf file needs, working out its box and scale from the METAFILEPICT
 * and the metafile's own records. ExportStem builds the file name without its extension.
 */
#include "host/container/entry_export.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <optional>

#include "host/container/text_codec.h"
#include "host/module/error.h"
#include "host/pictures/ddb_convert.h"
#include "host/pictures/dib_rows.h"
#include "host/pictures/dib_shape.h"

namespace vexclip::host {
namespace {

// Neither reader checks the range, so callers test the block's size before they use a fixed
// offset.
uint16_t Le16(std::span<const uint8_t> b, std::size_t at) { return host::Le16(b.data() + at); }

uint32_t Le32(std::span<const uint8_t> b, std::size_t at) { return host::Le32(b.data() + at); }

// The low byte goes first whatever the host's byte order; Put32 builds on this, low word first.
void Put16(std::vector<uint8_t> &out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void Put32(std::vector<uint8_t> &out, uint32_t value) {
    Put16(out, static_cast<uint16_t>(value));
    Put16(out, static_cast<uint16_t>(value >> 16));
}

std::vector<uint8_t> Bytes(const std::string &text) { return {text.begin(), text.end()}; }

// Clipboard blocks are often longer than their text. Without a NUL the whole block is returned.
std::span<const uint8_t> UpToNul(std::span<const uint8_t> block) {
    const auto nul = std::find(block.begin(), block.end(), uint8_t{0});
    return block.first(static_cast<std::size_t>(nul - block.begin()));
}

// `digits` is a minimum: Hex(0x409, 4) gives "0x0409", and a larger value takes the digits it
// needs.
std::string Hex(uint32_t value, int digits) {
    std::array<char, 16> text{};
    std::snprintf(text.data(), text.size(), "0x%0*X", digits, static_cast<unsigned>(value));
    return text.data();
}

EntryExport Made(std::string extension, std::vector<uint8_t> bytes) {
    EntryExport out;
    out.kind = ExportKind::Bytes;
    out.extension = std::move(extension);
    out.bytes = std::move(bytes);
    return out;
}

// The stored bytes as a .bin file, for an entry that cannot be read as its
// format: nothing is lost.
EntryExport Damaged(std::span<const uint8_t> block, std::string note) {
    EntryExport out = Made("bin", {block.begin(), block.end()});
    out.damaged = true;
    out.notes.push_back(std::move(note));
    out.notes.push_back("its stored bytes are written as they are");
    return out;
}

std::string Plural(std::size_t count, const char *one, const char *many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// `oem` only changes the wording of the note; the caller has already picked the code page that
// goes with it.
EntryExport CodePageText(std::span<const uint8_t> block, uint32_t codePage, bool oem,
                         const ExportContext &context) {
    Utf8Text text;
    try {
        text = CodePageToUtf8(block.data(), block.size(), codePage);
    } catch (const std::exception &) {
        // The decoder throws for a code page it can't handle. The entry is then saved raw, so one
        // such entry does not stop the export.
        return Damaged(
            block, "code page " + std::to_string(codePage) + " cannot be decoded on this system");
    }
    EntryExport out = Made("txt", Bytes(text.text));
    // Tells where the code page came from, since a default may be wrong for the text: "decoded
    // from code page 1252, the default ANSI code page (no CF_LOCALE)".
    out.notes.push_back(std::string("decoded from code page ") + std::to_string(codePage) +
                        (context.localeGiven ? ", the " : ", the default ") +
                        (oem ? "OEM" : "ANSI") + " code page" +
                        (context.localeGiven ? " of the file's CF_LOCALE" : " (no CF_LOCALE)"));
    if (text.replaced != 0) {
        out.notes.push_back(Plural(text.replaced, "byte has", "bytes have") +
                            " no character in code page " + std::to_string(codePage) +
                            " and became U+FFFD");
    }
    return out;
}

// No code page is involved, so a note is needed only when something had to be replaced.
EntryExport UnicodeText(std::span<const uint8_t> block) {
    const Utf8Text text = ToUtf8(block.data(), block.size(), TextEncoding::Utf16);
    EntryExport out = Made("txt", Bytes(text.text));
    if (text.replaced != 0) {
        out.notes.push_back(Plural(text.replaced, "unpaired surrogate (or odd byte) became",
                                   "unpaired surrogates (or odd bytes) became") +
                            " U+FFFD");
    }
    return out;
}

EntryExport EnhancedMetafile(std::span<const uint8_t> block) {
    EntryExport out = Made("emf", {block.begin(), block.end()});
    // EMR_HEADER first, with the signature " EMF" at offset 40.
    if (block.size() < 44 || Le32(block, 0) != 1 || Le32(block, 40) != 0x464D4520) {
        out.damaged = true;
        out.notes.push_back("it does not begin with an EMF header; written as stored");
    }
    return out;
}

EntryExport Metafile(std::span<const uint8_t> block, const ExportContext &context) {
    // The METAFILEPICT in front of the bits has wider fields in the NT layouts, so the layout must
    // be passed on.
    PlaceableWmf wmf = MakePlaceableWmf(block, context.layout != kLayoutWin31);
    EntryExport out;
    out.notes = std::move(wmf.notes);
    // No bytes means that no file can be made. The kind is left at its default and the notes give
    // the reason.
    if (wmf.bytes.empty()) return out;
    out.kind = ExportKind::Bytes;
    out.extension = "wmf";
    out.bytes = std::move(wmf.bytes);
    return out;
}

// The value of `key` in the "Key:value" lines that begin an HTML Format
// entry; nullopt when the header does not have it.
std::optional<long long> HtmlHeaderValue(std::span<const uint8_t> block, const std::string &key) {
    std::size_t at = 0;
    // The markup starts at the first '<', so a "Key:" inside the page itself is not taken for a
    // header line.
    while (at < block.size() && block[at] != '<') {
        std::size_t end = at;
        while (end < block.size() && block[end] != '\n' && block[end] != '\r') ++end;
        const std::string line(block.begin() + static_cast<std::ptrdiff_t>(at),
                               block.begin() + static_cast<std::ptrdiff_t>(end));
        const std::size_t colon = line.find(':');
        // A line without a colon is not part of the header, and the search ends there.
        if (colon == std::string::npos) break;
        // The key must be all of the text before the colon, not just its beginning.
        if (line.compare(0, colon, key) == 0 && colon == key.size()) {
            const std::string value = line.substr(colon + 1);
            if (value.empty() || value.size() > 18 ||
                value.find_first_not_of("-0123456789") != std::string::npos) {
                return std::nullopt;
            }
            return std::stoll(value);
        }
        // Steps over a run of CR and LF characters, so each style of line end works and blank
        // lines are skipped.
        at = end;
        while (at < block.size() && (block[at] == '\n' || block[at] == '\r')) ++at;
    }
    return std::nullopt;
}

EntryExport Html(std::span<const uint8_t> block) {
    const auto start = HtmlHeaderValue(block, "StartHTML");
    const auto end = HtmlHeaderValue(block, "EndHTML");
    // Both values are byte offsets from the start of the entry: 105 and 300 in a block of 320
    // bytes select bytes 105 to 299. A StartHTML of -1, which the format allows, fails the test
    // and takes the fallback below. The signed tests come before the cast, so a negative end can't
    // turn into a huge unsigned number.
    if (start && end && *start >= 0 && *start <= *end &&
        static_cast<unsigned long long>(*end) <= block.size()) {
        const auto from = static_cast<std::size_t>(*start);
        const auto to = static_cast<std::size_t>(*end);
        return Made("html", {block.begin() + static_cast<std::ptrdiff_t>(from),
                             block.begin() + static_cast<std::ptrdiff_t>(to)});
    }
    // Without usable offsets the header lines are written too, up to the first NUL.
    const auto text = UpToNul(block);
    EntryExport out = Made("html", {text.begin(), text.end()});
    out.notes.push_back(
        "its header's StartHTML and EndHTML are missing or do not fit the entry; the whole "
        "entry is written");
    return out;
}

// The paths of a DROPFILES block: a 20-byte header (offset of the list, the
// drop point, two flags, the second saying the list is UTF-16), then
// NUL-terminated paths ended by an empty one.
EntryExport DroppedFiles(std::span<const uint8_t> block, const ExportContext &context) {
    if (block.size() < 20) {
        return Damaged(block, "it is shorter than the 20-byte DROPFILES header");
    }
    const uint32_t list = Le32(block, 0);
    // The flag at byte 16 decides both the width of a character and the decoder for all the paths.
    const bool wide = Le32(block, 16) != 0;
    if (list > block.size()) {
        return Damaged(block, "its list of files begins at " + std::to_string(list) +
                                  ", past the entry's end");
    }
    const std::size_t unit = wide ? 2 : 1;
    std::string out;
    std::size_t at = list;
    bool ended = false;
    std::size_t replaced = 0;
    while (at + unit <= block.size()) {
        std::size_t end = at;
        // A UTF-16 path ends only where both bytes of a unit are 0, since ASCII letters have a 0
        // as their second byte. The size is tested first, so no unit is read beyond the block.
        while (end + unit <= block.size() && (block[end] != 0 || (wide && block[end + 1] != 0)))
            end += unit;
        // An empty path closes the list. For the ANSI bytes "a", 0, "b", 0, 0 the paths start at 0
        // and 2, and the empty one is met at 4.
        if (end == at) {
            ended = end + unit <= block.size();
            break;
        }
        const auto path = block.subspan(at, end - at);
        const Utf8Text text =
            wide ? ToUtf8(path.data(), path.size(), TextEncoding::Utf16)
                 : CodePageToUtf8(path.data(), path.size(), context.codePages.ansi);
        // Summed over all the paths, for a single note at the end.
        replaced += text.replaced;
        out += text.text + "\n";
        // Steps over the terminator. When a path runs to the end of the block without one, this
        // lies past the end, so the loop stops with `ended` still false.
        at = end + unit;
    }
    EntryExport result = Made("txt", Bytes(out));
    result.notes.push_back(wide ? "the paths are stored as UTF-16"
                                : "the paths are stored in code page " +
                                      std::to_string(context.codePages.ansi));
    if (!ended) result.notes.push_back("the list of files is not terminated; took what is there");
    if (replaced != 0) {
        result.notes.push_back(Plural(replaced, "character", "characters") +
                               " could not be decoded and became U+FFFD");
    }
    return result;
}

EntryExport GimpPalette(const ClipEntry &entry, std::span<const uint8_t> block) {
    std::vector<Rgb> colours;
    try {
        // Throws when the block is not a usable palette; its message becomes the note on the raw
        // copy.
        colours = ReadLogPalette({block.begin(), block.end()});
    } catch (const std::exception &error) {
        return Damaged(block, error.what());
    }
    // The count passed here is index + 1, so the number is padded only as far as this index needs:
    // entry 3 is named "03-CF_PALETTE".
    std::string out =
        "GIMP Palette\nName: " + ExportStem(entry, entry.index + 1) + "\nColumns: 16\n#\n";
    for (std::size_t i = 0; i < colours.size(); ++i) {
        // Room for the longest line: 18 characters up to the index, 20 digits, the line end and
        // the NUL.
        std::array<char, 40> line{};
        std::snprintf(line.data(), line.size(), "%3u %3u %3u\tIndex %zu\n",
                      static_cast<unsigned>(colours[i].r), static_cast<unsigned>(colours[i].g),
                      static_cast<unsigned>(colours[i].b), i);
        out += line.data();
    }
    return Made("gpl", Bytes(out));
}

// Makes no file: what a CF_LOCALE has to tell fits in a note. The bytes stay empty and the kind is
// left at its default.
EntryExport Locale(std::span<const uint8_t> block) {
    EntryExport out;
    const auto lcid = LcidOfLocaleBlock(block);
    if (!lcid) {
        out.damaged = true;
        out.notes.push_back("its block of " + ByteCount(block.size()) + " is shorter than an LCID");
        return out;
    }
    const auto pages = CodePagesOfLcid(*lcid);
    // An LCID without known code pages is reported but not marked damaged, as the block itself
    // could be read.
    out.notes.push_back(pages ? "LCID " + Hex(*lcid, 4) + ": ANSI code page " +
                                    std::to_string(pages->ansi) + ", OEM code page " +
                                    std::to_string(pages->oem)
                              : "LCID " + Hex(*lcid, 4) +
                                    " is not a known locale with code pages; its text is read "
                                    "in code pages 1252 and 437");
    return out;
}

EntryExport Png(std::span<const uint8_t> block) {
    static constexpr std::array<uint8_t, 8> kSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // The size is tested first, because std::equal reads as many bytes from the block as the
    // signature has. Only the signature is checked; the image is not decoded here.
    if (block.size() < kSignature.size() ||
        !std::equal(kSignature.begin(), kSignature.end(), block.begin())) {
        return Damaged(block, "it does not begin with the PNG signature");
    }
    EntryExport out = Made("png", {block.begin(), block.end()});
    out.notes.push_back("the PNG as stored");
    return out;
}

// Makes no pixels: the result says that the entry is a picture with a .png extension, and `bytes`
// stays empty for the caller to see to. Device bitmaps get no check here, while a DIB is measured
// first.
EntryExport Picture(std::span<const uint8_t> block, bool dib) {
    if (dib) {
        const DibShape shape = MeasureDib(block);
        if (!shape.readable) return Damaged(block, shape.problem);
        // `needed` covers the header, colour table and rows together. A block longer than that is
        // accepted, as extra bytes at the end do no harm to the picture.
        if (shape.needed > block.size()) {
            return Damaged(block, "cut short: its header, colour table and rows need " +
                                      std::to_string(shape.needed) + " bytes, the entry holds " +
                                      std::to_string(block.size()));
        }
    }
    EntryExport out;
    out.kind = ExportKind::Picture;
    out.extension = "png";
    return out;
}

}  // namespace

EntryExport ExportEntry(const ClipEntry &entry, std::span<const uint8_t> block,
                        const ExportContext &context) {
    // Tested before the format, since format 0 would otherwise reach the end and be written as an
    // empty .bin file.
    if (entry.empty()) {
        EntryExport out;
        out.notes.push_back("an empty directory entry: the writer stored nothing for it");
        return out;
    }
    switch (entry.format) {
    case kCfText:
    case kCfDspText:
        return CodePageText(block, context.codePages.ansi, false, context);
    case kCfOemText:
        return CodePageText(block, context.codePages.oem, true, context);
    case kCfUnicodeText:
        return UnicodeText(block);
    case kCfEnhMetafile:
    case kCfDspEnhMetafile:
        return EnhancedMetafile(block);
    case kCfMetafilePict:
    case kCfDspMetafilePict:
        return Metafile(block, context);
    case kCfHdrop:
        return DroppedFiles(block, context);
    case kCfPalette:
        return GimpPalette(entry, block);
    case kCfLocale:
        return Locale(block);
    case kCfDib:
    case kCfDibV5:
        return Picture(block, true);
    case kCfBitmap:
    case kCfDspBitmap:
        return Picture(block, false);
    default:
        break;
    }
    // Registered formats get their numbers at run time, so only the stored name identifies them.
    // An entry with a lower number is not matched by name, even if it is called "PNG".
    if (entry.format >= 0xC000) {
        if (entry.name == "Rich Text Format") {
            // RTF is plain text with a NUL behind it; what follows the NUL is not part of the
            // document.
            const auto text = UpToNul(block);
            return Made("rtf", {text.begin(), text.end()});
        }
        if (entry.name == "HTML Format") return Html(block);
        if (entry.name == "PNG") return Png(block);
    }
    // A format that is not known here is kept byte for byte, and is not marked as damaged.
    return Made("bin", {block.begin(), block.end()});
}

std::string ExportStem(const ClipEntry &entry, std::size_t entryCount) {
    // Wide enough for the highest index, so that file names sort in directory order: 101 entries
    // go up to index 100 and take 3 digits. A count of 0 is handled apart, because 0 - 1 would
    // wrap round to a huge number.
    const std::size_t digits =
        std::max<std::size_t>(2, std::to_string(entryCount == 0 ? 0 : entryCount - 1).size());
    std::string number = std::to_string(entry.index);
    // Compared before subtracting, as the sizes are unsigned; an index wider than expected gets no
    // padding.
    number.insert(0, digits > number.size() ? digits - number.size() : 0, '0');
    std::string name = StandardFormatName(entry.format);
    if (name.empty()) name = entry.name;
    // Reached when there is neither a standard nor a stored name, so each entry still gets a
    // readable stem.
    if (name.empty()) name = entry.empty() ? "empty" : "format_" + std::to_string(entry.format);
    // One _ for each character (the name is UTF-8), not for each byte.
    std::string safe;
    for (const char c : name) {
        // Bytes of the form 10xxxxxx continue a UTF-8 character whose first byte has already given
        // its '_'. Spaces and slashes are replaced as well: entry 4 of 12, "Rich Text Format",
        // becomes "04-Rich_Text_Format".
        if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) continue;
        const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        safe += kept ? c : '_';
    }
    return number + "-" + safe;
}

namespace {

// The window that a metafile's SETWINDOWORG and SETWINDOWEXT records set,
// found by walking its records within the bits.
struct MetafileWindow {
    // These tell a record that set zeros from one that was not there.
    bool hasOrigin = false;
    bool hasExtent = false;
    int32_t x = 0, y = 0, width = 0, height = 0;
};

// A problem adds a note and ends the walk; what was found up to then is still returned. If a
// record occurs more than once, the last one counts.
MetafileWindow FindWindow(std::span<const uint8_t> bits, std::vector<std::string> &notes) {
    MetafileWindow window;
    // The metafile header is 18 bytes long and gives its own size at byte 2, in 16-bit words,
    // hence the 9.
    if (bits.size() < 18 || Le16(bits, 2) != 9) {
        notes.push_back("the metafile bits do not begin with a metafile header");
        return window;
    }
    std::size_t at = 18;
    while (at + 6 <= bits.size()) {
        // Record sizes are stored in 16-bit words. Doubling is done in 64 bits, since a large
        // 32-bit count would overflow.
        const uint64_t size = uint64_t{Le32(bits, at)} * 2;
        const uint16_t function = Le16(bits, at + 4);
        // A record has at least its 6-byte head of size and function. Without the lower limit a
        // size of 0 would keep the loop at the same place for ever.
        if (size < 6 || size > bits.size() - at) {
            notes.push_back("a metafile record at byte " + std::to_string(at) +
                            " runs past the end of the entry");
            break;
        }
        if (function == 0) break;  // META_EOF
        // Parameter i follows the 6-byte head. It is read as signed, because origins and extents
        // can be negative.
        const auto param = [&](std::size_t i) {
            return static_cast<int16_t>(Le16(bits, at + 6 + 2 * i));
        };
        // Two 16-bit parameters after the head take a record to 10 bytes; a shorter one has no
        // complete pair to read.
        if ((function == 0x020B || function == 0x020C) && size >= 10) {
            const bool origin = function == 0x020B;  // else the extent; y comes first
            (origin ? window.y : window.height) = param(0);
            (origin ? window.x : window.width) = param(1);
            (origin ? window.hasOrigin : window.hasExtent) = true;
        }
        at += static_cast<std::size_t>(size);
    }
    return window;
}

// Sets `clamped` but does not clear it, so one flag can serve several calls.
int16_t Clamp16(int64_t value, bool &clamped) {
    if (value < INT16_MIN || value > INT16_MAX) clamped = true;
    return static_cast<int16_t>(std::clamp<int64_t>(value, INT16_MIN, INT16_MAX));
}

// An unknown mode gives an empty string, not a null pointer, so callers can test its first
// character.
const char *MapModeName(int32_t mode) {
    static constexpr std::array<const char *, 9> kNames{
        "",         "MM_TEXT",      "MM_LOMETRIC",   "MM_HIMETRIC", "MM_LOENGLISH", "MM_HIENGLISH",
        "MM_TWIPS", "MM_ISOTROPIC", "MM_ANISOTROPIC"};
    return mode >= 1 && mode <= 8 ? kNames[static_cast<std::size_t>(mode)] : "";
}

}  // namespace

PlaceableWmf MakePlaceableWmf(std::span<const uint8_t> block, bool ntLayout) {
    PlaceableWmf out;
    // A METAFILEPICT has four fields: mode, two extents and a handle. They take 4 bytes each in
    // the NT layouts and 2 bytes each in Windows 3.x.
    const std::size_t header = ntLayout ? 16 : 8;
    if (block.size() <= header) {
        out.notes.push_back("the metafile itself was not saved: the entry holds only its " +
                            std::to_string(block.size()) + "-byte METAFILEPICT header");
        return out;
    }
    // Both branches keep the sign, so a stored 16-bit 0xFFFF is read as -1 and not as 65535.
    const auto field = [&](std::size_t i) -> int32_t {
        return ntLayout ? static_cast<int32_t>(Le32(block, 4 * i))
                        : static_cast<int16_t>(Le16(block, 2 * i));
    };
    const int32_t mode = field(0);
    const int32_t xExt = field(1);
    const int32_t yExt = field(2);
    const auto bits = block.subspan(header);
    const MetafileWindow window = FindWindow(bits, out.notes);

    // Logical units per inch of each fixed mapping mode.
    static constexpr std::array<int32_t, 7> kUnitsPerInch{0, 96, 254, 2540, 100, 1000, 1440};
    // Modes 1 to 6 have a fixed size per unit. Modes 7 and 8, and unknown ones, take their scale
    // from the extents. This test also keeps the index into kUnitsPerInch within the table.
    const bool scalable = mode < 1 || mode > 6;
    if (*MapModeName(mode) == '\0') {
        out.notes.push_back("its mapping mode " + std::to_string(mode) +
                            " is unknown; read as MM_ANISOTROPIC");
    }
    // The box used when the metafile sets no window: from 0,0 to the stored extents. In a scalable
    // mode these are in hundredths of a millimetre, 2540 to the inch.
    int64_t left = 0, top = 0, right = xExt, bottom = yExt;
    int64_t inch = scalable ? 2540 : kUnitsPerInch[static_cast<std::size_t>(mode)];
    if (window.hasExtent && window.width != 0 && window.height != 0) {
        // A negative extent runs back from the origin, so the edges are put in order: y 1000 with
        // height -1000 gives top 0 and bottom 1000. The sums are done in 64 bits.
        left = std::min<int64_t>(window.x, int64_t{window.x} + window.width);
        right = std::max<int64_t>(window.x, int64_t{window.x} + window.width);
        top = std::min<int64_t>(window.y, int64_t{window.y} + window.height);
        bottom = std::max<int64_t>(window.y, int64_t{window.y} + window.height);
        if (scalable) {
            if (xExt > 0) {
                // Finds the units per inch at which the window is as wide as the stored extent,
                // rounded to the nearest. A window 1000 wide with xExt 5080, which is 2 inches,
                // gives (2540000 + 2540) / 5080 = 500. Only the width is used, as the header has
                // one scale for both axes.
                inch = (std::abs(int64_t{window.width}) * 2540 + xExt / 2) / xExt;
            } else {
                inch = 96;
                out.notes.push_back(
                    "no size was stored; the metafile's window is taken at 96 units per inch");
            }
        }
    } else if (scalable && (xExt <= 0 || yExt <= 0)) {
        // An empty box; the metafile bits are still written behind it.
        right = bottom = 0;
        out.notes.push_back("neither the METAFILEPICT nor the metafile gives a size");
    }
    if (mode >= 2 && mode <= 6) {
        out.notes.push_back(std::string("its mapping mode ") + MapModeName(mode) +
                            " draws upward; a placeable metafile cannot say so, and readers may "
                            "show it upside down");
    }
    bool clamped = false;
    const int16_t box[4] = {Clamp16(left, clamped), Clamp16(top, clamped), Clamp16(right, clamped),
                            Clamp16(bottom, clamped)};
    if (clamped) out.notes.push_back("the bounding box was clamped to 16-bit coordinates");
    // The scale is stored in an unsigned 16-bit field, and 0 units per inch would give a reader no
    // size to work with.
    inch = std::clamp<int64_t>(inch, 1, 65535);

    std::vector<uint8_t> &wmf = out.bytes;
    // The header is 22 bytes: this key, a handle, four box edges, the scale, a reserved field and
    // the checksum. The order of these writes is the file format.
    Put32(wmf, 0x9AC6CDD7);
    Put16(wmf, 0);  // no handle
    for (const int16_t v : box) Put16(wmf, static_cast<uint16_t>(v));
    Put16(wmf, static_cast<uint16_t>(inch));
    Put32(wmf, 0);
    uint16_t checksum = 0;
    // The checksum is the XOR of the ten 16-bit words before it, so it can be worked out only once
    // those 20 bytes are in place.
    for (std::size_t i = 0; i < 20; i += 2)
        checksum ^= static_cast<uint16_t>(wmf[i] | wmf[i + 1] << 8);
    Put16(wmf, checksum);
    // The METAFILEPICT is left out: a .wmf file has the metafile's own header straight after the
    // placeable one.
    wmf.insert(wmf.end(), bits.begin(), bits.end());
    out.notes.push_back(std::string("placeable header from ") +
                        (*MapModeName(mode) != '\0' ? MapModeName(mode) : "the mapping mode") +
                        ", extents " + std::to_string(xExt) + " x " + std::to_string(yExt) +
                        ": box " + std::to_string(box[0]) + "," + std::to_string(box[1]) + " to " +
                        std::to_string(box[2]) + "," + std::to_string(box[3]) + " at " +
                        std::to_string(inch) + " units per inch");
    return out;
}

}  // namespace vexclip::host
