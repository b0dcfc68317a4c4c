/* The gdk-pixbuf loader (desktop/io-vexclip.c) as gdk-pixbuf drives it, over
 * arbitrary file bytes: begin_load, the bytes in pieces of the sizes the
 * input's last bytes choose, stop_load. The size callback asks for a size of
 * the input's choice (the host then scales), declines the pixels when the
 * input says so and, as a thumbnailer that makes no pixbuf beyond a size,
 * for a picture of more than 64 million pixels: what the loader and the host
 * allocate before that point must be justified by the file. */
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

void fill_vtable(GdkPixbufModule *module);

typedef struct {
    GdkPixbuf *pixbuf;
    int prepared;
    int decline;    /* asked for by the input */
    unsigned scale; /* a size asked for: width in the low 7 bits, height above */
    int declined;   /* by the size callback */
} Watch;

static void fail(const char *what, long value) {
    fprintf(stderr, "fuzz check failed: %s (%ld)\n", what, value);
    abort();
}

static void on_size(gint *width, gint *height, gpointer user) {
    Watch *watch = user;
    if (*width <= 0 || *height <= 0) fail("size offered", *width);
    const guint64 pixels = (guint64)*width * (guint64)*height;
    if (watch->decline || (watch->scale != 0 && pixels > ((guint64)16 << 20))) {
        /* Scaling visits every source row: beyond 16 million pixels that is
         * seconds under the sanitizers, time the fuzzer spends better. */
        *width = *height = 0;
        watch->declined = 1;
    } else if (watch->scale != 0) { /* a thumbnail, or any size at all */
        *width = watch->scale & 0x7F ? watch->scale & 0x7F : 1;
        *height = watch->scale >> 7 ? (int)(watch->scale >> 7) : 1;
    } else if (pixels > ((guint64)64 << 20)) {
        *width = *height = 0;
        watch->declined = 1;
    }
}

static void on_prepared(GdkPixbuf *pixbuf, GdkPixbufAnimation *animation, gpointer user) {
    (void)animation;
    Watch *watch = user;
    if (watch->prepared++ != 0) fail("prepared twice", watch->prepared);
    watch->pixbuf = g_object_ref(pixbuf);
    if (watch->scale != 0 &&
        (gdk_pixbuf_get_width(pixbuf) != (int)(watch->scale & 0x7F ? watch->scale & 0x7F : 1) ||
         gdk_pixbuf_get_height(pixbuf) != (int)(watch->scale >> 7 ? watch->scale >> 7 : 1)))
        fail("pixbuf of another size than asked for", gdk_pixbuf_get_width(pixbuf));
}

static void on_updated(GdkPixbuf *pixbuf, int x, int y, int width, int height, gpointer user) {
    Watch *watch = user;
    if (pixbuf != watch->pixbuf) fail("update of another pixbuf", 0);
    if (x < 0 || y < 0 || width <= 0 || height <= 0 || x + width > gdk_pixbuf_get_width(pixbuf) ||
        y + height > gdk_pixbuf_get_height(pixbuf))
        fail("updated area", y);
}

static uint8_t take8(const uint8_t *data, size_t *size) { return *size > 0 ? data[--*size] : 0; }

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static GdkPixbufModule module;
    if (module.begin_load == NULL) fill_vtable(&module);
    const uint8_t choice = take8(data, &size);
    /* Piece sizes from the input's end, each 1 to 4096 bytes. */
    size_t sizes = take8(data, &size);
    Watch watch = {NULL, 0, (choice & 2) != 0, 0, 0};
    if ((choice & 4) != 0) {
        const unsigned high = take8(data, &size);
        watch.scale = high << 7 | take8(data, &size);
    }
    GError *error = NULL;
    gboolean ok;
    gpointer context = module.begin_load(on_size, on_prepared, on_updated, &watch, &error);
    if (context == NULL) fail("begin_load", 0);
    size_t at = 0;
    ok = TRUE;
    while (ok && at < size) {
        size_t piece = 1 + (sizes * 2654435761u >> 4) % 4096;
        sizes = sizes * 6364136223846793005u + 1442695040888963407u;
        if (piece > size - at) piece = size - at;
        ok = module.load_increment(context, data + at, (guint)piece, &error);
        at += piece;
    }
    if (ok) {
        ok = module.stop_load(context, &error);
    } else {
        GError *ignored = NULL;
        module.stop_load(context, &ignored);
        g_clear_error(&ignored);
    }
    if (ok == (error != NULL)) fail("result and error", ok);
    if (error != NULL && (error->message == NULL || error->message[0] == '\0'))
        fail("error without a message", error->code);
    if (ok && !watch.declined && watch.pixbuf == NULL) fail("success without a picture", 0);
    if (watch.pixbuf != NULL) {
        /* Touch every pixel the loader made. */
        const guchar *pixels = gdk_pixbuf_read_pixels(watch.pixbuf);
        volatile guchar seen = 0;
        for (gsize i = 0; i < gdk_pixbuf_get_byte_length(watch.pixbuf); ++i) seen ^= pixels[i];
        g_object_unref(watch.pixbuf);
    }
    g_clear_error(&error);
    return 0;
}
