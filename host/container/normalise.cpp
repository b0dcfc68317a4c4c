#include "host/container/normalise.h"

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

#include "host/pictures/ddb_convert.h"
#include "host/module/error.h"
#include "host/module/result_code.h"
#include "host/container/text_codec.h"
#include "host/pictures/dib_rows.h"
#include "host/sys/unique_fd.h"
#include "vexclip/vexclip.h"

namespace vexclip::host {
namespace {

constexpr std::size_t kWin31Entry = 89;
constexpr std::size_t kNtEntry = 172;
constexpr std::size_t kNameUnits = 79;

// Windows-1252 for a UTF-16 unit; '?' where it has no single-byte form.
uint8_t ToAnsi(uint16_t unit) {
    if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) return static_cast<uint8_t>(unit);
    static constexpr std::array<uint16_t, 32> kHigh{
        0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
    for (std::size_t i = 0; i < kHigh.size(); ++i) {
        if (kHigh[i] != 0 && kHigh[i] == unit) return static_cast<uint8_t>(0x80 + i);
    }
    return '?';
}

[[noreturn]] void Fail(const std::string &what, int error) {
    throw Error(error == ENOENT   ? ErrorCode::NotFound
                : error == ENOMEM ? ErrorCode::NoMemory
                                  : ErrorCode::InputOutput,
                what + ": " + std::strerror(error));
}

void ReadExactly(int fd, uint8_t *buffer, std::size_t count, off_t offset) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got =
            pread(fd, buffer + done, count - done, offset + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) Fail("cannot read the directory", errno);
        if (got == 0) {
            throw Error::WithResult(ErrorCode::Damaged, FLT_ERR_READ,
                                    "directory cut short: " + DescribeResult(FLT_ERR_READ));
        }
        done += static_cast<std::size_t>(got);
    }
}

void WriteAll(int fd, const uint8_t *buffer, std::size_t count, off_t offset) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t put =
            pwrite(fd, buffer + done, count - done, offset + static_cast<off_t>(done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) Fail("cannot write the temporary copy", put < 0 ? errno : EIO);
        done += static_cast<std::size_t>(put);
    }
}

void CopyFile(int from, int to) {
    std::vector<uint8_t> buffer(1 << 16);
    off_t offset = 0;
    for (;;) {
        const ssize_t got = pread(from, buffer.data(), buffer.size(), offset);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) Fail("cannot read", errno);
        if (got == 0) return;
        WriteAll(to, buffer.data(), static_cast<std::size_t>(got), offset);
        offset += got;
    }
}

// The 0xC350 header and directory for an NT directory of `count` entries.
std::vector<uint8_t> RewriteDirectory(const std::vector<uint8_t> &nt, uint32_t count) {
    std::vector<uint8_t> out(4 + kWin31Entry * count, 0);
    PutLe16(out.data(), kLayoutWin31);
    PutLe16(out.data() + 2, count);
    for (std::size_t i = 0; i < count; ++i) {
        const uint8_t *from = nt.data() + 4 + kNtEntry * i;
        uint8_t *to = out.data() + 4 + kWin31Entry * i;
        const uint32_t format = Le32(from);
        PutLe16(to, format > 0xFFFF ? 0 : format);
        PutLe32(to + 2, Le32(from + 4));
        PutLe32(to + 6, Le32(from + 8));
        for (std::size_t unit = 0; unit + 1 < kNameUnits; ++unit) {
            const auto code = static_cast<uint16_t>(from[12 + 2 * unit] | from[13 + 2 * unit] << 8);
            if (code == 0) break;
            to[10 + unit] = ToAnsi(code);
        }
    }
    return out;
}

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

// The directory of the open file; `layout` and the count from its header.
ClipDirectory ReadDirectoryOf(int fd, uint32_t layout, uint32_t count) {
    ClipDirectory directory;
    directory.layout = layout;
    const bool nt = layout != kLayoutWin31;
    const std::size_t size = nt ? kNtEntry : kWin31Entry;
    std::vector<uint8_t> bytes(size * count);
    std::size_t got = 0;
    if (nt) {
        ReadExactly(fd, bytes.data(), bytes.size(), 4);
        got = bytes.size();
    } else {
        while (got < bytes.size()) {  // the module judges a short directory
            const ssize_t n =
                pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(4 + got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
    }
    directory.complete = got == bytes.size();
    for (std::size_t i = 0; i < got / size; ++i) {
        const uint8_t *e = bytes.data() + size * i;
        ClipEntry entry;
        entry.index = i;
        entry.format = nt ? Le32(e) : Le16(e);
        entry.length = Le32(e + (nt ? 4 : 2));
        entry.offset = Le32(e + (nt ? 8 : 6));
        entry.name = EntryName(e + (nt ? 12 : 10), nt);
        directory.entries.push_back(std::move(entry));
    }
    return directory;
}

// The identifier and entry count of an open file; nullopt when it has no
// identifier word. Throws for an NT header cut short.
std::optional<std::pair<uint32_t, uint32_t>> ReadHeader(int fd) {
    std::array<uint8_t, 4> header{};
    const ssize_t got = pread(fd, header.data(), header.size(), 0);
    if (got < 2) return std::nullopt;
    const uint32_t layout = Le16(header.data());
    if (got < 4 && (layout == kLayoutNt || layout == kLayoutNt2)) {
        throw Error::WithResult(ErrorCode::Damaged, FLT_ERR_READ,
                                "header cut short: " + DescribeResult(FLT_ERR_READ));
    }
    return std::make_pair(layout, got < 4 ? 0u : static_cast<uint32_t>(Le16(header.data() + 2)));
}

bool IsClipboardLayout(uint32_t layout) {
    return layout == kLayoutWin31 || layout == kLayoutNt || layout == kLayoutNt2;
}

std::vector<uint8_t> ReadBlock(int fd, const ClipEntry &entry) {
    struct stat about {};
    if (fstat(fd, &about) != 0) Fail("cannot read", errno);
    const auto size = static_cast<uint64_t>(about.st_size);
    if (uint64_t{entry.offset} + entry.length > size) {
        throw Error::WithResult(ErrorCode::Damaged, FLT_ERR_READ,
                                "its block of " + std::to_string(entry.length) + " bytes at " +
                                    std::to_string(entry.offset) +
                                    " runs past the end of the file (" + std::to_string(size) +
                                    " bytes)")
            .about({entry.index, entry.displayName()});
    }
    std::vector<uint8_t> block(entry.length);
    if (!block.empty())
        ReadExactly(fd, block.data(), block.size(), static_cast<off_t>(entry.offset));
    return block;
}

const ClipEntry *FirstOf(const ClipDirectory &directory, uint32_t format) {
    for (const auto &entry : directory.entries) {
        if (entry.format == format) return &entry;
    }
    return nullptr;
}

}  // namespace

std::string StandardFormatName(uint32_t format) {
    static const std::array<const char *, 18> kNames{
        "",        "CF_TEXT",        "CF_BITMAP",      "CF_METAFILEPICT", "CF_SYLK",    "CF_DIF",
        "CF_TIFF", "CF_OEMTEXT",     "CF_DIB",         "CF_PALETTE",      "CF_PENDATA", "CF_RIFF",
        "CF_WAVE", "CF_UNICODETEXT", "CF_ENHMETAFILE", "CF_HDROP",        "CF_LOCALE",  "CF_DIBV5"};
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
    if (!name.empty()) return name;
    if (empty()) return "empty";
    return "format " + std::to_string(format);
}

ClipDirectory ReadClipDirectory(const std::filesystem::path &file) {
    UniqueFd in(open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return {};
    const auto header = ReadHeader(in.get());
    if (!header) return {};
    if (!IsClipboardLayout(header->first)) {
        ClipDirectory other;
        other.layout = header->first;
        return other;
    }
    return ReadDirectoryOf(in.get(), header->first, header->second);
}

std::vector<uint8_t> ReadClipEntry(const std::filesystem::path &file, const ClipEntry &entry) {
    UniqueFd in(open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) Fail("cannot open", errno);
    return ReadBlock(in.get(), entry);
}

std::string LayoutName(uint32_t identifier) {
    if (identifier > 0xFFFF) return "unknown";
    std::array<char, 8> text{};
    std::snprintf(text.data(), text.size(), "0x%04X", static_cast<unsigned>(identifier));
    return text.data();
}

bool NormalisedClip::isClipboardLayout() const { return IsClipboardLayout(layout_); }

namespace {

// The picture rewritten for the module, when it has to be.
struct Rewrite {
    std::size_t entry = 0;
    PlainDib dib;
};

}  // namespace

NormalisedClip::NormalisedClip(const std::filesystem::path &file) : modulePath_(file.string()) {
    UniqueFd in(open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) {
        if (errno == ENOENT)
            throw Error(ErrorCode::NotFound, "no such file").at(ErrorStep::Opening);
        return;  // the module reports what it finds when it opens the file
    }
    const auto header = ReadHeader(in.get());
    if (!header) return;
    layout_ = header->first;
    directory_.layout = layout_;
    if (!isClipboardLayout()) return;
    directory_ = ReadDirectoryOf(in.get(), layout_, header->second);
    const bool nt = layout_ != kLayoutWin31;

    std::optional<Rewrite> rewrite;
    const auto convert = [&](const ClipEntry &entry, const auto &how) {
        const std::vector<uint8_t> block = ReadBlock(in.get(), entry);
        try {
            rewrite = Rewrite{entry.index, how(block)};
        } catch (Error &error) {
            error.about({entry.index, entry.displayName()});
            throw;
        }
    };
    const ClipEntry *picked = nullptr;
    for (const auto &entry : directory_.entries) {
        if (entry.format == kCfText || entry.format == kCfDib) {
            picked = &entry;
            break;
        }
    }
    if (picked != nullptr) {
        imageEntry_ = picked->index;
        conversion_ = picked->format == kCfText ? "drawn by the module from the text"
                                                : "passed to the module as it is";
        std::array<uint8_t, 40> dibHeader{};
        if (picked->format == kCfDib &&
            pread(in.get(), dibHeader.data(), dibHeader.size(),
                  static_cast<off_t>(picked->offset)) == static_cast<ssize_t>(dibHeader.size()) &&
            JudgeDib(dibHeader.data()) == DibVerdict::Rewrite) {
            convert(*picked, [](const std::vector<uint8_t> &block) { return RewriteDib(block); });
        }
    } else if (const ClipEntry *v5 = FirstOf(directory_, kCfDibV5)) {
        imageEntry_ = v5->index;
        convert(*v5, [](const std::vector<uint8_t> &block) { return RewriteDib(block); });
    } else if (const ClipEntry *bitmap = FirstOf(directory_, kCfBitmap)) {
        imageEntry_ = bitmap->index;
        const ClipEntry *palette = FirstOf(directory_, kCfPalette);
        std::vector<uint8_t> colours;
        if (palette != nullptr) colours = ReadBlock(in.get(), *palette);
        convert(*bitmap, [&](const std::vector<uint8_t> &block) {
            PlainDib dib = ConvertDeviceBitmap(block, palette != nullptr ? &colours : nullptr);
            if (palette != nullptr && dib.bitsPerPixel == 8) paletteEntry_ = palette->index;
            return dib;
        });
    }
    if (rewrite) {
        const PlainDib &dib = rewrite->dib;
        conversion_ = std::string(dib.bitsPerPixel == 8 ? "rewritten as an " : "rewritten as a ") +
                      std::to_string(dib.bitsPerPixel) + "-bit CF_DIB" +
                      (dib.alpha ? " with alpha" : "") +
                      (dib.source.rfind("8-bit", 0) == 0 ? " from an " : " from a ") + dib.source;
        warnings_ = dib.warnings;
        alpha_ = dib.alpha;
    }
    if (!nt && !rewrite) return;

    temp_ = std::make_unique<TempDir>();
    const auto copy = temp_->path() / "view.clp";
    UniqueFd out(open(copy.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!out) Fail("cannot create the temporary copy", errno);
    CopyFile(in.get(), out.get());
    if (nt) {
        std::vector<uint8_t> ntDirectory(4 + kNtEntry * header->second);
        ReadExactly(in.get(), ntDirectory.data(), ntDirectory.size(), 0);
        const auto rewritten = RewriteDirectory(ntDirectory, header->second);
        WriteAll(out.get(), rewritten.data(), rewritten.size(), 0);
    }
    if (rewrite) {
        struct stat about {};
        if (fstat(out.get(), &about) != 0) Fail("cannot read the temporary copy", errno);
        const auto at = static_cast<uint64_t>(about.st_size);
        const std::vector<uint8_t> &block = rewrite->dib.block;
        if (at + block.size() > UINT32_MAX) {
            throw Error(ErrorCode::TooLarge,
                        "the rewritten picture does not fit behind the file's " +
                            std::to_string(at) + " bytes in a clipboard file");
        }
        WriteAll(out.get(), block.data(), block.size(), static_cast<off_t>(at));
        std::array<uint8_t, 10> record{};
        PutLe16(record.data(), kCfDib);
        PutLe32(record.data() + 2, static_cast<uint32_t>(block.size()));
        PutLe32(record.data() + 6, static_cast<uint32_t>(at));
        WriteAll(out.get(), record.data(), record.size(),
                 static_cast<off_t>(4 + kWin31Entry * rewrite->entry));
    }
    modulePath_ = copy.string();
}

std::vector<std::string> NormalisedClip::entryUses() const {
    const auto text = [](uint32_t format) {
        return format == kCfUnicodeText ? "UTF-16LE"
               : format == kCfText      ? "code page 1252"
                                        : "code page 437";
    };
    const std::optional<std::size_t> textEntry = TextEntry(directory_);
    std::vector<std::string> uses;
    for (const auto &entry : directory_.entries) {
        std::string use;
        const bool isText =
            entry.format == kCfUnicodeText || entry.format == kCfText || entry.format == kCfOemText;
        if (imageEntry_ && entry.index == *imageEntry_) {
            use = "the picture: " + conversion_;
        } else if (paletteEntry_ && entry.index == *paletteEntry_) {
            use = "the colours of the picture's device bitmap";
        } else if (entry.empty()) {
            use = "empty; passed over";
        } else if (entry.format == kCfDib) {
            use = "a further picture; not converted";
        } else if (entry.format == kCfText) {
            use = "a further picture (the module would draw the text); not converted";
        } else if (entry.format == kCfDibV5 || entry.format == kCfBitmap ||
                   entry.format == kCfPalette) {
            use = "not used: the picture is that of another entry";
        } else if (isText) {
            use = "text";
        } else if (entry.format == kCfLocale) {
            use = "the locale of the text; not used";
        } else {
            use = "not read";
        }
        if (isText && textEntry && *textEntry == entry.index) {
            use += std::string(use == "text" ? " (" : "; text (") + text(entry.format) +
                   ") that vexclip text writes";
        } else if (isText && use == "text") {
            use += std::string(" (") + text(entry.format) + "); vexclip text takes another entry";
        }
        uses.push_back(use);
    }
    return uses;
}

std::optional<std::size_t> TextEntry(const ClipDirectory &directory) {
    for (const uint32_t format : {kCfUnicodeText, kCfText, kCfOemText}) {
        if (const ClipEntry *entry = FirstOf(directory, format)) return entry->index;
    }
    return std::nullopt;
}

}  // namespace vexclip::host
