// How a load ends, from the row callback's record and the module's result.
#include <gtest/gtest.h>

#include <array>

#include "host/module/load_outcome.h"

namespace vexclip::host {
namespace {

// Feeds the row record and the module's result to EndOfLoad and compares the three answers it
// gives: whether the picture stands, whether more runs followed, and which later failure to
// report. The record weighs more than the result, since a success code does not save a load whose
// rows broke the contract.
TEST(LoadOutcome, IsReadFromTheRecordAndTheResult) {
    struct Case {
        const char *what;
        Refusal refusal;
        int32_t rowsDone;
        FltResult result;
        LoadEnd end;
    };
    constexpr int32_t kHeight = 3;
    // All three rows are needed for a picture to stand, but they are not enough: a sink that
    // refuses the third row still loses it. An error code after a refused further picture is not
    // reported as a later failure; the same situation without a refusal keeps its code.
    const std::array cases{
        Case{"whole", Refusal::None, 3, FLT_SUCCESS, {true, false, 0}},
        Case{"a further DIB refused", Refusal::FurtherPicture, 3, FLT_ERR_READ, {true, true, 0}},
        Case{"a further text refused", Refusal::FurtherPicture, 3, kRowRefused, {true, true, 0}},
        Case{"an entry behind failed",
             Refusal::None,
             3,
             FLT_ERR_COMPRESSION,
             {true, true, FLT_ERR_COMPRESSION}},
        Case{"the picture failed", Refusal::None, 2, FLT_ERR_READ, {false, false, 0}},
        Case{"the sink stopped", Refusal::Sink, 1, FLT_ERR_READ, {false, false, 0}},
        Case{"the sink stopped the last row", Refusal::Sink, 3, kRowRefused, {false, false, 0}},
        Case{"rows out of order", Refusal::ModuleContract, 1, FLT_SUCCESS, {false, false, 0}},
    };
    for (const auto &c : cases) {
        RowRecord record;
        record.refusal = c.refusal;
        record.started = c.rowsDone > 0;
        record.rowsDone = c.rowsDone;
        const LoadEnd end = EndOfLoad(record, c.result, kHeight);
        EXPECT_EQ(end.stands, c.end.stands) << c.what;
        EXPECT_EQ(end.moreRuns, c.end.moreRuns) << c.what;
        EXPECT_EQ(end.laterFailure, c.end.laterFailure) << c.what;
    }
}

}  // namespace
}  // namespace vexclip::host
