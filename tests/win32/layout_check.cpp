// The record offsets of the 32-bit layout, checked by the compiler that
// builds the Windows module: 4-byte pointers, FltSaveRequest packed with its
// callbacks at 1423, 1427 and 1431.
#include "headers/record_layout.h"

static_assert(sizeof(void *) == 4, "the Windows module is built for 4-byte pointers");
static_assert(offsetof(FltSaveRequest, beginProc) == 1423 &&
              offsetof(FltSaveRequest, endProc) == 1427 &&
              offsetof(FltSaveRequest, rowProc) == 1431);
