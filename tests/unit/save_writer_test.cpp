/*
 * Runs fltSave against a fake kernel and a scripted host, then checks the bytes of the saved file,
 * the order of the calls and what each callback was given. A test configures a SaveHost, calls
 * fltSave on its request, and reads the results from two places: the host's records of its
 * callbacks and the shared fake behind W(). Where Watch is used, the callbacks also enter the
 * fake's call log, so their order relative to the file calls can be checked. Loops over case
 * tables reset the fake before building each host, because its files and log are shared state.
 */
#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>

#include "clipfile/bytes.h"
#include "fake_test.h"
#include "support/save_host.h"

using clp::Bytes;
using fake::W;
using host::SaveHost;

namespace {

constexpr const char *kPath = "out.clp";

// Puts host callbacks into the same log as the kernel calls, so one list of names shows how they
// interleave.
void LogToFake(const char *name, int64_t arg) { W().Record(name, {arg}); }

class SaveTest : public FakeTest {
protected:
    // Needed before fltSave in a test that looks for beginProc, rowProc or endProc in the fake's
    // log. The host's own begins, rowCalls and ends are checked without it.
    static void Watch(SaveHost &host) { host.log = &LogToFake; }
    // Does no bounds check: the caller must know that the file holds at least offset + 4 bytes.
    static uint32_t Field32(const Bytes &file, size_t offset) {
        return vexclip::Le32(file.data() + offset);
    }
    static std::vector<std::pair<int64_t, int64_t>> Writes() {
        std::vector<std::pair<int64_t, int64_t>> out;  // (count, position)
        for (const auto &call : W().Only({"KrnFileWrite"}))
            out.emplace_back(call.args[1], call.args[2]);
        return out;
    }
    // Everything after the begin call ends with the close (when a file was
    // opened) and then the end call, and nothing follows it.
    static void ExpectEndsClosed(bool opened) {
        // Relies on Watch, since endProc gets into the log through the host's callback. An ASSERT
        // that fails here leaves this helper only, and the calling test carries on.
        auto names = W().Names();
        ASSERT_GE(names.size(), 1u);
        EXPECT_EQ(names.back(), "endProc");
        EXPECT_EQ(std::count(names.begin(), names.end(), "endProc"), 1);
        EXPECT_EQ(std::count(names.begin(), names.end(), "KrnFileClose"), opened ? 1 : 0);
        if (opened) {
            ASSERT_GE(names.size(), 2u);
            EXPECT_EQ(names[names.size() - 2], "KrnFileClose");
        }
    }
};

struct ExampleCase {
    const char *name;
    int32_t requested;
    int32_t width;
    int32_t height;
    // Depth of the working bitmap and so of the file. It differs from the requested depth at 16
    // and 32 bits, which are saved as 24.
    int32_t fileBits;
    // Row size padded to a multiple of 4: 5 pixels at 24 bits take 15 bytes and are stored in 16.
    int32_t bytesPerLine;
    int32_t askedBits;
    size_t fileSize;
    uint32_t dataLength;
    std::vector<std::pair<int64_t, int64_t>> writes;  // (count, position)
};

TEST_F(SaveTest, WritesOneDibEntryByteForByte) {
    // Positions follow from a 4-byte header, an 89-byte entry and a 40-byte bitmap header, so what
    // comes next starts at 133. At 8 bits the colour table takes 256 x 4 = 1024 bytes, which puts
    // the rows at 1157 and 1161. The data length is then 40 + 1024 + 2 x 4 = 1072, and the file
    // size 93 + 1072 = 1165. At 24 bits there is no colour table and the rows start at 133.
    const ExampleCase cases[] = {
        {"8 bits, 2 by 2",
         8,
         2,
         2,
         8,
         4,
         8,
         1165,
         1072,
         {{4, 0}, {89, 4}, {40, 93}, {1024, 133}, {4, 1157}, {4, 1161}}},
        {"1 bit, 10 by 2",
         1,
         10,
         2,
         1,
         4,
         1,
         149,
         56,
         {{4, 0}, {89, 4}, {40, 93}, {8, 133}, {4, 141}, {4, 145}}},
        {"4 bits, 3 by 2",
         4,
         3,
         2,
         4,
         4,
         4,
         205,
         112,
         {{4, 0}, {89, 4}, {40, 93}, {64, 133}, {4, 197}, {4, 201}}},
        {"24 bits, 2 by 2",
         24,
         2,
         2,
         24,
         8,
         24,
         149,
         56,
         {{4, 0}, {89, 4}, {40, 93}, {8, 133}, {8, 141}}},
        {"16 bits asks for 24",
         16,
         2,
         2,
         24,
         8,
         24,
         149,
         56,
         {{4, 0}, {89, 4}, {40, 93}, {8, 133}, {8, 141}}},
        {"32 bits asks for 24",
         32,
         2,
         2,
         24,
         8,
         24,
         149,
         56,
         {{4, 0}, {89, 4}, {40, 93}, {8, 133}, {8, 141}}},
        {"no rows, 8 bits", 8, 2, 0, 8, 4, 8, 1157, 1064, {{4, 0}, {89, 4}, {40, 93}, {1024, 133}}},
        {"no rows, 24 bits", 24, 5, 0, 24, 16, 24, 133, 40, {{4, 0}, {89, 4}, {40, 93}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        W().Reset();
        SaveHost host(kPath, c.requested, c.width, c.height, c.fileBits, c.bytesPerLine);
        Watch(host);
        ASSERT_EQ(fltSave(&host.request), FLT_SUCCESS);

        ASSERT_TRUE(W().Exists(kPath));
        const Bytes &file = *W().File(kPath);
        EXPECT_EQ(file, host::ExpectedSave(host, c.fileBits, host.RowsInCallOrder()));
        EXPECT_EQ(file.size(), c.fileSize);
        // The data length follows the 4-byte file header and the entry's 2-byte format.
        EXPECT_EQ(Field32(file, 2 + 4), c.dataLength);
        EXPECT_EQ(file.size(), 93u + c.dataLength);
        EXPECT_EQ(Writes(), c.writes);
        ASSERT_EQ(host.begins.size(), 1u);
        EXPECT_EQ(host.begins[0].bits, c.askedBits);

        // The name fills the last 79 bytes of the entry, and the bytes after its 10 characters
        // must be zero.
        const Bytes name(file.begin() + 14, file.begin() + 93);
        Bytes wantName(79, 0);
        std::memcpy(wantName.data(), "DIB Bitmap", 10);
        EXPECT_EQ(name, wantName);

        std::vector<std::string> want{"beginProc",    "KrnFileOpen",  "KrnFileSeek",
                                      "KrnFileWrite", "KrnFileWrite", "KrnFileWrite"};
        // Depths up to 8 bits have one more write, for the colour table, between the bitmap header
        // and the first row.
        if (c.fileBits <= 8) want.push_back("KrnFileWrite");
        for (int32_t r = 0; r < c.height; ++r) {
            want.push_back("rowProc");
            want.push_back("KrnFileWrite");
        }
        want.push_back("KrnFileClose");
        want.push_back("endProc");
        // The whole log is compared, so an extra or repeated call fails too. Each row is fetched
        // and written before the next one is asked for.
        EXPECT_EQ(W().Names(), want);
        const auto open = W().Only({"KrnFileOpen"});
        EXPECT_EQ(open[0].args, (std::vector<int64_t>{0x8302, 0x80}));
        EXPECT_EQ(open[0].text, kPath);
        EXPECT_EQ(W().Only({"KrnFileSeek"})[0].args[1], 0);
    }
}

TEST_F(SaveTest, CallbacksSeeTheWritersVariablesAndTheFlagWord) {
    SaveHost host(kPath, 8, 2, 2, 8, 4);
    // The begin callback sets this bit through the pointer it is given. Finding it in the row
    // calls shows that the writer reads the flag word again after begin returns.
    host.beginSetsFlags = 0x40000000u;
    host.working.xResolution = 3780;
    host.working.yResolution = -1;
    host.working.bitsPerPixel = 0x00030008;  // only the low 16 bits reach the header
    Bytes before(sizeof host.request);
    std::memcpy(before.data(), &host.request, before.size());

    ASSERT_EQ(fltSave(&host.request), FLT_SUCCESS);

    ASSERT_EQ(host.begins.size(), 1u);
    const auto &begin = host.begins[0];
    EXPECT_EQ(begin.source, &host.source);
    // The writer's variables must be null on entry to begin, which fills them in.
    EXPECT_TRUE(begin.startedNull);
    EXPECT_EQ(begin.flags, host.FlagsAddress());
    EXPECT_EQ(begin.flagsValue, SaveHost::kHostFlags | FLT_SAVE_FLAG);  // set before the call
    EXPECT_EQ(begin.one, 1);
    EXPECT_EQ(begin.param1, SaveHost::kParam1);
    EXPECT_EQ(begin.param2, SaveHost::kParam2);

    ASSERT_EQ(host.rowCalls.size(), 2u);
    for (const auto &row : host.rowCalls) {
        EXPECT_EQ(row.source, &host.source);
        EXPECT_EQ(row.working, &host.working);
        EXPECT_EQ(row.rowBuffer, host.rowBuffer.data());
        EXPECT_EQ(row.colorBlock, host.colorBlock.data());
        EXPECT_EQ(row.one, 1);
        // Rows receive the flag word by value, while begin and end receive its address.
        EXPECT_EQ(row.flags, SaveHost::kHostFlags | FLT_SAVE_FLAG | 0x40000000u);
        EXPECT_EQ(row.param1, SaveHost::kParam1);
        EXPECT_EQ(row.param2, SaveHost::kParam2);
    }

    ASSERT_EQ(host.ends.size(), 1u);
    const auto &end = host.ends[0];
    EXPECT_EQ(end.source, &host.source);
    // End must be handed the same variables as begin, not copies, and they must still hold what
    // begin stored in them.
    EXPECT_EQ(end.working, begin.working);
    EXPECT_EQ(end.rowBuffer, begin.rowBuffer);
    EXPECT_EQ(end.colorBlock, begin.colorBlock);
    EXPECT_EQ(end.flags, host.FlagsAddress());
    EXPECT_EQ(end.workingValue, &host.working);
    EXPECT_EQ(end.rowBufferValue, host.rowBuffer.data());
    EXPECT_EQ(end.colorBlockValue, host.colorBlock.data());

    // Only the flag word of the request changes.
    Bytes after(sizeof host.request);
    std::memcpy(after.data(), &host.request, after.size());
    const size_t flagsAt = offsetof(FltSaveRequest, flags);
    // Comparing byte by byte also covers fields that have no check of their own, and a failure
    // names the offset.
    for (size_t i = 0; i < after.size(); ++i)
        if (i < flagsAt || i >= flagsAt + 4) {
            EXPECT_EQ(after[i], before[i]) << "byte " << i;
        }
    EXPECT_EQ(host.request.flags, SaveHost::kHostFlags | FLT_SAVE_FLAG | 0x40000000u);

    const Bytes &file = *W().File(kPath);
    // Offsets 14, 24 and 28 in the bitmap header are the bit count and the horizontal and vertical
    // resolution. A resolution of -1 is stored unchanged, as 0xFFFFFFFF.
    EXPECT_EQ(vexclip::Le16(file.data() + 93 + 14), 8);
    EXPECT_EQ(Field32(file, 93 + 24), 3780u);
    EXPECT_EQ(Field32(file, 93 + 28), 0xFFFFFFFFu);
}

struct OrderCase {
    int32_t rowOrder;
    int32_t sourceHeight;
    std::vector<int32_t> indices;
};

TEST_F(SaveTest, RowsFollowTheSourceRowOrderAndHeight) {
    // The working bitmap keeps 3 rows; the source decides how many are asked for.
    const OrderCase cases[] = {
        {2, 3, {0, 1, 2}}, {0, 3, {2, 1, 0}}, {1, 3, {2, 1, 0}}, {-1, 3, {2, 1, 0}},
        {2, 2, {0, 1}},    {0, 2, {1, 0}},    {2, 1, {0}},       {0, 1, {0}},
        {2, 0, {}},        {0, 0, {}},        {2, -1, {}},       {0, INT32_MIN, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "rowOrder " << c.rowOrder << ", height " << c.sourceHeight);
        W().Reset();
        SaveHost host(kPath, 24, 1, 3, 24, 4);
        host.source.rowOrder = c.rowOrder;
        host.source.height = c.sourceHeight;
        ASSERT_EQ(fltSave(&host.request), FLT_SUCCESS);
        EXPECT_EQ(host.RowIndices(), c.indices);
        const Bytes &file = *W().File(kPath);
        EXPECT_EQ(Bytes(file.begin() + 133, file.end()), host.RowsInCallOrder());
        // The recorded sizes come from the working bitmap, whatever number of rows the source asks
        // for: 3 rows of 4 bytes give an image size of 12 and a data length of 40 + 12 = 52.
        EXPECT_EQ(Field32(file, 2 + 4), 52u);
        EXPECT_EQ(Field32(file, 93 + 8), 3u);
        EXPECT_EQ(Field32(file, 93 + 20), 12u);
    }
}

struct FailureCase {
    const char *name;
    // Called after the reset and after the host is built, because it changes one or the other.
    std::function<void(SaveHost &)> arrange;
    FltResult result;
    bool opened;
    long fileSize;  // -1: no file
    size_t rowCalls;
};

TEST_F(SaveTest, EveryFailureEndsWithTheCloseAndThenTheEndCall) {
    // An 8-bit image of 3 rows: writes 1 to 4 are the records and the colour
    // table, 5 to 7 the rows at 1157, 1161 and 1165.
    auto failWrite = [](int nth, int64_t moved) {
        // Captures by value, since the returned function runs after this helper's parameters are
        // gone.
        return [=](SaveHost &) { W().FailNth(fake::Op::Write, nth, moved); };
    };
    auto refuseRow = [](int call, FltResult value) {
        // Row calls count from 0 here, while FailNth counts writes from 1.
        return [=](SaveHost &h) {
            h.refuseRowCall = call;
            h.refusal = value;
        };
    };
    // A short write leaves its partial bytes in the file: 88 of the entry's 89 give 4 + 88 = 92,
    // and 2 bytes of the last row give 1165 + 2 = 1167. Failure of the first write is reported as
    // FLT_ERR_CREATE, that of later ones as FLT_ERR_WRITE. A refused row ends the save with the
    // callback's own value, even 0 or 2.
    const FailureCase cases[] = {
        {"begin answers 0", [](SaveHost &h) { h.beginResult = 0; }, 0, false, -1, 0},
        {"begin answers -3", [](SaveHost &h) { h.beginResult = -3; }, -3, false, -1, 0},
        {"open fails", [](SaveHost &) { W().FailNth(fake::Op::Open, 1, -1); }, FLT_ERR_CREATE,
         false, -1, 0},
        {"header short", failWrite(1, 3), FLT_ERR_CREATE, true, 3, 0},
        {"header write fails", failWrite(1, -1), FLT_ERR_CREATE, true, 0, 0},
        {"entry short", failWrite(2, 88), FLT_ERR_WRITE, true, 92, 0},
        {"bitmap header short", failWrite(3, 0), FLT_ERR_WRITE, true, 93, 0},
        {"colour table short", failWrite(4, 1023), FLT_ERR_WRITE, true, 1156, 0},
        {"first row short", failWrite(5, 3), FLT_ERR_WRITE, true, 1160, 1},
        {"last row short", failWrite(7, 2), FLT_ERR_WRITE, true, 1167, 3},
        {"row refused with 2", refuseRow(0, 2), 2, true, 1157, 1},
        {"second row refused with 0", refuseRow(1, 0), 0, true, 1161, 2},
        {"third row refused with -1", refuseRow(2, -1), -1, true, 1165, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        W().Reset();
        SaveHost host(kPath, 8, 2, 3, 8, 4);
        Watch(host);
        c.arrange(host);
        EXPECT_EQ(fltSave(&host.request), c.result);
        // Begin comes before the open, so it is counted even when the open fails, and its end call
        // is still owed.
        EXPECT_EQ(host.begins.size(), 1u);
        EXPECT_EQ(host.ends.size(), 1u);
        EXPECT_EQ(host.rowCalls.size(), c.rowCalls);
        ExpectEndsClosed(c.opened);
        // Without an open file there is nothing to seek in, write to or close.
        if (c.fileSize < 0) {
            EXPECT_FALSE(W().Exists(kPath));
            EXPECT_TRUE(W().Only({"KrnFileWrite", "KrnFileSeek", "KrnFileClose"}).empty());
        } else {
            ASSERT_TRUE(W().Exists(kPath));
            EXPECT_EQ(static_cast<long>(W().File(kPath)->size()), c.fileSize);
        }
        EXPECT_EQ(W().outstanding(), fake::Outstanding{});
    }
}

// Begin and row answers are judged differently: 2 from begin lets the save go on, while 2 from a
// row call stops it.
TEST_F(SaveTest, BeginAnswersAboveOneCountAsSuccess) {
    SaveHost host(kPath, 1, 10, 2, 1, 4);
    host.beginResult = 2;
    EXPECT_EQ(fltSave(&host.request), FLT_SUCCESS);
    EXPECT_EQ(W().File(kPath)->size(), 149u);
    EXPECT_EQ(host.ends.size(), 1u);
}

struct LimitCase {
    int32_t requested;
    int32_t height;
    int32_t bytesPerLine;
    FltResult result;
    // Compared on success only; the zeros in the refused cases are fillers.
    uint32_t dataLength;
};

TEST_F(SaveTest, DataBlockMustFitTheEntryLength) {
    // The source has no rows, so only the records are written.
    const LimitCase cases[] = {
        {24, 5, 858993451, FLT_SUCCESS, 0xFFFFFFFFu},  // 40 + H x B is exactly the limit
        {24, 1, INT32_MAX, FLT_SUCCESS, 0x80000027u},
        {8, 1, INT32_MAX, FLT_SUCCESS, 0x80000427u},
        {24, INT32_MAX, 0, FLT_SUCCESS, 40},
        {24, 0, 0, FLT_SUCCESS, 40},
        {24, 2, INT32_MAX, FLT_ERR_WRITE, 0},  // the sum wraps
        {1, INT32_MAX, 2, FLT_ERR_WRITE, 0},
        {24, 0x10000, 0x10000, FLT_ERR_WRITE, 0},  // the product wraps
        {24, -1, 4, FLT_ERR_WRITE, 0},
        {24, INT32_MIN, 0, FLT_ERR_WRITE, 0},
        {24, 2, -4, FLT_ERR_WRITE, 0},
        {24, 0, -1, FLT_ERR_WRITE, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.requested << " bits, " << c.height << " x " << c.bytesPerLine);
        W().Reset();
        // Built with no rows; the working bitmap's size is overridden afterwards, so huge sizes
        // can be tried without any row being delivered.
        SaveHost host(kPath, c.requested, 1, 0, c.requested <= 8 ? c.requested : 24, 4);
        Watch(host);
        host.working.height = c.height;
        host.working.bytesPerLine = c.bytesPerLine;
        EXPECT_EQ(fltSave(&host.request), c.result);
        EXPECT_EQ(host.ends.size(), 1u);
        EXPECT_TRUE(host.rowCalls.empty());
        if (c.result == FLT_SUCCESS) {
            const Bytes &file = *W().File(kPath);
            EXPECT_EQ(Field32(file, 2 + 4), c.dataLength);
            EXPECT_EQ(Field32(file, 93 + 8), static_cast<uint32_t>(c.height));
            // Multiplied as unsigned because the accepted products can exceed INT32_MAX, which
            // would overflow in signed arithmetic.
            EXPECT_EQ(Field32(file, 93 + 20),
                      static_cast<uint32_t>(c.height) * static_cast<uint32_t>(c.bytesPerLine));
            ExpectEndsClosed(true);
        } else {
            // Refused before the file is created or cut.
            EXPECT_FALSE(W().Exists(kPath));
            // The size is known once begin has supplied the working bitmap, so a refusal here
            // still has to be paired with the end call.
            EXPECT_EQ(W().Names(), (std::vector<std::string>{"beginProc", "endProc"}));
        }
    }
}

TEST_F(SaveTest, RefusedDepthSetsTheFlagAndTouchesNothing) {
    // 0x10008 has 8 in its low 16 bits and is still refused, so the requested depth is judged on
    // its full 32 bits.
    for (int32_t bits : {0, 2, 3, 12, 33, -1, INT32_MIN, 0x10008}) {
        SCOPED_TRACE(bits);
        W().Reset();
        SaveHost host(kPath, bits, 2, 2, 8, 4);
        Watch(host);
        EXPECT_EQ(fltSave(&host.request), FLT_ERR_BPP);
        EXPECT_EQ(host.request.flags, SaveHost::kHostFlags | FLT_SAVE_FLAG);
        EXPECT_TRUE(W().calls.empty());
        // This refusal comes before begin, so unlike the later failures it must not call end
        // either.
        EXPECT_TRUE(host.begins.empty());
        EXPECT_TRUE(host.ends.empty());
        EXPECT_FALSE(W().Exists(kPath));
    }
}

}  // namespace
