/* The gdk-pixbuf loader through gdk-pixbuf's own API, as programs use it.
 *
 *   pixbuf_loader_test VEXCLIP_COMMAND SAMPLES_DIR FIXTURES_DIR
 *
 * GDK_PIXBUF_MODULE_FILE names a loader cache with the loader and
 * XDG_DATA_DIRS a MIME database with image/x-win-clipboard. Every sample is
 * converted to PNG with the command; the loader must give the same pixels
 * from a file, from a stream fed in small pieces (announcing every row), and
 * from several threads at once. Damaged and foreign files must give the
 * command's error message as a GError, and the files that fuzzing found
 * faults with (FIXTURES_DIR) a GError within bounded memory. */

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gstdio.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

/* Raised by CHECK on the main thread and turned into the exit status by main. It is a plain int
   without a lock, so load_all keeps a count of its own instead of using CHECK. */
static int failures;

/* A failed check is reported and the test goes on, so code after it must still cope with the NULL
   or the error it has just reported. The message arguments are evaluated only on failure and after
   the condition, which lets a caller pass a buffer that the condition itself fills. */
#define CHECK(condition, ...)                                    \
    do {                                                         \
        if (!(condition)) {                                      \
            ++failures;                                          \
            fprintf(stderr, "FAIL %s:%d: ", __FILE__, __LINE__); \
            fprintf(stderr, __VA_ARGS__);                        \
            fputc('\n', stderr);                                 \
        }                                                        \
    } while (0)

static const char *command;
/* Made by main before the samples are prepared. Files put here are unlinked after use, because the
   g_rmdir at the end removes only an empty directory. */
static char *scratch;

/* Owns its two strings and one reference to the pixbuf; main releases them after the last test.
   Once prepare_samples has returned, the tests only read it, which is what lets load_all share it
   between threads without a lock. */
typedef struct {
    char *name;
    char *clp;
    GdkPixbuf *expected;
} Sample;

/* Every clipboard file of the samples directory, by name. */
static GPtrArray *samples;

/* g_ptr_array_sort passes pointers to the array's elements, which are pointers themselves, hence
   the extra dereference. */
static gint by_name(gconstpointer a, gconstpointer b) {
    return strcmp((*(Sample *const *)a)->name, (*(Sample *const *)b)->name);
}

/* Runs the command; its standard error is returned in *errors. */
static gboolean run_command(const char *const *arguments, char **errors) {
    int status = 0;
    GError *error = NULL;
    /* No search flag is given, so the command is taken as a path and not looked up in PATH. The
       text stored in *errors is newly allocated and belongs to the caller. */
    const gboolean spawned =
        g_spawn_sync(NULL, (char **)arguments, NULL, G_SPAWN_STDOUT_TO_DEV_NULL, NULL, NULL, NULL,
                     errors, &status, &error);
    if (!spawned) {
        fprintf(stderr, "cannot run %s: %s\n", command, error->message);
        g_error_free(error);
        /* Status 2 says that the test could not be carried out, as against 1 for checks that
           failed. */
        exit(2);
    }
    /* FALSE for a non-zero exit as well as for an end by a signal. */
    return g_spawn_check_wait_status(status, NULL);
}

/* Whether two pixbufs hold the same pixels (no alpha counting as opaque). */
static gboolean same_pixels(GdkPixbuf *got, GdkPixbuf *want, char *where, size_t size) {
    const int width = gdk_pixbuf_get_width(want);
    const int height = gdk_pixbuf_get_height(want);
    if (gdk_pixbuf_get_width(got) != width || gdk_pixbuf_get_height(got) != height) {
        /* The buffer is written only when the answer is FALSE; after TRUE it may still be
           uninitialised. */
        snprintf(where, size, "%d x %d, not %d x %d", gdk_pixbuf_get_width(got),
                 gdk_pixbuf_get_height(got), width, height);
        return FALSE;
    }
    /* The two may differ in channel count, for instance when one side carries an opaque alpha
       channel and the other none, so each is stepped through with its own count. */
    const int gn = gdk_pixbuf_get_n_channels(got);
    const int wn = gdk_pixbuf_get_n_channels(want);
    for (int y = 0; y < height; ++y) {
        /* Rows may be padded, so each starts at a multiple of the rowstride and not of width times
           channels. The product is taken in gsize, since it could pass the range of int for a
           large picture. gdk_pixbuf_read_pixels gives read access without making the pixbuf
           mutable, which matters because threads share the expected one. */
        const guchar *g =
            gdk_pixbuf_read_pixels(got) + (gsize)y * (gsize)gdk_pixbuf_get_rowstride(got);
        const guchar *w =
            gdk_pixbuf_read_pixels(want) + (gsize)y * (gsize)gdk_pixbuf_get_rowstride(want);
        for (int x = 0; x < width; ++x) {
            const guchar *a = g + x * gn;
            const guchar *b = w + x * wn;
            const int alpha_got = gn == 4 ? a[3] : 255;
            const int alpha_want = wn == 4 ? b[3] : 255;
            /* Colours must agree even where both pixels are fully transparent; distance, used for
               scaled pictures, is more lenient there. */
            if (memcmp(a, b, 3) != 0 || alpha_got != alpha_want) {
                snprintf(where, size, "pixel (%d, %d) is %02x%02x%02x%02x, not %02x%02x%02x%02x", x,
                         y, a[0], a[1], a[2], alpha_got, b[0], b[1], b[2], alpha_want);
                return FALSE;
            }
        }
    }
    return TRUE;
}

static void prepare_samples(const char *directory) {
    samples = g_ptr_array_new();
    GDir *listing = g_dir_open(directory, 0, NULL);
    if (listing == NULL) {
        fprintf(stderr, "cannot list %s\n", directory);
        exit(2);
    }
    for (const char *entry; (entry = g_dir_read_name(listing)) != NULL;) {
        if (!g_str_has_suffix(entry, ".clp")) continue;
        Sample *s = g_new0(Sample, 1);
        /* The name belongs to the directory listing and may be overwritten by the next read, so it
           is copied. */
        s->name = g_strdup(entry);
        s->clp = g_build_filename(directory, entry, NULL);
        g_ptr_array_add(samples, s);
    }
    g_dir_close(listing);
    g_ptr_array_sort(samples, by_name);
    /* With a wrong or nearly empty directory the loops over the samples would pass without testing
       much, so too few samples ends the run. */
    if (samples->len < 12) {
        fprintf(stderr, "only %u samples in %s\n", samples->len, directory);
        exit(2);
    }
    for (guint i = 0; i < samples->len; ++i) {
        Sample *s = g_ptr_array_index(samples, i);
        /* Cuts the four characters of the suffix, which the listing loop has made sure are there:
           "bitmap-24bit.clp" gives "bitmap-24bit" and then "bitmap-24bit.png". */
        char *base = g_strndup(s->name, strlen(s->name) - 4);
        char *name = g_strconcat(base, ".png", NULL);
        char *png = g_build_filename(scratch, name, NULL);
        const char *arguments[] = {command, "convert", s->clp, png, NULL};
        char *errors = NULL;
        if (!run_command(arguments, &errors)) {
            fprintf(stderr, "%s convert %s failed: %s\n", command, s->clp, errors);
            exit(2);
        }
        g_free(errors);
        GError *error = NULL;
        /* The reference picture comes through the PNG loader, so the clipboard loader is compared
           with the command's output and not with itself. The pixbuf is held in memory, so the PNG
           can be deleted at once. */
        s->expected = gdk_pixbuf_new_from_file(png, &error);
        if (s->expected == NULL) {
            fprintf(stderr, "cannot read the command's %s: %s\n", png, error->message);
            exit(2);
        }
        g_unlink(png);
        g_free(png);
        g_free(name);
        g_free(base);
    }
}

/* From the file, with gdk-pixbuf finding the loader by the file's type. */
static void test_files(void) {
    for (guint i = 0; i < samples->len; ++i) {
        const Sample *s = g_ptr_array_index(samples, i);
        GError *error = NULL;
        GdkPixbuf *got = gdk_pixbuf_new_from_file(s->clp, &error);
        CHECK(got != NULL, "%s: %s", s->name, error ? error->message : "no pixbuf");
        if (got == NULL) {
            g_clear_error(&error);
            continue;
        }
        char where[128];
        /* The condition runs same_pixels first, so the buffer is filled by the time a failure
           prints it. */
        CHECK(same_pixels(got, s->expected, where, sizeof where), "%s from the file: %s", s->name,
              where);
        g_object_unref(got);

        /* Both start at 0, so a query that finds nothing also fails the size check below. The
           format returned belongs to gdk-pixbuf and is not freed here. */
        int width = 0;
        int height = 0;
        GdkPixbufFormat *format = gdk_pixbuf_get_file_info(s->clp, &width, &height);
        CHECK(format != NULL && strcmp(gdk_pixbuf_format_get_name(format), "clp") == 0,
              "%s: file info names no clp format", s->name);
        CHECK(width == gdk_pixbuf_get_width(s->expected) &&
                  height == gdk_pixbuf_get_height(s->expected),
              "%s: file info gives %d x %d", s->name, width, height);
    }
}

/* What the two signal handlers record for one loader. It starts zeroed, and the test frees the
   rows once it has counted them. */
typedef struct {
    int prepared;
    guchar *rows; /* 1 for each row announced */
    int height;
} Progress;

/* The height is read from the pixbuf the loader has just created, so in test_scaled it shows the
   size that the loader itself chose. The row marks are allocated here because the height is not
   known earlier. */
static void on_prepared(GdkPixbufLoader *loader, gpointer data) {
    Progress *p = data;
    ++p->prepared;
    GdkPixbuf *pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    p->height = gdk_pixbuf_get_height(pixbuf);
    p->rows = g_malloc0((gsize)p->height);
}

/* Rows are marked and not counted, so overlapping announcements do no harm: rows 0 to 9 followed
   by rows 5 to 14 give 15 marks, not 20. The horizontal extent is ignored, so an announcement of
   part of a row marks that row. */
static void on_updated(GdkPixbufLoader *loader, int x, int y, int width, int height,
                       gpointer data) {
    (void)loader;
    (void)x;
    (void)width;
    Progress *p = data;
    for (int row = y; row < y + height; ++row) {
        /* Before area-prepared the height is 0, so this test also keeps the NULL rows pointer from
           being used. */
        if (row >= 0 && row < p->height) p->rows[row] = 1;
    }
}

/* Fed to a loader in pieces of each size, the type found from the bytes. */
static void test_streams(void) {
    /* Single bytes split every multi-byte field between two writes, 7 and 100 put the cuts at
       shifting places, and 1 MiB hands over any file up to that size in one write. */
    static const gsize pieces[] = {1, 7, 100, 1 << 20};
    for (guint i = 0; i < samples->len; ++i) {
        const Sample *s = g_ptr_array_index(samples, i);
        gchar *bytes = NULL;
        gsize length = 0;
        if (!g_file_get_contents(s->clp, &bytes, &length, NULL)) exit(2);
        for (size_t k = 0; k < sizeof pieces / sizeof pieces[0]; ++k) {
            GdkPixbufLoader *loader = gdk_pixbuf_loader_new();
            Progress progress = {0, NULL, 0};
            g_signal_connect(loader, "area-prepared", G_CALLBACK(on_prepared), &progress);
            g_signal_connect(loader, "area-updated", G_CALLBACK(on_updated), &progress);
            GError *error = NULL;
            gboolean ok = TRUE;
            /* Stops at the first refused write. The last piece is shortened to what is left: 250
               bytes in pieces of 100 go in as 100, 100 and 50. */
            for (gsize at = 0; ok && at < length; at += pieces[k]) {
                ok = gdk_pixbuf_loader_write(loader, (const guchar *)bytes + at,
                                             MIN(pieces[k], length - at), &error);
            }
            /* The loader must be closed even after a failed write, so the call stands before "&&
               ok". After such a failure the error is already set and must not be set again, so
               close is given NULL and the first error is the one reported. */
            ok = gdk_pixbuf_loader_close(loader, ok ? &error : NULL) && ok;
            CHECK(ok, "%s in pieces of %zu: %s", s->name, (size_t)pieces[k],
                  error ? error->message : "failed");
            GdkPixbufFormat *format = gdk_pixbuf_loader_get_format(loader);
            CHECK(format != NULL && strcmp(gdk_pixbuf_format_get_name(format), "clp") == 0,
                  "%s: the stream was not taken for a clipboard file", s->name);
            /* Borrowed from the loader: it is not released here and must not be used after the
               loader's last reference is dropped. */
            GdkPixbuf *got = gdk_pixbuf_loader_get_pixbuf(loader);
            char where[128];
            CHECK(got != NULL && same_pixels(got, s->expected, where, sizeof where),
                  "%s in pieces of %zu: %s", s->name, (size_t)pieces[k], got ? where : "no pixbuf");
            CHECK(progress.prepared == 1, "%s: prepared %d times", s->name, progress.prepared);
            int announced = 0;
            for (int row = 0; row < progress.height; ++row) announced += progress.rows[row];
            /* The height must be positive because 0 announced rows of 0 would otherwise pass when
               area-prepared was never emitted. */
            CHECK(announced == progress.height && progress.height > 0,
                  "%s: %d of %d rows announced", s->name, announced, progress.height);
            g_free(progress.rows);
            g_clear_error(&error);
            g_object_unref(loader);
        }
        g_free(bytes);
    }
}

/* Distance of two pixels, alpha included; fully transparent ones are alike. */
static int distance(const guchar *a, int an, const guchar *b, int bn) {
    /* The result is the largest difference in any one channel, not a sum: (10, 20, 30) without
       alpha against (12, 20, 25, 255) gives 5. */
    const int alpha_a = an == 4 ? a[3] : 255;
    const int alpha_b = bn == 4 ? b[3] : 255;
    if (alpha_a == 0 && alpha_b == 0) return 0;
    int worst = abs(alpha_a - alpha_b);
    for (int c = 0; c < 3; ++c) worst = MAX(worst, abs(a[c] - b[c]));
    return worst;
}

/* The mean of the 2 x 2 block at (x, y) of a pixbuf, colours weighted by alpha. */
static void block_mean(GdkPixbuf *full, int x, int y, guchar out[4]) {
    /* Here x and y count blocks, not pixels. The caller keeps them below half the width and
       height, so 2x + 1 and 2y + 1 stay inside the picture; the last column or row of an odd size
       belongs to no block. */
    const int n = gdk_pixbuf_get_n_channels(full);
    const int stride = gdk_pixbuf_get_rowstride(full);
    const guchar *pixels = gdk_pixbuf_read_pixels(full);
    int sums[4] = {0, 0, 0, 0};
    for (int dy = 0; dy < 2; ++dy) {
        for (int dx = 0; dx < 2; ++dx) {
            const guchar *p =
                pixels + (gsize)(2 * y + dy) * (gsize)stride + (gsize)((2 * x + dx) * n);
            const int a = n == 4 ? p[3] : 255;
            /* Weighting keeps the colour of transparent pixels out of the mean. Two opaque pixels
               with red 200 and two transparent ones with red 0 sum to 102000 over an alpha sum of
               510, which gives red 200 and alpha 128; a plain mean would darken the red to 100. */
            for (int c = 0; c < 3; ++c) sums[c] += p[c] * a;
            sums[3] += a;
        }
    }
    /* Adding half the divisor rounds to the nearest value. A block that is wholly transparent has
       a zero divisor and gets black. */
    for (int c = 0; c < 3; ++c)
        out[c] = (guchar)(sums[3] == 0 ? 0 : (sums[c] + sums[3] / 2) / sums[3]);
    out[3] = (guchar)((sums[3] + 2) / 4);
}

/* A program that asks for half the size (gdk_pixbuf_loader_set_size, as
 * thumbnailers do) gets a pixbuf of that size from the loader itself, each
 * pixel the mean of its 2 x 2 block, every row announced. */
static void test_scaled(void) {
    for (guint i = 0; i < samples->len; ++i) {
        const Sample *s = g_ptr_array_index(samples, i);
        const int width = gdk_pixbuf_get_width(s->expected) / 2;
        const int height = gdk_pixbuf_get_height(s->expected) / 2;
        /* Half of a single row or column is 0, which leaves no picture to ask for. */
        if (width < 1 || height < 1) continue;
        gchar *bytes = NULL;
        gsize length = 0;
        if (!g_file_get_contents(s->clp, &bytes, &length, NULL)) exit(2);
        GdkPixbufLoader *loader = gdk_pixbuf_loader_new_with_type("clp", NULL);
        /* The size has to be requested before the first write, because the loader ignores a
           request made after it has learnt the picture's own size. */
        gdk_pixbuf_loader_set_size(loader, width, height);
        Progress progress = {0, NULL, 0};
        g_signal_connect(loader, "area-prepared", G_CALLBACK(on_prepared), &progress);
        g_signal_connect(loader, "area-updated", G_CALLBACK(on_updated), &progress);
        GError *error = NULL;
        gboolean ok = gdk_pixbuf_loader_write(loader, (const guchar *)bytes, length, &error);
        ok = gdk_pixbuf_loader_close(loader, ok ? &error : NULL) && ok;
        CHECK(ok, "%s at half size: %s", s->name, error ? error->message : "failed");
        /* The pixbuf the loader made, before gdk-pixbuf would scale it. */
        CHECK(progress.height == height, "%s: prepared a pixbuf %d high, not %d", s->name,
              progress.height, height);
        int announced = 0;
        for (int row = 0; row < progress.height; ++row) announced += progress.rows[row];
        CHECK(announced == progress.height, "%s: %d of %d rows announced", s->name, announced,
              progress.height);
        GdkPixbuf *got = gdk_pixbuf_loader_get_pixbuf(loader);
        /* Pixels are compared only after a successful load; a failed one has been reported above. */
        if (ok && got != NULL) {
            const int n = gdk_pixbuf_get_n_channels(got);
            int worst = 0;
            for (int y = 0; y < height; ++y) {
                const guchar *row =
                    gdk_pixbuf_read_pixels(got) + (gsize)y * (gsize)gdk_pixbuf_get_rowstride(got);
                for (int x = 0; x < width; ++x) {
                    guchar want[4];
                    block_mean(s->expected, x, y, want);
                    /* block_mean always fills four channels, hence the fixed 4 for the wanted
                       pixel, while the loader's may have three. */
                    worst = MAX(worst, distance(row + x * n, n, want, 4));
                }
            }
            /* A difference of up to 2 in a channel is accepted, which leaves room for another way
               of rounding the mean. */
            CHECK(worst <= 2, "%s at half size: a pixel differs by %d", s->name, worst);
        }
        g_free(progress.rows);
        g_clear_error(&error);
        g_object_unref(loader);
        g_free(bytes);
    }
}

/* Loads every sample four times and counts the loads that fail or differ. The count travels back
   through the thread's return value, so the threads share no writable data of the test's own. */
static gpointer load_all(gpointer data) {
    (void)data;
    gsize wrong = 0;
    for (int round = 0; round < 4; ++round) {
        for (guint i = 0; i < samples->len; ++i) {
            const Sample *s = g_ptr_array_index(samples, i);
            GdkPixbuf *got = gdk_pixbuf_new_from_file(s->clp, NULL);
            char where[128];
            /* The NULL test comes first, so same_pixels is not called without a pixbuf. The
               position it reports is dropped; only the count matters here. */
            if (got == NULL || !same_pixels(got, s->expected, where, sizeof where)) ++wrong;
            if (got != NULL) g_object_unref(got);
        }
    }
    return GSIZE_TO_POINTER(wrong);
}

static void test_threads(void) {
    enum { kThreads = 8 };
    GThread *threads[kThreads];
    for (int t = 0; t < kThreads; ++t) threads[t] = g_thread_new("load", load_all, NULL);
    gsize wrong = 0;
    /* Joining waits for each thread, so no load is still running when the sum is checked on the
       main thread. With 12 samples that sum covers 8 x 4 x 12 = 384 loads. */
    for (int t = 0; t < kThreads; ++t) wrong += GPOINTER_TO_SIZE(g_thread_join(threads[t]));
    CHECK(wrong == 0, "%zu loads on %d threads went wrong", (size_t)wrong, kThreads);
}

/* Stores the value lowest byte first whatever the host's byte order: 0xFFFFFF00 becomes 00 FF FF
   FF. The caller must have four bytes at p. */
static void put32(guchar *p, guint32 v) {
    for (int i = 0; i < 4; ++i) p[i] = (guchar)(v >> (8 * i));
}

/* One damaged file, built in one of two ways. With bytes of its own the file is exactly those, and
   keep and patch are ignored; otherwise it is the 24-bit sample, first cut to the kept length and
   then patched. */
typedef struct {
    const char *name;
    gsize keep;     /* bytes of the 24-bit sample kept (0: all) */
    /* A patch is applied after the cut and is not checked against the length, so a row that uses
       both must keep the patched bytes. */
    gsize patch_at; /* where a value is written (0: nowhere) */
    guint32 patch;
    int patch_bytes; /* 2 or 4 */
    const char *own; /* bytes of its own instead of the sample's */
    /* Given outright because the bytes may contain NULs, where strlen would stop: for 50 C3 01 00
       it would answer 3. */
    gsize own_length;
    gboolean same_message; /* the command's words; not where memory runs out */
    gint code;             /* the GdkPixbufError the result code maps to */
} Hostile;

enum {
    C = GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
    M = GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
    U = GDK_PIXBUF_ERROR_UNSUPPORTED_OPERATION,
};

/* The 24-bit sample has one entry (format, length, offset from byte 6) whose
 * bitmap header starts at byte 93: width at 97, height at 101, bits per pixel
 * at 107, compression at 109. */
static const Hostile hostile[] = {
    {"identifier only", 0, 0, 0, 0, "\x50\xC3", 2, TRUE, C},
    {"an empty directory of 65535 entries", 0, 0, 0, 0, "\x50\xC3\xFF\xFF", 4, TRUE, C},
    {"cut short in the directory", 40, 0, 0, 0, NULL, 0, TRUE, C},
    {"cut short in the bitmap header", 110, 0, 0, 0, NULL, 0, TRUE, C},
    {"cut short in the rows", 2000, 0, 0, 0, NULL, 0, TRUE, C},
    {"entry offset beyond the end", 0, 10, 0xFFFFFF00u, 4, NULL, 0, TRUE, C},
    {"huge width", 0, 97, 0x7FFFFFFFu, 4, NULL, 0, TRUE, M},
    {"huge height", 0, 101, 0x7FFFFFFFu, 4, NULL, 0, FALSE, C},
    {"negative width", 0, 97, 0x80000000u, 4, NULL, 0, TRUE, U},
    {"7 bits per pixel", 0, 107, 7, 2, NULL, 0, TRUE, U},
    {"compressed rows", 0, 109, 1, 4, NULL, 0, TRUE, U},
    {"a text entry beyond the end", 0, 0, 0, 0,
     "\x50\xC3\x01\x00\x01\x00\x05\x00\x00\x00\x5D\x00\x00\x00", 14, TRUE, C},
    {"text", 0, 0, 0, 0, "hello, world\n", 13, TRUE, GDK_PIXBUF_ERROR_UNKNOWN_TYPE},
    {"NT layout cut short", 0, 0, 0, 0, "\x51\xC3\x01\x00\x08\x00\x00\x00", 8, TRUE, C},
};

/* Each case is written to the scratch directory and goes three ways: through the command, whose
   message becomes the expected one, through a loader of the named type, and through gdk-pixbuf's
   own choice of loader. All three must refuse it. */
static void test_hostile(const char *directory) {
    char *sample = g_build_filename(directory, "bitmap-24bit.clp", NULL);
    gchar *original = NULL;
    gsize original_length = 0;
    if (!g_file_get_contents(sample, &original, &original_length, NULL)) exit(2);
    for (size_t i = 0; i < sizeof hostile / sizeof hostile[0]; ++i) {
        const Hostile *h = &hostile[i];
        GByteArray *bytes = g_byte_array_new();
        if (h->own != NULL) {
            g_byte_array_append(bytes, (const guint8 *)h->own, (guint)h->own_length);
        } else {
            g_byte_array_append(
                bytes, (const guint8 *)original,
                (guint)(h->keep != 0 ? MIN(h->keep, original_length) : original_length));
            if (h->patch_at != 0 && h->patch_bytes == 4) put32(bytes->data + h->patch_at, h->patch);
            /* The low byte goes first, as in put32: a depth of 7 at 107 stores 07 00. */
            if (h->patch_at != 0 && h->patch_bytes == 2) {
                bytes->data[h->patch_at] = (guint8)h->patch;
                bytes->data[h->patch_at + 1] = (guint8)(h->patch >> 8);
            }
        }
        char *file = g_build_filename(scratch, "hostile.clp", NULL);
        if (!g_file_set_contents(file, (const gchar *)bytes->data, (gssize)bytes->len, NULL))
            exit(2);

        /* The command's message for the file, less its name. */
        const char *arguments[] = {command, "convert", file, "-o", scratch, NULL};
        char *errors = NULL;
        const gboolean converted = run_command(arguments, &errors);
        CHECK(!converted, "%s: the command converted it", h->name);
        /* The command's line is expected to read "vexclip: FILE: words", and only the words are
           compared. If it has another form, expected stays NULL and the message check fails for
           the rows that ask for the same words. */
        char *prefix = g_strconcat("vexclip: ", file, ": ", NULL);
        char *expected = NULL;
        if (g_str_has_prefix(errors, prefix)) {
            expected = g_strdup(errors + strlen(prefix));
            /* Drops the line end, which a GError's message does not carry. */
            g_strchomp(expected);
        }

        /* Naming the type skips the detection from the bytes, so even the plain text case reaches
           this loader. */
        GdkPixbufLoader *loader = gdk_pixbuf_loader_new_with_type("clp", NULL);
        CHECK(loader != NULL, "no loader of type clp");
        if (loader == NULL) exit(1);
        GError *error = NULL;
        gboolean ok = gdk_pixbuf_loader_write(loader, bytes->data, bytes->len, &error);
        /* The refusal may come while the bytes are written or only at the close, where a file that
           ends too early can show itself. Either counts, and the first error is kept. */
        ok = gdk_pixbuf_loader_close(loader, ok ? &error : NULL) && ok;
        CHECK(!ok && error != NULL, "%s: loaded without an error", h->name);
        if (error != NULL) {
            /* The code is compared below as a plain number, which means something only within this
               domain. */
            CHECK(error->domain == GDK_PIXBUF_ERROR, "%s: error of another domain", h->name);
            CHECK(error->code == h->code, "%s: error code %d, not %d", h->name, error->code,
                  h->code);
            CHECK(!h->same_message || (expected != NULL && strcmp(error->message, expected) == 0),
                  "%s: the loader says \"%s\", the command \"%s\"", h->name, error->message,
                  errors);
        }
        /* Also resets the pointer to NULL, as the next call that reports through it requires. */
        g_clear_error(&error);
        g_object_unref(loader);

        /* The whole file at once; the type may or may not be found. */
        GdkPixbuf *got = gdk_pixbuf_new_from_file(file, &error);
        CHECK(got == NULL && error != NULL, "%s: gdk_pixbuf_new_from_file gave no error", h->name);
        if (got != NULL) g_object_unref(got);
        g_clear_error(&error);

        g_unlink(file);
        g_free(file);
        g_free(expected);
        g_free(prefix);
        g_free(errors);
        g_byte_array_unref(bytes);
    }
    g_free(original);
    g_free(sample);
}

/* Clipboard files whose headers claim pictures of hundreds of megabytes
 * that they do not hold. */
static const char *const claims[] = {"dib4_47x16777225_one_row.clp", "dib1_33x16777218_one_row.clp",
                                     "rle8_2x268435586_two_pixels.clp"};

/* Each loaded in a child process, which must get a GError and stay within a
 * bound on its memory (the loader and its libraries take a few MiB). */
static void test_claims(const char *directory) {
    /* 64 MiB, in the KiB that Linux uses for ru_maxrss. */
    enum { kBoundKiB = 64 * 1024 };
    for (size_t i = 0; i < sizeof claims / sizeof claims[0]; ++i) {
        char *file = g_build_filename(directory, claims[i], NULL);
        /* Empties the stream before the fork, so that the child does not inherit buffered text. */
        fflush(stderr);
        /* A separate process gives each file a peak memory figure of its own; in this process the
           peak would include the earlier tests. It also means that a crash fails one check instead
           of ending the run. */
        const pid_t child = fork();
        if (child == 0) {
            GError *error = NULL;
            GdkPixbuf *got = gdk_pixbuf_new_from_file(file, &error);
            /* Status 0 means refused with an error of gdk-pixbuf's domain. _exit leaves without
               running the exit handlers or flushing the streams inherited from the parent. */
            _exit(got == NULL && error != NULL && error->domain == GDK_PIXBUF_ERROR ? 0 : 1);
        }
        int status = 0;
        struct rusage usage;
        /* wait4 both collects the child and returns the resource usage of that child alone. The
           first operand keeps it from being called when the fork failed. */
        CHECK(child > 0 && wait4(child, &status, 0, &usage) == child, "%s: no child", claims[i]);
        /* A child killed by a signal has not exited normally, so it fails here too. */
        CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0, "%s: loaded without a GError",
              claims[i]);
        CHECK(usage.ru_maxrss < kBoundKiB, "%s: took %ld KiB", claims[i], usage.ru_maxrss);
        g_free(file);
    }
}

int main(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: %s VEXCLIP_COMMAND SAMPLES_DIR FIXTURES_DIR\n", argv[0]);
        return 2;
    }
    command = argv[1];
    GError *error = NULL;
    /* Must exist before prepare_samples, which has the command write its PNG files there. The
       samples in turn must be ready before the file, stream, scaling and thread tests, which loop
       over them. */
    scratch = g_dir_make_tmp("vexclip-pixbuf-test-XXXXXX", &error);
    if (scratch == NULL) {
        fprintf(stderr, "%s\n", error->message);
        return 2;
    }
    prepare_samples(argv[2]);
    test_files();
    test_streams();
    test_scaled();
    test_threads();
    test_hostile(argv[2]);
    test_claims(argv[3]);
    for (guint i = 0; i < samples->len; ++i) {
        Sample *s = g_ptr_array_index(samples, i);
        g_object_unref(s->expected);
        g_free(s->clp);
        g_free(s->name);
        g_free(s);
    }
    /* Frees the array alone: it was made without a free function for its elements, so the loop
       above has to release them first. */
    g_ptr_array_free(samples, TRUE);
    g_rmdir(scratch);
    g_free(scratch);
    if (failures != 0) {
        fprintf(stderr, "%d failures\n", failures);
        return 1;
    }
    printf("all loader cases pass\n");
    return 0;
}
