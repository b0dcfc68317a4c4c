/*
 * Creates a temporary file beside the target, lets callers fill it by offset, and renames it over
 * the target on commit. RowChunkWriter sits on top of WriteAt and gathers neighbouring rows in
 * memory before they reach the descriptor. The order is to fill the rows, flush the writer and
 * then commit, since commit knows nothing of rows still held in a chunk.
 */
#include "host/output_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <system_error>
#include <utility>
#include <vector>

namespace vexclip::host {
namespace {

[[noreturn]] void Throw(int error, const std::string &what) {
    throw std::system_error(error, std::generic_category(), what);
}

// The permission bits a new file gets from this process's umask.
mode_t NewFileMode() {
    // umask() can only report the mask by changing it for the whole process, so it is read from
    // /proc instead. A mask of 0022 gives 0666 & ~0022 = 0644.
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "Umask:") {
            std::string value;
            status >> value;
            return static_cast<mode_t>(0666u & ~std::stoul(value, nullptr, 8));
        }
    }
    return 0644;
}

}  // namespace

OutputFile::OutputFile(const std::filesystem::path &target) : target_(target) {
    auto directory = target.parent_path();
    if (directory.empty()) directory = ".";
    // The same directory keeps the later rename within one file system, where it can replace the
    // target in one step.
    const std::string pattern =
        (directory / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
    // mkostemp writes the chosen name over the X's, so it needs a writable, zero-terminated
    // buffer.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd_ = UniqueFd(mkostemp(name.data(), O_CLOEXEC));
    if (!fd_) Throw(errno, "cannot create a file in " + directory.string());
    temporary_ = name.data();

    struct stat existing {};
    // mkostemp creates the file with mode 0600, so the mode of the file being replaced, or that of
    // an ordinary new file, is set here.
    const mode_t mode =
        stat(target.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : NewFileMode();
    if (fchmod(fd_.get(), mode) != 0) Throw(errno, "cannot set the mode of " + temporary_);
}

OutputFile::~OutputFile() {
    if (!committed_) {
        fd_.close();
        unlink(temporary_.c_str());
    }
}

void OutputFile::commit() {
    // closeDescriptor() may have been called for a writer that works by name; a read-only
    // descriptor is enough for fsync.
    if (!fd_) fd_ = UniqueFd(open(temporary_.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd_ || fsync(fd_.get()) != 0) Throw(errno, "cannot write " + temporary_);
    if (!fd_.close()) Throw(errno, "cannot write " + temporary_);
    // Comes after fsync so that the target's name doesn't point to data that failed to reach the
    // disk. If it fails, committed_ stays false and the destructor removes the temporary file.
    if (rename(temporary_.c_str(), target_.c_str()) != 0) {
        Throw(errno, "cannot rename the finished file to " + target_.string());
    }
    committed_ = true;
}

void WriteAt(int fd, const void *data, std::size_t count, uint64_t offset,
             const std::string &what) {
    const auto *bytes = static_cast<const uint8_t *>(data);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t put =
            pwrite(fd, bytes + done, count - done, static_cast<off_t>(offset + done));
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) Throw(errno, what);
        if (put == 0) Throw(EIO, what);
        done += static_cast<std::size_t>(put);
    }
}

namespace {

constexpr std::size_t kChunkBytes = std::size_t{1} << 20;

}  // namespace

RowChunkWriter::RowChunkWriter(int fd, uint64_t dataOffset, std::size_t rowLength, bool descending,
                               std::string what)
    : fd_(fd),
      dataOffset_(dataOffset),
      rowLength_(std::max<std::size_t>(rowLength, 1)),
      descending_(descending),
      what_(std::move(what)),
      capacity_(std::max<std::size_t>(kChunkBytes / rowLength_, 1)),
      chunk_(capacity_ * rowLength_) {}

// Keeps the held run [low_, high_) inside the chunk's slots [base_, base_ + capacity_). A row that
// doesn't extend the run at either end, even one already held, writes the run out and starts
// another.
uint8_t *RowChunkWriter::row(uint64_t index) {
    const bool empty = low_ == high_;
    if (!empty && index == high_ && index < base_ + capacity_) {
        ++high_;
    } else if (!empty && index + 1 == low_ && index >= base_) {
        --low_;
    } else {
        flush();
        // Descending rows start in the last slot: with 349 slots, index 999 gives base 651,
        // leaving room down to row 651. Near the start of the file the base stops at 0.
        base_ = descending_ ? index - std::min<uint64_t>(index, capacity_ - 1) : index;
        low_ = index;
        high_ = index + 1;
    }
    return chunk_.data() + (index - base_) * rowLength_;
}

void RowChunkWriter::flush() {
    if (low_ == high_) return;
    const uint64_t offset = dataOffset_ + low_ * rowLength_;
    const std::size_t count = static_cast<std::size_t>(high_ - low_) * rowLength_;
    WriteAt(fd_, chunk_.data() + (low_ - base_) * rowLength_, count, offset, what_);
    low_ = high_ = 0;
    // Only a hint: a descriptor that does not take it (not a regular file)
    // is written as well, and writeback errors reach the final fsync.
    (void)sync_file_range(fd_, static_cast<off_t>(offset), static_cast<off_t>(count),
                          SYNC_FILE_RANGE_WRITE);
}

}  // namespace vexclip::host
