/* What every file of the Windows kernel library includes: the system's own
 * declarations first, then the kernel's operations over them. */
#ifndef VEXKERN_WIN32_KERNEL_API_H
#define VEXKERN_WIN32_KERNEL_API_H

#define VEXCLIP_USE_WINDOWS_H
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "vexclip/vexclip.h"
#include "vexclip/vexkern.h"

#endif
