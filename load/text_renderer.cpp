// The text renderer: draws a CF_TEXT entry line by line, black on white,
// into a 1-bit kernel bitmap of the target's size and hands its rows over.
#include <algorithm>
#include <climits>

#include "kernel/checked.h"
#include "load/load.h"

namespace vexclip {
namespace {

inline constexpr uint8_t kLineFeed = 0x0A;
inline constexpr uint8_t kCarriageReturn = 0x0D;
inline constexpr uint32_t kWhite = 0xFFFFFF;
inline constexpr int32_t kTextColorCount = 2;

// Index 0 white, index 1 black, for the palette and the drawing bitmap alike.
constexpr RGBQUAD kTextColors[kTextColorCount] = {{0xFF, 0xFF, 0xFF, 0x00},
                                                  {0x00, 0x00, 0x00, 0x00}};

// The drawing bitmap, freed when the guard ends.
class DrawingBitmapGuard {
public:
    explicit DrawingBitmapGuard(FltBitmap *bitmap) : bitmap_(bitmap) {}
    DrawingBitmapGuard(const DrawingBitmapGuard &) = delete;
    DrawingBitmapGuard &operator=(const DrawingBitmapGuard &) = delete;
    ~DrawingBitmapGuard() { KrnFreeBitmap(bitmap_); }

private:
    FltBitmap *bitmap_;
};

// The drawing bitmap's device context, deleted when the guard ends.
class BitmapDcGuard {
public:
    explicit BitmapDcGuard(HDC dc) : dc_(dc) {}
    BitmapDcGuard(const BitmapDcGuard &) = delete;
    BitmapDcGuard &operator=(const BitmapDcGuard &) = delete;
    ~BitmapDcGuard() {
        if (dc_ != nullptr) KrnDeleteBitmapDC(dc_);
    }

    HDC get() const { return dc_; }
    bool valid() const { return dc_ != nullptr; }

private:
    HDC dc_;
};

// The line pitch of the screen font. The screen's context is given back as
// soon as its metrics are read; neither is tested.
int32_t ScreenLinePitch() {
    TEXTMETRICA metrics{};
    HDC screen = GetDC(nullptr);
    GetTextMetricsA(screen, &metrics);
    ReleaseDC(nullptr, screen);
    return metrics.tmHeight;
}

// y of line n. Lines that far down lie below any bitmap; the largest y keeps
// them there instead of overflowing.
int LineTop(int32_t line, int32_t pitch) {
    int32_t y = 0;
    if (__builtin_mul_overflow(line, pitch, &y))
        return (line < 0) == (pitch < 0) ? INT_MAX : INT_MIN;
    return y;
}

// Draws the `length` bytes of `text`, whose byte at `length` is a NUL, one
// line at a time: a line ends at LF, at the last byte and before the first
// NUL behind position 0; CR is dropped.
void DrawLines(HDC dc, const uint8_t *text, uint32_t length, uint8_t *line, int32_t pitch) {
    uint32_t stored = 0;
    int32_t drawn = 0;
    for (uint32_t i = 0; i < length; ++i) {
        const uint8_t c = text[i];
        if (c != kLineFeed && c != kCarriageReturn) line[stored++] = c;
        const bool nulNext = text[i + 1] == 0;
        if (c == kLineFeed || i == length - 1 || nulNext) {
            line[stored] = 0;
            TextOutA(dc, 0, LineTop(drawn, pitch), reinterpret_cast<const char *>(line),
                     static_cast<int>(stored));
            ++drawn;
            stored = 0;
        }
        if (nulNext) return;
    }
}

// 3 × width, or bytesPerLine where that is more; nothing when either is
// negative or the product does not fit.
std::optional<uint32_t> RowBufferSize(int32_t width, int32_t bytesPerLine) {
    const auto pixels = AsSize(width);
    const auto rowBytes = AsSize(bytesPerLine);
    if (!pixels || !rowBytes) return std::nullopt;
    const auto tripled = CheckedMul(*pixels, 3);
    if (!tripled) return std::nullopt;
    return std::max(*tripled, *rowBytes);
}

FltResult DeliverRows(const FltLoadRequest *request, FltBitmap *drawing, uint8_t *buffer) {
    FltBitmap *target = request->bitmap;
    const int32_t rows = target->height;
    const auto rowBytes = static_cast<uint32_t>(target->bytesPerLine);  // tested non-negative
    for (int32_t r = 0; r < rows; ++r) {
        const int32_t copied = KrnGetBitmapRow(drawing, buffer, r, rowBytes);
        if (copied < 1) return copied;
        const FltResult accepted = request->rowProc(request->rowProcUser, target, buffer,
                                                    RowFlags(r, rows), r, 1, request->rowProcInfo);
        // The callback's own refusal value travels up unchanged.
        if (accepted != FLT_SUCCESS) return accepted;
    }
    return FLT_SUCCESS;
}

}  // namespace

FltResult ClipTextRenderer(const FltLoadRequest *request, int32_t file,
                           const ClipFormatEntry &entry) {
    FltBitmap *target = request->bitmap;
    // Stored before anything can fail: from here on the palette is the host's.
    target->palette = KrnCreatePalette(kTextColors, kTextColorCount);

    // Declared first so that it goes after the text block: the memory blocks
    // are released last, text block before row buffer.
    MemBlock rowBuffer;
    FltBitmap drawing{};

    SeekTo(file, entry.dataOffset);
    // The text plus the NUL appended behind it, so the walk can look ahead.
    const auto blockSize = CheckedAdd(entry.dataLength, 1);
    if (!blockSize) return FLT_ERR_NOMEM;
    MemBlock text(*blockSize);
    if (!text.valid()) return FLT_ERR_NOMEM;
    if (!ReadAll(file, text.bytes(), entry.dataLength)) return FLT_ERR_READ;
    text.bytes()[entry.dataLength] = 0;

    const int32_t made = KrnCreateBitmap(&drawing, 1, target->width, target->height, 1, 1,
                                         kTextColors, kTextColorCount, 0, 0);
    if (made != FLT_SUCCESS) return made;
    DrawingBitmapGuard drawingGuard(&drawing);
    const int32_t filled = KrnFillBitmap(&drawing, kWhite);
    if (filled != FLT_SUCCESS) return filled;

    BitmapDcGuard dc(KrnCreateBitmapDC(&drawing));
    if (!dc.valid()) return 0;

    const int32_t pitch = ScreenLinePitch();
    {
        // A line never holds more than the whole text, plus its NUL.
        MemBlock line(*blockSize);
        if (!line.valid()) return 0;
        DrawLines(dc.get(), text.bytes(), entry.dataLength, line.bytes(), pitch);
    }

    const auto rowSize = RowBufferSize(target->width, target->bytesPerLine);
    if (!rowSize) return FLT_ERR_NOMEM;
    rowBuffer.Allocate(*rowSize);
    if (!rowBuffer.valid()) return FLT_ERR_NOMEM;

    return DeliverRows(request, &drawing, rowBuffer.bytes());
}

}  // namespace vexclip
