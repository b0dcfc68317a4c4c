/*
 * Reads a clipboard file through one descriptor, with each read naming its own offset, so no step
 * depends on where another left off. The constructor opens and measures the file; a failed open is
 * kept as an errno rather than thrown, so callers test isOpen() before they ask for bytes. head()
 * gives the directory bytes, whose parsed entries then tell block() and blockStart() where to
 * read. The two free functions at the end open the file afresh for one such step.
 */
#include "host/container/clip_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/module/error.h"
#include "host/module/result_code.h"
#include "vexclip/vexclip.h"

namespace vexclip::host {
namespace {

// Reads up to `count` bytes at `offset`; fewer only at the end of the file.
std::vector<uint8_t> ReadAt(int fd, uint64_t offset, std::size_t count) {
    std::vector<uint8_t> bytes(count);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got =
            pread(fd, bytes.data() + done, count - done, static_cast<off_t>(offset + done));
        // A signal arrived before any byte was read, so the same range is asked for again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) FailWithErrno("cannot read", errno);
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    bytes.resize(done);
    return bytes;
}

}  // namespace

void FailWithErrno(const std::string &what, int error) {
    throw Error(error == ENOENT   ? ErrorCode::NotFound
                : error == ENOMEM ? ErrorCode::NoMemory
                                  : ErrorCode::InputOutput,
                what + ": " + std::strerror(error));
}

ClipFile::ClipFile(const std::filesystem::path &file)
    : fd_(open(file.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (!fd_) {
        // Taken at once, before another call can change errno. size_ stays 0.
        openError_ = errno;
        return;
    }
    struct stat about {};
    if (fstat(fd_.get(), &about) != 0) FailWithErrno("cannot read", errno);
    if (S_ISFIFO(about.st_mode) || S_ISSOCK(about.st_mode)) {
        throw Error(ErrorCode::InputOutput,
                    "is a pipe, which cannot be read at the places a clipboard file's directory "
                    "names")
            .at(ErrorStep::Reading);
    }
    size_ = static_cast<uint64_t>(about.st_size);
}

std::vector<uint8_t> ClipFile::head() const {
    // These 4 bytes hold the layout and the entry count, which fix how much to read: 3 entries of
    // 89 bytes need 4 + 267 = 271 bytes.
    const std::vector<uint8_t> start = ReadAt(fd_.get(), 0, 4);
    return ReadAt(fd_.get(), 0, DirectoryExtent(start));
}

std::vector<uint8_t> ClipFile::block(const ClipEntry &entry) const {
    // Added in 64 bits, because two 32-bit values can wrap round to a small sum that would pass
    // the test.
    if (uint64_t{entry.offset} + entry.length > size_) {
        throw Error::WithResult(ErrorCode::Damaged, FLT_ERR_READ, BlockPastTheEnd(entry, size_))
            .about({entry.index, entry.displayName()});
    }
    std::vector<uint8_t> bytes = ReadAt(fd_.get(), entry.offset, entry.length);
    if (bytes.size() != entry.length) {  // the file shrank while it was read
        throw Error::WithResult(ErrorCode::Damaged, FLT_ERR_READ,
                                "its block is cut short: " + DescribeResult(FLT_ERR_READ))
            .about({entry.index, entry.displayName()});
    }
    return bytes;
}

std::vector<uint8_t> ClipFile::blockStart(const ClipEntry &entry, std::size_t count) const {
    return ReadAt(fd_.get(), entry.offset, count);
}

ClipDirectory ReadClipDirectory(const std::filesystem::path &file) {
    const ClipFile in(file);
    if (!in.isOpen()) return {};
    return ParseClipDirectory(in.head(), in.size());
}

std::vector<uint8_t> ReadClipEntry(const std::filesystem::path &file, const ClipEntry &entry) {
    const ClipFile in(file);
    if (!in.isOpen()) FailWithErrno("cannot open", in.openError());
    return in.block(entry);
}

}  // namespace vexclip::host
