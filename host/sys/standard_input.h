// Standard input copied whole into a file of a private temporary directory,
// for readers that open files by name (the module); removed with the object,
// or when the program is interrupted.
#pragma once

#include <filesystem>

#include "host/sys/temp_dir.h"

namespace vexclip::host {

class StandardInputCopy {
public:
    StandardInputCopy();  // throws std::system_error

    const std::filesystem::path &path() const { return path_; }

private:
    TempDir dir_;
    std::filesystem::path path_;
};

}  // namespace vexclip::host
