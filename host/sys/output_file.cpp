#include "host/sys/output_file.h"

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
    // Appended piece by piece: GCC 12 at -O3 misreads `"." + string` as an
    // overlapping copy (-Wrestrict).
    std::string hidden = ".";
    hidden += target.filename().string();
    hidden += ".tmp-XXXXXX";
    const std::string pattern = (directory / hidden).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd_ = UniqueFd(mkostemp(name.data(), O_CLOEXEC));
    if (!fd_) Throw(errno, "cannot create a file in " + directory.string());
    temporary_ = name.data();

    struct stat existing {};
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
    if (!fd_) fd_ = UniqueFd(open(temporary_.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd_ || fsync(fd_.get()) != 0) Throw(errno, "cannot write " + temporary_);
    if (!fd_.close()) Throw(errno, "cannot write " + temporary_);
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

}  // namespace vexclip::host
