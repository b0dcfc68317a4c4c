/* libvexclip-host: what every host of the vexclip module shares.
 *
 * It finds and loads the module (libvexclip.so), presents any clipboard file
 * in the layout the module reads, describes a file with fltInfo, loads its
 * first bitmap or text with fltLoad (16- and 32-bit rows decoded to RGB,
 * palettes turned into colours, rows handed over top row first) and saves an
 * image with fltSave. The vexclip command, the gdk-pixbuf loader and the
 * Python binding are built on it.
 *
 * Every call that can fail returns VEXCLIP_HOST_OK or a failure code and, when
 * `message` is not NULL, writes a NUL-terminated explanation of at most
 * `message_size` bytes there. A loaded module may be used from several
 * threads at once. */
#ifndef VEXCLIP_VEXCLIP_HOST_H
#define VEXCLIP_VEXCLIP_HOST_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__) && !defined(_WIN32)
#define VEXCLIP_HOST_API __attribute__((visibility("default")))
#else
#define VEXCLIP_HOST_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes: 0 is success. A failure that the module reported, or that the
 * host found where the module would report it (a block cut short:
 * FLT_ERR_READ), is the module's code, one of the negative FLT_ERR_ values of
 * vexclip.h. The host's own failures are small positive codes, never one of
 * the module's; vexclip_host_strerror says what each means. */
#define VEXCLIP_HOST_OK 0
#define VEXCLIP_HOST_FAILED 1          /* a failure of no other kind; a module result of 0 */
#define VEXCLIP_HOST_ERR_NO_MEMORY 2   /* an allocation failed */
#define VEXCLIP_HOST_ERR_IO 3          /* reading or writing a file failed */
#define VEXCLIP_HOST_ERR_NOT_FOUND 4   /* no such file */
#define VEXCLIP_HOST_ERR_UNSUPPORTED 5 /* a picture of a kind that cannot be read or written */
#define VEXCLIP_HOST_ERR_DAMAGED 6     /* the file contradicts itself or is cut short */
#define VEXCLIP_HOST_ERR_TOO_LARGE 7   /* over a limit (the bytes one picture may take) */
#define VEXCLIP_HOST_ERR_STOPPED 8     /* a sink callback stopped the load */
#define VEXCLIP_HOST_ERR_MODULE 9      /* the module broke its interface */
#define VEXCLIP_HOST_ERR_USAGE 10      /* a required argument is missing or out of range */

/* Room enough for any message. */
#define VEXCLIP_HOST_MESSAGE_SIZE 1024

typedef struct vexclip_host vexclip_host;

/* What fltInfo reports of a clipboard file, and which layout it has. */
typedef struct vexclip_host_info {
    uint32_t layout;      /* identifier word the file began with; above 0xFFFF: none */
    char layout_name[16]; /* "0xC350", "0xC351", "0xC352", ..., or "unknown" */
    uint32_t format_id;
    int32_t width;
    int32_t height;
    int32_t bits_per_pixel;
    int32_t image_size;
    char compression[20];
    int32_t row_order;
    int32_t color_order;
    int32_t alpha;                            /* 1: a 32-bit picture with straight alpha */
    int32_t warning_count;                    /* what had to be guessed to read the file */
    char warnings[VEXCLIP_HOST_MESSAGE_SIZE]; /* one a line, each ended by '\n' */
} vexclip_host_info;

/* The picture a load delivers. Indexed pictures (1, 4 or 8 bits per pixel)
 * have one palette index per pixel byte and 2^bits palette colours; 24 bits
 * per pixel is RGB, 3 bytes per pixel; 32 is RGBA with straight alpha, 4
 * bytes per pixel (only when the load asks for VEXCLIP_HOST_LOAD_ALPHA). */
typedef struct vexclip_host_header {
    int32_t width;
    int32_t height;
    int32_t bits_per_pixel;  /* 1, 4, 8, 24 or 32 */
    int32_t palette_size;    /* colours in palette; 0 for RGB */
    uint8_t palette[256][3]; /* red, green, blue */
} vexclip_host_header;

/* Bytes of one row as loads deliver and saves take them. */
VEXCLIP_HOST_API size_t vexclip_host_row_bytes(const vexclip_host_header *header);

/* Receives a load. begin is called once before the first row; row once per
 * row, `top` counting from the top row, with `done` rows of `total`
 * delivered so far (rows come in the order the file stores them, which is
 * usually the bottom row first). A callback that returns nonzero stops the
 * load, which then fails with VEXCLIP_HOST_ERR_STOPPED. Either may be NULL. */
typedef struct vexclip_host_sink {
    int (*begin)(void *user, const vexclip_host_header *header);
    int (*row)(void *user, int32_t top, const uint8_t *pixels, int32_t done, int32_t total);
    void *user;
} vexclip_host_sink;

/* Loads the module. `module_path` is taken as given when not NULL; otherwise
 * the file that the environment variable VEXCLIP_MODULE names; otherwise
 * libvexclip.so in the directory this library was loaded from. Nothing is
 * looked for in the current directory. Returns NULL, with a message that
 * lists the places tried, when no module could be loaded. */
VEXCLIP_HOST_API vexclip_host *vexclip_host_open(const char *module_path, char *message,
                                                 size_t message_size);
/* What a host opened with vexclip_host_open_with holds files to; a field of
 * 0 takes the default. */
typedef struct vexclip_host_options {
    /* The most bytes one picture may take at the depth the file stores it
     * (rows padded to 32 bits); a larger one fails with
     * VEXCLIP_HOST_ERR_TOO_LARGE before anything is allocated for it. */
    uint64_t max_image_bytes;
    /* The code pages in which text is read and drawn, instead of those of
     * each file's CF_LOCALE (1252 and 437 without one). An ANSI code page
     * without an OEM one comes with the OEM code page that Windows pairs
     * with it; an OEM code page needs an ANSI one. */
    uint32_t ansi_code_page;
    uint32_t oem_code_page;
    /* How metafile pictures (CF_ENHMETAFILE, CF_METAFILEPICT) are drawn: at
     * metafile_dpi dots per inch (1 to 100000; 0: 96), or metafile_width
     * pixels wide (1 to 32767), the height in proportion; metafile_flags are
     * VEXCLIP_HOST_METAFILE_*. */
    double metafile_dpi;
    uint32_t metafile_width;
    uint32_t metafile_flags;
} vexclip_host_options;

/* The background stays transparent (loaded as alpha with
 * VEXCLIP_HOST_LOAD_ALPHA) rather than white. */
#define VEXCLIP_HOST_METAFILE_TRANSPARENT 0x1u
/* Edges and text smoothed; GDI draws without. */
#define VEXCLIP_HOST_METAFILE_ANTIALIAS 0x2u

#define VEXCLIP_HOST_DEFAULT_MAX_IMAGE_BYTES (256ull << 20)

/* vexclip_host_open with `options` (NULL: every default). Returns NULL, with
 * a message, for options it does not take. */
VEXCLIP_HOST_API vexclip_host *vexclip_host_open_with(const char *module_path,
                                                      const vexclip_host_options *options,
                                                      char *message, size_t message_size);
VEXCLIP_HOST_API void vexclip_host_close(vexclip_host *host);
/* The file the module was loaded from. */
VEXCLIP_HOST_API const char *vexclip_host_module_path(const vexclip_host *host);

/* In messages about a file, `display` names it; NULL leaves the name out. */
VEXCLIP_HOST_API int32_t vexclip_host_describe(vexclip_host *host, const char *file,
                                               const char *display, vexclip_host_info *info,
                                               char *message, size_t message_size);

/* Load flag: deliver a picture with alpha as RGBA (32 bits per pixel);
 * without it, such a picture is composited over white into RGB. */
#define VEXCLIP_HOST_LOAD_ALPHA 0x1u

/* Loads the first bitmap or text of `file` into `sink`. *more_pictures, when
 * not NULL, is set to 1 when the file holds further pictures that were not
 * loaded. */
VEXCLIP_HOST_API int32_t vexclip_host_load(vexclip_host *host, const char *file,
                                           const char *display, uint32_t flags,
                                           const vexclip_host_sink *sink, int *more_pictures,
                                           char *message, size_t message_size);

/* Chooses the size of a scaled load: called once, before the sink's begin,
 * with the picture's width and height in *width and *height, which it sets
 * to the size wanted. Nonzero stops the load, which then fails with
 * VEXCLIP_HOST_ERR_STOPPED. */
typedef int (*vexclip_host_size_proc)(void *user, int32_t *width, int32_t *height);

/* Loads as vexclip_host_load does, at the size choose_size picks (called with
 * the sink's user). At the picture's own size the rows are those of
 * vexclip_host_load; at any other, the sink gets RGB rows (RGBA for a
 * picture with alpha and VEXCLIP_HOST_LOAD_ALPHA) of that size, each pixel
 * the mean of the picture's area it covers. Only the rows not yet complete
 * are held, never the whole picture, so a thumbnail of a huge picture takes
 * little memory. */
VEXCLIP_HOST_API int32_t vexclip_host_load_scaled(vexclip_host *host, const char *file,
                                                  const char *display, uint32_t flags,
                                                  vexclip_host_size_proc choose_size,
                                                  const vexclip_host_sink *sink, int *more_pictures,
                                                  char *message, size_t message_size);

/* A whole loaded picture: header, then height rows of
 * vexclip_host_row_bytes(&header) bytes each, top row first. */
typedef struct vexclip_host_image {
    vexclip_host_header header;
    int more_pictures;
    size_t row_bytes;
    uint8_t *pixels;
    int32_t warning_count;
    char warnings[VEXCLIP_HOST_MESSAGE_SIZE]; /* as in vexclip_host_info */
} vexclip_host_image;

VEXCLIP_HOST_API int32_t vexclip_host_load_image(vexclip_host *host, const char *file,
                                                 const char *display, uint32_t flags,
                                                 vexclip_host_image **image, char *message,
                                                 size_t message_size);
VEXCLIP_HOST_API void vexclip_host_free_image(vexclip_host_image *image);

/* How many pictures `file` holds: the module delivers each of its CF_TEXT and
 * CF_DIB entries in turn, and a load stops after the first; 1 when the
 * picture comes from another kind of entry. Needs no module. */
VEXCLIP_HOST_API int32_t vexclip_host_picture_count(const char *file, const char *display,
                                                    int32_t *count, char *message,
                                                    size_t message_size);
/* The resolution fields (biXPelsPerMeter, biYPelsPerMeter: pixels per
 * metre) of picture `index`'s bitmap, as the file stores them; 0 for a text,
 * a device bitmap or a picture without them. Needs no module. */
VEXCLIP_HOST_API int32_t vexclip_host_resolution(const char *file, const char *display,
                                                 int32_t index, int32_t *x_pels_per_meter,
                                                 int32_t *y_pels_per_meter, char *message,
                                                 size_t message_size);
/* Loads picture `index` (0 to the count less 1; 0 is the picture of
 * vexclip_host_load_image) as vexclip_host_load_image does. */
VEXCLIP_HOST_API int32_t vexclip_host_load_picture_image(vexclip_host *host, const char *file,
                                                         const char *display, int32_t index,
                                                         uint32_t flags, vexclip_host_image **image,
                                                         char *message, size_t message_size);

/* Writes a clipboard file of one bitmap at `bits` bits per pixel (1, 4, 8 or
 * 24; 0: the smallest of them that holds every colour exactly, else 24) from
 * `pixels`, laid out as loads deliver them (palette_size colours for an
 * indexed header; every index must be below it). A header of 32 bits per
 * pixel is RGBA, straight alpha, composited over white as every host path
 * flattens alpha: out = (a * c + (255 - a) * 255 + 127) / 255. The file is
 * replaced only when it is complete. */
VEXCLIP_HOST_API int32_t vexclip_host_save(vexclip_host *host, const char *file,
                                           const char *display, const vexclip_host_header *header,
                                           const uint8_t *pixels, int32_t bits, char *message,
                                           size_t message_size);

/* vexclip_host_save with the bitmap's resolution fields (biXPelsPerMeter,
 * biYPelsPerMeter: pixels per metre), which vexclip_host_save writes as 0. */
VEXCLIP_HOST_API int32_t vexclip_host_save_at_resolution(
    vexclip_host *host, const char *file, const char *display, const vexclip_host_header *header,
    const uint8_t *pixels, int32_t bits, int32_t x_pels_per_meter, int32_t y_pels_per_meter,
    char *message, size_t message_size);

/* The text of `file` as `vexclip text` writes it: CF_UNICODETEXT, else
 * CF_TEXT (code page 1252), else CF_OEMTEXT (code page 437), in UTF-8 up to
 * the first NUL, line ends as stored. *text gets a NUL-terminated copy of
 * *length bytes (without the NUL), to be freed with vexclip_host_free_text;
 * *replaced, when not NULL, the number of bytes (16-bit units for
 * CF_UNICODETEXT) without a character, written as U+FFFD. Needs no module. */
VEXCLIP_HOST_API int32_t vexclip_host_text(const char *file, const char *display, char **text,
                                           size_t *length, size_t *replaced, char *message,
                                           size_t message_size);

/* Writes the name of a result code as `vexclip info --json` gives it
 * ("FLT_ERR_FORMAT"; "HOST_ERROR" for VEXCLIP_HOST_FAILED, "HOST_NO_MEMORY"
 * for VEXCLIP_HOST_ERR_NO_MEMORY and so on) into `name`, cut to `size` bytes
 * with the NUL; returns the length of the whole name. */
VEXCLIP_HOST_API size_t vexclip_host_result_name(int32_t code, char *name, size_t size);

/* What a result code means ("out of memory", "not a clipboard file"), as a
 * static string; never NULL. */
VEXCLIP_HOST_API const char *vexclip_host_strerror(int32_t code);

/* Extraction flags: also write every entry's stored bytes as raw/NN-NAME.bin;
 * write into a folder that exists already. */
#define VEXCLIP_HOST_EXTRACT_RAW 0x1u
#define VEXCLIP_HOST_EXTRACT_FORCE 0x2u
/* Extraction flag: also draw each metafile entry into NN-NAME.png beside it,
 * as the host's options say. */
#define VEXCLIP_HOST_EXTRACT_DRAW 0x4u

/* Writes every entry of `file` into the folder `folder` as `vexclip extract`
 * does: one file per entry (pictures as PNG, text as UTF-8, metafiles, ...)
 * and manifest.json. The folder is made; one that exists is refused unless
 * VEXCLIP_HOST_EXTRACT_FORCE. An entry that cannot be read is noted in the
 * manifest, its stored bytes written, and the others still extracted;
 * *damaged, when not NULL, is set to the number of such entries. */
VEXCLIP_HOST_API int32_t vexclip_host_extract(vexclip_host *host, const char *file,
                                              const char *display, const char *folder,
                                              uint32_t flags, int32_t *damaged, char *message,
                                              size_t message_size);

/* The manifest that extracting `file` would write, as NUL-terminated JSON
 * text, each entry's "output" the name it would be written under; nothing is
 * written, so no picture is drawn: a bitmap's "output" is its PNG, though one
 * that cannot be drawn is then written as NN-NAME.bin. Free *json with
 * vexclip_host_free_text. */
VEXCLIP_HOST_API int32_t vexclip_host_entries(vexclip_host *host, const char *file,
                                              const char *display, char **json, char *message,
                                              size_t message_size);
VEXCLIP_HOST_API void vexclip_host_free_text(char *text);

#ifdef __cplusplus
}
#endif

#endif
