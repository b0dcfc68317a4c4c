#include "host/container/locale.h"

#include <algorithm>

namespace vexclip::host {
namespace {

struct LocaleRow {
    uint16_t id;  // a whole LCID, or a primary language (the low 10 bits)
    uint16_t ansi;
    uint16_t oem;
};

// Sublanguages whose code pages differ from their primary language's.
constexpr LocaleRow kLocales[] = {
    {0x0404, 950, 950},   // Chinese (Taiwan)
    {0x0804, 936, 936},   // Chinese (PRC)
    {0x0C04, 950, 950},   // Chinese (Hong Kong)
    {0x1004, 936, 936},   // Chinese (Singapore)
    {0x1404, 950, 950},   // Chinese (Macao)
    {0x0809, 1252, 850},  // English (United Kingdom)
    {0x0C09, 1252, 850},  // English (Australia)
    {0x1009, 1252, 850},  // English (Canada)
    {0x1409, 1252, 850},  // English (New Zealand)
    {0x1809, 1252, 850},  // English (Ireland)
    {0x2009, 1252, 850},  // English (Jamaica)
    {0x2409, 1252, 850},  // English (Caribbean)
    {0x2809, 1252, 850},  // English (Belize)
    {0x2C09, 1252, 850},  // English (Trinidad)
    {0x0C1A, 1251, 855},  // Serbian (Cyrillic, Serbia and Montenegro)
    {0x1C1A, 1251, 855},  // Serbian (Cyrillic, Bosnia and Herzegovina)
    {0x281A, 1251, 855},  // Serbian (Cyrillic, Serbia)
    {0x301A, 1251, 855},  // Serbian (Cyrillic, Montenegro)
    {0x6C1A, 1251, 855},  // Serbian (Cyrillic), neutral
    {0x201A, 1251, 855},  // Bosnian (Cyrillic)
    {0x641A, 1251, 855},  // Bosnian (Cyrillic), neutral
    {0x7C04, 950, 950},   // Chinese (Traditional), neutral
    {0x742C, 1251, 866},  // Azeri (Cyrillic), neutral
    {0x7843, 1251, 866},  // Uzbek (Cyrillic), neutral
    {0x7850, 1251, 866},  // Mongolian (Cyrillic), neutral
    {0x085D, 1252, 437},  // Inuktitut (Latin)
    {0x082C, 1251, 866},  // Azeri (Cyrillic)
    {0x0843, 1251, 866},  // Uzbek (Cyrillic)
    {0x0444, 1251, 866},  // Tatar
    {0x0450, 1251, 866},  // Mongolian (Cyrillic)
    {0x0C0C, 1252, 850},  // French (Canada)
    {0x0416, 1252, 850},  // Portuguese (Brazil)
};

// Primary languages, by their number.
constexpr LocaleRow kLanguages[] = {
    {0x01, 1256, 720},   // Arabic
    {0x02, 1251, 866},   // Bulgarian
    {0x03, 1252, 850},   // Catalan
    {0x04, 936, 936},    // Chinese
    {0x05, 1250, 852},   // Czech
    {0x06, 1252, 850},   // Danish
    {0x07, 1252, 850},   // German
    {0x08, 1253, 737},   // Greek
    {0x09, 1252, 437},   // English
    {0x0A, 1252, 850},   // Spanish
    {0x0B, 1252, 850},   // Finnish
    {0x0C, 1252, 850},   // French
    {0x0D, 1255, 862},   // Hebrew
    {0x0E, 1250, 852},   // Hungarian
    {0x0F, 1252, 850},   // Icelandic
    {0x10, 1252, 850},   // Italian
    {0x11, 932, 932},    // Japanese
    {0x12, 949, 949},    // Korean
    {0x13, 1252, 850},   // Dutch
    {0x14, 1252, 850},   // Norwegian
    {0x15, 1250, 852},   // Polish
    {0x16, 1252, 850},   // Portuguese
    {0x17, 1252, 850},   // Romansh
    {0x18, 1250, 852},   // Romanian
    {0x19, 1251, 866},   // Russian
    {0x1A, 1250, 852},   // Croatian, Serbian (Latin), Bosnian (Latin)
    {0x1B, 1250, 852},   // Slovak
    {0x1C, 1250, 852},   // Albanian
    {0x1D, 1252, 850},   // Swedish
    {0x1E, 874, 874},    // Thai
    {0x1F, 1254, 857},   // Turkish
    {0x20, 1256, 720},   // Urdu
    {0x21, 1252, 850},   // Indonesian
    {0x22, 1251, 866},   // Ukrainian
    {0x23, 1251, 866},   // Belarusian
    {0x24, 1250, 852},   // Slovenian
    {0x25, 1257, 775},   // Estonian
    {0x26, 1257, 775},   // Latvian
    {0x27, 1257, 775},   // Lithuanian
    {0x28, 1251, 866},   // Tajik
    {0x29, 1256, 720},   // Persian
    {0x2A, 1258, 1258},  // Vietnamese
    {0x2C, 1254, 857},   // Azeri (Latin)
    {0x2D, 1252, 850},   // Basque
    {0x2E, 1252, 850},   // Upper and Lower Sorbian
    {0x2F, 1251, 866},   // Macedonian
    {0x32, 1252, 850},   // Setswana
    {0x34, 1252, 850},   // isiXhosa
    {0x35, 1252, 850},   // isiZulu
    {0x36, 1252, 850},   // Afrikaans
    {0x38, 1252, 850},   // Faroese
    {0x3B, 1252, 850},   // Sami
    {0x3C, 1252, 850},   // Irish
    {0x3E, 1252, 850},   // Malay
    {0x3F, 1251, 866},   // Kazakh
    {0x40, 1251, 866},   // Kyrgyz
    {0x41, 1252, 437},   // Swahili
    {0x42, 1250, 852},   // Turkmen
    {0x43, 1254, 857},   // Uzbek (Latin)
    {0x44, 1251, 866},   // Tatar
    {0x52, 1252, 850},   // Welsh
    {0x56, 1252, 850},   // Galician
    {0x62, 1252, 850},   // Frisian
    {0x64, 1252, 437},   // Filipino
    {0x68, 1252, 437},   // Hausa
    {0x6A, 1252, 437},   // Yoruba
    {0x6B, 1252, 850},   // Quechua
    {0x6C, 1252, 850},   // Sesotho sa Leboa
    {0x6D, 1251, 866},   // Bashkir
    {0x6E, 1252, 850},   // Luxembourgish
    {0x6F, 1252, 850},   // Greenlandic
    {0x70, 1252, 437},   // Igbo
    {0x7A, 1252, 850},   // Mapudungun
    {0x7C, 1252, 850},   // Mohawk
    {0x7E, 1252, 850},   // Breton
    {0x7F, 1252, 437},   // the invariant locale
    {0x80, 1256, 720},   // Uyghur
    {0x83, 1252, 850},   // Corsican
    {0x84, 1252, 850},   // Alsatian
    {0x85, 1251, 866},   // Sakha
    {0x86, 1252, 850},   // K'iche'
    {0x87, 1252, 437},   // Kinyarwanda
    {0x88, 1252, 850},   // Wolof
    {0x8C, 1256, 720},   // Dari
    {0x91, 1252, 850},   // Scottish Gaelic
    {0x92, 1256, 720},   // Central Kurdish
};

const LocaleRow *Find(std::span<const LocaleRow> rows, uint32_t id) {
    const auto at =
        std::find_if(rows.begin(), rows.end(), [id](const LocaleRow &row) { return row.id == id; });
    return at == rows.end() ? nullptr : &*at;
}

}  // namespace

std::optional<CodePages> CodePagesOfLcid(uint32_t lcid) {
    // The sort order (bits 16-19) does not change the code pages.
    const uint32_t language = lcid & 0xFFFF;
    const LocaleRow *row = Find(kLocales, language);
    if (row == nullptr) row = Find(kLanguages, language & 0x3FF);
    if (row == nullptr) return std::nullopt;
    return CodePages{row->ansi, row->oem};
}

std::optional<uint32_t> LcidOfLocaleBlock(std::span<const uint8_t> block) {
    if (block.size() < 4) return std::nullopt;
    return static_cast<uint32_t>(block[0]) | static_cast<uint32_t>(block[1]) << 8 |
           static_cast<uint32_t>(block[2]) << 16 | static_cast<uint32_t>(block[3]) << 24;
}

}  // namespace vexclip::host
