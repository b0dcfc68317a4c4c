/*
 * Turns a Windows font request into an opened Cairo face with its proportions, and maps charset
 * numbers to encoding names for text conversion. A cache lookup tries its stored entries first; on
 * a miss, the aliased face name, generic family, weight, slant and language become a fontconfig
 * query, whose answer is cut down to a small pattern naming one file. Cairo opens that pattern and
 * the face is measured in fractions of its em. The outcome, a failure included, stays in the map
 * until the cache is destroyed.
 */
#include "host/pictures/metafile/font_face.h"

#include <cairo-ft.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cctype>
#include <memory>

namespace vexclip::metafile {
namespace {

// The Windows name must be written in lower case here, since InstalledFamily lowers the requested
// name and then compares for equality.
struct FaceAlias {
    const char *windows;
    const char *installed;
};

// Windows' faces and the metric-compatible or nearest fonts that stand for
// them; fontconfig matches the rest.
constexpr FaceAlias kFaceAliases[] = {
    {"arial", "Liberation Sans"},
    {"arial narrow", "Liberation Sans Narrow"},
    {"helvetica", "Liberation Sans"},
    {"ms sans serif", "Liberation Sans"},
    {"microsoft sans serif", "Liberation Sans"},
    {"ms shell dlg", "Liberation Sans"},
    {"ms shell dlg 2", "Liberation Sans"},
    {"system", "Liberation Sans"},
    {"times new roman", "Liberation Serif"},
    {"times", "Liberation Serif"},
    {"ms serif", "Liberation Serif"},
    {"courier new", "Liberation Mono"},
    {"courier", "Liberation Mono"},
    {"fixedsys", "Liberation Mono"},
    {"terminal", "Liberation Mono"},
    {"lucida console", "Liberation Mono"},
};

std::string Lower(std::string s) {
    // Going through unsigned char matters: a UTF-8 byte above 0x7F may be negative as a plain
    // char, which std::tolower does not accept.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The generic family from LOGFONT's lfPitchAndFamily.
const char *GenericFamily(uint8_t pitchAndFamily) {
    // The low two bits hold the pitch and the high four the family. Pitch is tested first, so 0x11
    // gives monospace although its family is roman, while 0x12 goes on to the switch and gives
    // serif.
    if ((pitchAndFamily & 3) == 1) return "monospace";  // FIXED_PITCH
    switch (pitchAndFamily & 0xF0) {
    case 0x10:
        return "serif";  // FF_ROMAN
    case 0x30:
        return "monospace";  // FF_MODERN
    case 0x40:
        return "cursive";  // FF_SCRIPT
    case 0x50:
        return "fantasy";  // FF_DECORATIVE
    default:
        return "sans-serif";
    }
}

// The language fontconfig prefers for a charset's script.
const char *CharsetLanguage(uint8_t charset) {
    switch (charset) {
    case 128:
        return "ja";  // SHIFTJIS_CHARSET
    case 129:
        return "ko";  // HANGUL_CHARSET
    case 134:
        return "zh-cn";  // GB2312_CHARSET
    case 136:
        return "zh-tw";  // CHINESEBIG5_CHARSET
    case 161:
        return "el";  // GREEK_CHARSET
    case 162:
        return "tr";  // TURKISH_CHARSET
    case 163:
        return "vi";  // VIETNAMESE_CHARSET
    case 177:
        return "he";  // HEBREW_CHARSET
    case 178:
        return "ar";  // ARABIC_CHARSET
    case 186:
        return "lt";  // BALTIC_CHARSET
    case 204:
        return "ru";  // RUSSIAN_CHARSET
    case 222:
        return "th";  // THAI_CHARSET
    case 238:
        return "pl";  // EASTEUROPE_CHARSET
    default:
        // Without a language MatchFile leaves FC_LANG out of its query, so the charset has no say
        // in the match.
        return nullptr;
    }
}

struct PatternDeleter {
    void operator()(FcPattern *p) const { FcPatternDestroy(p); }
};
using Pattern = std::unique_ptr<FcPattern, PatternDeleter>;

// A pattern naming just the matched file, so that Cairo renders with the
// options the player gives rather than the desktop's settings.
Pattern MatchFile(const FontRequest &font) {
    Pattern want(FcPatternCreate());
    if (!want) return nullptr;
    const std::string family = InstalledFamily(font.face);
    // An empty face name adds no family, which leaves the generic one below to decide the match.
    if (!family.empty()) {
        FcPatternAddString(want.get(), FC_FAMILY,
                           reinterpret_cast<const FcChar8 *>(family.c_str()));
    }
    // Added second, the generic family ranks behind the named one and decides when that one is not
    // installed.
    FcPatternAddString(want.get(), FC_FAMILY,
                       reinterpret_cast<const FcChar8 *>(GenericFamily(font.pitchAndFamily)));
    // LOGFONT's weight 0 means "don't care" and becomes 400. The cap keeps the value within the
    // OpenType range that FcWeightFromOpenType converts to fontconfig's own scale, where 400 is 80
    // and 700 is 200.
    const int weight = font.weight <= 0 ? 400 : std::min(font.weight, 1000);
    FcPatternAddInteger(want.get(), FC_WEIGHT, FcWeightFromOpenType(weight));
    FcPatternAddInteger(want.get(), FC_SLANT, font.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    if (const char *lang = CharsetLanguage(font.charset)) {
        FcPatternAddString(want.get(), FC_LANG, reinterpret_cast<const FcChar8 *>(lang));
    }
    // FcFontMatch expects both substitutions to have been applied to the pattern first: the
    // configuration's rules, then defaults for what is still unset.
    FcConfigSubstitute(nullptr, want.get(), FcMatchPattern);
    FcDefaultSubstitute(want.get());
    FcResult result = FcResultNoMatch;
    Pattern match(FcFontMatch(nullptr, want.get(), &result));
    if (!match) return nullptr;
    FcChar8 *file = nullptr;
    // The string belongs to the match, so it must be copied into the new pattern while the match
    // is alive.
    if (FcPatternGetString(match.get(), FC_FILE, 0, &file) != FcResultMatch) return nullptr;
    int index = 0;
    // The index selects a face inside a collection file; it stays 0 if the match has none.
    FcPatternGetInteger(match.get(), FC_INDEX, 0, &index);
    Pattern out(FcPatternCreate());
    if (!out) return nullptr;
    FcPatternAddString(out.get(), FC_FILE, file);
    FcPatternAddInteger(out.get(), FC_INDEX, index);
    // Bold or italic asked of a face that has neither is made up by Cairo.
    FcBool embolden = FcFalse;
    if (FcPatternGetBool(match.get(), FC_EMBOLDEN, 0, &embolden) == FcResultMatch) {
        FcPatternAddBool(out.get(), FC_EMBOLDEN, embolden);
    }
    FcMatrix *matrix = nullptr;
    if (FcPatternGetMatrix(match.get(), FC_MATRIX, 0, &matrix) == FcResultMatch) {
        FcPatternAddMatrix(out.get(), FC_MATRIX, matrix);
    }
    return out;
}

// Measures a face in fractions of its em. The values come from the font's design units, so the
// scale of 64 serves just to get a scaled font and does not affect them. If Cairo or FreeType
// cannot supply the face, the defaults of FaceMetrics remain.
FaceMetrics ReadMetrics(cairo_font_face_t *face) {
    FaceMetrics m;
    cairo_matrix_t size;
    cairo_matrix_t identity;
    cairo_matrix_init_scale(&size, 64, 64);
    cairo_matrix_init_identity(&identity);
    cairo_font_options_t *options = cairo_font_options_create();
    cairo_scaled_font_t *scaled = cairo_scaled_font_create(face, &size, &identity, options);
    cairo_font_options_destroy(options);
    if (cairo_scaled_font_status(scaled) == CAIRO_STATUS_SUCCESS) {
        if (FT_Face ft = cairo_ft_scaled_font_lock_face(scaled)) {
            // A face without an em size, such as a bitmap font, would otherwise cause a division
            // by zero.
            const double em = ft->units_per_EM > 0 ? ft->units_per_EM : 2048.0;
            m.ascent = ft->ascender / em;
            // FreeType gives the descender as negative below the baseline; the sign is turned so
            // that descent is a positive distance.
            m.descent = -ft->descender / em;
            m.underlinePosition = ft->underline_position / em;
            m.underlineThickness = ft->underline_thickness / em;
            if (auto *os2 = static_cast<TT_OS2 *>(FT_Get_Sfnt_Table(ft, FT_SFNT_OS2))) {
                // The Windows ascent and descent replace the general ones as a pair, and not when
                // both are zero. With an em of 2048, a usWinAscent of 1854 gives about 0.905.
                if (os2->usWinAscent + os2->usWinDescent > 0) {
                    m.ascent = os2->usWinAscent / em;
                    m.descent = os2->usWinDescent / em;
                }
                if (os2->xAvgCharWidth > 0) m.averageWidth = os2->xAvgCharWidth / em;
                if (os2->yStrikeoutSize > 0) {
                    m.strikePosition = os2->yStrikeoutPosition / em;
                    m.strikeThickness = os2->yStrikeoutSize / em;
                }
            }
            // Each successful lock needs this unlock before the scaled font is destroyed.
            cairo_ft_scaled_font_unlock_face(scaled);
        }
    }
    cairo_scaled_font_destroy(scaled);
    // Catches a face whose vertical metrics are empty, so that text gets a usable line height of
    // 1.1 em.
    if (m.ascent + m.descent <= 0.01) {
        m.ascent = 0.9;
        m.descent = 0.2;
    }
    if (m.underlineThickness <= 0) m.underlineThickness = 0.05;
    return m;
}

}  // namespace

// Compares whole names without regard to ASCII case: "ARIAL" becomes "Liberation Sans", but "Arial
// Black" is no alias and comes back with its spelling unchanged.
std::string InstalledFamily(const std::string &face) {
    const std::string lower = Lower(face);
    for (const FaceAlias &alias : kFaceAliases) {
        if (lower == alias.windows) return alias.installed;
    }
    return face;
}

// A null result makes Utf16FromCodePage widen each byte to one UTF-16 unit instead of converting
// it.
const char *CharsetEncoding(uint8_t charset) {
    switch (charset) {
    case 0:
        return "CP1252";  // ANSI_CHARSET
    case 1:
        return "CP1252";  // DEFAULT_CHARSET
    case 77:
        return "MACINTOSH";
    case 128:
        return "CP932";
    case 129:
        return "CP949";
    case 130:
        return "JOHAB";
    case 134:
        return "CP936";
    case 136:
        return "CP950";
    case 161:
        return "CP1253";
    case 162:
        return "CP1254";
    case 163:
        return "CP1258";
    case 177:
        return "CP1255";
    case 178:
        return "CP1256";
    case 186:
        return "CP1257";
    case 204:
        return "CP1251";
    case 222:
        return "CP874";
    case 238:
        return "CP1250";
    case 255:
        return "CP437";  // OEM_CHARSET
    default:
        return nullptr;  // SYMBOL_CHARSET: the bytes are the glyphs' codes
    }
}

// Drops the cache's reference to each opened face; failed entries hold null.
FontCache::~FontCache() {
    for (auto &[key, entry] : entries_) {
        if (entry.face != nullptr) cairo_font_face_destroy(entry.face);
    }
}

const FontCache::Entry &FontCache::lookup(const FontRequest &font) {
    // The key holds the fields that MatchFile reads. Height, width, escapement, underline and
    // strikeout are left out because they do not change the file chosen, so requests differing in
    // those share an entry. Arial at 700, upright, charset 0 and pitch 34 ends in "r0/34". A new
    // field used in matching must be added here too.
    const std::string key = font.face + '\n' + std::to_string(font.weight) + '\n' +
                            (font.italic ? "i" : "r") + std::to_string(font.charset) + '/' +
                            std::to_string(font.pitchAndFamily);
    auto found = entries_.find(key);
    if (found != entries_.end()) return found->second;
    Entry entry;
    if (Pattern pattern = MatchFile(font)) {
        cairo_font_face_t *face = cairo_ft_font_face_create_for_pattern(pattern.get());
        if (cairo_font_face_status(face) == CAIRO_STATUS_SUCCESS) {
            entry.face = face;
            entry.metrics = ReadMetrics(face);
        } else {
            // Cairo returns an error object rather than null, so it is released here and the
            // entry's face stays null.
            cairo_font_face_destroy(face);
        }
    }
    // Failures are stored as well, which spares a repeated search. The returned reference outlives
    // later insertions, because std::map does not move its elements.
    return entries_.emplace(key, entry).first->second;
}

}  // namespace vexclip::metafile
