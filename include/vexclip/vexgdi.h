/* The Windows graphics types and calls that the module and its hosts use,
 * declared here so that no platform header is needed. On Windows they bind to
 * the system's DLLs; on Linux the kernel library provides them. Code that
 * includes <windows.h> itself defines VEXCLIP_USE_WINDOWS_H first. */
#ifndef VEXCLIP_VEXGDI_H
#define VEXCLIP_VEXGDI_H

#include <stdint.h>

#include "vexclip/vexcall.h"

#if defined(_WIN32) && defined(VEXCLIP_USE_WINDOWS_H)
#include <windows.h>
#else

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HWND__ *HWND;
typedef struct HDC__ *HDC;
typedef struct HPALETTE__ *HPALETTE;
typedef void *HGDIOBJ;
typedef void *HLOCAL;

typedef struct tagRGBQUAD {
    uint8_t rgbBlue;
    uint8_t rgbGreen;
    uint8_t rgbRed;
    uint8_t rgbReserved;
} RGBQUAD;

typedef struct tagPALETTEENTRY {
    uint8_t peRed;
    uint8_t peGreen;
    uint8_t peBlue;
    uint8_t peFlags;
} PALETTEENTRY;

typedef struct tagLOGPALETTE {
    uint16_t palVersion;
    uint16_t palNumEntries;
    PALETTEENTRY palPalEntry[1];
} LOGPALETTE;

typedef struct tagTEXTMETRICA {
    int32_t tmHeight;
    int32_t tmAscent;
    int32_t tmDescent;
    int32_t tmInternalLeading;
    int32_t tmExternalLeading;
    int32_t tmAveCharWidth;
    int32_t tmMaxCharWidth;
    int32_t tmWeight;
    int32_t tmOverhang;
    int32_t tmDigitizedAspectX;
    int32_t tmDigitizedAspectY;
    uint8_t tmFirstChar;
    uint8_t tmLastChar;
    uint8_t tmDefaultChar;
    uint8_t tmBreakChar;
    uint8_t tmItalic;
    uint8_t tmUnderlined;
    uint8_t tmStruckOut;
    uint8_t tmPitchAndFamily;
    uint8_t tmCharSet;
} TEXTMETRICA;

#define LMEM_ZEROINIT 0x40u

HDC VEX_CALL GetDC(HWND window);
int VEX_CALL ReleaseDC(HWND window, HDC dc);
int VEX_CALL GetTextMetricsA(HDC dc, TEXTMETRICA *metrics);
int VEX_CALL TextOutA(HDC dc, int x, int y, const char *text, int length);
HPALETTE VEX_CALL CreatePalette(const LOGPALETTE *palette);
unsigned VEX_CALL GetPaletteEntries(HPALETTE palette, unsigned start, unsigned count,
                                    PALETTEENTRY *entries);
int VEX_CALL DeleteObject(HGDIOBJ object);
HLOCAL VEX_CALL LocalAlloc(unsigned flags, uintptr_t bytes);
HLOCAL VEX_CALL LocalFree(HLOCAL block);
char *VEX_CALL lstrcpyA(char *destination, const char *source);

#ifdef __cplusplus
}
#endif

#endif /* VEXCLIP_USE_WINDOWS_H */
#endif
