/*
 * Reads the first bytes of a file to learn its layout and, for an NT file, builds a 0xC350 copy
 * whose path replaces the original one. The constructor does all the work: it checks that the
 * whole NT directory can be read, copies the file byte for byte, then writes the converted
 * directory over the start of the copy. The source is opened only for reading. The reads and
 * writes give explicit offsets, so the steps don't depend on a shared file position.
 */
#include "host/normalise.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

#include "host/result_code.h"
#include "host/unique_fd.h"
#include "vexclip/vexclip.h"

namespace vexclip::host {
namespace {

// 2 bytes of format, 4 of length, 4 of offset and a 79-byte name make 89. The NT entry has 4 + 4 +
// 4 + 158 + 2 = 172.
constexpr std::size_t kWin31Entry = 89;
constexpr std::size_t kNtEntry = 172;
constexpr std::size_t kNameUnits = 79;

uint32_t Le32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void Put16(uint8_t *p, uint32_t value)
{
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
}

void Put32(uint8_t *p, uint32_t value)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Windows-1252 for a UTF-16 unit; '?' where it has no single-byte form.
uint8_t ToAnsi(uint16_t unit)
{
    // These ranges have the same value in both encodings. Units 0x80 to 0x9F are left out and end
    // as '?', since the table doesn't hold them.
    if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) return static_cast<uint8_t>(unit);
    // Position i stands for byte 0x80 + i, so 0x0192 at position 3 becomes 0x83. A zero marks a
    // byte with no character.
    static constexpr std::array<uint16_t, 32> kHigh{
        0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
    for (std::size_t i = 0; i < kHigh.size(); ++i) {
        if (kHigh[i] != 0 && kHigh[i] == unit) return static_cast<uint8_t>(0x80 + i);
    }
    return '?';
}

// For system errors: the message carries the errno text and the code is 0, not one of the FLT_ERR
// values.
[[noreturn]] void Fail(const std::filesystem::path &file, const std::string &what, int error)
{
    throw ClipError(0, file.string() + ": " + what + ": " + std::strerror(error));
}

void ReadExactly(int fd, uint8_t *buffer, std::size_t count, off_t offset,
                 const std::filesystem::path &file)
{
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = pread(fd, buffer + done, count - done, offset + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) Fail(file, "cannot read the directory", errno);
        // End of file sets no errno, so a directory that runs past the file is reported with the
        // module's own read error.
        if (got == 0) {
            throw ClipError(FLT_ERR_READ, file.string() + ": directory cut short: " +
                                              DescribeResult(FLT_ERR_READ));
        }
        done += static_cast<std::size_t>(got);
    }
}

void WriteAll(int fd, const uint8_t *buffer, std::size_t count, off_t offset,
              const std::filesystem::path &file)
{
    std::size_t done = 0;
    while (done < count) {
        const ssize_t put =
            pwrite(fd, buffer + done, count - done, offset + static_cast<off_t>(done));
        if (put < 0 && errno == EINTR) continue;
        // A write of 0 bytes sets no errno and would loop forever if retried, so it is reported as
        // EIO.
        if (put <= 0) Fail(file, "cannot write the temporary copy", put < 0 ? errno : EIO);
        done += static_cast<std::size_t>(put);
    }
}

void CopyFile(int from, int to, const std::filesystem::path &file)
{
    std::vector<uint8_t> buffer(1 << 16);
    off_t offset = 0;
    for (;;) {
        const ssize_t got = pread(from, buffer.data(), buffer.size(), offset);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) Fail(file, "cannot read", errno);
        if (got == 0) return;
        WriteAll(to, buffer.data(), static_cast<std::size_t>(got), offset, file);
        offset += got;
    }
}

// The 0xC350 header and directory for an NT directory of `count` entries.
std::vector<uint8_t> RewriteDirectory(const std::vector<uint8_t> &nt, uint32_t count)
{
    // The zero fill matters: it ends the names and leaves the unused name bytes clear.
    std::vector<uint8_t> out(4 + kWin31Entry * count, 0);
    Put16(out.data(), kLayoutWin31);
    Put16(out.data() + 2, count);
    for (std::size_t i = 0; i < count; ++i) {
        const uint8_t *from = nt.data() + 4 + kNtEntry * i;
        uint8_t *to = out.data() + 4 + kWin31Entry * i;
        const uint32_t format = Le32(from);
        Put16(to, format > 0xFFFF ? 0 : format);
        Put32(to + 2, Le32(from + 4));
        Put32(to + 6, Le32(from + 8));
        // Stops after 78 units so that the last of the 79 bytes stays 0, even when the source name
        // has no terminator.
        for (std::size_t unit = 0; unit + 1 < kNameUnits; ++unit) {
            const auto code = static_cast<uint16_t>(from[12 + 2 * unit] | from[13 + 2 * unit] << 8);
            if (code == 0) break;
            to[10 + unit] = ToAnsi(code);
        }
    }
    return out;
}

}  // namespace

std::string LayoutName(uint32_t identifier)
{
    if (identifier > 0xFFFF) return "unknown";
    // "0x", four digits and the terminator take 7 of the 8 bytes; the check above keeps the number
    // to four digits.
    std::array<char, 8> text{};
    std::snprintf(text.data(), text.size(), "0x%04X", static_cast<unsigned>(identifier));
    return text.data();
}

bool NormalisedClip::isClipboardLayout() const
{
    return layout_ == kLayoutWin31 || layout_ == kLayoutNt || layout_ == kLayoutNt2;
}

NormalisedClip::NormalisedClip(const std::filesystem::path &file) : modulePath_(file.string())
{
    UniqueFd in(open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return;  // the module reports what it finds when it opens the file
    std::array<uint8_t, 4> header{};
    const ssize_t got = pread(in.get(), header.data(), header.size(), 0);
    // Also covers a failed read (-1). layout_ then keeps its initial 0x10000, which no 16-bit
    // identifier can equal.
    if (got < 2) return;
    layout_ = static_cast<uint32_t>(header[0] | header[1] << 8);
    if (layout_ != kLayoutNt && layout_ != kLayoutNt2) return;
    if (got < 4) {
        throw ClipError(FLT_ERR_READ,
                        file.string() + ": header cut short: " + DescribeResult(FLT_ERR_READ));
    }
    const uint32_t count = static_cast<uint32_t>(header[2] | header[3] << 8);
    // Sized to include the 4 header bytes, because the read starts at offset 0 and
    // RewriteDirectory expects entries from byte 4. The 16-bit count limits this to about 11 MB.
    std::vector<uint8_t> directory(4 + kNtEntry * count);
    ReadExactly(in.get(), directory.data(), directory.size(), 0, file);

    // Held as a member so that the directory object lives as long as the path given out by
    // modulePath().
    temp_ = std::make_unique<TempDir>();
    const auto copy = temp_->path() / "view.clp";
    UniqueFd out(open(copy.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!out) Fail(copy, "cannot create the temporary copy", errno);
    CopyFile(in.get(), out.get(), file);
    // The rewrite must follow the copy, which would otherwise put the NT directory back. With 2
    // entries it covers 182 bytes of the old 348, so it never reaches past the old directory.
    const auto rewritten = RewriteDirectory(directory, count);
    WriteAll(out.get(), rewritten.data(), rewritten.size(), 0, copy);
    modulePath_ = copy.string();
}

}  // namespace vexclip::host
