/* gdk-pixbuf loader for Windows clipboard files (.clp).
 *
 * Another host of the vexclip module, over libvexclip-host: the picture is
 * the one `vexclip convert` writes (the first bitmap or text of the file) and
 * a failure carries the command's message. A picture with alpha keeps it. The module reads files by
 * name, so the bytes gdk-pixbuf hands over are collected in a file of a private temporary directory
 * first; the rows then reach the pixbuf as the module delivers them, each announced with the
 * updated callback, scaled on the way when the program asked for another size. */

#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gstdio.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "vexclip/vexclip.h"
#include "vexclip/vexclip_host.h"

/* The module, loaded once for every thread of the program. */
static vexclip_host *shared_host;
static char shared_host_failure[VEXCLIP_HOST_MESSAGE_SIZE];

static vexclip_host *get_host(GError **error) {
    static gsize ready = 0;
    if (g_once_init_enter(&ready)) {
        shared_host = vexclip_host_open(NULL, shared_host_failure, sizeof shared_host_failure);
        g_once_init_leave(&ready, 1);
    }
    if (shared_host == NULL) {
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED, "%s", shared_host_failure);
    }
    return shared_host;
}

typedef struct {
    GdkPixbufModuleSizeFunc size_func;
    GdkPixbufModulePreparedFunc prepared_func;
    GdkPixbufModuleUpdatedFunc updated_func;
    gpointer user_data;

    char *directory; /* private temporary directory holding file */
    char *file;
    int fd;

    GdkPixbuf *pixbuf;
    vexclip_host_header header;
    gboolean declined; /* the size callback asked for no pixels */
    GError *failure;   /* what a callback could not do */
} LoadContext;

static void context_free(LoadContext *context) {
    if (context->fd >= 0) close(context->fd);
    if (context->file != NULL) g_unlink(context->file);
    if (context->directory != NULL) g_rmdir(context->directory);
    g_free(context->file);
    g_free(context->directory);
    if (context->pixbuf != NULL) g_object_unref(context->pixbuf);
    g_clear_error(&context->failure);
    g_free(context);
}

static LoadContext *context_new(GError **error) {
    LoadContext *context = g_new0(LoadContext, 1);
    context->fd = -1;
    GError *why = NULL;
    context->directory = g_dir_make_tmp("vexclip-XXXXXX", &why);
    if (context->directory == NULL) {
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED,
                    "cannot make a temporary directory for the clipboard file: %s", why->message);
        g_error_free(why);
        context_free(context);
        return NULL;
    }
    context->file = g_build_filename(context->directory, "image.clp", NULL);
    context->fd = g_open(context->file, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (context->fd < 0) {
        const int saved = errno;
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED,
                    "cannot create a temporary copy of the clipboard file: %s", g_strerror(saved));
        context_free(context);
        return NULL;
    }
    return context;
}

static gboolean context_write(LoadContext *context, const guchar *bytes, gsize count,
                              GError **error) {
    while (count > 0) {
        const ssize_t written = write(context->fd, bytes, count);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            const int saved = written < 0 ? errno : ENOSPC;
            g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED,
                        "cannot keep a temporary copy of the clipboard file: %s",
                        g_strerror(saved));
            return FALSE;
        }
        bytes += written;
        count -= (gsize)written;
    }
    return TRUE;
}

/* The most bytes the rows of one picture may take at their depth, as the host
 * library bounds them; checked here too, for the picture a load delivers (at
 * its own size and stored depth, or scaled to the size asked for), before a
 * pixbuf of 3 or 4 bytes a pixel is made for it. */
#define PICTURE_LIMIT ((guint64)VEXCLIP_HOST_DEFAULT_MAX_IMAGE_BYTES)

/* The size the program asks for (gdk_pixbuf_loader_set_size, as thumbnailers
 * use it): the host scales while the rows arrive, so that only the pixbuf of
 * that size is held. A size of 0 asks for no pixels. */
static int on_size(void *user, int32_t *width, int32_t *height) {
    LoadContext *context = user;
    if (context->size_func == NULL) return 0;
    int w = *width;
    int h = *height;
    context->size_func(&w, &h, context->user_data);
    if (w <= 0 || h <= 0) {
        context->declined = TRUE;
        return 1;
    }
    *width = w;
    *height = h;
    return 0;
}

static int on_begin(void *user, const vexclip_host_header *header) {
    LoadContext *context = user;
    context->header = *header;
    const guint64 stored = ((guint64)header->width * (guint64)header->bits_per_pixel + 7) / 8 *
                           (guint64)header->height;
    if (header->width <= 0 || header->height <= 0 || stored > PICTURE_LIMIT) {
        g_set_error(&context->failure, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                    "a picture of %d x %d pixels at %d bits takes %" G_GUINT64_FORMAT
                    " bytes, more than the %d MiB one picture may take",
                    header->width, header->height, header->bits_per_pixel, stored,
                    (int)(PICTURE_LIMIT >> 20));
        return 1;
    }
    const gboolean alpha = header->bits_per_pixel == 32;
    context->pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, header->width, header->height);
    if (context->pixbuf == NULL) {
        g_set_error(&context->failure, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                    "not enough memory for a picture of %d x %d pixels", header->width,
                    header->height);
        return 1;
    }
    gdk_pixbuf_fill(context->pixbuf, alpha ? 0u : 0xFFFFFFFFu); /* rows not yet there */
    if (context->prepared_func != NULL)
        context->prepared_func(context->pixbuf, NULL, context->user_data);
    return 0;
}

static int on_row(void *user, int32_t top, const uint8_t *pixels, int32_t done, int32_t total) {
    (void)done;
    (void)total;
    LoadContext *context = user;
    const vexclip_host_header *header = &context->header;
    if (top < 0 || top >= header->height) return 1;
    guchar *out = gdk_pixbuf_get_pixels(context->pixbuf) +
                  (gsize)top * (gsize)gdk_pixbuf_get_rowstride(context->pixbuf);
    const gsize width = (gsize)header->width;
    if (header->bits_per_pixel <= 8) {
        for (gsize x = 0; x < width; ++x) {
            const unsigned index = pixels[x];
            if ((int32_t)index < header->palette_size) {
                memcpy(out + 3 * x, header->palette[index], 3);
            } else {
                memset(out + 3 * x, 0, 3);
            }
        }
    } else {
        memcpy(out, pixels, (header->bits_per_pixel == 32 ? 4 : 3) * width);
    }
    if (context->updated_func != NULL) {
        context->updated_func(context->pixbuf, 0, top, header->width, 1, context->user_data);
    }
    return 0;
}

/* gdk-pixbuf's kind of failure for a result code of libvexclip-host. */
static gint error_code_for(int32_t result) {
    switch (result) {
    case FLT_ERR_FORMAT:
        return GDK_PIXBUF_ERROR_UNKNOWN_TYPE;
    case FLT_ERR_NOMEM:
    case VEXCLIP_HOST_ERR_NO_MEMORY:
    case VEXCLIP_HOST_ERR_TOO_LARGE:
        return GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY;
    case FLT_ERR_BPP:
    case FLT_ERR_COMPRESSION:
    case VEXCLIP_HOST_ERR_UNSUPPORTED:
        return GDK_PIXBUF_ERROR_UNSUPPORTED_OPERATION;
    case VEXCLIP_HOST_FAILED:
    case VEXCLIP_HOST_ERR_IO:
    case VEXCLIP_HOST_ERR_NOT_FOUND:
    case VEXCLIP_HOST_ERR_STOPPED:
    case VEXCLIP_HOST_ERR_MODULE:
    case VEXCLIP_HOST_ERR_USAGE:
        return GDK_PIXBUF_ERROR_FAILED;
    default: /* VEXCLIP_HOST_ERR_DAMAGED and the module's other failures */
        return GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
    }
}

/* Hands the collected file to the module. */
static gboolean context_run(LoadContext *context, GError **error) {
    if (close(context->fd) != 0) {
        context->fd = -1;
        const int saved = errno;
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED,
                    "cannot keep a temporary copy of the clipboard file: %s", g_strerror(saved));
        return FALSE;
    }
    context->fd = -1;
    vexclip_host *host = get_host(error);
    if (host == NULL) return FALSE;
    const vexclip_host_sink sink = {on_begin, on_row, context};
    char message[VEXCLIP_HOST_MESSAGE_SIZE];
    const int32_t result =
        vexclip_host_load_scaled(host, context->file, NULL, VEXCLIP_HOST_LOAD_ALPHA, on_size, &sink,
                                 NULL, message, sizeof message);
    if (result == VEXCLIP_HOST_OK) return TRUE;
    if (context->declined) return TRUE;
    if (context->failure != NULL) {
        g_propagate_error(error, context->failure);
        context->failure = NULL;
        return FALSE;
    }
    g_set_error(error, GDK_PIXBUF_ERROR, error_code_for(result), "%s", message);
    return FALSE;
}

static gpointer begin_load(GdkPixbufModuleSizeFunc size_func,
                           GdkPixbufModulePreparedFunc prepared_func,
                           GdkPixbufModuleUpdatedFunc updated_func, gpointer user_data,
                           GError **error) {
    LoadContext *context = context_new(error);
    if (context == NULL) return NULL;
    context->size_func = size_func;
    context->prepared_func = prepared_func;
    context->updated_func = updated_func;
    context->user_data = user_data;
    return context;
}

static gboolean load_increment(gpointer data, const guchar *bytes, guint size, GError **error) {
    return context_write(data, bytes, size, error);
}

static gboolean stop_load(gpointer data, GError **error) {
    LoadContext *context = data;
    const gboolean ok = context_run(context, error);
    context_free(context);
    return ok;
}

static GdkPixbuf *load(FILE *file, GError **error) {
    LoadContext *context = context_new(error);
    if (context == NULL) return NULL;
    guchar buffer[65536];
    size_t count;
    while ((count = fread(buffer, 1, sizeof buffer, file)) > 0) {
        if (!context_write(context, buffer, count, error)) {
            context_free(context);
            return NULL;
        }
    }
    if (ferror(file)) {
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED,
                    "cannot read the clipboard file");
        context_free(context);
        return NULL;
    }
    GdkPixbuf *pixbuf = NULL;
    if (context_run(context, error)) pixbuf = g_steal_pointer(&context->pixbuf);
    context_free(context);
    return pixbuf;
}

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule *module);
G_MODULE_EXPORT void fill_info(GdkPixbufFormat *info);

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule *module) {
    module->load = load;
    module->begin_load = begin_load;
    module->stop_load = stop_load;
    module->load_increment = load_increment;
}

G_MODULE_EXPORT void fill_info(GdkPixbufFormat *info) {
    /* The identifier words of Windows 3.x and Windows NT clipboard files. Two
     * bytes say little, so the name and content type count for more. */
    static GdkPixbufModulePattern signature[] = {
        {"\x50\xC3", NULL, 50},
        {"\x51\xC3", NULL, 50},
        {"\x52\xC3", NULL, 50},
        {NULL, NULL, 0},
    };
    static gchar *mime_types[] = {"image/x-win-clipboard", NULL};
    static gchar *extensions[] = {"clp", NULL};

    info->name = "clp";
    info->signature = signature;
    info->description = "Windows clipboard file";
    info->mime_types = mime_types;
    info->extensions = extensions;
    info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
    info->license = "MIT";
}
