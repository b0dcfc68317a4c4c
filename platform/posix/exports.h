/* The kernel's public declarations, with default visibility for the calls
 * that the graphics header declares without an export attribute. */
#ifndef VEXKERN_EXPORTS_H
#define VEXKERN_EXPORTS_H

#pragma GCC visibility push(default)
#include "vexclip/vexgdi.h"
#include "vexclip/vexkern.h"
#pragma GCC visibility pop

#endif
