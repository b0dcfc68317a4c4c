// Every acquisition of a probe, a load and a save, failed one at a time.
//
// Each scenario first runs undisturbed, which gives the number of calls of
// each kind that it makes. It then runs again once for every one of those
// calls (the k-th open, read, write, allocation, palette, bitmap, device
// context, bitmap row, screen context, text metrics and host callback),
// with that one call failing. The result expected is worked out from the
// step that failed, not from what the failing run did; every run must give
// back all it acquired, delete a drawing context before its bitmap, give the
// screen's context back right after its metrics, close a save's file before
// the end callback, and change no host field that it may not change.
#include <cstddef>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fake_test.h"
#include "support/save_host.h"

using clp::Bytes;
using fake::Op;
using fake::W;

namespace {

enum class Kind { Probe, Load, Save };

// Where a failure is injected: a fake kernel or graphics call, or one of the
// host's callbacks.
enum class Source { Fake, LoadRow, SaveBegin, SaveRow };

struct Failure {
    Source source = Source::Fake;
    Op op = Op::Open;
    int nth = 0;
};

// Values that a failing call answers with. Kernel bitmap operations and host
// callbacks pass theirs on, so they get values that no step makes itself.
constexpr int64_t kKernelRefusal = -42;
constexpr FltResult kTextRowRefusal = 2;
constexpr FltResult kBeginRefusal = -3;
constexpr FltResult kSaveRowRefusal = 7;

struct Run {
    uint16_t format;  // 1 or 8
    int rows;
};

struct Scenario {
    const char *name;
    Kind kind;
    Bytes file;
    FltResult clean = FLT_SUCCESS;
    // Load: the target bitmap, and the runs of rows that the file delivers.
    int32_t width = 0, height = 0, bits = 0, bytesPerLine = 0;
    std::vector<Run> runs;
    bool probesText = false;
    // Save: the requested depth, the depth of the working bitmap.
    int32_t requested = 0, workingBits = 0;
};

const std::vector<Op> kFakeOps = {Op::Open,         Op::Read,       Op::Write,
                                  Op::Alloc,        Op::LocalAlloc, Op::CreatePalette,
                                  Op::CreateBitmap, Op::FillBitmap, Op::CreateBitmapDC,
                                  Op::GetBitmapRow, Op::GetDC,      Op::TextMetrics};

std::vector<std::string> CallNames(Op op) {
    switch (op) {
    case Op::Open:
        return {"KrnFileOpen"};
    case Op::Read:
        return {"KrnFileRead"};
    case Op::Write:
        return {"KrnFileWrite"};
    case Op::Seek:
        return {"KrnFileSeek"};
    case Op::Alloc:
        return {"KrnMemAlloc"};
    case Op::LocalAlloc:
        return {"LocalAlloc"};
    case Op::CreatePalette:
        return {"KrnCreatePalette", "CreatePalette"};
    case Op::CreateBitmap:
        return {"KrnCreateBitmap"};
    case Op::FillBitmap:
        return {"KrnFillBitmap"};
    case Op::CreateBitmapDC:
        return {"KrnCreateBitmapDC"};
    case Op::GetBitmapRow:
        return {"KrnGetBitmapRow"};
    case Op::GetDC:
        return {"GetDC"};
    case Op::TextMetrics:
        return {"GetTextMetricsA"};
    }
    return {};
}

const char *OpName(Op op) { return CallNames(op).front().c_str(); }

std::string Describe(const Failure &f) {
    std::ostringstream out;
    switch (f.source) {
    case Source::Fake:
        out << CallNames(f.op).front();
        break;
    case Source::LoadRow:
        out << "load rowProc";
        break;
    case Source::SaveBegin:
        out << "save beginProc";
        break;
    case Source::SaveRow:
        out << "save rowProc";
        break;
    }
    out << " #" << f.nth;
    return out.str();
}

// ---- The load host: records the palettes it is handed and logs each row.

struct LoadHost {
    int calls = 0;
    int refuseAt = -1;  // row call, from 0, answered with `refusal`
    FltResult refusal = 0;
    std::set<HPALETTE> palettes;
};

LoadHost *g_loadHost = nullptr;

FltResult VEX_CALL SweepLoadRow(uint32_t, FltBitmap *bitmap, uint8_t *, uint32_t, int32_t index,
                                int32_t, uint32_t) {
    LoadHost *host = g_loadHost;
    W().Record("rowProc", {index});
    if (bitmap->palette != nullptr) host->palettes.insert(bitmap->palette);
    return host->calls++ == host->refuseAt ? host->refusal : FLT_SUCCESS;
}

// The save host's callbacks enter the call log, with the number of files the
// module holds open at that moment.
void LogSaveCallback(const char *name, int64_t arg) {
    W().Record(name, {arg, static_cast<int64_t>(W().open.size())});
}

// ---- One run of a scenario.

struct Outcome {
    FltResult result = 0;
    std::vector<fake::Call> calls;
    std::vector<std::pair<Op, int>> counts;  // calls of each fake op
    int loadRows = 0, begins = 0, saveRows = 0, ends = 0;
    FltImageInfo info{};
    std::vector<std::string> problems;
};

bool SameBytesExcept(const void *a, const void *b, size_t size,
                     const std::vector<std::pair<size_t, size_t>> &allowed) {
    const auto *x = static_cast<const uint8_t *>(a);
    const auto *y = static_cast<const uint8_t *>(b);
    for (size_t i = 0; i < size; ++i) {
        bool skip = false;
        for (const auto &[offset, width] : allowed) skip |= i >= offset && i < offset + width;
        if (!skip && x[i] != y[i]) return false;
    }
    return true;
}

// Order rules read from the call log: a drawing context is deleted before its
// bitmap is freed, and the screen's context goes back right after its metrics.
void CheckOrder(const std::vector<fake::Call> &calls, std::vector<std::string> &problems) {
    std::map<int64_t, int64_t> bitmapOfDc;
    for (size_t i = 0; i < calls.size(); ++i) {
        const fake::Call &c = calls[i];
        if (c.name == "KrnCreateBitmapDC" && c.args[1] != 0) bitmapOfDc[c.args[1]] = c.args[0];
        if (c.name == "KrnDeleteBitmapDC") bitmapOfDc.erase(c.args[0]);
        if (c.name == "KrnFreeBitmap")
            for (const auto &[dc, bitmap] : bitmapOfDc)
                if (bitmap == c.args[0])
                    problems.push_back("bitmap freed before its device context");
        if (c.name == "GetDC" && c.args[1] != 0) {
            const bool metricsThenRelease = i + 2 < calls.size() &&
                                            calls[i + 1].name == "GetTextMetricsA" &&
                                            calls[i + 2].name == "ReleaseDC";
            if (!metricsThenRelease)
                problems.push_back("screen context not given back after its metrics");
        }
    }
}

void RunProbe(const Scenario &s, Outcome &out) {
    W().AddFile("s.clp", s.file);
    const int32_t file = W().HostOpen("s.clp");
    FltImageInfo info;
    std::memset(&info, 0xA5, sizeof info);
    const FltImageInfo before = info;
    FltInfoRequest request;
    std::memset(&request, 0x5A, sizeof request);
    request.file = file;
    request.info = &info;
    const FltInfoRequest requestBefore = request;

    out.result = fltInfo(&request);
    out.info = info;
    if (std::memcmp(&request, &requestBefore, sizeof request) != 0)
        out.problems.push_back("request written");
    if (out.result != FLT_SUCCESS && std::memcmp(&info, &before, sizeof info) != 0)
        out.problems.push_back("image information written on failure");
    if (W().hostOpen.count(file) == 0) out.problems.push_back("host's file closed");
    W().HostClose(file);
}

void RunLoad(const Scenario &s, const Failure *failure, Outcome &out) {
    W().AddFile("s.clp", s.file);
    FltBitmap target;
    std::memset(&target, 0x6B, sizeof target);
    target.width = s.width;
    target.height = s.height;
    target.bitsPerPixel = s.bits;
    target.bytesPerLine = s.bytesPerLine;
    const FltBitmap targetBefore = target;
    FltLoadRequest request;
    std::memset(&request, 0x4C, sizeof request);
    request.fileName = "s.clp";
    request.bitmap = &target;
    request.rowProc = &SweepLoadRow;
    const FltLoadRequest requestBefore = request;

    LoadHost host;
    if (failure != nullptr && failure->source == Source::LoadRow) {
        host.refuseAt = failure->nth - 1;
        host.refusal = kTextRowRefusal;
    }
    g_loadHost = &host;
    out.result = fltLoad(&request);
    g_loadHost = nullptr;
    out.loadRows = host.calls;

    if (std::memcmp(&request, &requestBefore, sizeof request) != 0)
        out.problems.push_back("request written");
    if (!SameBytesExcept(&target, &targetBefore, sizeof target,
                         {{offsetof(FltBitmap, palette), sizeof(HPALETTE)},
                          {offsetof(FltBitmap, rowOrder), 4},
                          {offsetof(FltBitmap, colorOrder), 4}}))
        out.problems.push_back("target written beyond palette, rowOrder and colorOrder");
    // The palettes handed over are the host's: it deletes them as a host would.
    if (target.palette != nullptr) host.palettes.insert(target.palette);
    for (HPALETTE palette : host.palettes) W().HostDeletePalette(palette);
}

void RunSave(const Scenario &s, const Failure *failure, Outcome &out) {
    const int32_t rowBytes = s.bytesPerLine;
    host::SaveHost host("s.clp", s.requested, s.width, s.height, s.workingBits, rowBytes);
    host.log = &LogSaveCallback;
    if (failure != nullptr && failure->source == Source::SaveBegin)
        host.beginResult = kBeginRefusal;
    if (failure != nullptr && failure->source == Source::SaveRow) {
        host.refuseRowCall = failure->nth - 1;
        host.refusal = kSaveRowRefusal;
    }
    const FltSaveRequest before = host.request;
    const FltBitmap sourceBefore = host.source;
    const FltBitmap workingBefore = host.working;

    out.result = fltSave(&host.request);
    out.begins = static_cast<int>(host.begins.size());
    out.saveRows = static_cast<int>(host.rowCalls.size());
    out.ends = static_cast<int>(host.ends.size());

    if (!SameBytesExcept(&host.request, &before, sizeof before,
                         {{offsetof(FltSaveRequest, flags), 4}}))
        out.problems.push_back("save request written beyond flags");
    if (std::memcmp(&host.source, &sourceBefore, sizeof sourceBefore) != 0)
        out.problems.push_back("source bitmap written");
    if (std::memcmp(&host.working, &workingBefore, sizeof workingBefore) != 0)
        out.problems.push_back("working bitmap written");
    if ((host.request.flags & FLT_SAVE_FLAG) == 0) out.problems.push_back("flag bit not set");
    if (out.ends != 1) out.problems.push_back("end callback not called exactly once");
    for (const fake::Call &c : W().calls)
        if (c.name == "endProc" && c.args[1] != 0)
            out.problems.push_back("file still open at the end callback");
    if (out.begins == 1 && host.beginResult < 1 && W().CallCount(Op::Open) != 0)
        out.problems.push_back("file opened after a failed begin call");
}

Outcome Execute(const Scenario &s, const Failure *failure) {
    W().Reset();
    if (failure != nullptr && failure->source == Source::Fake) {
        int64_t value = 0;
        if (failure->op == Op::Open) value = -1;
        if (failure->op == Op::CreateBitmap || failure->op == Op::FillBitmap ||
            failure->op == Op::GetBitmapRow)
            value = kKernelRefusal;
        W().FailNth(failure->op, failure->nth, value);
    }
    Outcome out;
    switch (s.kind) {
    case Kind::Probe:
        RunProbe(s, out);
        break;
    case Kind::Load:
        RunLoad(s, failure, out);
        break;
    case Kind::Save:
        RunSave(s, failure, out);
        break;
    }
    out.calls = W().calls;
    for (Op op : kFakeOps) out.counts.emplace_back(op, W().CallCount(op));
    CheckOrder(out.calls, out.problems);
    if (W().outstanding() != fake::Outstanding{}) {
        std::ostringstream o;
        o << "outstanding " << W().outstanding();
        out.problems.push_back(o.str());
    }
    return out;
}

// The index in the clean run's log of the nth call of `op`.
size_t CallIndex(const std::vector<fake::Call> &calls, Op op, int nth) {
    const std::vector<std::string> names = CallNames(op);
    int seen = 0;
    for (size_t i = 0; i < calls.size(); ++i)
        if (std::find(names.begin(), names.end(), calls[i].name) != names.end() && ++seen == nth)
            return i;
    ADD_FAILURE() << "no call " << nth << " of " << OpName(op);
    return 0;
}

// The result that the failure tables give for the step that failed.
FltResult Expected(const Scenario &s, const Failure &f, const Outcome &clean) {
    switch (f.source) {
    case Source::SaveBegin:
        return kBeginRefusal;
    case Source::SaveRow:
        return kSaveRowRefusal;
    case Source::LoadRow: {
        int row = f.nth - 1;
        for (const Run &run : s.runs) {
            if (row < run.rows) return run.format == 1 ? kTextRowRefusal : FLT_ERR_READ;
            row -= run.rows;
        }
        ADD_FAILURE() << "row beyond the file's runs";
        return 0;
    }
    case Source::Fake:
        break;
    }
    switch (f.op) {
    case Op::Open:
        return s.kind == Kind::Save ? FLT_ERR_CREATE : FLT_ERR_OPEN;
    case Op::Read:
        return FLT_ERR_READ;
    case Op::Write:
        return f.nth == 1 ? FLT_ERR_CREATE : FLT_ERR_WRITE;
    case Op::Alloc: {
        // The text renderer's line buffer is obtained right after the screen's
        // context goes back; its refusal is answered with 0.
        const size_t at = CallIndex(clean.calls, f.op, f.nth);
        if (s.kind == Kind::Load && at > 0 && clean.calls[at - 1].name == "ReleaseDC") return 0;
        return FLT_ERR_NOMEM;
    }
    case Op::LocalAlloc:
        return FLT_ERR_NOMEM;
    case Op::CreateBitmap:
    case Op::FillBitmap:
    case Op::GetBitmapRow:
        return static_cast<FltResult>(kKernelRefusal);
    case Op::CreateBitmapDC:
        return 0;
    // Not tested: palette creation, the screen's context and its metrics.
    case Op::CreatePalette:
    case Op::GetDC:
    case Op::TextMetrics:
        return clean.result;
    case Op::Seek:
        break;
    }
    return clean.result;
}

Bytes Dib(int32_t width, int32_t height, uint16_t bits, uint32_t compression = 0) {
    const uint32_t rowBytes = clp::RowBytes(width, bits);
    return clp::DibBlock({.width = width,
                          .height = height,
                          .bitCount = bits,
                          .compression = compression,
                          .pixels = clp::PatternRows(rowBytes, height)});
}

Bytes OneEntry(uint16_t format, Bytes data) {
    return clp::BuildFile({{.format = format, .data = std::move(data)}});
}

std::vector<Scenario> Scenarios() {
    std::vector<Scenario> out;
    out.push_back({.name = "probe of a DIB entry",
                   .kind = Kind::Probe,
                   .file = clp::BuildFile(
                       {{.format = 2, .data = {9}}, {.format = 8, .data = Dib(3, 2, 24)}})});
    out.push_back({.name = "probe of a text entry",
                   .kind = Kind::Probe,
                   .file = OneEntry(1, clp::Text("AB\r\nCDE\n")),
                   .probesText = true});
    out.push_back({.name = "load of a 1-bit DIB",
                   .kind = Kind::Load,
                   .file = OneEntry(8, Dib(10, 3, 1)),
                   .width = 10,
                   .height = 3,
                   .bits = 1,
                   .bytesPerLine = 4,
                   .runs = {{8, 3}}});
    out.push_back({.name = "load of an 8-bit DIB",
                   .kind = Kind::Load,
                   .file = OneEntry(8, Dib(3, 2, 8)),
                   .width = 3,
                   .height = 2,
                   .bits = 8,
                   .bytesPerLine = 4,
                   .runs = {{8, 2}}});
    out.push_back({.name = "load of a 24-bit DIB",
                   .kind = Kind::Load,
                   .file = OneEntry(8, Dib(2, 2, 24)),
                   .width = 2,
                   .height = 2,
                   .bits = 24,
                   .bytesPerLine = 8,
                   .runs = {{8, 2}}});
    out.push_back({.name = "load of a text entry",
                   .kind = Kind::Load,
                   .file = OneEntry(1, clp::Text("AB\r\nCD")),
                   .width = 21,
                   .height = 3,
                   .bits = 1,
                   .bytesPerLine = 4,
                   .runs = {{1, 3}}});
    out.push_back({.name = "load of text and a DIB",
                   .kind = Kind::Load,
                   .file = clp::BuildFile({{.format = 1, .data = clp::Text("Hi\nyou")},
                                           {.format = 8, .data = Dib(3, 2, 8)}}),
                   .width = 4,
                   .height = 2,
                   .bits = 8,
                   .bytesPerLine = 4,
                   .runs = {{1, 2}, {8, 2}}});
    out.push_back({.name = "load of a compressed entry",
                   .kind = Kind::Load,
                   .file = OneEntry(8, Dib(3, 2, 8, 1)),
                   .clean = FLT_ERR_COMPRESSION,
                   .width = 3,
                   .height = 2,
                   .bits = 8,
                   .bytesPerLine = 4});
    out.push_back({.name = "save at 1 bit",
                   .kind = Kind::Save,
                   .width = 10,
                   .height = 2,
                   .bytesPerLine = 4,
                   .requested = 1,
                   .workingBits = 1});
    out.push_back({.name = "save at 8 bits",
                   .kind = Kind::Save,
                   .width = 2,
                   .height = 2,
                   .bytesPerLine = 4,
                   .requested = 8,
                   .workingBits = 8});
    out.push_back({.name = "save at 24 bits",
                   .kind = Kind::Save,
                   .width = 2,
                   .height = 3,
                   .bytesPerLine = 8,
                   .requested = 24,
                   .workingBits = 24});
    return out;
}

class FailureSweep : public FakeTest {};

TEST_F(FailureSweep, EveryAcquisitionFailedInTurn) {
    for (const Scenario &s : Scenarios()) {
        SCOPED_TRACE(s.name);
        const Outcome clean = Execute(s, nullptr);
        ASSERT_EQ(clean.result, s.clean);
        EXPECT_EQ(clean.problems, std::vector<std::string>{});

        std::vector<Failure> failures;
        for (const auto &[op, count] : clean.counts)
            for (int k = 1; k <= count; ++k) failures.push_back({Source::Fake, op, k});
        for (int k = 1; k <= clean.loadRows; ++k)
            failures.push_back({Source::LoadRow, Op::Open, k});
        for (int k = 1; k <= clean.begins; ++k)
            failures.push_back({Source::SaveBegin, Op::Open, k});
        for (int k = 1; k <= clean.saveRows; ++k)
            failures.push_back({Source::SaveRow, Op::Open, k});
        // Every scenario acquires something of each kind that it is about.
        EXPECT_GT(failures.size(), 3u);

        for (const Failure &f : failures) {
            SCOPED_TRACE(Describe(f));
            const Outcome failed = Execute(s, &f);
            EXPECT_EQ(failed.result, Expected(s, f, clean));
            EXPECT_EQ(failed.problems, std::vector<std::string>{});
            // Metrics that cannot be had measure a text as nothing.
            if (s.probesText && (f.op == Op::GetDC || f.op == Op::TextMetrics) &&
                f.source == Source::Fake) {
                EXPECT_EQ(failed.info.width, 0);
                EXPECT_EQ(failed.info.height, 0);
                EXPECT_EQ(failed.info.imageSize, 0);
                EXPECT_EQ(failed.info.bitsPerPixel, 1);
            }
        }
    }
}

// The sweep reaches every kind of acquisition that the module makes.
TEST_F(FailureSweep, ScenariosCoverEveryKindOfAcquisition) {
    std::set<Op> used;
    bool loadRow = false, begin = false, saveRow = false;
    for (const Scenario &s : Scenarios()) {
        const Outcome clean = Execute(s, nullptr);
        for (const auto &[op, count] : clean.counts)
            if (count > 0) used.insert(op);
        loadRow |= clean.loadRows > 0;
        begin |= clean.begins > 0;
        saveRow |= clean.saveRows > 0;
    }
    for (Op op : kFakeOps) EXPECT_EQ(used.count(op), 1u) << OpName(op);
    EXPECT_TRUE(loadRow);
    EXPECT_TRUE(begin);
    EXPECT_TRUE(saveRow);
}

}  // namespace
