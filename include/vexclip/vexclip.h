/* vexclip: clipboard file (.clp) filter module, host interface.
 *
 * Records have fixed byte offsets. With 4-byte pointers the offsets are those
 * of the original 32-bit host ABI; with 8-byte pointers every pointer, handle
 * and callback widens and the fields behind it move. */
#ifndef VEXCLIP_VEXCLIP_H
#define VEXCLIP_VEXCLIP_H

#include <stdint.h>

#include "vexclip/vexcall.h"
#include "vexclip/vexgdi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. Only FLT_SUCCESS is success; every other value, including 0
 * and values passed on from the kernel or a host callback, is a failure. */
#define FLT_SUCCESS 1
#define FLT_ERR_NOMEM (-1)
#define FLT_ERR_WRITE (-5)
#define FLT_ERR_READ (-7)
#define FLT_ERR_NOFILE (-8)
#define FLT_ERR_FORMAT (-9)
#define FLT_ERR_OPEN (-10)
#define FLT_ERR_CREATE (-14)
#define FLT_ERR_COMPRESSION (-15)
#define FLT_ERR_BPP (-27)

/* Row flag word handed to FltLoadRowProc. */
#define FLT_ROW_BASE 0x23u
#define FLT_ROW_FIRST 0x04u
#define FLT_ROW_LAST 0x08u

/* Row order 2: row 0 is the bottom row. Colour order 1: as a DIB stores it. */
#define FLT_ROW_ORDER_BOTTOM_UP 2
#define FLT_COLOR_ORDER_DIB 1

/* Host format number of clipboard files, written by fltInfo. */
#define FLT_FORMAT_CLP 114u

/* Bit that fltSave sets in FltSaveRequest.flags. */
#define FLT_SAVE_FLAG 0x1000u

typedef int32_t FltResult;

typedef struct FltBitmap {
    uint8_t hostData0[8];
    int32_t width;        /* 8 */
    int32_t height;       /* 12 */
    int32_t bitsPerPixel; /* 16 */
    int32_t bytesPerLine; /* 20 */
    uint8_t kernelData[16];
    HPALETTE palette;   /* 40 */
    int32_t rowOrder;   /* 44 (48 with 8-byte pointers) */
    int32_t colorOrder; /* 48 (52) */
    uint8_t hostData1[16];
    int32_t xResolution; /* 68 (72) */
    int32_t yResolution; /* 72 (76) */
    uint8_t hostData2[52];
} FltBitmap;

typedef FltResult(VEX_CALL *FltLoadRowProc)(uint32_t user, FltBitmap *bitmap, uint8_t *row,
                                            uint32_t flags, int32_t rowIndex, int32_t rowCount,
                                            uint32_t info);

typedef struct FltLoadRequest {
    const char *fileName;   /* 0 */
    FltBitmap *bitmap;      /* 4 (8) */
    FltLoadRowProc rowProc; /* 8 (16) */
    uint32_t rowProcInfo;   /* 12 (24) */
    uint8_t hostData[72];
    uint32_t rowProcUser; /* 88 (100) */
} FltLoadRequest;

typedef struct FltImageInfo {
    uint32_t formatId; /* 0 */
    uint8_t hostData0[16];
    int32_t width;        /* 20 */
    int32_t height;       /* 24 */
    int32_t bitsPerPixel; /* 28 */
    uint8_t hostData1[4];
    int32_t imageSize;    /* 36 */
    char compression[20]; /* 40 */
    int32_t rowOrder;     /* 60 */
    int32_t colorOrder;   /* 64 */
} FltImageInfo;

typedef struct FltInfoRequest {
    uint8_t hostData[4];
    int32_t file;       /* 4: kernel file handle, opened for reading */
    FltImageInfo *info; /* 8 */
} FltInfoRequest;

typedef FltResult(VEX_CALL *FltSaveBeginProc)(FltBitmap *source, FltBitmap **working,
                                              int32_t bitsPerPixel, uint32_t *flags,
                                              uint8_t **rowBuffer, int32_t one, uint32_t param1,
                                              uint32_t param2, uint8_t **colorBlock);
typedef FltResult(VEX_CALL *FltSaveEndProc)(FltBitmap *source, FltBitmap **working, uint32_t *flags,
                                            uint8_t **rowBuffer, uint8_t **colorBlock);
typedef FltResult(VEX_CALL *FltSaveRowProc)(FltBitmap *source, FltBitmap *working,
                                            uint8_t *rowBuffer, int32_t rowIndex, int32_t one,
                                            uint32_t flags, uint32_t param1, uint32_t param2,
                                            uint8_t *colorBlock);

#pragma pack(push, 1)
typedef struct FltSaveRequest {
    const char *fileName; /* 0 */
    FltBitmap *bitmap;    /* 4 (8) */
    int32_t bitsPerPixel; /* 8 (16) */
    uint8_t hostData0[4];
    uint32_t flags;      /* 16 (24) */
    uint32_t saveParam1; /* 20 (28) */
    uint32_t saveParam2; /* 24 (32) */
    uint8_t hostData1[1395];
    FltSaveBeginProc beginProc; /* 1423 (1431) */
    FltSaveEndProc endProc;     /* 1427 (1439) */
    FltSaveRowProc rowProc;     /* 1431 (1447) */
} FltSaveRequest;
#pragma pack(pop)

VEX_EXPORT int32_t VEX_CALL DllMain(void *module, uint32_t reason, void *reserved);
VEX_EXPORT FltResult VEX_CALL fltInfo(FltInfoRequest *request);
VEX_EXPORT FltResult VEX_CALL fltLoad(FltLoadRequest *request);
VEX_EXPORT FltResult VEX_CALL fltSave(FltSaveRequest *request);

typedef int32_t(VEX_CALL *FltDllMainProc)(void *, uint32_t, void *);
typedef FltResult(VEX_CALL *FltInfoProc)(FltInfoRequest *);
typedef FltResult(VEX_CALL *FltLoadProc)(FltLoadRequest *);
typedef FltResult(VEX_CALL *FltSaveProc)(FltSaveRequest *);

#ifdef __cplusplus
}
#endif

#endif
