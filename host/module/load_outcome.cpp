/*
 * Decides whether a loaded picture stands, reading the callback's record before the module's
 * result, because the module may report a refused row under another code.
 */
#include "host/module/load_outcome.h"

namespace vexclip::host {

LoadEnd EndOfLoad(const RowRecord &record, FltResult result, int32_t height) {
    LoadEnd end;
    switch (record.refusal) {
    case Refusal::Sink:
    case Refusal::ModuleContract:
        return end;
    case Refusal::FurtherPicture:
        end.stands = end.moreRuns = true;
        return end;
    case Refusal::None:
        break;
    }
    if (result == FLT_SUCCESS) {
        end.stands = true;
    } else if (record.started && record.rowsDone == height) {
        // With a height of 10, a failure after 10 rows keeps the picture; after 9 it does not.
        end.stands = end.moreRuns = true;
        end.laterFailure = result;
    }
    return end;
}

}  // namespace vexclip::host
