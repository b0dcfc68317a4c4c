/*
 * Makes and removes the directory inside the registry's calls, so both happen under its lock.
 */
#include "host/sys/temp_dir.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "host/sys/temporary_files.h"

namespace vexclip::host {

TempDir::TempDir() {
    const char *base = std::getenv("TMPDIR");
    const std::string pattern = std::string(base && *base ? base : "/tmp") + "/vexclip-XXXXXX";
    path_ = CreateTemporary(TemporaryKind::Folder, [&] {
        // mkdtemp overwrites the X's in place, so it gets a writable copy and pattern stays intact
        // for the error message.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data()) == nullptr) {
            throw std::system_error(errno, std::generic_category(),
                                    "cannot make a temporary directory in " + pattern);
        }
        return std::string(name.data());
    });
}

TempDir::~TempDir() {
    ReleaseTemporary(path_, [&] {
        // Taking an error_code keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    });
}

}  // namespace vexclip::host
