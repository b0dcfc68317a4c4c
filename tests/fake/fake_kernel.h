// A fake kernel and fake Windows graphics calls for the unit tests: files are
// served from memory, every call is recorded with its arguments, the N-th call
// of an operation can be made to fail or come up short, and what the module
// acquired and did not give back is counted.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vexclip/vexkern.h"

namespace fake {

enum class Op {
    Open,
    Read,
    Write,
    Seek,
    Alloc,
    LocalAlloc,
    CreatePalette,  // CreatePalette and KrnCreatePalette
    CreateBitmap,
    FillBitmap,
    CreateBitmapDC,
    GetBitmapRow,
    GetDC,
    TextMetrics,
};

// One recorded call. Memory blocks, palettes, bitmaps and device contexts are
// named by small ids in order of creation (1, 2, ...), files by their handle.
struct Call {
    std::string name;
    std::vector<int64_t> args;
    std::string text;  // path of an open, text of a TextOutA

    bool operator==(const Call &) const = default;
};

struct TextOut {
    int x;
    int y;
    std::string text;
    bool operator==(const TextOut &) const = default;
};

struct Outstanding {
    int files = 0;
    int blocks = 0;
    int localBlocks = 0;
    int palettes = 0;
    int bitmaps = 0;
    int bitmapDcs = 0;
    int screenDcs = 0;
    bool operator==(const Outstanding &) const = default;
};

struct FakeFile {
    std::vector<uint8_t> bytes;
};

class World {
public:
    static World &Get();
    void Reset();

    // Files served from memory.
    void AddFile(const std::string &path, std::vector<uint8_t> bytes);
    const std::vector<uint8_t> *File(const std::string &path) const;
    bool Exists(const std::string &path) const { return File(path) != nullptr; }
    // Opens a file as a host would for fltInfo; not recorded, not outstanding.
    int32_t HostOpen(const std::string &path);
    void HostClose(int32_t handle);
    uint32_t Position(int32_t handle) const;

    // Makes the nth call (counted from 1 after Reset) of `op` return `result`.
    // For reads and writes, a non-negative result is also the number of bytes
    // moved. For calls that return a pointer, any result makes them return null.
    void FailNth(Op op, int nth, int64_t result = 0);
    int CallCount(Op op) const;
    // The number of acquisitions recorded so far: every call of `op`.
    bool refuseZeroAlloc = false;
    uint32_t allocLimit = 64u << 20;  // larger kernel allocations are refused

    Outstanding outstanding() const;

    std::vector<Call> calls;
    std::vector<std::string> Names() const;
    // Calls whose name is in `names`, in order.
    std::vector<Call> Only(const std::vector<std::string> &names) const;

    TEXTMETRICA metrics{};
    std::vector<TextOut> texts;

    // Palette entries of a handle; empty for an unknown one.
    std::vector<PALETTEENTRY> PaletteEntries(HPALETTE palette) const;
    int64_t PaletteId(HPALETTE palette) const;
    // Deletes a palette handed to the host, as a host would.
    void HostDeletePalette(HPALETTE palette);

    // Internal state, used by the fake calls.
    struct OpenFile {
        std::string path;
        uint32_t position = 0;
        bool writable = false;
    };
    struct Block {
        int64_t id;
        bool local;
    };
    struct Palette {
        int64_t id;
        std::vector<PALETTEENTRY> entries;
        bool host = false;
    };
    struct Bitmap {
        int64_t id;
        int32_t width;
        int32_t height;
        bool hasDc = false;
    };
    std::optional<int64_t> Injected(Op op);
    int64_t NextId() { return ++lastId_; }
    void Record(std::string name, std::vector<int64_t> args, std::string text = {});

    std::map<std::string, FakeFile> files;
    std::map<int32_t, OpenFile> open;
    std::map<int32_t, OpenFile> hostOpen;
    std::map<void *, Block> blocks;
    std::map<HPALETTE, Palette> palettes;
    std::map<int64_t, Bitmap> bitmaps;
    std::map<HDC, int64_t> bitmapDcs;  // dc -> bitmap id
    std::map<HDC, int64_t> screenDcs;
    int32_t nextHandle = 3;

private:
    World() { Reset(); }
    std::map<Op, int> counts_;
    std::map<std::pair<Op, int>, int64_t> failures_;
    int64_t lastId_ = 0;
};

inline World &W() { return World::Get(); }

}  // namespace fake
