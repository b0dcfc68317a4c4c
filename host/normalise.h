// Presents any clipboard file to the module in the one layout it reads.
//
// Files written by Windows 3.x begin with 0xC350 and hold 89-byte directory
// entries; those written by Windows NT begin with 0xC351 or 0xC352 and hold
// 172-byte entries (32-bit format, length and offset, a 79-unit UTF-16 name
// and 2 bytes of padding). An NT file is copied into a private temporary
// directory and the copy's header and directory are rewritten in the 0xC350
// layout: same formats, lengths and offsets, names converted to ANSI. The new
// directory is smaller than the old one, so every data block stays where it
// was. A format number above 65535 has no 16-bit form and becomes 0, which the
// module passes over. Any other file is handed on unchanged for the module to
// judge.
//
// This is the only code outside the module that reads a clipboard file's
// layout.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "host/temp_dir.h"

namespace vexclip::host {

inline constexpr uint16_t kLayoutWin31 = 0xC350;
inline constexpr uint16_t kLayoutNt = 0xC351;
inline constexpr uint16_t kLayoutNt2 = 0xC352;

// "0xC350"; "unknown" for a file too short to have an identifier.
std::string LayoutName(uint32_t identifier);

class NormalisedClip {
public:
    // Throws ClipError when an NT file's directory cannot be read or copied.
    explicit NormalisedClip(const std::filesystem::path &file);

    // The file to hand to the module: the file itself or the rewritten copy.
    const std::string &modulePath() const { return modulePath_; }
    // The identifier word the file began with, or a value above 0xFFFF when
    // it has none (shorter than 2 bytes or unreadable).
    uint32_t layout() const { return layout_; }
    bool isClipboardLayout() const;

private:
    std::string modulePath_;
    uint32_t layout_ = 0x10000;
    std::unique_ptr<TempDir> temp_;
};

}  // namespace vexclip::host
