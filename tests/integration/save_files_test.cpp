/*
 * Saves images through the module's fltSave and checks what arrives on disk against stored
 * fixtures. Each case is a small text description that ReadCase parses into a SaveCase; Describe
 * copies it into a SaveHost, and the fixture's Save runs the call and checks the callbacks the
 * host recorded. The tests then look at the bytes of the file, its permissions, or what fltInfo
 * and fltLoad read back from it. Output goes to a temporary directory that lives for one test,
 * while the expected .clp files sit next to the descriptions and share their names.
 */
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "integration/module_loader.h"
#include "support/load_recorder.h"
#include "support/save_host.h"
#include "vexclip/vexkern.h"

using clp::Bytes;
using host::SaveHost;

namespace {

const std::string kSaveDir = std::string(VEXCLIP_FIXTURES) + "/save/";

// One save described by tests/fixtures/save/NAME.txt (see its README.txt).
struct SaveCase {
    std::string name;
    // The first is the depth put into the request, the second the depth that the begin callback
    // must receive. They are separate so that a case can expect the module to ask for another
    // depth than the request names.
    int32_t requested = 0, asked = 0;
    int32_t sourceHeight = 0, sourceOrder = 0;
    int32_t width = 0, height = 0, bits = 0, bytesPerLine = 0, xResolution = 0, yResolution = 0;
    // Describe joins these two, head first, into the host's colour block.
    Bytes head, colors;
    std::vector<Bytes> rows;  // by source row index
    // Source row indices in the order the module must fetch them. The read-back test also uses it
    // to find which source row became row i of the file.
    std::vector<int32_t> order;
};

Bytes Hex(const std::string &text) {
    Bytes out;
    // Writing the bound as i + 1 keeps empty text from wrapping around and drops an odd last
    // digit: "abc" gives the single byte 0xAB.
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return out;
}

SaveCase ReadCase(const std::string &name) {
    SaveCase c;
    c.name = name;
    std::ifstream in(kSaveDir + name + ".txt");
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    // A missing description therefore yields a case with zeros and empty lists.
    EXPECT_TRUE(in.good()) << name;
    for (std::string line; std::getline(in, line);) {
        // Without a '#', find returns npos and substr keeps the whole line.
        std::istringstream words(line.substr(0, line.find('#')));
        std::string key;
        if (!(words >> key)) continue;
        if (key == "requested") {
            words >> c.requested;
        } else if (key == "asked") {
            words >> c.asked;
        } else if (key == "source") {
            words >> c.sourceHeight >> c.sourceOrder;
        } else if (key == "working") {
            words >> c.width >> c.height >> c.bits >> c.bytesPerLine >> c.xResolution >>
                c.yResolution;
        } else if (key == "head") {
            std::string hex;
            words >> hex;
            c.head = Hex(hex);
        } else if (key == "color") {
            std::string hex;
            words >> hex;
            // Colour lines add up in file order, whereas a repeated "head" line would replace the
            // earlier one.
            clp::Append(c.colors, Hex(hex));
        } else if (key == "row") {
            size_t index = 0;
            std::string hex;
            words >> index >> hex;
            // Row lines may come in any order. If row 3 comes first the list grows to four
            // entries, and 0 to 2 stay empty until their own lines arrive.
            if (c.rows.size() <= index) c.rows.resize(index + 1);
            c.rows[index] = Hex(hex);
        } else if (key == "rows") {
            for (int32_t index; words >> index;) c.order.push_back(index);
        } else {
            // Failing here keeps a misspelt key from silently leaving its field at zero.
            ADD_FAILURE() << name << ": unknown line " << line;
        }
    }
    return c;
}

std::vector<std::string> CaseNames() {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(kSaveDir)) {
        const auto path = entry.path();
        if (path.extension() == ".txt" && path.stem() != "README") names.push_back(path.stem());
    }
    // Directory iteration has no defined order; sorting keeps runs comparable.
    std::sort(names.begin(), names.end());
    return names;
}

Bytes ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A host whose begin callback hands out the described working bitmap.
void Describe(SaveHost &host, const SaveCase &c) {
    host.request.bitsPerPixel = c.requested;
    host.source.height = c.sourceHeight;
    host.source.rowOrder = c.sourceOrder;
    host.working.width = c.width;
    host.working.height = c.height;
    host.working.bitsPerPixel = c.bits;
    host.working.bytesPerLine = c.bytesPerLine;
    host.working.xResolution = c.xResolution;
    host.working.yResolution = c.yResolution;
    // At least one byte, so the row buffer is not empty for a zero line length and a negative one
    // does not become a huge size.
    host.rowBuffer.assign(static_cast<size_t>(std::max(c.bytesPerLine, 1)), 0);
    host.colorBlock = c.head;
    clp::Append(host.colorBlock, c.colors);
    host.sourceRows = c.rows;
}

// POSIX umask reports the old mask only by setting a new one, so the mask is briefly 0 for the
// whole process. No other thread should create files meanwhile.
mode_t CurrentUmask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

class SaveFilesTest : public host::ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        // A writable array, since mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/vexclip-save-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        // dir_ is still empty if SetUp failed before assigning it; nothing is removed then.
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
    }
    std::string PathFor(const std::string &name) const { return dir_ + "/" + name + ".clp"; }

    // Saves the described image to dir/NAME.clp and checks the callbacks.
    void Save(const SaveCase &c, const std::string &path) {
        SaveHost host(path.c_str(), c.requested, c.width, c.height, c.bits, c.bytesPerLine);
        Describe(host, c);
        ASSERT_EQ(module().fltSave(&host.request), FLT_SUCCESS);
        // Must be an ASSERT, as the next check indexes the first entry. It leaves only this
        // helper; the calling test goes on.
        ASSERT_EQ(host.begins.size(), 1u);
        EXPECT_EQ(host.begins[0].bits, c.asked);
        EXPECT_EQ(host.RowIndices(), c.order);
        EXPECT_EQ(host.ends.size(), 1u);
        EXPECT_EQ(host.request.flags & FLT_SAVE_FLAG, FLT_SAVE_FLAG);
    }

private:
    std::string dir_;
};

TEST_F(SaveFilesTest, WritesTheExpectedFiles) {
    const auto names = CaseNames();
    // Keeps an empty fixture directory from passing without testing anything.
    ASSERT_GE(names.size(), 7u);
    const mode_t mode = 0666 & ~CurrentUmask();
    for (const auto &name : names) {
        SCOPED_TRACE(name);
        const SaveCase c = ReadCase(name);
        const std::string path = PathFor(name);
        Save(c, path);
        EXPECT_EQ(ReadFile(path), ReadFile(kSaveDir + name + ".clp"));
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
    }
}

TEST_F(SaveFilesTest, CreatedFileModeFollowsTheUmask) {
    const SaveCase c = ReadCase("bw_1bit_10x2");
    const mode_t saved = CurrentUmask();
    for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
        SCOPED_TRACE(testing::Message() << "umask " << std::oct << mask);
        // A new name for each mask, because the umask matters only when a file is created. The
        // number is decimal, so 022 gives "mode18".
        const std::string path = PathFor("mode" + std::to_string(mask));
        umask(mask);
        Save(c, path);
        // Restored before any check that could leave the test.
        umask(saved);
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);
    }
}

TEST_F(SaveFilesTest, ReplacesALongerFile) {
    const SaveCase c = ReadCase("bw_1bit_10x2");
    const std::string path = PathFor("existing");
    // If the save did not truncate, the tail of Z bytes would remain and the comparison would
    // fail.
    std::ofstream(path, std::ios::binary) << std::string(5000, 'Z');
    Save(c, path);
    EXPECT_EQ(ReadFile(path), ReadFile(kSaveDir + "bw_1bit_10x2.clp"));
}

TEST_F(SaveFilesTest, MissingDirectoryIsNotCreated) {
    const SaveCase c = ReadCase("bw_1bit_10x2");
    const std::string path = PathFor("missing") + "/out.clp";
    SaveHost host(path.c_str(), c.requested, c.width, c.height, c.bits, c.bytesPerLine);
    Describe(host, c);
    EXPECT_EQ(module().fltSave(&host.request), FLT_ERR_CREATE);
    // The begin and end callbacks stay paired even though the file cannot be created, and no row
    // is fetched.
    EXPECT_EQ(host.begins.size(), 1u);
    EXPECT_EQ(host.ends.size(), 1u);
    EXPECT_TRUE(host.rowCalls.empty());
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(SaveFilesTest, WrittenFilesReadBack) {
    for (const auto &name : CaseNames()) {
        SCOPED_TRACE(name);
        const SaveCase c = ReadCase(name);
        const std::string path = PathFor(name);
        Save(c, path);

        FltImageInfo info{};
        FltInfoRequest probe{};
        probe.file = KrnFileOpen(path.c_str(), KRN_OPEN_READ, KRN_S_IREAD);
        ASSERT_GE(probe.file, 0);
        probe.info = &info;
        EXPECT_EQ(module().fltInfo(&probe), FLT_SUCCESS);
        KrnFileClose(probe.file);
        EXPECT_EQ(info.formatId, FLT_FORMAT_CLP);
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
        EXPECT_EQ(info.bitsPerPixel, c.asked);
        EXPECT_EQ(info.imageSize, c.height * c.bytesPerLine);
        EXPECT_STREQ(info.compression, "None");
        EXPECT_EQ(info.rowOrder, FLT_ROW_ORDER_BOTTOM_UP);
        EXPECT_EQ(info.colorOrder, FLT_COLOR_ORDER_DIB);

        host::LoadSetup load(path.c_str(), c.width, c.height, c.bits, c.bytesPerLine);
        EXPECT_EQ(module().fltLoad(&load.request), FLT_SUCCESS);
        // The bottom row comes first, as the save wrote it.
        ASSERT_EQ(load.recorder.rows.size(), c.order.size());
        // The loader numbers rows from 0 in file order, so row i must hold source row order[i].
        for (size_t i = 0; i < c.order.size(); ++i) {
            EXPECT_EQ(load.recorder.rows[i].index, static_cast<int32_t>(i));
            EXPECT_EQ(load.recorder.rows[i].bytes, c.rows[static_cast<size_t>(c.order[i])])
                << "row " << i;
        }
        if (!c.order.empty()) {
            EXPECT_EQ(load.target.rowOrder, FLT_ROW_ORDER_BOTTOM_UP);
            EXPECT_EQ(load.target.colorOrder, FLT_COLOR_ORDER_DIB);
        }
        // The palette handed out by the load is left to the caller to delete.
        if (load.target.palette != nullptr) DeleteObject(load.target.palette);
    }
}

}  // namespace
