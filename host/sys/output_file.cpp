/*
 * Gives writers a descriptor they can fill at any offset, and publishes the result only on commit.
 * The constructor picks one of two ways: a temporary file beside the target, later renamed over
 * it, or a memory file, later copied to a stream. An empty temporary_ marks the second way for
 * both commit and the destructor. Writers must be finished before commit, which closes fd_.
 */
#include "host/sys/output_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <system_error>
#include <utility>
#include <vector>

#include "host/sys/temporary_files.h"

namespace vexclip::host {
namespace {

namespace fs = std::filesystem;

// As many links as the system follows in one path.
constexpr int kMaxLinks = 40;
constexpr std::size_t kCopyBytes = std::size_t{1} << 20;

[[noreturn]] void Throw(int error, const std::string &what) {
    throw std::system_error(error, std::generic_category(), what);
}

// The permission bits a new file gets from this process's umask.
mode_t NewFileMode() {
    // Read from /proc because umask() can report the mask only by replacing it, which would
    // briefly affect the other threads.
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "Umask:") {
            std::string value;
            status >> value;
            // A umask of 022 gives 0666 & ~022 = 0644.
            return static_cast<mode_t>(0666u & ~std::stoul(value, nullptr, 8));
        }
    }
    return 0644;
}

// The file a chain of symbolic links ends at (which need not exist); the
// name itself when it is no link.
fs::path FollowLinks(const fs::path &name) {
    fs::path at = name;
    // The extra round lets a chain of exactly 40 links pass, as its end is looked at after the
    // last step. A loop of links runs out of rounds and ends in ELOOP.
    for (int followed = 0; followed <= kMaxLinks; ++followed) {
        struct stat about {};
        if (lstat(at.c_str(), &about) != 0 || !S_ISLNK(about.st_mode)) return at;
        std::error_code error;
        const fs::path link = fs::read_symlink(at, error);
        if (error) Throw(error.value(), "cannot read the link " + at.string());
        // A relative link counts from the directory that holds it, not from the working directory.
        at = link.is_absolute() ? link : at.parent_path() / link;
    }
    Throw(ELOOP, "cannot follow the links of " + name.string());
}

}  // namespace

OutputFile::OutputFile(const fs::path &target) : target_(FollowLinks(target)) {
    struct stat existing {};
    const bool exists = stat(target_.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) Throw(EISDIR, "cannot write over a directory");
    if (exists && !S_ISREG(existing.st_mode)) {
        // Opening a FIFO for writing waits here until a reader has it open.
        UniqueFd stream(open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
        if (!stream) Throw(errno, "cannot open " + target_.string());
        stream_ = std::move(stream);
        openStream(stream_.get());
        return;
    }

    // The temporary goes beside the target because rename() cannot move a file between file
    // systems.
    auto directory = target_.parent_path();
    if (directory.empty()) directory = ".";
    // Appended piece by piece: GCC 12 at -O3 misreads `"." + string` as an
    // overlapping copy (-Wrestrict).
    std::string hidden = ".";
    hidden += target_.filename().string();
    hidden += ".tmp-XXXXXX";
    const std::string pattern = (directory / hidden).string();
    temporary_ = CreateTemporary(TemporaryKind::File, [&] {
        // mkostemp writes the chosen name over the X's, so it needs a writable, terminated copy of
        // the pattern.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        fd_ = UniqueFd(mkostemp(name.data(), O_CLOEXEC));
        if (!fd_) Throw(errno, "cannot create a file in " + directory.string());
        return std::string(name.data());
    });
    // mkostemp creates the file with mode 0600, so the replaced file's bits, or a new file's usual
    // ones, are set explicitly.
    const mode_t mode = exists ? (existing.st_mode & 07777) : NewFileMode();
    if (fchmod(fd_.get(), mode) != 0) Throw(errno, "cannot set the mode of " + temporary_);
}

OutputFile::OutputFile(StandardOutputTag) { openStream(STDOUT_FILENO); }

void OutputFile::openStream(int fd) {
    streamFd_ = fd;
    fd_ = UniqueFd(memfd_create("vexclip-output", MFD_CLOEXEC));
    if (!fd_) Throw(errno, "cannot make room for the output");
}

OutputFile::~OutputFile() {
    // Without a commit, a stream output has received nothing, as its bytes are still in the memory
    // file.
    if (released_ || temporary_.empty()) return;
    fd_.close();
    ReleaseTemporary(temporary_, [&] { unlink(temporary_.c_str()); });
}

std::string OutputFile::pathForWriter() const {
    // Valid only in this process and while fd_ is open, so not after commit().
    return "/proc/self/fd/" + std::to_string(fd_.get());
}

void OutputFile::commit() {
    if (temporary_.empty()) {
        commitStream();
        return;
    }
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // an incomplete file.
    if (fsync(fd_.get()) != 0) Throw(errno, "cannot write " + temporary_);
    if (!fd_.close()) Throw(errno, "cannot write " + temporary_);
    // Set before the rename is tried, so that the destructor does not release the name a second
    // time if it throws.
    released_ = true;  // renamed, or removed when it cannot be
    ReleaseTemporary(temporary_, [&] {
        if (rename(temporary_.c_str(), target_.c_str()) != 0) {
            // Saved first, since unlink may overwrite errno.
            const int error = errno;
            unlink(temporary_.c_str());
            Throw(error, "cannot rename the finished file to " + target_.string());
        }
    });
}

// Copies the memory file into the output from its start, in order.
void OutputFile::commitStream() {
    std::vector<uint8_t> buffer(kCopyBytes);
    for (off_t at = 0;;) {
        // Reading by explicit offset makes the copy independent of where the writers left the file
        // position.
        const ssize_t got = pread(fd_.get(), buffer.data(), buffer.size(), at);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) Throw(errno, "cannot read back the output");
        if (got == 0) break;
        at += got;
        // A pipe or device may take fewer bytes than offered, so the rest is offered again from
        // `done`.
        for (ssize_t done = 0; done < got;) {
            const ssize_t put =
                write(streamFd_, buffer.data() + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) Throw(errno, "cannot write");
            if (put == 0) Throw(EIO, "cannot write");
            done += put;
        }
    }
    fd_.close();
    // Standard output leaves stream_ empty and is not closed here.
    if (stream_ && !stream_.close()) Throw(errno, "cannot write");
}

void WriteAt(int fd, const void *data, std::size_t count, uint64_t offset,
             const std::string &what) {
    const auto *bytes = static_cast<const uint8_t *>(data);
    std::size_t done = 0;
    // Short writes resume at offset + done, interrupted ones are repeated, and a result of 0 is an
    // error because repeating it might never end. A count of 0 writes nothing and succeeds.
    while (done < count) {
        const ssize_t put =
            pwrite(fd, bytes + done, count - done, static_cast<off_t>(offset + done));
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) Throw(errno, what);
        if (put == 0) Throw(EIO, what);
        done += static_cast<std::size_t>(put);
    }
}

}  // namespace vexclip::host
