#include "load/load.h"

// Delivers every bitmap and text entry of a clipboard file to the host.
extern "C" FltResult VEX_CALL fltLoad(FltLoadRequest *request) {
    return vexclip::LoadDriver(request);
}
