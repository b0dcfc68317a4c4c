/*
 * Narrows a clipboard file to one picture by changing only the format fields of its directory
 * records. WriteFocusedCopy parses the directory, reads the same header and records again as raw
 * bytes, has FocusDirectory patch them in memory, copies the whole file and writes the patched
 * bytes over the start of the copy. The patched bytes are as long as those read, so the data
 * blocks and the offsets that name them stay as they were.
 */
#include "host/container/focus.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "host/module/error.h"
#include "host/module/result_code.h"
#include "host/pictures/dib_rows.h"
#include "host/sys/output_file.h"
#include "host/sys/unique_fd.h"
#include "vexclip/vexclip.h"

namespace vexclip::host {
namespace {

constexpr uint32_t kCfDspText = 0x81;
constexpr uint32_t kCfDspBitmap = 0x82;

// The format that entry `format` is given in the copy when it is the one
// chosen.
uint32_t ChosenFormat(uint32_t format) {
    if (format == kCfDspText) return kCfText;
    if (format == kCfDspBitmap) return kCfBitmap;
    return format;
}

// Any layout but kLayoutWin31 gets 172 bytes, so the caller has to rule out unknown layouts first,
// as WriteFocusedCopy does.
std::size_t EntrySize(uint32_t layout) { return layout == kLayoutWin31 ? 89 : 172; }

void PutFormat(uint8_t *at, uint32_t layout, uint32_t format) {
    if (layout == kLayoutWin31) {
        PutLe16(at, format);
    } else {
        PutLe32(at, format);
    }
}

[[noreturn]] void Fail(const std::string &what, int error) { throw SystemFailure(what, error); }

// A short read is continued from where it stopped. The file ending before `count` bytes is a
// failure too, reported as EIO because pread sets no errno for it.
std::vector<uint8_t> ReadPrefix(int fd, std::size_t count) {
    std::vector<uint8_t> bytes(count);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = pread(fd, bytes.data() + done, count - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) Fail("cannot read the directory", got < 0 ? errno : EIO);
        done += static_cast<std::size_t>(got);
    }
    return bytes;
}

}  // namespace

bool IsDrawable(const ClipEntry &entry) {
    switch (entry.format) {
    case kCfText:
    case kCfDib:
    case kCfDibV5:
    case kCfBitmap:
    case kCfDspText:
    case kCfDspBitmap:
        return true;
    default:
        return false;
    }
}

std::vector<uint8_t> FocusDirectory(std::span<const uint8_t> bytes, const ClipDirectory &directory,
                                    std::size_t index) {
    if (index >= directory.entries.size() || !IsDrawable(directory.entries[index])) {
        throw Error(ErrorCode::Usage,
                    "entry " + std::to_string(index) + " holds no picture that can be drawn");
    }
    const std::size_t size = EntrySize(directory.layout);
    std::vector<uint8_t> out(bytes.begin(), bytes.end());
    for (const auto &entry : directory.entries) {
        // Records follow a 4-byte header: entry 2 of a kLayoutWin31 file starts at 4 + 89 * 2 =
        // 182.
        const std::size_t at = 4 + size * entry.index;
        if (at + size > out.size()) break;
        if (entry.index == index) {
            PutFormat(out.data() + at, directory.layout, ChosenFormat(entry.format));
        } else if (IsDrawable(entry)) {
            PutFormat(out.data() + at, directory.layout, 0);
        }
    }
    return out;
}

void WriteFocusedCopy(const std::filesystem::path &file, std::size_t index,
                      const std::filesystem::path &copy) {
    const ClipDirectory directory = ReadClipDirectory(file);
    if (directory.layout != kLayoutWin31 && directory.layout != kLayoutNt &&
        directory.layout != kLayoutNt2) {
        throw Error::WithResult(ErrorCode::Unsupported, FLT_ERR_FORMAT,
                                DescribeResult(FLT_ERR_FORMAT));
    }
    UniqueFd in(open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) Fail("cannot open", errno);
    const auto prefix =
        ReadPrefix(in.get(), 4 + EntrySize(directory.layout) * directory.entries.size());
    // Done before the copy is made, so that an entry that cannot be drawn throws while an existing
    // file at `copy` is still untouched.
    const auto focused = FocusDirectory(prefix, directory, index);
    std::error_code error;
    std::filesystem::copy_file(file, copy, std::filesystem::copy_options::overwrite_existing,
                               error);
    if (error) Fail("cannot copy it to " + copy.string(), error.value());
    // Opened without O_TRUNC, since the data blocks behind the directory have to survive.
    UniqueFd out(open(copy.c_str(), O_WRONLY | O_CLOEXEC));
    if (!out) Fail("cannot open its copy " + copy.string(), errno);
    WriteAt(out.get(), focused.data(), focused.size(), 0, "cannot write " + copy.string());
}

}  // namespace vexclip::host
