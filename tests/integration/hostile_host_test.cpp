// The vexclip command against what goes wrong around it: inputs that cannot
// be read, folders that do not exist, outputs that cannot be written, files
// that are neither clipboard files nor images, and a conversion killed part
// way. Each gives a message naming the file and a failure status, and an
// output that existed before is never lost or left half written.
//
// The command sits beside the module in the build tree; builds without it
// skip these tests.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/clp_builder.h"

namespace fs = std::filesystem;
using clp::Bytes;

namespace {

const fs::path kCommand = fs::path(VEXCLIP_MODULE_PATH).parent_path() / "vexclip";

struct Ran {
    int status = -1;  // exit status, or -signal
    std::string err;
};

Bytes ReadAll(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const fs::path &path, const Bytes &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

Bytes Dib24(int32_t width, int32_t height) {
    return clp::BuildFile(
        {{.format = 8,
          .data = clp::DibBlock({.width = width,
                                 .height = height,
                                 .bitCount = 24,
                                 .pixels = clp::PatternRows(clp::RowBytes(width, 24), height)}),
          .name = "DIB Bitmap"}});
}

// Files in `dir` that a writer left behind: the hidden names of unfinished
// outputs.
std::vector<std::string> Leftovers(const fs::path &dir) {
    std::vector<std::string> out;
    for (const auto &entry : fs::recursive_directory_iterator(dir))
        if (entry.path().filename().string().find(".tmp-") != std::string::npos)
            out.push_back(entry.path().filename().string());
    return out;
}

class HostCommand : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(kCommand)) GTEST_SKIP() << "no command at " << kCommand;
        std::string pattern = (fs::temp_directory_path() / "vexclip-host-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    // Starts the command in the test's directory with stdout and stderr in
    // files there.
    pid_t Start(const std::vector<std::string> &args) {
        std::vector<std::string> all{kCommand.string(), "--module", VEXCLIP_MODULE_PATH};
        all.insert(all.end(), args.begin(), args.end());
        const std::string errPath = (dir_ / ".stderr").string();
        const pid_t pid = fork();
        if (pid == 0) {
            if (chdir(dir_.c_str()) != 0) _exit(126);
            const int out = open("/dev/null", O_WRONLY);
            const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
            std::vector<char *> argv;
            for (std::string &a : all) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        return pid;
    }
    Ran Finish(pid_t pid) {
        Ran ran;
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        const Bytes err = ReadAll(dir_ / ".stderr");
        ran.err.assign(err.begin(), err.end());
        fs::remove(dir_ / ".stderr");
        return ran;
    }
    Ran Run(const std::vector<std::string> &args) { return Finish(Start(args)); }

    fs::path dir_;
};

struct FailureCase {
    const char *name;
    std::vector<std::string> args;
    int status;
    std::string named;  // the message names this
};

TEST_F(HostCommand, FailuresGiveAMessageAndLeaveOutputsAlone) {
    const Bytes good = Dib24(3, 2);
    WriteAll(dir_ / "good.clp", good);
    ASSERT_EQ(Run({"convert", "good.clp", "good.png"}).status, 0);
    WriteAll(dir_ / "text.clp", clp::Text("this is no clipboard file\n"));
    WriteAll(dir_ / "text.png", clp::Text("nor is this a picture\n"));
    Bytes cut = good;
    cut.resize(good.size() - 5);
    WriteAll(dir_ / "cut.clp", cut);
    WriteAll(dir_ / "regular", clp::Text("x"));
    fs::create_directory(dir_ / "folder.clp");
    fs::create_directory(dir_ / "folder.png");
    // Outputs that exist before: none of them may change.
    const Bytes old = clp::Text("the output of an earlier run");
    for (const char *name : {"old.png", "old.clp", "old.bmp"}) WriteAll(dir_ / name, old);

    const FailureCase cases[] = {
        {"missing input", {"convert", "missing.clp", "old.png"}, 1, "missing.clp"},
        {"a folder as input", {"convert", "folder.clp", "old.png"}, 1, "folder.clp"},
        {"a folder as image input", {"convert", "folder.png", "old.clp"}, 1, "folder.png"},
        {"not a clipboard file", {"convert", "text.clp", "old.png"}, 1, "text.clp"},
        {"not an image", {"convert", "text.png", "old.clp"}, 1, "text.png"},
        {"clipboard file cut short", {"convert", "cut.clp", "old.bmp"}, 1, "cut.clp"},
        {"output into a missing folder", {"convert", "good.clp", "none/out.png"}, 1, "none"},
        {"clipboard output into a missing folder",
         {"convert", "good.png", "none/out.clp"},
         1,
         "none"},
        {"output under a regular file", {"convert", "good.clp", "regular/out.png"}, 1, "regular"},
        {"output that is a folder", {"convert", "good.clp", "folder.png"}, 1, "folder.png"},
        {"output folder under a missing one",
         {"convert", "-o", "none/deeper", "good.clp"},
         2,
         "none/deeper"},
        {"info of a missing file", {"info", "missing.clp"}, 1, "missing.clp"},
        {"info of a file that is no clipboard file", {"info", "text.clp"}, 1, "text.clp"},
    };
    for (const FailureCase &c : cases) {
        SCOPED_TRACE(c.name);
        const Ran ran = Run(c.args);
        EXPECT_EQ(ran.status, c.status);
        EXPECT_NE(ran.err.find(c.named), std::string::npos) << ran.err;
        for (const char *name : {"old.png", "old.clp", "old.bmp"})
            EXPECT_EQ(ReadAll(dir_ / name), old) << name;
        EXPECT_TRUE(fs::is_directory(dir_ / "folder.png"));
        EXPECT_FALSE(fs::exists(dir_ / "none"));
        EXPECT_EQ(Leftovers(dir_), std::vector<std::string>{});
    }
}

// Killed while it writes: the output of the earlier run is still there,
// whole. The kill comes once the unfinished output has bytes in it; a
// conversion that ends before that is tried again with a larger picture.
TEST_F(HostCommand, KilledConversionLeavesTheEarlierOutputWhole) {
    const Bytes old = clp::Text("the output of an earlier run");
    struct Direction {
        const char *name, *input, *output;
    };
    for (const Direction d : {Direction{"clipboard file to BMP", "big.clp", "out.bmp"},
                              Direction{"image to clipboard file", "big.bmp", "out.clp"}}) {
        SCOPED_TRACE(d.name);
        bool killed = false;
        for (int32_t side = 512; side <= 4096 && !killed; side *= 2) {
            WriteAll(dir_ / "big.clp", Dib24(side, side));
            if (std::string(d.input) == "big.bmp") {
                ASSERT_EQ(Run({"convert", "big.clp", "big.bmp"}).status, 0);
            }
            WriteAll(dir_ / d.output, old);
            const pid_t pid = Start({"convert", d.input, d.output});
            // Watch the folder for the unfinished output until it holds bytes
            // or the command has ended.
            bool ended = false;
            while (!killed && !ended) {
                int status = 0;
                if (waitpid(pid, &status, WNOHANG) == pid) {
                    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
                    ended = true;
                    break;
                }
                std::error_code error;
                for (fs::directory_iterator it(dir_, error), end; !error && it != end;
                     it.increment(error)) {
                    const auto name = it->path().filename().string();
                    std::error_code ignored;
                    if (name.find(".tmp-") != std::string::npos &&
                        fs::file_size(it->path(), ignored) > 0 && !ignored) {
                        killed = true;
                        break;
                    }
                }
                if (killed) {
                    kill(pid, SIGKILL);
                    EXPECT_EQ(Finish(pid).status, -SIGKILL);
                } else {
                    sched_yield();
                }
            }
            if (killed) {
                EXPECT_EQ(ReadAll(dir_ / d.output), old)
                    << "the earlier output was replaced or damaged";
            }
            // What a killed command cannot clean up: its unfinished output.
            for (const std::string &left : Leftovers(dir_)) fs::remove(dir_ / left);
            fs::remove(dir_ / ".stderr");
        }
        EXPECT_TRUE(killed) << "every conversion ended before it could be killed";
    }
}

}  // namespace
