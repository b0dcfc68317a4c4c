/* Byte offsets of the host records, in the layout of 4-byte and of 8-byte
 * pointers. Included from C and from C++. */
#include <stddef.h>

#include "vexclip/vexclip.h"
#include "vexclip/vexkern.h"
#include "vexclip/vexkern_codepage.h"

#ifdef __cplusplus
/* Stringising the condition makes it the compiler's message, with the field name and both offsets
   in it. */
#define LAYOUT_ASSERT(c) static_assert(c, #c)
#else
#define LAYOUT_ASSERT(c) _Static_assert(c, #c)
#endif

/* The pointer size of the current build picks the column, so each build checks one of the two
   layouts. */
#define AT(type, field, off32, off64) \
    LAYOUT_ASSERT(offsetof(type, field) == (sizeof(void *) == 4 ? (off32) : (off64)))

AT(FltBitmap, width, 8, 8);
AT(FltBitmap, height, 12, 12);
AT(FltBitmap, bitsPerPixel, 16, 16);
AT(FltBitmap, bytesPerLine, 20, 20);
AT(FltBitmap, palette, 40, 40);
/* The pointer-sized palette at 40 pushes later fields 4 bytes further with 8-byte pointers: 44
   becomes 48. */
AT(FltBitmap, rowOrder, 44, 48);
AT(FltBitmap, colorOrder, 48, 52);
AT(FltBitmap, xResolution, 68, 72);
AT(FltBitmap, yResolution, 72, 76);

AT(FltLoadRequest, fileName, 0, 0);
AT(FltLoadRequest, bitmap, 4, 8);
AT(FltLoadRequest, rowProc, 8, 16);
AT(FltLoadRequest, rowProcInfo, 12, 24);
/* Three pointers come before rowProcInfo, a shift of 12 bytes; 100 is no multiple of 8, so the
   record must be packed. */
AT(FltLoadRequest, rowProcUser, 88, 100);

AT(FltInfoRequest, file, 4, 4);
AT(FltInfoRequest, info, 8, 8);

AT(FltImageInfo, formatId, 0, 0);
AT(FltImageInfo, width, 20, 20);
AT(FltImageInfo, height, 24, 24);
AT(FltImageInfo, bitsPerPixel, 28, 28);
AT(FltImageInfo, imageSize, 36, 36);
AT(FltImageInfo, compression, 40, 40);
AT(FltImageInfo, rowOrder, 60, 60);
AT(FltImageInfo, colorOrder, 64, 64);

AT(FltSaveRequest, fileName, 0, 0);
AT(FltSaveRequest, bitmap, 4, 8);
AT(FltSaveRequest, bitsPerPixel, 8, 16);
AT(FltSaveRequest, flags, 16, 24);
AT(FltSaveRequest, saveParam1, 20, 28);
AT(FltSaveRequest, saveParam2, 24, 32);
/* Odd offsets also need packing; default alignment would move these procedures. */
AT(FltSaveRequest, beginProc, 1423, 1431);
AT(FltSaveRequest, endProc, 1427, 1439);
AT(FltSaveRequest, rowProc, 1431, 1447);
/* The record ends right after rowProc, with no tail padding: 1431 + 4 = 1435 and 1447 + 8 = 1455. */
LAYOUT_ASSERT(sizeof(FltSaveRequest) == (sizeof(void *) == 4 ? 1435 : 1455));

LAYOUT_ASSERT(sizeof(RGBQUAD) == 4);
LAYOUT_ASSERT(sizeof(PALETTEENTRY) == 4);
LAYOUT_ASSERT(sizeof(LOGPALETTE) == 8);
LAYOUT_ASSERT(offsetof(TEXTMETRICA, tmAveCharWidth) == 20);
LAYOUT_ASSERT(offsetof(TEXTMETRICA, tmCharSet) == 52);
