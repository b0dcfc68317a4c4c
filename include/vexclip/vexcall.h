/* Calling convention and export attribute shared by the module, the kernel
 * library and their hosts: __stdcall on 32-bit Windows, the default elsewhere. */
#ifndef VEXCLIP_VEXCALL_H
#define VEXCLIP_VEXCALL_H

#if defined(_WIN32) && !defined(_WIN64)
#define VEX_CALL __stdcall
#else
#define VEX_CALL
#endif

#if defined(_WIN32)
#define VEX_EXPORT
#elif defined(__GNUC__)
#define VEX_EXPORT __attribute__((visibility("default")))
#else
#define VEX_EXPORT
#endif

#endif
