// The code pages in which a file's text entries are read and drawn: those of
// its CF_LOCALE (locale.h), 1252 and 437 without one, or those the caller
// gives (--codepage ANSI[,OEM]).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "host/container/locale.h"

namespace vexclip::host {

struct ClipDirectory;
class ClipFile;

struct FileCodePages {
    enum class Source {
        Default,        // no CF_LOCALE
        Locale,         // the CF_LOCALE's LCID
        UnknownLocale,  // a CF_LOCALE whose LCID names no code page: the default
        Given,          // the caller's
    };
    CodePages pages = kDefaultCodePages;
    Source source = Source::Default;
    uint32_t lcid = 0;  // the CF_LOCALE's, when the file has one
};

// The code pages of a file whose first CF_LOCALE holds `localeBlock` (nullopt:
// the file has none); `given` overrides whatever the file says.
FileCodePages ChooseCodePages(std::optional<std::span<const uint8_t>> localeBlock,
                              const std::optional<CodePages> &given);

// The same for the open file `in`, whose directory is `directory`: its first
// CF_LOCALE's block is read. A block cut short counts as a locale that names
// none.
FileCodePages ReadFileCodePages(const ClipFile &in, const ClipDirectory &directory,
                                const std::optional<CodePages> &given);

// The code page that a text entry of `format` is in (CF_TEXT and CF_DSPTEXT:
// ANSI; CF_OEMTEXT: OEM); nullopt for other formats.
std::optional<uint32_t> EntryCodePage(uint32_t format, const FileCodePages &pages);

// Where a code page of the file comes from, for messages: "code page 1251
// (CF_LOCALE 0x0419)", "code page 437 (no CF_LOCALE)", "code page 932
// (--codepage)".
std::string DescribeCodePage(uint32_t codePage, const FileCodePages &pages);

// Whether the kernel draws text in `codePage`: the Windows ANSI pages 874 and
// 1250-1258, the double-byte 932, 936, 949 and 950, and the OEM pages 437,
// 737, 775, 850, 852, 855, 857, 860-866 and 869.
bool IsDrawableCodePage(uint32_t codePage);

// Parses "ANSI" or "ANSI,OEM" (--codepage). A lone ANSI code page is paired
// with the OEM code page that Windows gives it (1251 with 866, 1252 with
// 437, 932 with 932, ...). nullopt, with the reason in `why`, for anything
// else or a code page that text cannot be drawn or read in.
std::optional<CodePages> ParseCodePages(std::string_view text, std::string &why);

// The same check for code pages given as numbers (the C interface).
std::optional<CodePages> CheckCodePages(uint32_t ansi, uint32_t oem, std::string &why);

}  // namespace vexclip::host
