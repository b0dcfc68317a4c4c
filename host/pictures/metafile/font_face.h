// Fonts for the metafile's LOGFONTs: Windows face names matched to installed
// fonts through fontconfig, opened as Cairo font faces.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <map>
#include <string>

namespace vexclip::metafile {

// The LOGFONT fields that choose and shape the text.
struct FontRequest {
    int32_t height = 0;      // < 0: character height; > 0: cell height; 0: default
    int32_t width = 0;       // average character width; 0: the face's own
    int32_t escapement = 0;  // tenths of a degree, counter-clockwise
    int32_t weight = 400;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    uint8_t charset = 0;
    uint8_t pitchAndFamily = 0;
    std::string face;  // UTF-8
};

// A face's proportions in units of its em.
struct FaceMetrics {
    double ascent = 0.9;  // usWinAscent
    double descent = 0.2;
    double averageWidth = 0.5;
    double underlinePosition = -0.1;  // above the baseline: negative is below
    double underlineThickness = 0.05;
    double strikePosition = 0.25;
    double strikeThickness = 0.05;
};

// The installed family that stands for a Windows face name ("Arial" is
// "Liberation Sans"); other names are returned as they are.
std::string InstalledFamily(const std::string &face);

// The code page that a LOGFONT charset gives 8-bit text ("CP1252" for
// ANSI_CHARSET), as iconv names it; empty where there is none.
const char *CharsetEncoding(uint8_t charset);

// Font faces opened during one playback, released with it.
class FontCache {
public:
    FontCache() = default;
    FontCache(const FontCache &) = delete;
    FontCache &operator=(const FontCache &) = delete;
    ~FontCache();

    struct Entry {
        cairo_font_face_t *face = nullptr;  // owned by the cache
        FaceMetrics metrics;
    };
    // Nothing (face null) when fontconfig finds no font at all.
    const Entry &lookup(const FontRequest &font);

private:
    std::map<std::string, Entry> entries_;
};

}  // namespace vexclip::metafile
