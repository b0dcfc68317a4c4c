// The code pages of Windows locales: whole LCIDs, sublanguages that only
// their primary language decides, sort orders, and locales without any.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "host/container/locale.h"

namespace vexclip::host {
namespace {

TEST(Locale, CodePagesOfTheLocalesWindowsShipped) {
    struct Case {
        uint32_t lcid;
        std::optional<CodePages> pages;
    };
    const std::array cases{
        Case{0x0409, CodePages{1252, 437}},   // English (United States)
        Case{0x0809, CodePages{1252, 850}},   // English (United Kingdom)
        Case{0x3C09, CodePages{1252, 437}},   // English (Hong Kong): by the language
        Case{0x0407, CodePages{1252, 850}},   // German
        Case{0x10407, CodePages{1252, 850}},  // German, phone book sort
        Case{0x040C, CodePages{1252, 850}},   // French
        Case{0x0419, CodePages{1251, 866}},   // Russian
        Case{0x0422, CodePages{1251, 866}},   // Ukrainian
        Case{0x0402, CodePages{1251, 866}},   // Bulgarian
        Case{0x0C1A, CodePages{1251, 855}},   // Serbian (Cyrillic)
        Case{0x281A, CodePages{1251, 855}},   // Serbian (Cyrillic, Serbia)
        Case{0x081A, CodePages{1250, 852}},   // Serbian (Latin): by the language
        Case{0x0408, CodePages{1253, 737}},   // Greek
        Case{0x041F, CodePages{1254, 857}},   // Turkish
        Case{0x040D, CodePages{1255, 862}},   // Hebrew
        Case{0x0401, CodePages{1256, 720}},   // Arabic (Saudi Arabia)
        Case{0x2C01, CodePages{1256, 720}},   // Arabic (Jordan): by the language
        Case{0x0425, CodePages{1257, 775}},   // Estonian
        Case{0x0405, CodePages{1250, 852}},   // Czech
        Case{0x0415, CodePages{1250, 852}},   // Polish
        Case{0x042A, CodePages{1258, 1258}},  // Vietnamese
        Case{0x041E, CodePages{874, 874}},    // Thai
        Case{0x0411, CodePages{932, 932}},    // Japanese
        Case{0x0804, CodePages{936, 936}},    // Chinese (PRC)
        Case{0x20804, CodePages{936, 936}},   // Chinese (PRC), stroke sort
        Case{0x0404, CodePages{950, 950}},    // Chinese (Taiwan)
        Case{0x0C04, CodePages{950, 950}},    // Chinese (Hong Kong)
        Case{0x7C04, CodePages{950, 950}},    // Chinese (Traditional)
        Case{0x0412, CodePages{949, 949}},    // Korean
        Case{0x082C, CodePages{1251, 866}},   // Azeri (Cyrillic)
        Case{0x042C, CodePages{1254, 857}},   // Azeri (Latin)
        Case{0x0452, CodePages{1252, 850}},   // Welsh
        Case{0x007F, CodePages{1252, 437}},   // the invariant locale
        Case{0x0439, std::nullopt},           // Hindi: Unicode only
        Case{0x042B, std::nullopt},           // Armenian: Unicode only
        Case{0x0000, std::nullopt},          Case{0x04FF, std::nullopt}, Case{0xFFFF, std::nullopt},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(CodePagesOfLcid(c.lcid), c.pages) << std::hex << "LCID 0x" << c.lcid;
    }
    EXPECT_EQ(kDefaultCodePages, (CodePages{1252, 437}));
}

TEST(Locale, TheLcidIsTheBlocksFirstFourBytes) {
    const std::vector<uint8_t> russian{0x19, 0x04, 0x00, 0x00};
    EXPECT_EQ(LcidOfLocaleBlock(russian), 0x0419u);
    const std::vector<uint8_t> longer{0x04, 0x08, 0x02, 0x00, 0xAA, 0xBB};
    EXPECT_EQ(LcidOfLocaleBlock(longer), 0x20804u);
    const std::vector<uint8_t> short3{0x19, 0x04, 0x00};
    EXPECT_EQ(LcidOfLocaleBlock(short3), std::nullopt);
    EXPECT_EQ(LcidOfLocaleBlock({}), std::nullopt);
}

}  // namespace
}  // namespace vexclip::host
