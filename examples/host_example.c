/* A host of the vexclip module, as "How a host uses the module" in the
 * README describes it: it loads the module, has it describe the picture of a
 * clipboard file, loads the picture row by row and reads its palette.
 *
 *     cc host_example.c $(pkg-config --cflags --libs vexclip) -o host_example
 *     ./host_example a.clp
 *
 * prints "a.clp: 64x48, 8 bits per pixel, 48 rows, 256 colours". */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include <vexclip/vexclip.h>
#include <vexclip/vexkern.h>

/* The row callback's user word is 32 bits wide, too narrow for a pointer
 * here; the example counts in a static record instead. */
static struct {
    int32_t rows;
    int flagsRight;
} delivered = {0, 1};

static FltResult VEX_CALL take_row(uint32_t user, FltBitmap *bitmap, uint8_t *row, uint32_t flags,
                                   int32_t rowIndex, int32_t rowCount, uint32_t info) {
    (void)user, (void)row, (void)rowCount, (void)info;
    const int first = rowIndex == 0, last = rowIndex == bitmap->height - 1;
    if (((flags & FLT_ROW_FIRST) != 0) != first || ((flags & FLT_ROW_LAST) != 0) != last)
        delivered.flagsRight = 0;
    ++delivered.rows;
    return FLT_SUCCESS;
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE.clp\n", argv[0]);
        return 2;
    }
    const char *path = argv[1];
    void *module = dlopen("libvexclip.so", RTLD_NOW);
    if (module == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    FltInfoProc info = (FltInfoProc)dlsym(module, "fltInfo");
    FltLoadProc load = (FltLoadProc)dlsym(module, "fltLoad");
    if (info == NULL || load == NULL) {
        fprintf(stderr, "libvexclip.so lacks fltInfo or fltLoad\n");
        return 1;
    }

    /* 1. Describe the picture; the file stays open until closed here. */
    int32_t file = KrnFileOpen(path, KRN_OPEN_READ, KRN_S_IREAD);
    if (file < 0) {
        fprintf(stderr, "%s: cannot open\n", path);
        return 1;
    }
    FltImageInfo image;
    memset(&image, 0, sizeof image);
    FltInfoRequest probe;
    memset(&probe, 0, sizeof probe);
    probe.file = file;
    probe.info = &image;
    FltResult result = info(&probe);
    KrnFileClose(file);
    if (result != FLT_SUCCESS) {
        fprintf(stderr, "%s: fltInfo failed (%d)\n", path, (int)result);
        return 1;
    }

    /* 2. Load it into a target of the size and depth described. */
    FltBitmap target;
    memset(&target, 0, sizeof target);
    target.width = image.width;
    target.height = image.height;
    target.bitsPerPixel = image.bitsPerPixel;
    target.bytesPerLine = ((image.width * image.bitsPerPixel + 31) / 32) * 4;
    FltLoadRequest request;
    memset(&request, 0, sizeof request);
    request.fileName = path;
    request.bitmap = &target;
    request.rowProc = take_row;
    result = load(&request);
    if (result != FLT_SUCCESS) {
        fprintf(stderr, "%s: fltLoad failed (%d)\n", path, (int)result);
        return 1;
    }

    /* The palette is the host's to read and to delete. */
    unsigned colours = 0;
    if (target.palette != NULL) {
        PALETTEENTRY entries[256];
        colours = GetPaletteEntries(target.palette, 0, 256, entries);
        DeleteObject(target.palette);
    }
    dlclose(module);
    if (!delivered.flagsRight) {
        fprintf(stderr, "%s: rows flagged wrongly\n", path);
        return 1;
    }
    printf("%s: %dx%d, %d bits per pixel, %d rows, %u colours\n", path, (int)target.width,
           (int)target.height, (int)target.bitsPerPixel, (int)delivered.rows, colours);
    return 0;
}
