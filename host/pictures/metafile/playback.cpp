/*
 * Holds the steps around playing a metafile's records: choosing the pixel size, providing the
 * Cairo surface, converting the result and wording the warnings. PictureSize turns inches into
 * pixels and refuses sizes beyond the limits before a surface exists. Render takes a frame with
 * its size already set, lets the callback draw through a Canvas, then copies the surface into
 * straight RGBA. SkippedRecords gathers names while records are read and turns them into at most
 * two sentences at the end.
 */
#include "host/pictures/metafile/playback.h"

#include <cmath>
#include <memory>
#include <new>

namespace vexclip::metafile {
namespace {

// Cairo's image surfaces hold at most this many pixels a side.
constexpr uint32_t kMaxSide = 32767;

void Summarise(const std::vector<std::pair<std::string, uint32_t>> &counts, const char *what,
               std::vector<std::string> &out) {
    if (counts.empty()) return;
    uint64_t total = 0;
    std::string list;
    for (const auto &[name, n] : counts) {
        total += n;
        if (!list.empty()) list += ", ";
        list += name;
        if (n > 1) list += " \u00d7 " + std::to_string(n);
    }
    out.push_back(std::to_string(total) + (total == 1 ? " record " : " records ") + what + ": " +
                  list);
}

}  // namespace

// A linear search over a vector keeps the names in the order first met, which a sorted map would
// lose.
void SkippedRecords::add(Counts &counts, const std::string &name) {
    for (auto &[known, n] : counts) {
        if (known == name) {
            ++n;
            return;
        }
    }
    counts.emplace_back(name, 1);
}

std::vector<std::string> SkippedRecords::warnings() const {
    std::vector<std::string> out;
    Summarise(notDrawn_, "not drawn", out);
    Summarise(damaged_, "damaged and skipped", out);
    return out;
}

bool PictureSize(double inchesWide, double inchesHigh, const DrawOptions &options, uint32_t &width,
                 uint32_t &height, Error &error) {
    // The negated comparisons also reject NaN, for which every ordered comparison is false.
    if (!(inchesWide > 0) || !(inchesHigh > 0) || !std::isfinite(inchesWide) ||
        !std::isfinite(inchesHigh)) {
        error = {ErrorCode::NoSize, "the metafile gives no picture size"};
        return false;
    }
    double w = 0;
    double h = 0;
    // A given width takes precedence, and the dpi is then not even checked. For 4 by 3 inches,
    // width 200 gives a height of 150, while 96 dpi without a width gives 384 by 288.
    if (options.width != 0) {
        w = options.width;
        h = std::floor(inchesHigh / inchesWide * options.width + 0.5);
    } else {
        if (!(options.dpi >= 1) || !(options.dpi <= 100000)) {
            error = {ErrorCode::BadOptions, "the resolution must be 1 to 100000 dots per inch"};
            return false;
        }
        w = std::floor(inchesWide * options.dpi + 0.5);
        h = std::floor(inchesHigh * options.dpi + 0.5);
    }
    // A very small picture can round to 0 pixels; each side gets at least one.
    w = std::max(w, 1.0);
    h = std::max(h, 1.0);
    // The size is computed and compared as double, so it cannot wrap as an integer product could,
    // and the narrowing casts come after the limits have been checked.
    const double bytes = w * h * 4;
    if (w > kMaxSide || h > kMaxSide || bytes > static_cast<double>(options.maxBytes)) {
        error = {ErrorCode::TooLarge, "the picture of " + std::to_string(static_cast<uint64_t>(w)) +
                                          " x " + std::to_string(static_cast<uint64_t>(h)) +
                                          " pixels is larger than allowed"};
        return false;
    }
    width = static_cast<uint32_t>(w);
    height = static_cast<uint32_t>(h);
    return true;
}

DrawResult Render(const Frame &frame, const DrawOptions &options,
                  const std::function<void(Canvas &, Picture &)> &play) {
    DrawResult result;
    // Guards release the Cairo objects on each return path. The context is declared after the
    // surface and is therefore destroyed before it.
    struct SurfaceGuard {
        cairo_surface_t *s;
        ~SurfaceGuard() { cairo_surface_destroy(s); }
    } surface{cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(frame.width),
                                         static_cast<int>(frame.height))};
    if (cairo_surface_status(surface.s) != CAIRO_STATUS_SUCCESS) {
        result.error = {ErrorCode::OutOfMemory, "no memory for the picture"};
        return result;
    }
    struct ContextGuard {
        cairo_t *cr;
        ~ContextGuard() { cairo_destroy(cr); }
    } context{cairo_create(surface.s)};
    // A new image surface starts fully transparent, so a transparent background needs no painting.
    if (!options.transparent) {
        cairo_set_source_rgb(context.cr, 1, 1, 1);
        cairo_paint(context.cr);
    }
    try {
        // The canvas lives within the try block, so it is gone before the context's status and the
        // pixels are read.
        Canvas canvas(context.cr, frame.playback);
        play(canvas, result.picture);
    } catch (const std::bad_alloc &) {
        result.error = {ErrorCode::OutOfMemory, "no memory for the metafile's drawing"};
        return result;
    }
    // A Cairo error sticks to the context and stops further drawing. It becomes a warning, not an
    // error, and what was drawn before it is still returned.
    if (cairo_status(context.cr) != CAIRO_STATUS_SUCCESS) {
        result.picture.warnings.push_back(std::string("drawing stopped: ") +
                                          cairo_status_to_string(cairo_status(context.cr)));
    }
    // Pending drawing must reach the surface's memory before its bytes are read directly.
    cairo_surface_flush(surface.s);
    Picture &picture = result.picture;
    picture.width = frame.width;
    picture.height = frame.height;
    try {
        picture.rgba.resize(static_cast<std::size_t>(frame.width) * frame.height * 4);
    } catch (const std::bad_alloc &) {
        result.error = {ErrorCode::OutOfMemory, "no memory for the picture"};
        return result;
    }
    const uint8_t *data = cairo_image_surface_get_data(surface.s);
    const auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface.s));
    uint8_t *out = picture.rgba.data();
    for (uint32_t y = 0; y < frame.height; ++y) {
        // Rows are found by the stride, which Cairo chooses and which may be larger than width *
        // 4.
        const auto *row = reinterpret_cast<const uint32_t *>(data + y * stride);
        for (uint32_t x = 0; x < frame.width; ++x) {
            const uint32_t v = row[x];
            const uint32_t a = v >> 24;
            uint32_t r = (v >> 16) & 0xFF;
            uint32_t g = (v >> 8) & 0xFF;
            uint32_t b = v & 0xFF;
            // Cairo stores colours multiplied by alpha, so they are divided back with rounding:
            // alpha 128 and red 64 give (64 * 255 + 64) / 128 = 128. Alpha 0 would divide by zero,
            // and at 255 both forms are equal. The cap at 255 covers a colour value larger than
            // its alpha.
            if (a != 0 && a != 255) {
                r = std::min(255u, (r * 255 + a / 2) / a);
                g = std::min(255u, (g * 255 + a / 2) / a);
                b = std::min(255u, (b * 255 + a / 2) / a);
            }
            *out++ = static_cast<uint8_t>(r);
            *out++ = static_cast<uint8_t>(g);
            *out++ = static_cast<uint8_t>(b);
            *out++ = static_cast<uint8_t>(a);
        }
    }
    return result;
}

}  // namespace vexclip::metafile
