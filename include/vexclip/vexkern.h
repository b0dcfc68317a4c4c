/* The imaging kernel's operations (library VEXKERN), with their ordinals. */
#ifndef VEXCLIP_VEXKERN_H
#define VEXCLIP_VEXKERN_H

#include <stdint.h>

#include "vexclip/vexcall.h"
#include "vexclip/vexclip.h"
#include "vexclip/vexgdi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Open flags and permission modes, as the Windows C run time numbers them. */
#define KRN_O_RDWR 0x0002
#define KRN_O_CREAT 0x0100
#define KRN_O_TRUNC 0x0200
/* Without this bit the Windows run time opens in text mode, where CR LF pairs are translated and
   byte counts no longer match the file. */
#define KRN_O_BINARY 0x8000
/* Same value as KRN_O_CREAT, but this one belongs in the mode argument of KrnFileOpen, not in
   flags. */
#define KRN_S_IREAD 0x0100
#define KRN_S_IWRITE 0x0080
/* Read-only access is the absence of KRN_O_RDWR, so no access bit appears here. */
#define KRN_OPEN_READ KRN_O_BINARY
/* Comes to 0x8302. Opening with it empties an existing file at once, before anything is written. */
#define KRN_OPEN_WRITE (KRN_O_BINARY | KRN_O_CREAT | KRN_O_TRUNC | KRN_O_RDWR)

#if !defined(_WIN32) && defined(__GNUC__)
#define VEXKERN_API __attribute__((visibility("default")))
#else
#define VEXKERN_API
#endif

/* A handle of 0 is valid; OpenSucceeded rejects only negative results. */
VEXKERN_API int32_t VEX_CALL KrnFileOpen(const char *path, int32_t flags, int32_t mode); /* 189 */
VEXKERN_API int32_t VEX_CALL KrnFileClose(int32_t file);                                 /* 188 */
/* Returns the bytes moved, which may be fewer than count; ReadAll treats a short read as failure. */
VEXKERN_API int32_t VEX_CALL KrnFileRead(int32_t file, void *buffer, uint32_t count);    /* 190 */
VEXKERN_API int32_t VEX_CALL KrnFileSeek(int32_t file, uint32_t offset, int32_t origin); /* 191 */
VEXKERN_API int32_t VEX_CALL KrnFileWrite(int32_t file, const void *buffer,
                                          uint32_t count);                           /* 192 */
/* Gives null on failure. The size is 32 bits, so a product such as 65536 * 65536 would arrive as 0
   unless checked first. */
VEXKERN_API void *VEX_CALL KrnMemAlloc(uint32_t size);                               /* 174 */
VEXKERN_API void VEX_CALL KrnMemFree(void *block);                                   /* 179 */
/* Table entries are stored blue first, unlike PALETTEENTRY, which starts with red. */
VEXKERN_API HPALETTE VEX_CALL KrnCreatePalette(const RGBQUAD *table, int32_t count); /* 163 */
VEXKERN_API int32_t VEX_CALL KrnCreateBitmap(FltBitmap *bitmap, int32_t kind, int32_t width,
                                             int32_t height, int32_t planes, int32_t bits,
                                             const RGBQUAD *table, int32_t colors,
                                             int32_t reserved1, int32_t reserved2); /* 116 */
VEXKERN_API int32_t VEX_CALL KrnFillBitmap(FltBitmap *bitmap, uint32_t color);      /* 123 */
/* Give this DC back with KrnDeleteBitmapDC; ReleaseDC is the partner of GetDC. */
VEXKERN_API HDC VEX_CALL KrnCreateBitmapDC(FltBitmap *bitmap);                      /* 117 */
VEXKERN_API void VEX_CALL KrnDeleteBitmapDC(HDC dc);                                /* 120 */
VEXKERN_API void VEX_CALL KrnFreeBitmap(FltBitmap *bitmap);                         /* 125 */
VEXKERN_API int32_t VEX_CALL KrnGetBitmapRow(FltBitmap *bitmap, void *buffer, int32_t row,
                                             uint32_t count); /* 129 */

#ifdef __cplusplus
}
#endif

#endif
