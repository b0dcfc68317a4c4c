/* Device contexts: the screen's, which only answers text metrics, and those
 * that draw into a kernel bitmap. A bitmap's context must be deleted before
 * the bitmap is freed. */
#include <cstdint>
#include <cstring>
#include <new>

#include "gdi_object.h"
#include "kernel_bitmap.h"
#include "code_page.h"
#include "page_font.h"

namespace {

using vexkern::KernelBitmap;
using vexkern::ObjectHeader;
using vexkern::ObjectKind;

struct DeviceContext {
    ObjectHeader header;
    KernelBitmap *bitmap = nullptr; /* null for the screen */
};

DeviceContext *new_context(ObjectKind kind, KernelBitmap *bitmap) {
    auto *context =
        new (std::nothrow) DeviceContext{ObjectHeader{vexkern::kObjectMagic, kind}, bitmap};
    return context;
}

HDC as_handle(DeviceContext *context) { return reinterpret_cast<HDC>(context); }

DeviceContext *as_context(HDC handle, ObjectKind kind) {
    return vexkern::is_object(handle, kind) ? reinterpret_cast<DeviceContext *>(handle) : nullptr;
}

DeviceContext *as_any_context(HDC handle) {
    DeviceContext *context = as_context(handle, ObjectKind::ScreenDc);
    return context != nullptr ? context : as_context(handle, ObjectKind::BitmapDc);
}

void delete_context(DeviceContext *context) {
    context->header.magic = vexkern::kDeadMagic;
    delete context;
}

}  // namespace

extern "C" {

/* Only the whole screen has a context here; a window has none. */
HDC VEX_CALL GetDC(HWND window) {
    if (window != nullptr) {
        return nullptr;
    }
    return as_handle(new_context(ObjectKind::ScreenDc, nullptr));
}

int VEX_CALL ReleaseDC(HWND window, HDC dc) {
    DeviceContext *context = as_context(dc, ObjectKind::ScreenDc);
    if (window != nullptr || context == nullptr) {
        return 0;
    }
    delete_context(context);
    return 1;
}

HDC VEX_CALL KrnCreateBitmapDC(FltBitmap *record) {
    KernelBitmap *bitmap = vexkern::bitmap_of(record);
    if (bitmap == nullptr) {
        return nullptr;
    }
    bitmap->zeroed = false; /* whatever draws through the context changes the pixels */
    return as_handle(new_context(ObjectKind::BitmapDc, bitmap));
}

void VEX_CALL KrnDeleteBitmapDC(HDC dc) {
    DeviceContext *context = as_context(dc, ObjectKind::BitmapDc);
    if (context != nullptr) {
        delete_context(context);
    }
}

int VEX_CALL GetTextMetricsA(HDC dc, TEXTMETRICA *metrics) {
    if (as_any_context(dc) == nullptr || metrics == nullptr) {
        return 0;
    }
    try {
        *metrics = vexkern::page_font(vexkern::current_code_page()).metrics;
    } catch (...) {
        return 0; /* the font of the code page could not be made */
    }
    return 1;
}

/* Draws on a bitmap's context, reading the bytes in the calling thread's
 * code page; the screen's accepts the text and shows nothing. */
int VEX_CALL TextOutA(HDC dc, int x, int y, const char *text, int length) {
    DeviceContext *context = as_any_context(dc);
    if (context == nullptr || (text == nullptr && length > 0)) {
        return 0;
    }
    if (context->bitmap == nullptr || length <= 0) {
        return 1;
    }
    try {
        vexkern::draw_text(*context->bitmap, x, y, reinterpret_cast<const uint8_t *>(text),
                           static_cast<size_t>(length));
    } catch (...) {
        return 0; /* out of memory for the line's glyphs */
    }
    return 1;
}

}  // extern "C"
