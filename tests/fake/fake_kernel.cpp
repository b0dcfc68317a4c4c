/*
 * Imitates in memory the kernel's file, memory, palette and bitmap calls and a few Windows
 * functions, so that a test can watch and steer the code that makes them. The C functions work on
 * one shared World, which holds file contents, live handles and blocks, and a list of the calls
 * made. A typical function records its arguments, asks Injected whether this call is to fail, and
 * then updates the tables. A test calls Reset, sets up files and failures, runs its code, and
 * reads the call list and outstanding to see what was done and what was never released.
 */
#include "fake/fake_kernel.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace fake {

// Made on first use and the same object from then on, so state carries over from one test to the
// next until Reset.
World &World::Get() {
    static World world;
    return world;
}

void World::Reset() {
    // The blocks are freed before their table is cleared, since the table holds the addresses to
    // free. Pointers handed out earlier are dead after this.
    for (auto &[block, info] : blocks) std::free(block);
    blocks.clear();
    files.clear();
    open.clear();
    hostOpen.clear();
    palettes.clear();
    bitmaps.clear();
    bitmapDcs.clear();
    screenDcs.clear();
    calls.clear();
    texts.clear();
    // Counts and planned failures go together, so the nth call is counted from 1 again after a
    // Reset.
    counts_.clear();
    failures_.clear();
    lastId_ = 0;
    nextHandle = 3;
    refuseZeroAlloc = false;
    // This is 64 x 1,048,576 = 67,108,864 bytes. KrnMemAlloc refuses a larger request and still
    // grants one of exactly this size.
    allocLimit = 64u << 20;
    metrics = TEXTMETRICA{};
    // The figures agree with each other: ascent 12 plus descent 4 makes the height of 16.
    metrics.tmHeight = 16;
    metrics.tmAscent = 12;
    metrics.tmDescent = 4;
    metrics.tmAveCharWidth = 7;
    metrics.tmMaxCharWidth = 14;
    metrics.tmWeight = 400;
}

// Replaces the whole content of a file already there. Open handles name their file by path, so
// their next read sees the new bytes.
void World::AddFile(const std::string &path, std::vector<uint8_t> bytes) {
    files[path].bytes = std::move(bytes);
}

// Null for an unknown path. The pointer leads into the World's own copy, so it must not be used
// after Reset.
const std::vector<uint8_t> *World::File(const std::string &path) const {
    auto it = files.find(path);
    return it == files.end() ? nullptr : &it->second.bytes;
}

// Opens a file on the host's behalf: read-only, not recorded, and in a table of its own so that
// outstanding does not count it. The handle comes from the same counter as KrnFileOpen's, which
// keeps the two from clashing.
int32_t World::HostOpen(const std::string &path) {
    int32_t handle = nextHandle++;
    hostOpen[handle] = OpenFile{path, 0, false};
    return handle;
}

void World::HostClose(int32_t handle) { hostOpen.erase(handle); }

// An unknown handle gives 0, the same as a file at its start.
uint32_t World::Position(int32_t handle) const {
    if (auto it = open.find(handle); it != open.end()) return it->second.position;
    if (auto it = hostOpen.find(handle); it != hostOpen.end()) return it->second.position;
    return 0;
}

// Counts from 1 and from the last Reset, not from this call. After FailNth(Op::Read, 2, 5) the
// second read delivers at most 5 bytes, and the others are untouched.
void World::FailNth(Op op, int nth, int64_t result) { failures_[{op, nth}] = result; }

int World::CallCount(Op op) const {
    auto it = counts_.find(op);
    return it == counts_.end() ? 0 : it->second;
}

// Counts the call as well as looking it up, so a function must ask once per call. What the value
// means is up to the caller: KrnMemAlloc fails on any value, while KrnFileRead takes one of 0 or
// more as a limit.
std::optional<int64_t> World::Injected(Op op) {
    int n = ++counts_[op];
    auto it = failures_.find({op, n});
    if (it == failures_.end()) return std::nullopt;
    return it->second;
}

void World::Record(std::string name, std::vector<int64_t> args, std::string text) {
    calls.push_back(Call{std::move(name), std::move(args), std::move(text)});
}

// Counts what the code under test still holds. Files and palettes that belong to the host are left
// out, as that code need not release them.
Outstanding World::outstanding() const {
    Outstanding o;
    o.files = static_cast<int>(open.size());
    for (auto &[block, info] : blocks) (info.local ? o.localBlocks : o.blocks)++;
    for (auto &[handle, palette] : palettes)
        if (!palette.host) o.palettes++;
    o.bitmaps = static_cast<int>(bitmaps.size());
    o.bitmapDcs = static_cast<int>(bitmapDcs.size());
    o.screenDcs = static_cast<int>(screenDcs.size());
    return o;
}

std::vector<std::string> World::Names() const {
    std::vector<std::string> names;
    for (auto &call : calls) names.push_back(call.name);
    return names;
}

std::vector<Call> World::Only(const std::vector<std::string> &names) const {
    std::vector<Call> out;
    for (auto &call : calls)
        if (std::find(names.begin(), names.end(), call.name) != names.end()) out.push_back(call);
    return out;
}

std::vector<PALETTEENTRY> World::PaletteEntries(HPALETTE palette) const {
    auto it = palettes.find(palette);
    return it == palettes.end() ? std::vector<PALETTEENTRY>{} : it->second.entries;
}

// Unknown palettes give 0, the number also recorded when creating one fails.
int64_t World::PaletteId(HPALETTE palette) const {
    auto it = palettes.find(palette);
    return it == palettes.end() ? 0 : it->second.id;
}

// Leaves no entry in the call list, unlike DeleteObject, so a test can tell the host's clean-up
// from that of its code.
void World::HostDeletePalette(HPALETTE palette) { palettes.erase(palette); }

namespace {

// Gives -1 for a pointer not in the table, null included, so freeing a foreign or already freed
// block shows in the call list.
int64_t BlockId(void *block) {
    auto it = W().blocks.find(block);
    return it == W().blocks.end() ? -1 : it->second.id;
}

// A size of 0 still takes one byte, so the block has an address of its own. Unless zeroes are
// asked for, the filling is 0xCD, which exposes code that counts on fresh memory being clear.
void *NewBlock(size_t size, bool local, bool zero) {
    void *block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) return nullptr;
    std::memset(block, zero ? 0 : 0xCD, size == 0 ? 1 : size);
    W().blocks[block] = World::Block{W().NextId(), local};
    return block;
}

HPALETTE NewPalette(std::vector<PALETTEENTRY> entries) {
    int64_t id = W().NextId();
    // The handle is a number and not an address: id 7 becomes 0x50007. It serves as a key to the
    // table and must not be dereferenced.
    auto handle = reinterpret_cast<HPALETTE>(static_cast<uintptr_t>(0x50000 + id));
    W().palettes[handle] = World::Palette{id, std::move(entries), false};
    return handle;
}

// Reads back the id that KrnCreateBitmap stored in kernelData. Copying the bytes works whatever
// the alignment of that field; the bitmap must have been created first.
int64_t BitmapId(const FltBitmap *bitmap) {
    int64_t id = 0;
    std::memcpy(&id, bitmap->kernelData, sizeof id);
    return id;
}

}  // namespace
}  // namespace fake

using fake::Op;
using fake::W;

extern "C" {

int32_t KrnFileOpen(const char *path, int32_t flags, int32_t mode) {
    W().Record("KrnFileOpen", {flags, mode}, path ? path : "");
    // An injected result returns before the file table is touched, so a failed open neither
    // creates nor empties a file.
    if (auto r = W().Injected(Op::Open)) return static_cast<int32_t>(*r);
    const bool write = (flags & KRN_O_RDWR) != 0;
    if (!write && !W().Exists(path)) return -1;
    if (write && (flags & KRN_O_TRUNC)) W().files[path].bytes.clear();
    // Naming the entry creates an empty file if there is none and leaves an existing one as it is.
    if (write) W().files[path];
    int32_t handle = W().nextHandle++;
    W().open[handle] = fake::World::OpenFile{path, 0, write};
    return handle;
}

// Closes a handle from either table and returns 0 even for an unknown one, so a second close shows
// only in the call list.
int32_t KrnFileClose(int32_t file) {
    W().Record("KrnFileClose", {file});
    if (W().open.erase(file) == 0) W().hostOpen.erase(file);
    return 0;
}

static fake::World::OpenFile *Lookup(int32_t file) {
    if (auto it = W().open.find(file); it != W().open.end()) return &it->second;
    if (auto it = W().hostOpen.find(file); it != W().hostOpen.end()) return &it->second;
    return nullptr;
}

int32_t KrnFileRead(int32_t file, void *buffer, uint32_t count) {
    // Recorded before the read, so the list shows where the read began, or -1 for an unknown
    // handle.
    W().Record("KrnFileRead", {file, count, Lookup(file) ? Lookup(file)->position : -1});
    auto *f = Lookup(file);
    if (f == nullptr) return -1;
    const auto &bytes = W().files[f->path].bytes;
    uint64_t available = f->position < bytes.size() ? bytes.size() - f->position : 0;
    uint64_t n = std::min<uint64_t>(available, count);
    // A negative result is returned with the position unmoved; any other limits the count. With 10
    // bytes left, 8 asked for and 3 injected, 3 are copied, the position moves by 3 and 3 is
    // returned.
    if (auto r = W().Injected(Op::Read)) {
        if (*r < 0) return static_cast<int32_t>(*r);
        n = std::min<uint64_t>(n, static_cast<uint64_t>(*r));
    }
    if (n > 0) std::memcpy(buffer, bytes.data() + f->position, n);
    f->position += static_cast<uint32_t>(n);
    return static_cast<int32_t>(n);
}

int32_t KrnFileSeek(int32_t file, uint32_t offset, int32_t origin) {
    W().Record("KrnFileSeek", {file, offset, origin});
    W().Injected(Op::Seek);
    auto *f = Lookup(file);
    if (f == nullptr) return -1;
    // A position beyond the end is accepted: a read there returns 0, and a write first fills the
    // gap with zeroes.
    f->position = offset;
    return 0;
}

int32_t KrnFileWrite(int32_t file, const void *buffer, uint32_t count) {
    W().Record("KrnFileWrite", {file, count, Lookup(file) ? Lookup(file)->position : -1});
    auto *f = Lookup(file);
    if (f == nullptr || !f->writable) return -1;
    uint64_t n = count;
    if (auto r = W().Injected(Op::Write)) {
        if (*r < 0) return static_cast<int32_t>(*r);
        n = std::min<uint64_t>(n, static_cast<uint64_t>(*r));
    }
    auto &bytes = W().files[f->path].bytes;
    // The file grows when needed and never shrinks here. Writing 4 bytes at position 8 of a
    // 10-byte file makes it 12 long, while a write in the middle keeps the tail.
    if (bytes.size() < f->position + n) bytes.resize(f->position + n);
    if (n > 0) std::memcpy(bytes.data() + f->position, buffer, n);
    f->position += static_cast<uint32_t>(n);
    return static_cast<int32_t>(n);
}

void *KrnMemAlloc(uint32_t size) {
    // Injected stands first so that the call is counted even when its size alone would have it
    // refused.
    if (W().Injected(Op::Alloc) || (size == 0 && W().refuseZeroAlloc) || size > W().allocLimit) {
        W().Record("KrnMemAlloc", {size, 0});
        return nullptr;
    }
    void *block = fake::NewBlock(size, false, false);
    W().Record("KrnMemAlloc", {size, fake::BlockId(block)});
    return block;
}

void KrnMemFree(void *block) {
    // The id is looked up before the entry is erased; afterwards it would be -1.
    W().Record("KrnMemFree", {fake::BlockId(block)});
    auto it = W().blocks.find(block);
    // A block from LocalAlloc is not freed here and stays in outstanding, so mixing the two
    // allocators shows up as a leak.
    if (it == W().blocks.end() || it->second.local) return;
    W().blocks.erase(it);
    std::free(block);
}

HPALETTE KrnCreatePalette(const RGBQUAD *table, int32_t count) {
    if (W().Injected(Op::CreatePalette) || table == nullptr || count <= 0) {
        W().Record("KrnCreatePalette", {count, 0});
        return nullptr;
    }
    std::vector<PALETTEENTRY> entries;
    for (int32_t i = 0; i < count; ++i)
        entries.push_back({table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue, 0});
    HPALETTE palette = fake::NewPalette(std::move(entries));
    W().Record("KrnCreatePalette", {count, W().PaletteId(palette)});
    return palette;
}

int32_t KrnCreateBitmap(FltBitmap *bitmap, int32_t kind, int32_t width, int32_t height,
                        int32_t planes, int32_t bits, const RGBQUAD *table, int32_t colors,
                        int32_t reserved1, int32_t reserved2) {
    std::vector<int64_t> args{kind, width, height, planes, bits, colors, reserved1, reserved2};
    // The first two colours are packed with blue lowest: blue 1, green 2, red 3 gives 0x030201. A
    // table that is passed must therefore have at least two entries.
    if (table != nullptr)
        for (int i = 0; i < 2; ++i)
            args.push_back(table[i].rgbBlue | table[i].rgbGreen << 8 | table[i].rgbRed << 16 |
                           table[i].rgbReserved << 24);
    // On failure the bitmap is left untouched and the record has no id; on success the id is put
    // in front, which moves the other arguments along by one.
    if (auto r = W().Injected(Op::CreateBitmap)) {
        W().Record("KrnCreateBitmap", args);
        return static_cast<int32_t>(*r);
    }
    int64_t id = W().NextId();
    std::memcpy(bitmap->kernelData, &id, sizeof id);
    bitmap->width = width;
    bitmap->height = height;
    bitmap->bitsPerPixel = 1;
    // Rows are rounded up to whole groups of 4 bytes: a width of 32 takes 4 bytes, 33 takes 8.
    bitmap->bytesPerLine = ((width + 31) / 32) * 4;
    W().bitmaps[id] = fake::World::Bitmap{id, width, height};
    args.insert(args.begin(), id);
    W().Record("KrnCreateBitmap", args);
    return 1;
}

int32_t KrnFillBitmap(FltBitmap *bitmap, uint32_t color) {
    W().Record("KrnFillBitmap", {fake::BitmapId(bitmap), color});
    if (auto r = W().Injected(Op::FillBitmap)) return static_cast<int32_t>(*r);
    return 1;
}

HDC KrnCreateBitmapDC(FltBitmap *bitmap) {
    int64_t id = fake::BitmapId(bitmap);
    if (W().Injected(Op::CreateBitmapDC)) {
        W().Record("KrnCreateBitmapDC", {id, 0});
        return nullptr;
    }
    int64_t dcId = W().NextId();
    auto dc = reinterpret_cast<HDC>(static_cast<uintptr_t>(0xD0000 + dcId));
    W().bitmapDcs[dc] = id;
    W().Record("KrnCreateBitmapDC", {id, dcId});
    return dc;
}

void KrnDeleteBitmapDC(HDC dc) {
    // The id is worked out from the handle itself, undoing the sum in KrnCreateBitmapDC, so it is
    // recorded even for a context already deleted.
    W().Record("KrnDeleteBitmapDC",
               {static_cast<int64_t>(reinterpret_cast<uintptr_t>(dc)) - 0xD0000});
    W().bitmapDcs.erase(dc);
}

void KrnFreeBitmap(FltBitmap *bitmap) {
    int64_t id = fake::BitmapId(bitmap);
    W().Record("KrnFreeBitmap", {id});
    W().bitmaps.erase(id);
    // With the id wiped, a second free of the same bitmap is recorded with id 0.
    std::memset(bitmap->kernelData, 0, sizeof bitmap->kernelData);
}

// Row r of a fake drawing bitmap holds the byte r + 1 in every position.
int32_t KrnGetBitmapRow(FltBitmap *bitmap, void *buffer, int32_t row, uint32_t count) {
    W().Record("KrnGetBitmapRow", {fake::BitmapId(bitmap), row, count});
    if (auto r = W().Injected(Op::GetBitmapRow)) return static_cast<int32_t>(*r);
    // The byte wraps round: row 0 gives 1, row 254 gives 255 and row 255 gives 0. The buffer must
    // have room for count bytes.
    std::memset(buffer, static_cast<uint8_t>(row + 1), count);
    return 1;
}

HDC GetDC(HWND window) {
    if (W().Injected(Op::GetDC)) {
        W().Record("GetDC", {reinterpret_cast<intptr_t>(window), 0});
        return nullptr;
    }
    int64_t id = W().NextId();
    auto dc = reinterpret_cast<HDC>(static_cast<uintptr_t>(0x5C000 + id));
    W().screenDcs[dc] = id;
    W().Record("GetDC", {reinterpret_cast<intptr_t>(window), id});
    return dc;
}

int ReleaseDC(HWND window, HDC dc) {
    auto it = W().screenDcs.find(dc);
    // Recorded while the entry still exists, as the id is read through the iterator that is erased
    // below.
    W().Record("ReleaseDC",
               {reinterpret_cast<intptr_t>(window), it == W().screenDcs.end() ? 0 : it->second});
    if (it == W().screenDcs.end()) return 0;
    W().screenDcs.erase(it);
    return 1;
}

int GetTextMetricsA(HDC dc, TEXTMETRICA *metrics) {
    auto it = W().screenDcs.find(dc);
    W().Record("GetTextMetricsA", {it == W().screenDcs.end() ? 0 : it->second});
    // Metrics are given only for a live screen context; a released one fails as an injected
    // failure does.
    if (W().Injected(Op::TextMetrics) || it == W().screenDcs.end()) return 0;
    *metrics = W().metrics;
    return 1;
}

int TextOutA(HDC dc, int x, int y, const char *text, int length) {
    auto it = W().bitmapDcs.find(dc);
    // The length rules, so the text needs no terminator, and a negative length counts as empty.
    std::string s(text, text + (length > 0 ? length : 0));
    // The first number is the id of the bitmap drawn on, not of the device context, or 0 for an
    // unknown context.
    W().Record("TextOutA", {it == W().bitmapDcs.end() ? 0 : it->second, x, y, length}, s);
    W().texts.push_back({x, y, s});
    return 1;
}

HPALETTE CreatePalette(const LOGPALETTE *palette) {
    // Shares its counter with KrnCreatePalette, so the nth palette is counted over both functions.
    if (W().Injected(Op::CreatePalette)) {
        W().Record("CreatePalette", {palette->palNumEntries, 0});
        return nullptr;
    }
    std::vector<PALETTEENTRY> entries(palette->palPalEntry,
                                      palette->palPalEntry + palette->palNumEntries);
    HPALETTE handle = fake::NewPalette(std::move(entries));
    W().Record("CreatePalette",
               {palette->palVersion, palette->palNumEntries, W().PaletteId(handle)});
    return handle;
}

unsigned GetPaletteEntries(HPALETTE palette, unsigned start, unsigned count,
                           PALETTEENTRY *entries) {
    auto list = W().PaletteEntries(palette);
    unsigned n = 0;
    // Stops at the end of the palette: with 16 entries, start 14 and count 4, two are copied and 2
    // is returned. An unknown palette gives 0.
    for (; n < count && start + n < list.size(); ++n) entries[n] = list[start + n];
    return n;
}

int DeleteObject(HGDIOBJ object) {
    auto palette = static_cast<HPALETTE>(object);
    W().Record("DeleteObject", {W().PaletteId(palette)});
    // Palettes are the one kind of object deleted here; any other handle is recorded with id 0 and
    // returns 0.
    return W().palettes.erase(palette) ? 1 : 0;
}

HLOCAL LocalAlloc(unsigned flags, uintptr_t bytes) {
    if (W().Injected(Op::LocalAlloc)) {
        W().Record("LocalAlloc", {flags, static_cast<int64_t>(bytes), 0});
        return nullptr;
    }
    // Neither allocLimit nor refuseZeroAlloc applies here; they belong to KrnMemAlloc.
    void *block = fake::NewBlock(bytes, true, (flags & LMEM_ZEROINIT) != 0);
    W().Record("LocalAlloc", {flags, static_cast<int64_t>(bytes), fake::BlockId(block)});
    return block;
}

HLOCAL LocalFree(HLOCAL block) {
    W().Record("LocalFree", {fake::BlockId(block)});
    auto it = W().blocks.find(block);
    // As in Windows, handing the block back means failure and null means success. A block from
    // KrnMemAlloc is refused and stays allocated.
    if (it == W().blocks.end() || !it->second.local) return block;
    W().blocks.erase(it);
    std::free(block);
    return nullptr;
}

char *lstrcpyA(char *destination, const char *source) {
    // The text is recorded before the copy, and the destination must have room for it and its
    // terminator.
    W().Record("lstrcpyA", {}, source);
    return std::strcpy(destination, source);
}

}  // extern "C"
