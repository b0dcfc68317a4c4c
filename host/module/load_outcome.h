// How a load through the module ends: the host's row callback records why
// it refused a row, and the outcome is read from that record and the
// module's result here, in one place.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "vexclip/vexclip.h"

namespace vexclip::host {

// Our answer to a row we do not take; why is kept in the RowRecord. The
// module passes it on as it likes (a refused DIB row comes back as
// FLT_ERR_READ, a refused text row as this value), so the outcome is never
// read from the result alone.
inline constexpr FltResult kRowRefused = -32001;

// Why the row callback refused a row, if it did.
enum class Refusal {
    None,
    FurtherPicture,  // the first row of an entry behind the picture: the load stops there
    ModuleContract,  // the module delivered rows out of order
    Sink,            // the sink threw; RowRecord::sinkError holds it
};

// What the row callback saw, read after the load by LoadEnd.
struct RowRecord {
    Refusal refusal = Refusal::None;
    std::string contract;          // what the module did, for Refusal::ModuleContract
    std::exception_ptr sinkError;  // for Refusal::Sink
    bool started = false;          // the picture's first row came
    int32_t rowsDone = 0;
};

// The outcome of a load, from the callback's record and the module's result:
// - a refusal of the sink or of a row out of order fails the load with that
//   reason, whatever the result;
// - a refusal of a further picture's first row means the picture was whole
//   before it: the load succeeds with more pictures, whatever the result
//   (the module's way of passing the refusal on);
// - without a refusal, success is the module's FLT_SUCCESS; a failure after
//   the picture's last row (an entry behind it failed before its first row)
//   leaves the picture standing, with the failure noted; any other failure is
//   the module's.
// Rows missing from a picture that stands break the module's contract.
struct LoadEnd {
    bool stands = false;
    bool moreRuns = false;
    int32_t laterFailure = 0;
};

LoadEnd EndOfLoad(const RowRecord &record, FltResult result, int32_t height);

}  // namespace vexclip::host
