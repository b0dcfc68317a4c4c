/*
 * Runs test cases against the real vexclip.dll and offers them helpers for files, hashes, clip
 * directories and screen measurements. Registration objects fill one list of cases; main() sets
 * the directories, loads the module once through Loaded(), and then runs the list, once per table
 * row where a case has a table. The exit status is 0 only if something ran and nothing failed, 1
 * for a failure or an unusable module, and 2 for missing arguments.
 */
#include "win32/host.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace host {
namespace {

// A registered case. params is null for a plain case; otherwise main() calls it for the table
// rows, after the fixture and output directories are set.
struct Entry {
    std::string group;
    std::string name;
    CaseBody body;
    std::string param;
    std::vector<std::string> (*params)();
};

// The list is built on first use, so a registration made during static initialisation finds it
// ready in whatever order the source files are initialised.
std::vector<Entry> &Cases() {
    static std::vector<Entry> cases;
    return cases;
}

std::string g_fixtures;
std::string g_output;
Case *g_current = nullptr;
std::string g_currentName;

// Looks an export up by number instead of name. A missing one is added to the error text and
// yields null, so that a single run reports all of them.
template <typename Proc>
Proc Ordinal(HMODULE module, WORD ordinal, const char *what, std::string *error) {
    FARPROC address = GetProcAddress(module, MAKEINTRESOURCEA(ordinal));
    if (address == nullptr)
        *error += std::string("no ordinal ") + std::to_string(ordinal) + " (" + what + "); ";
    return reinterpret_cast<Proc>(reinterpret_cast<void *>(address));
}

Module LoadModule() {
    Module m;
    m.module = LoadLibraryA("vexclip.dll");
    if (m.module == nullptr) {
        m.error = "LoadLibrary vexclip.dll failed, error " + std::to_string(GetLastError());
        return m;
    }
    // Takes no reference of its own: the kernel is expected to have come in with vexclip.dll,
    // which is never freed here.
    m.kernel = GetModuleHandleA("VEXKERN.dll");
    if (m.kernel == nullptr) {
        m.error = "VEXKERN.dll was not loaded with vexclip.dll";
        return m;
    }
    m.dllMain = Ordinal<FltDllMainProc>(m.module, 1, "DllMain", &m.error);
    m.fltInfo = Ordinal<FltInfoProc>(m.module, 100, "fltInfo", &m.error);
    m.fltLoad = Ordinal<FltLoadProc>(m.module, 101, "fltLoad", &m.error);
    m.fltSave = Ordinal<FltSaveProc>(m.module, 102, "fltSave", &m.error);
    m.krnFileOpen = Ordinal<KrnFileOpenProc>(m.kernel, 189, "KrnFileOpen", &m.error);
    m.krnFileClose = Ordinal<KrnFileCloseProc>(m.kernel, 188, "KrnFileClose", &m.error);
    m.krnFileSeek = Ordinal<KrnFileSeekProc>(m.kernel, 191, "KrnFileSeek", &m.error);
    return m;
}

}  // namespace

// Loads on the first call and returns the same result afterwards. The pointers are usable only if
// error is empty.
const Module &Loaded() {
    static const Module module = LoadModule();
    return module;
}

std::string FixturePath(const std::string &relative) { return g_fixtures + "/" + relative; }
std::string OutputPath(const std::string &name) { return g_output + "/" + name; }

// Returns false and leaves *out alone if the file cannot be opened. An empty file is a success
// with no bytes.
bool ReadFile(const std::string &path, Bytes *out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// FNV-1a: the byte is mixed in before the multiplication, which wraps at 32 bits. Empty input
// returns the starting value.
uint32_t Fnv1a32(const Bytes &bytes) {
    uint32_t hash = 0x811C9DC5u;
    for (uint8_t b : bytes) hash = (hash ^ b) * 0x01000193u;
    return hash;
}

std::string Hex(const Bytes &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Appends the entries of a clip file's directory: a four-byte header with the count, then 89 bytes
// per entry, so entry 1 starts at 93 and needs a file of at least 182 bytes. On a directory cut
// short it returns false, with the entries before the cut already appended.
bool ReadClipEntries(const Bytes &file, std::vector<ClipEntry> *entries) {
    auto u16 = [&](size_t at) { return static_cast<uint16_t>(file[at] | file[at + 1] << 8); };
    // Little-endian. The top byte is widened to unsigned before its shift, so that it never
    // reaches the sign bit of an int.
    auto u32 = [&](size_t at) {
        return static_cast<uint32_t>(file[at] | file[at + 1] << 8 | file[at + 2] << 16) |
               static_cast<uint32_t>(file[at + 3]) << 24;
    };
    if (file.size() < 4 || u16(0) != 0xC350) return false;
    const size_t count = u16(2);
    for (size_t i = 0; i < count; ++i) {
        const size_t at = 4 + 89 * i;
        if (at + 89 > file.size()) return false;
        ClipEntry e;
        e.format = u16(at);
        e.length = u32(at + 2);
        e.offset = u32(at + 6);
        // An offset at or past the end leaves data empty, and a longer entry is cut at the end:
        // offset 180 and length 50 in a file of 200 bytes give 20. So data can be shorter than
        // length says.
        if (e.offset < file.size()) {
            const size_t end = std::min<size_t>(file.size(), size_t{e.offset} + e.length);
            e.data.assign(file.begin() + e.offset, file.begin() + static_cast<ptrdiff_t>(end));
        }
        entries->push_back(std::move(e));
    }
    return true;
}

// Measures the font of the real screen context, so the values depend on the machine the test runs
// on.
TEXTMETRICA ScreenMetrics() {
    TEXTMETRICA metrics{};
    HDC screen = GetDC(nullptr);
    GetTextMetricsA(screen, &metrics);
    ReleaseDC(nullptr, screen);
    return metrics;
}

int32_t ScreenTextWidth(const std::string &text) {
    SIZE size{};
    HDC screen = GetDC(nullptr);
    GetTextExtentPoint32A(screen, text.data(), static_cast<int>(text.size()), &size);
    ReleaseDC(nullptr, screen);
    return size.cx;
}

// A failed check does not end the case, so one case can print several lines, and a later success
// does not clear the failure.
void Case::Check(bool ok, const std::string &what) {
    if (ok) return;
    failed_ = true;
    std::printf("    %s: %s\n", g_currentName.c_str(), what.c_str());
}

Registration::Registration(const char *group, const char *name, CaseBody body) {
    Cases().push_back({group, name, body, "", nullptr});
}

TableRegistration::TableRegistration(const char *group, const char *name, CaseBody body,
                                     std::vector<std::string> (*params)()) {
    Cases().push_back({group, name, body, "", params});
}

}  // namespace host

// vexclip_win32_host FIXTURE_DIR OUTPUT_DIR [GROUP]: runs every case, or
// those of one group.
int main(int argc, char **argv) {
    if (argc < 3) {
        std::printf("usage: %s FIXTURE_DIR OUTPUT_DIR [GROUP]\n", argv[0]);
        return 2;
    }
    host::g_fixtures = argv[1];
    host::g_output = argv[2];
    const std::string only = argc > 3 ? argv[3] : "";
    CreateDirectoryA(host::g_output.c_str(), nullptr);
    // Unbuffered, so the lines already printed survive if a case brings the process down.
    std::setvbuf(stdout, nullptr, _IONBF, 0);

    const host::Module &m = host::Loaded();
    if (!m.error.empty()) {
        std::printf("module not usable: %s\n0 passed, 1 failed\n", m.error.c_str());
        return 1;
    }
    int passed = 0, failed = 0;
    for (const host::Entry &entry : host::Cases()) {
        if (!only.empty() && entry.group != only) continue;
        // A plain case runs once with an empty parameter, through the same loop as the table rows.
        std::vector<std::string> params{""};
        if (entry.params != nullptr) params = entry.params();
        // A table without rows counts as a failure; otherwise the case would drop out unnoticed.
        if (params.empty()) {
            std::printf("FAIL %s.%s: no table rows\n", entry.group.c_str(), entry.name.c_str());
            ++failed;
            continue;
        }
        for (const std::string &param : params) {
            host::Case c;
            // Set before the body runs, because Check() prints it. A table row appears as
            // group.name/row.
            host::g_currentName =
                entry.group + "." + entry.name + (param.empty() ? "" : "/" + param);
            host::g_current = &c;
            entry.body(c, param);
            std::printf("%s %s\n", c.failed() ? "FAIL" : "ok  ", host::g_currentName.c_str());
            (c.failed() ? failed : passed) += 1;
        }
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    // The test for passed > 0 makes a mistyped group name fail instead of passing with nothing
    // run.
    return failed == 0 && passed > 0 ? 0 : 1;
}
