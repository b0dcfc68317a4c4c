/*
 * Runs the module's fltInfo on the fixture files of the probe folder and compares each answer with
 * a row of expected.tsv. One test makes sure that table and folder list the same files. The other
 * opens each fixture through the kernel, hands the open handle to the probe with a pattern-filled
 * result, and checks the reported values, or that a failed probe wrote nothing. It then reads on
 * from the same handle, so the bytes left over reveal where the probe stopped.
 */
#include <dirent.h>

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "integration/module_loader.h"
#include "support/tsv_table.h"
#include "vexclip/vexkern.h"

namespace {

const std::string kProbeDir = std::string(VEXCLIP_FIXTURES) + "/probe/";

// One row of expected.tsv; "-" leaves a value unchecked.
struct Expected {
    std::string file;
    FltResult result = 0;
    // Filled in only when the expected result is FLT_SUCCESS; otherwise they stay 0 and are not
    // compared.
    int32_t width = 0, height = 0, bitsPerPixel = 0, imageSize = 0;
    bool hasPosition = false;
    uint32_t position = 0;
};

std::vector<Expected> ReadExpected() {
    std::vector<Expected> rows;
    for (const tsv::Row &f : tsv::ReadTable(kProbeDir + "expected.tsv")) {
        if (f.size() != 7) {
            ADD_FAILURE() << "malformed row for " << (f.empty() ? "" : f[0]);
            continue;
        }
        Expected e;
        e.file = f[0];
        e.result = std::stoi(f[1]);
        // The size columns of a failing fixture are not parsed, as std::stoi would throw on "-".
        if (e.result == FLT_SUCCESS) {
            e.width = std::stoi(f[2]);
            e.height = std::stoi(f[3]);
            e.bitsPerPixel = std::stoi(f[4]);
            e.imageSize = std::stoi(f[5]);
        }
        // Read for failures too, so the position can be checked after a probe that gives up early.
        e.hasPosition = f[6] != "-";
        if (e.hasPosition) e.position = static_cast<uint32_t>(std::stoul(f[6]));
        rows.push_back(e);
    }
    return rows;
}

std::set<std::string> FixtureFiles() {
    std::set<std::string> names;
    if (DIR *dir = opendir(kProbeDir.c_str())) {
        while (dirent *d = readdir(dir)) {
            std::string name = d->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".clp") == 0)
                names.insert(name);
        }
        closedir(dir);
    }
    return names;
}

// Opening at the end makes tellg() the size. The file must exist, or the -1 from tellg() would
// turn into a huge size.
uint32_t FileSize(const std::string &path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    return static_cast<uint32_t>(in.tellg());
}

// A filled pattern instead of zeros, so that even a 0 written by a failing probe shows up in the
// comparison.
FltImageInfo Sentinel() {
    FltImageInfo info;
    std::memset(&info, 0xA5, sizeof info);
    return info;
}

class ProbeFixtures : public host::ModuleTest {};

TEST_F(ProbeFixtures, EveryFixtureHasItsExpectedResult) {
    const std::vector<Expected> rows = ReadExpected();
    ASSERT_FALSE(rows.empty());
    std::set<std::string> listed;
    for (const auto &row : rows) listed.insert(row.file);
    EXPECT_EQ(listed, FixtureFiles());
}

TEST_F(ProbeFixtures, ProbesEachFixture) {
    for (const Expected &want : ReadExpected()) {
        SCOPED_TRACE(want.file);
        const std::string path = kProbeDir + want.file;
        const int32_t file = KrnFileOpen(path.c_str(), KRN_OPEN_READ, KRN_S_IREAD);
        ASSERT_GE(file, 0);
        KrnFileSeek(file, 2, 0);  // where the host left it does not matter

        FltImageInfo info = Sentinel();
        FltInfoRequest request;
        // Whatever is not set below holds junk, so a probe cannot lean on fields that happen to be
        // zero.
        std::memset(&request, 0x5A, sizeof request);
        request.file = file;
        request.info = &info;
        EXPECT_EQ(module().fltInfo(&request), want.result);
        if (want.result == FLT_SUCCESS) {
            EXPECT_EQ(info.formatId, FLT_FORMAT_CLP);
            EXPECT_EQ(info.width, want.width);
            EXPECT_EQ(info.height, want.height);
            EXPECT_EQ(info.bitsPerPixel, want.bitsPerPixel);
            EXPECT_EQ(info.imageSize, want.imageSize);
            EXPECT_STREQ(info.compression, "None");
            EXPECT_EQ(info.rowOrder, 2);
            EXPECT_EQ(info.colorOrder, 1);
        } else {
            const FltImageInfo untouched = Sentinel();
            EXPECT_EQ(0, std::memcmp(&info, &untouched, sizeof info));
        }

        // The file is still open and stands where the probe's last read left
        // it: what remains to be read is the rest of the file.
        std::vector<uint8_t> rest(1 << 16);
        // Size minus remainder gives the position: with 500 bytes and 380 still to read, the probe
        // stopped at 120. The remainder has to fit the 65536-byte buffer for this to hold.
        const int32_t remaining =
            KrnFileRead(file, rest.data(), static_cast<uint32_t>(rest.size()));
        ASSERT_GE(remaining, 0);
        if (want.hasPosition) {
            EXPECT_EQ(static_cast<uint32_t>(remaining), FileSize(path) - want.position);
        }
        KrnFileClose(file);
    }
}

}  // namespace
