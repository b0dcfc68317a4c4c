/*
 * Passes the host's save request to SaveWrite and returns its result.
 */
#include "save/save_writer.h"
#include "vexclip/vexclip.h"

extern "C" FltResult VEX_CALL fltSave(FltSaveRequest *request) {
    return vexclip::SaveWrite(request);
}
