// Sixteen threads probe, load and save different files at once through the
// real module and kernel. Every thread's results (the bytes of the file it
// wrote, the description its probes gave, the rows and palettes its loads
// delivered) must equal those of the same work done on one thread. The text
// jobs draw in four code pages at once, each thread setting its own.
//
// Usage: vexclip_threads WORK_DIRECTORY
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/clp_builder.h"
#include "vexclip/vexclip.h"
#include "vexclip/vexkern.h"
#include "vexclip/vexkern_codepage.h"

namespace {

constexpr int kThreads = 16;
constexpr int kRounds = 20;  // each thread does its work this often

uint64_t Fnv(uint64_t hash, const void *data, size_t size) {
    const auto *bytes = static_cast<const uint8_t *>(data);
    for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 0x100000001B3ull;
    return hash;
}
constexpr uint64_t kFnvStart = 0xCBF29CE484222325ull;

template <typename T>
uint64_t FnvValue(uint64_t hash, T value) {
    return Fnv(hash, &value, sizeof value);
}

struct Result {
    FltResult saved = 0, probed = 0, loaded = 0, textProbed = 0, textLoaded = 0;
    uint64_t file = 0, info = 0, rows = 0, textInfo = 0, textRows = 0;
    bool operator==(const Result &) const = default;
};

// ---- Saving: the host's source bitmap leads its own record, so that the
// callbacks find the job from the source pointer they are handed.

struct SaveJob {
    FltBitmap source{};
    FltBitmap working{};
    std::vector<uint8_t> rowBuffer;
    std::vector<uint8_t> colorBlock;
    int seed = 0;
};

SaveJob *JobOf(FltBitmap *source) { return reinterpret_cast<SaveJob *>(source); }

FltResult VEX_CALL SaveBegin(FltBitmap *source, FltBitmap **working, int32_t, uint32_t *,
                             uint8_t **rowBuffer, int32_t, uint32_t, uint32_t,
                             uint8_t **colorBlock) {
    SaveJob *job = JobOf(source);
    *working = &job->working;
    *rowBuffer = job->rowBuffer.data();
    *colorBlock = job->colorBlock.data();
    return 1;
}

FltResult VEX_CALL SaveEnd(FltBitmap *, FltBitmap **, uint32_t *, uint8_t **, uint8_t **) {
    return 1;
}

FltResult VEX_CALL SaveRow(FltBitmap *source, FltBitmap *working, uint8_t *rowBuffer, int32_t row,
                           int32_t, uint32_t, uint32_t, uint32_t, uint8_t *) {
    const SaveJob *job = JobOf(source);
    for (int32_t i = 0; i < working->bytesPerLine; ++i)
        rowBuffer[i] = static_cast<uint8_t>(job->seed * 29 + row * 13 + i * 7 + 3);
    return 1;
}

// ---- Loading: rows go into the accumulator named by rowProcUser.

struct LoadSink {
    uint64_t hash = kFnvStart;
    std::vector<HPALETTE> palettes;
};

LoadSink g_sinks[kThreads * 2];

FltResult VEX_CALL LoadRow(uint32_t user, FltBitmap *bitmap, uint8_t *row, uint32_t flags,
                           int32_t index, int32_t count, uint32_t) {
    LoadSink &sink = g_sinks[user];
    sink.hash = Fnv(sink.hash, row, static_cast<size_t>(bitmap->bytesPerLine));
    sink.hash = FnvValue(FnvValue(FnvValue(sink.hash, flags), index), count);
    if (sink.palettes.empty() || sink.palettes.back() != bitmap->palette)
        sink.palettes.push_back(bitmap->palette);
    return 1;
}

std::vector<uint8_t> ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Probes a file through a handle of the host's own, as a host does.
FltResult Probe(const std::string &path, FltImageInfo *info) {
    const int32_t file = KrnFileOpen(path.c_str(), KRN_OPEN_READ, KRN_S_IREAD);
    if (file < 0) return FLT_ERR_OPEN;
    FltInfoRequest request{};
    request.file = file;
    request.info = info;
    const FltResult result = fltInfo(&request);
    KrnFileClose(file);
    return result;
}

uint64_t InfoHash(const FltImageInfo &info) {
    uint64_t h = kFnvStart;
    h = FnvValue(h, info.formatId);
    h = FnvValue(h, info.width);
    h = FnvValue(h, info.height);
    h = FnvValue(h, info.bitsPerPixel);
    h = FnvValue(h, info.imageSize);
    h = FnvValue(h, info.rowOrder);
    h = FnvValue(h, info.colorOrder);
    return Fnv(h, info.compression, std::strlen(info.compression));
}

// Loads the file into a target prepared from its description; the rows and
// the entries of every palette handed over go into the hash, and the
// palettes are deleted as the host's.
FltResult Load(const std::string &path, const FltImageInfo &info, uint32_t sinkIndex,
               uint64_t *hash) {
    LoadSink &sink = g_sinks[sinkIndex];
    sink = LoadSink{};
    FltBitmap target{};
    target.width = info.width;
    target.height = info.height;
    target.bitsPerPixel = info.bitsPerPixel;
    target.bytesPerLine = info.height > 0 ? info.imageSize / info.height : 0;
    FltLoadRequest request{};
    request.fileName = path.c_str();
    request.bitmap = &target;
    request.rowProc = &LoadRow;
    request.rowProcUser = sinkIndex;
    const FltResult result = fltLoad(&request);
    uint64_t h = sink.hash;
    for (HPALETTE palette : sink.palettes) {
        if (palette == nullptr) continue;
        std::vector<PALETTEENTRY> entries(GetPaletteEntries(palette, 0, 0, nullptr));
        GetPaletteEntries(palette, 0, static_cast<unsigned>(entries.size()), entries.data());
        h = Fnv(h, entries.data(), entries.size() * sizeof(PALETTEENTRY));
        DeleteObject(palette);
    }
    *hash = h;
    return result;
}

// The work of job `id`: a save at one of the four file depths, the probe and
// load of what it wrote, and the probe and load of a text file of its own.
Result Work(const std::string &dir, int id, const char *pass) {
    static constexpr int32_t kDepths[] = {1, 4, 8, 24};
    Result result;
    const std::string saved = dir + "/" + pass + "_save_" + std::to_string(id) + ".clp";

    SaveJob job;
    job.seed = id;
    const int32_t bits = kDepths[id % 4];
    const int32_t width = 40 + 3 * id, height = 20 + id;
    job.source.width = width;
    job.source.height = height;
    job.source.bitsPerPixel = bits;
    job.source.rowOrder = id % 2 == 0 ? FLT_ROW_ORDER_BOTTOM_UP : 0;
    job.working = job.source;
    job.working.bytesPerLine =
        static_cast<int32_t>(clp::RowBytes(width, static_cast<uint16_t>(bits)));
    job.working.xResolution = 2835 + id;
    job.working.yResolution = 2835;
    job.rowBuffer.assign(static_cast<size_t>(job.working.bytesPerLine), 0);
    job.colorBlock.assign(8 + 4 * 256, 0);
    for (size_t i = 8; i < job.colorBlock.size(); ++i)
        job.colorBlock[i] = static_cast<uint8_t>(i * 5 + id);
    FltSaveRequest request{};
    request.fileName = saved.c_str();
    request.bitmap = &job.source;
    request.bitsPerPixel = bits;
    request.beginProc = &SaveBegin;
    request.endProc = &SaveEnd;
    request.rowProc = &SaveRow;
    result.saved = fltSave(&request);
    const std::vector<uint8_t> bytes = ReadFile(saved);
    result.file = Fnv(kFnvStart, bytes.data(), bytes.size());

    FltImageInfo info{};
    result.probed = Probe(saved, &info);
    result.info = InfoHash(info);
    result.loaded = Load(saved, info, static_cast<uint32_t>(id * 2), &result.rows);

    // Cyrillic, Greek and Shift-JIS text (kanji across two cells, a lead
    // byte cut off at a line's end) beside plain ANSI text.
    struct PageText {
        uint32_t codePage;
        const char *line;
    };
    static constexpr PageText kPageTexts[] = {{1252, "caf\xE9 \x80"},
                                              {1251, "\xCF\xF0\xE8\xE2\xE5\xF2"},
                                              {1253, "\xC1\xE8\xDE\xED\xE1"},
                                              {932, "\x93\xFA\x96\x7B\xB1\x82\xA0\x93"}};
    const PageText &pageText = kPageTexts[id % 4];
    const std::string textPath = dir + "/" + pass + "_text_" + std::to_string(id) + ".clp";
    {
        std::string text = "Thread " + std::to_string(id) + " " + pageText.line + "\r\n";
        for (int line = 0; line <= id % 4; ++line)
            text += std::string(static_cast<size_t>(3 + line * id % 9), 'a' + line) + "\n";
        const clp::Bytes file = clp::BuildFile({{.format = 1, .data = clp::Text(text)}});
        std::ofstream out(textPath, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(file.data()),
                  static_cast<std::streamsize>(file.size()));
    }
    const uint32_t previous = VexkernSetCodePage(pageText.codePage);
    FltImageInfo textInfo{};
    result.textProbed = Probe(textPath, &textInfo);
    result.textInfo = InfoHash(textInfo);
    result.textLoaded =
        Load(textPath, textInfo, static_cast<uint32_t>(id * 2 + 1), &result.textRows);
    if (VexkernSetCodePage(previous) != pageText.codePage) result.textLoaded = 0;
    return result;
}

bool Report(int id, int round, const Result &got, const Result &want) {
    if (got == want) return true;
    std::fprintf(stderr,
                 "job %d round %d differs from one thread: results %d/%d %d/%d %d/%d %d/%d %d/%d, "
                 "file %s, info %s, rows %s, text info %s, text rows %s\n",
                 id, round, got.saved, want.saved, got.probed, want.probed, got.loaded, want.loaded,
                 got.textProbed, want.textProbed, got.textLoaded, want.textLoaded,
                 got.file == want.file ? "same" : "differs",
                 got.info == want.info ? "same" : "differs",
                 got.rows == want.rows ? "same" : "differs",
                 got.textInfo == want.textInfo ? "same" : "differs",
                 got.textRows == want.textRows ? "same" : "differs");
    return false;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s WORK_DIRECTORY\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
        std::perror(dir.c_str());
        return 2;
    }

    // The threads go first, so that they also meet the kernel's first use of
    // the screen font together.
    std::vector<std::vector<Result>> got(kThreads);
    std::vector<std::thread> threads;
    for (int id = 0; id < kThreads; ++id)
        threads.emplace_back([&, id] {
            for (int round = 0; round < kRounds; ++round)
                got[static_cast<size_t>(id)].push_back(Work(dir, id, "many"));
        });
    for (std::thread &t : threads) t.join();

    // The same work on one thread, one job after the other.
    std::vector<Result> expected;
    for (int id = 0; id < kThreads; ++id) {
        expected.push_back(Work(dir, id, "one"));
        const Result &r = expected.back();
        if (r.saved != FLT_SUCCESS || r.probed != FLT_SUCCESS || r.loaded != FLT_SUCCESS ||
            r.textProbed != FLT_SUCCESS || r.textLoaded != FLT_SUCCESS) {
            std::fprintf(stderr, "job %d fails on one thread: %d %d %d %d %d\n", id, r.saved,
                         r.probed, r.loaded, r.textProbed, r.textLoaded);
            return 1;
        }
    }

    bool same = true;
    for (int id = 0; id < kThreads; ++id)
        for (int round = 0; round < kRounds; ++round)
            same &= Report(id, round, got[static_cast<size_t>(id)][static_cast<size_t>(round)],
                           expected[static_cast<size_t>(id)]);
    if (!same) return 1;
    std::printf("%d threads x %d rounds: results equal to one thread's\n", kThreads, kRounds);
    return 0;
}
