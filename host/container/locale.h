// The code pages that a Windows locale (the LCID of a CF_LOCALE entry) gives
// its text: CF_TEXT is in the ANSI code page, CF_OEMTEXT in the OEM one.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace vexclip::host {

struct CodePages {
    uint32_t ansi = 1252;
    uint32_t oem = 437;
    friend bool operator==(const CodePages &, const CodePages &) = default;
};

// What a file without a CF_LOCALE is read in: the code pages of US English.
inline constexpr CodePages kDefaultCodePages{1252, 437};

// The code pages of `lcid` as Windows gives them, looked up by the whole
// LCID and, where a sublanguage is not listed, by its primary language;
// nullopt for a locale that has none (Unicode-only languages) or is unknown.
std::optional<CodePages> CodePagesOfLcid(uint32_t lcid);

// The LCID a CF_LOCALE block holds (its first 4 bytes); nullopt when the
// block is shorter.
std::optional<uint32_t> LcidOfLocaleBlock(std::span<const uint8_t> block);

}  // namespace vexclip::host
