/* The same record offsets, as a C compiler for Windows lays them out. */
#include "headers/record_layout.h"

_Static_assert(sizeof(void *) == 4, "the Windows module is built for 4-byte pointers");
