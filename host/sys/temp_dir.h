// A private temporary directory (mode 0700, made with mkdtemp) that is removed
// with everything in it when the object goes, or when the program is
// interrupted (temporary_files.h).
#pragma once

#include <filesystem>

namespace vexclip::host {

class TempDir {
public:
    TempDir();  // throws std::system_error
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    ~TempDir();

    const std::filesystem::path &path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace vexclip::host
