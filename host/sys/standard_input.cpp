/*
 * Copies descriptor 0 to its end, a chunk at a time, into a new file in the object's own temporary
 * directory.
 */
#include "host/sys/standard_input.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <vector>

#include "host/sys/output_file.h"
#include "host/sys/unique_fd.h"

namespace vexclip::host {
namespace {

constexpr std::size_t kCopyBytes = std::size_t{1} << 20;

}  // namespace

// dir_ is declared before path_, so the directory exists when path_ is built; if the body throws,
// dir_'s destructor removes the partial copy.
StandardInputCopy::StandardInputCopy() : path_(dir_.path() / "standard-input") {
    const UniqueFd out(open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!out) throw std::system_error(errno, std::generic_category(), "cannot copy it");
    std::vector<uint8_t> buffer(kCopyBytes);
    for (uint64_t at = 0;;) {
        const ssize_t got = read(STDIN_FILENO, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw std::system_error(errno, std::generic_category(), "cannot read it");
        if (got == 0) break;
        // A read may fall short of the buffer, so only got bytes count.
        WriteAt(out.get(), buffer.data(), static_cast<std::size_t>(got), at, "cannot copy it");
        at += static_cast<uint64_t>(got);
    }
}

}  // namespace vexclip::host
