/* An extension of libvexkern.so, outside the kernel operations that the
 * module binds: the ANSI code page in which TextOutA and GetTextMetricsA read
 * text bytes on the calling thread. Each thread starts in code page 1252.
 *
 * The Windows ANSI code pages 874 and 1250 to 1258, the double-byte pages
 * 932, 936, 949 and 950, and the OEM pages 437, 737, 775, 850, 852, 855,
 * 857, 860 to 866 and 869 are known. */
#ifndef VEXCLIP_VEXKERN_CODEPAGE_H
#define VEXCLIP_VEXKERN_CODEPAGE_H

#include <stdint.h>

#include "vexclip/vexcall.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sets the calling thread's code page and returns the one it replaces. An
 * unknown code page changes nothing and gives 0. */
VEX_EXPORT uint32_t VexkernSetCodePage(uint32_t codePage);

#ifdef __cplusplus
}
#endif

#endif
