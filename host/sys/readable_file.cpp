/*
 * Tests whether an input can be opened before work on it starts, and reports failure under the
 * caller's step.
 */
#include "host/sys/readable_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "host/sys/unique_fd.h"

namespace vexclip::host {

void RequireReadableFile(const std::filesystem::path &file, ErrorStep step) {
    const UniqueFd in(open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) {
        const int error = errno;
        if (error == ENOENT) throw Error(ErrorCode::NotFound, "no such file").at(step);
        throw Error(ErrorCode::InputOutput, std::strerror(error)).at(step);
    }
    struct stat about {};
    // Opening a directory read-only succeeds, so it has to be recognised by its type.
    if (fstat(in.get(), &about) == 0 && S_ISDIR(about.st_mode))
        throw Error(ErrorCode::InputOutput, "is a directory").at(step);
}

}  // namespace vexclip::host
