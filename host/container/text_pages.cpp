/*
 * Decides which ANSI and OEM code pages a file's text is in, and words that decision for messages.
 * ReadFileCodePages fetches the locale block and leaves the choice to ChooseCodePages, which
 * records the pages together with their source; EntryCodePage and DescribeCodePage work from that
 * record. On the option side, ParseCodePages turns text into two numbers and ends in
 * CheckCodePages, so code pages given as text and as numbers pass the same tests.
 */
#include "host/container/text_pages.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>

#include "host/container/clip_file.h"
#include "host/container/directory.h"
#include "host/module/error.h"

namespace vexclip::host {
namespace {

// CheckCodePages tests the ANSI page against this list. The array size must equal the number of
// entries: a larger one would be filled up with zeros, and code page 0 would pass. The same holds
// for kOem.
constexpr std::array<uint32_t, 29> kDrawable{
    874, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258, 932, 936, 949, 950, 437,
    737, 775,  850,  852,  855,  857,  860,  861,  862,  863,  864, 865, 866, 869};

// The OEM code page that Windows pairs with each ANSI one.
struct Pair {
    uint32_t ansi;
    uint32_t oem;
};
// Looked up when only an ANSI page is given. The result still goes through CheckCodePages, so each
// `oem` here must also be in kOem, or that lone ANSI page would be refused.
constexpr std::array<Pair, 14> kOemOfAnsi{{{874, 874},
                                           {932, 932},
                                           {936, 936},
                                           {949, 949},
                                           {950, 950},
                                           {1250, 852},
                                           {1251, 866},
                                           {1252, 437},
                                           {1253, 737},
                                           {1254, 857},
                                           {1255, 862},
                                           {1256, 720},
                                           {1257, 775},
                                           {1258, 1258}}};

// Pads to at least four digits, so 0x419 becomes 0x0419; larger values show all their digits, up
// to eight, which fit the 16 characters.
std::string Hex4(uint32_t value) {
    std::array<char, 16> text{};
    std::snprintf(text.data(), text.size(), "0x%04X", static_cast<unsigned>(value));
    return text.data();
}

std::optional<uint32_t> ParseNumber(std::string_view text) {
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that is no digit, so the comparison with the end is
    // what refuses "1251x". Signs, leading spaces and values beyond 32 bits are refused as well.
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

// The OEM code pages of Windows: those of DOS, and the double-byte, Thai and
// Vietnamese code pages that serve as both. They are only read (iconv decodes
// CF_OEMTEXT), never drawn.
constexpr std::array<uint32_t, 22> kOem{437, 720, 737, 775, 850, 852, 855, 857, 860, 861, 862,
                                        863, 864, 865, 866, 869, 874, 932, 936, 949, 950, 1258};

bool IsOemCodePage(uint32_t codePage) {
    return std::find(kOem.begin(), kOem.end(), codePage) != kOem.end();
}

}  // namespace

FileCodePages ChooseCodePages(std::optional<std::span<const uint8_t>> localeBlock,
                              const std::optional<CodePages> &given) {
    FileCodePages chosen;
    // Empty both when there is no block and when the block yields no LCID; the branches below tell
    // the two apart by `localeBlock`.
    const std::optional<uint32_t> lcid =
        localeBlock ? LcidOfLocaleBlock(*localeBlock) : std::nullopt;
    if (lcid) {
        chosen.lcid = *lcid;
        const std::optional<CodePages> pages = CodePagesOfLcid(*lcid);
        chosen.source =
            pages ? FileCodePages::Source::Locale : FileCodePages::Source::UnknownLocale;
        chosen.pages = pages.value_or(kDefaultCodePages);
    } else if (localeBlock) {
        chosen.source = FileCodePages::Source::UnknownLocale;  // shorter than an LCID
    }
    // Comes last so that it replaces both the pages and the source found above; `lcid` keeps the
    // file's value.
    if (given) {
        chosen.pages = *given;
        chosen.source = FileCodePages::Source::Given;
    }
    return chosen;
}

FileCodePages ReadFileCodePages(const ClipFile &in, const ClipDirectory &directory,
                                const std::optional<CodePages> &given) {
    const ClipEntry *locale = FirstOf(directory, kCfLocale);
    if (locale == nullptr) return ChooseCodePages(std::nullopt, given);
    std::vector<uint8_t> block;
    try {
        block = in.block(*locale);
    } catch (const Error &error) {
        // Damage is tolerated: `block` stays empty, and ChooseCodePages receives a locale that is
        // present but too short, not an absent one. Other errors go on to the caller.
        if (error.code() != ErrorCode::Damaged) throw;
    }
    return ChooseCodePages(std::span<const uint8_t>(block), given);
}

std::optional<uint32_t> EntryCodePage(uint32_t format, const FileCodePages &pages) {
    if (format == kCfText || format == kCfDspText) return pages.pages.ansi;
    if (format == kCfOemText) return pages.pages.oem;
    return std::nullopt;
}

std::string DescribeCodePage(uint32_t codePage, const FileCodePages &pages) {
    const std::string page = "code page " + std::to_string(codePage);
    switch (pages.source) {
    case FileCodePages::Source::Locale:
        return page + " (CF_LOCALE " + Hex4(pages.lcid) + ")";
    case FileCodePages::Source::UnknownLocale:
        // For a block too short to hold an LCID, `lcid` is still 0 and the message shows 0x0000.
        return page + " (the CF_LOCALE " + Hex4(pages.lcid) + " names none)";
    case FileCodePages::Source::Given:
        return page + " (--codepage)";
    case FileCodePages::Source::Default:
        break;
    }
    return page + " (no CF_LOCALE)";
}

bool IsDrawableCodePage(uint32_t codePage) {
    return std::find(kDrawable.begin(), kDrawable.end(), codePage) != kDrawable.end();
}

// `why` is written only on failure, and the ANSI page is judged first, so when both pages are bad
// the message names the ANSI one.
std::optional<CodePages> CheckCodePages(uint32_t ansi, uint32_t oem, std::string &why) {
    if (!IsDrawableCodePage(ansi)) {
        why = "text cannot be drawn in code page " + std::to_string(ansi) +
              " (the ANSI code page must be 874, 1250-1258, 932, 936, 949, 950 or an OEM page)";
        return std::nullopt;
    }
    if (!IsOemCodePage(oem)) {
        why = std::to_string(oem) + " is not an OEM code page of Windows";
        return std::nullopt;
    }
    return CodePages{ansi, oem};
}

std::optional<CodePages> ParseCodePages(std::string_view text, std::string &why) {
    const std::size_t comma = text.find(',');
    // Without a comma, `comma` is npos and substr takes the whole text. "1251,866" splits at 4; in
    // "1251," the second part is empty and in "1251,866,1" it is "866,1", and ParseNumber refuses
    // both.
    const std::optional<uint32_t> ansi = ParseNumber(text.substr(0, comma));
    std::optional<uint32_t> oem;
    if (comma != std::string_view::npos) {
        oem = ParseNumber(text.substr(comma + 1));
    } else if (ansi) {
        const auto pair = std::find_if(kOemOfAnsi.begin(), kOemOfAnsi.end(),
                                       [&](const Pair &p) { return p.ansi == *ansi; });
        // A page without a pair stands for both: 850 becomes 850 and 850, which passes, while 1234
        // becomes 1234 twice and is refused by CheckCodePages.
        oem = pair != kOemOfAnsi.end() ? pair->oem : *ansi;
    }
    if (!ansi || !oem) {
        why = "give the code pages as ANSI or ANSI,OEM (1251, 1251,866), not " + std::string(text);
        return std::nullopt;
    }
    return CheckCodePages(*ansi, *oem, why);
}

}  // namespace vexclip::host
