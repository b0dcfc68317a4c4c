#include "vexclip/vexclip.h"

// The module has no start-up or shut-down work: every notification succeeds.
extern "C" int32_t VEX_CALL DllMain(void *, uint32_t, void *) { return 1; }
