// Kernel files: flag and permission translation, buffered reads against
// pread, seeks, writes behind buffered reads, handles used from many threads.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ostream>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "vexclip/vexkern.h"

namespace {

// A directory of its own for each instance, removed with its contents at the end of the scope.
// Declare it before anything that uses its paths.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vexkern-XXXXXX").string();
        // mkdtemp writes the final name into the local pattern and returns a pointer to it, so the
        // name has to be copied into path_.
        path_ = mkdtemp(pattern.data());
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A fixed seed makes the content repeatable, and a shorter result is a prefix of a longer one. A
// read from a wrong offset is thus very likely to mismatch.
std::vector<uint8_t> pattern_bytes(size_t size) {
    std::vector<uint8_t> bytes(size);
    uint32_t state = 12345;
    for (auto &b : bytes) {
        state = state * 1103515245u + 12345u;
        // The low bits of such a generator repeat quickly, the lowest byte after 256 steps. Bits
        // 16 to 23 do not repeat within the sizes used here.
        b = static_cast<uint8_t>(state >> 16);
    }
    return bytes;
}

// Plain POSIX calls, here and in read_file, keep the test data independent of the functions under
// test.
void write_file(const std::string &path, const std::vector<uint8_t> &bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

// Gives an empty result both for an empty file and for one that cannot be opened, so a test that
// must tell them apart has to check existence as well.
std::vector<uint8_t> read_file(const std::string &path) {
    std::vector<uint8_t> bytes;
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        return bytes;
    }
    uint8_t chunk[4096];
    ssize_t n = 0;
    while ((n = ::read(fd, chunk, sizeof chunk)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    ::close(fd);
    return bytes;
}

struct UmaskGuard {
    // One umask call both installs the new mask and returns the old one for the destructor. The
    // mask belongs to the process, so the guard affects other threads too.
    explicit UmaskGuard(mode_t mask) : saved(::umask(mask)) {}
    ~UmaskGuard() { ::umask(saved); }
    mode_t saved;
};

// --- Open flags and permission modes -------------------------------------

struct OpenCase {
    const char *name;
    int32_t flags;
    int32_t mode;
    // The flags after the next one matter only if the open is expected to succeed.
    bool exists;  // the file is there before the open
    bool opens;
    bool canRead;
    bool canWrite;
    bool truncates;
};

void PrintTo(const OpenCase &c, std::ostream *os) { *os << c.name; }

class OpenFlags : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenFlags, TranslatesKnownFlagsAndRefusesOthers) {
    const OpenCase &c = GetParam();
    TempDir dir;
    const std::string path = dir.file("f.bin");
    const std::vector<uint8_t> original = {'a', 'b', 'c', 'd'};
    if (c.exists) {
        write_file(path, original);
    }
    const int32_t fd = KrnFileOpen(path.c_str(), c.flags, c.mode);
    if (!c.opens) {
        EXPECT_LT(fd, 0);
        // Checks for both side effects of a refused open: a file that was absent must not appear,
        // and one that was there must keep its bytes.
        EXPECT_EQ(std::filesystem::exists(path), c.exists) << "a refused open creates nothing";
        if (c.exists) {
            EXPECT_EQ(read_file(path), original) << "a refused open changes nothing";
        }
        return;
    }
    ASSERT_GE(fd, 0);
    // The handle is an ordinary descriptor, so fcntl can query it. The close-on-exec flag keeps
    // programs started by this process from inheriting it.
    EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    uint8_t buffer[4] = {};
    // An empty or truncated file returns 0, which still counts as readable; only a refused read is
    // negative.
    EXPECT_EQ(KrnFileRead(fd, buffer, 4) >= 0, c.canRead);
    if (c.canRead && c.exists && !c.truncates) {
        EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 4), original);
    }
    // The read may have moved the position to 4. Going back to the start makes the write land on
    // the first two bytes in all cases.
    KrnFileSeek(fd, 0, 0);
    const uint8_t data[2] = {'X', 'Y'};
    EXPECT_EQ(KrnFileWrite(fd, data, 2), c.canWrite ? 2 : -1);
    EXPECT_EQ(KrnFileClose(fd), 0);
    // Builds the expected content from the case: a kept "abcd" with a write becomes "XYcd", a new
    // or truncated file becomes "XY", and a file opened only for reading stays as it was.
    std::vector<uint8_t> expected = c.exists && !c.truncates ? original : std::vector<uint8_t>{};
    if (c.canWrite) {
        if (expected.size() < 2) {
            expected.resize(2);
        }
        expected[0] = 'X';
        expected[1] = 'Y';
    }
    EXPECT_EQ(read_file(path), expected);
}

// The accepted modes consist of the bits 0x80 and 0x100 alone or together, or none. Octal 0644 is
// 0x1A4 and carries the extra bits 0x24, so an ordinary POSIX mode is refused. Truncation without
// write access is refused as well, and so are flag bits that the translation does not know,
// instead of being ignored.
INSTANTIATE_TEST_SUITE_P(
    Kernel, OpenFlags,
    ::testing::Values(OpenCase{"ReadBinary", 0x8000, 0x100, true, true, true, false, false},
                      OpenCase{"ReadText", 0x0000, 0x100, true, true, true, false, false},
                      OpenCase{"ReadNoMode", 0x8000, 0, true, true, true, false, false},
                      OpenCase{"ReadMissing", 0x8000, 0x100, false, false, false, false, false},
                      OpenCase{"WriteNew", 0x8302, 0x80, false, true, true, true, true},
                      OpenCase{"WriteExisting", 0x8302, 0x80, true, true, true, true, true},
                      OpenCase{"WriteOnly", 0x8301, 0x80, true, true, false, true, true},
                      OpenCase{"ReadWriteKeeps", 0x8002, 0x180, true, true, true, true, false},
                      OpenCase{"CreateKeeps", 0x8102, 0x80, true, true, true, true, false},
                      OpenCase{"ReadWriteMissing", 0x8002, 0x80, false, false, false, false, false},
                      OpenCase{"TruncateReadOnly", 0x8200, 0x100, true, false, false, false, false},
                      OpenCase{"AccessModeThree", 0x8003, 0x100, true, false, false, false, false},
                      OpenCase{"AppendBit", 0x8008, 0x100, true, false, false, false, false},
                      OpenCase{"ExclusiveBit", 0x8702, 0x80, false, false, false, false, false},
                      OpenCase{"TextBit", 0x4000, 0x100, true, false, false, false, false},
                      OpenCase{"HighBit", static_cast<int32_t>(0x80008000u), 0x100, true, false,
                               false, false, false},
                      OpenCase{"UnknownModeBit", 0x8302, 0x1FF, false, false, false, false, false},
                      OpenCase{"PosixModeBits", 0x8302, 0644, false, false, false, false, false},
                      OpenCase{"NegativeMode", 0x8000, -1, true, false, false, false, false}),
    [](const auto &param) { return std::string(param.param.name); });

TEST(KernelFileOpen, NullPathIsRefused) { EXPECT_LT(KrnFileOpen(nullptr, 0x8000, 0x100), 0); }

// With bit 0x80 a new file gets 0666, without it 0444, each reduced by the umask. For example,
// 0x80 under 027 gives 0640 and 0x100 under 077 gives 0400.
struct ModeCase {
    int32_t mode;
    mode_t umask;
    mode_t expected;
};

// Numbers print in decimal, so an expected mode of 0644 shows up as 420.
void PrintTo(const ModeCase &c, std::ostream *os) {
    *os << +c.mode << ' ' << +c.umask << ' ' << +c.expected;
}

class CreatedFileMode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(CreatedFileMode, IsReadableAndWritableOnlyWithTheWriteBit) {
    const ModeCase &c = GetParam();
    TempDir dir;
    const std::string path = dir.file("new.bin");
    int32_t fd = -1;
    {
        // The guard covers only the open, the one step where the umask matters, and the mask is
        // restored before any assertion can leave the test.
        UmaskGuard guard(c.umask);
        fd = KrnFileOpen(path.c_str(), 0x8302, c.mode);
    }
    ASSERT_GE(fd, 0);
    KrnFileClose(fd);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Kernel, CreatedFileMode,
                         ::testing::Values(ModeCase{0x80, 022, 0644}, ModeCase{0x180, 022, 0644},
                                           ModeCase{0x80, 0, 0666}, ModeCase{0x80, 027, 0640},
                                           ModeCase{0x100, 022, 0444}, ModeCase{0x100, 0, 0444},
                                           ModeCase{0, 0, 0444}, ModeCase{0x100, 077, 0400}));

// --- Reads and seeks against pread -----------------------------------------

constexpr size_t kBuffer = 128 * 1024;  // at least the kernel's read buffer
// 405561 bytes: room for reads that span whole buffers, with a partial block at the end.
constexpr size_t kFileSize = 3 * kBuffer + 12345;

enum class Origin { Start, Current, End };

// Members are initialised in the order declared: path needs dir, and the constructor body writes
// bytes to path once both exist.
struct ReadFixture {
    TempDir dir;
    std::string path = dir.file("data.bin");
    std::vector<uint8_t> bytes = pattern_bytes(kFileSize);
    ReadFixture() { write_file(path, bytes); }

    // The bytes that a read of `count` at `position` must give.
    std::vector<uint8_t> expected(int64_t position, size_t count) const {
        std::vector<uint8_t> out(count);
        const int fd = ::open(path.c_str(), O_RDONLY);
        // pread takes its own position, and the descriptor is separate, so this lookup cannot
        // disturb the handle under test.
        const ssize_t n = ::pread(fd, out.data(), count, position);
        ::close(fd);
        // Trims the result to what was there: shorter near the end of the file, empty at or past
        // it.
        out.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return out;
    }
};

// Reaches the same absolute target from any of the three origins. Negative displacements travel as
// two's complement in the unsigned parameter: going from 100 to 50 passes 0xFFFFFFCE. The End case
// assumes a file of kFileSize bytes.
int32_t seek_to(int32_t fd, int64_t target, int64_t current, Origin origin) {
    switch (origin) {
    case Origin::Start:
        return KrnFileSeek(fd, static_cast<uint32_t>(target), 0);
    case Origin::Current:
        return KrnFileSeek(fd, static_cast<uint32_t>(static_cast<int32_t>(target - current)), 1);
    case Origin::End:
        return KrnFileSeek(
            fd,
            static_cast<uint32_t>(static_cast<int32_t>(target - static_cast<int64_t>(kFileSize))),
            2);
    }
    return -1;
}

// Runs 5 warm-up reads, 13 targets, 3 origins and 9 sizes, 1755 combinations, each on a fresh
// handle so that no buffered state carries over from one to the next.
TEST(KernelFileRead, EveryReadSizeAfterEverySeekMatchesPread) {
    ReadFixture f;
    // The first read decides what the kernel may have buffered before the seek: nothing, a little,
    // just under kBuffer, or more than that.
    const std::vector<size_t> warmups = {0, 1, 100, kBuffer - 1, kBuffer + 7};
    // Targets fall before, at and after the ends of the warm-up reads and of the buffers. The last
    // lies beyond the end of the file: the seek must succeed there and the read must return 0.
    const std::vector<int64_t> targets = {0,
                                          1,
                                          50,
                                          99,
                                          100,
                                          4096,
                                          kBuffer - 1,
                                          kBuffer,
                                          kBuffer + 1,
                                          2 * kBuffer + 3,
                                          kFileSize - 1,
                                          kFileSize,
                                          kFileSize + 1000};
    const std::vector<size_t> sizes = {
        0, 1, 7, 4096, kBuffer - 1, kBuffer, kBuffer + 1, 2 * kBuffer + 5, kFileSize + 10};
    // Must hold the largest request, kFileSize + 10.
    std::vector<uint8_t> out(kFileSize + 64);
    for (size_t warmup : warmups) {
        for (int64_t target : targets) {
            for (Origin origin : {Origin::Start, Origin::Current, Origin::End}) {
                for (size_t size : sizes) {
                    SCOPED_TRACE(::testing::Message()
                                 << "warmup " << warmup << " target " << target << " origin "
                                 << static_cast<int>(origin) << " size " << size);
                    const int32_t fd = KrnFileOpen(f.path.c_str(), 0x8000, 0x100);
                    ASSERT_GE(fd, 0);
                    // ASSERT, because a relative seek below counts on the position being exactly
                    // warmup.
                    ASSERT_EQ(KrnFileRead(fd, out.data(), warmup), static_cast<int32_t>(warmup));
                    EXPECT_EQ(seek_to(fd, target, static_cast<int64_t>(warmup), origin), target);
                    const int32_t n = KrnFileRead(fd, out.data(), size);
                    const std::vector<uint8_t> want = f.expected(target, size);
                    ASSERT_EQ(n, static_cast<int32_t>(want.size()));
                    ASSERT_TRUE(std::equal(want.begin(), want.end(), out.begin()));
                    // The position follows the read: the next bytes come next.
                    const int32_t next = KrnFileRead(fd, out.data(), 10);
                    // Uses the number of bytes really read, not the size asked for. After a read
                    // cut short by the end of the file, nothing more is expected.
                    const std::vector<uint8_t> wantNext = f.expected(target + n, 10);
                    ASSERT_EQ(next, static_cast<int32_t>(wantNext.size()));
                    ASSERT_TRUE(std::equal(wantNext.begin(), wantNext.end(), out.begin()));
                    KrnFileClose(fd);
                }
            }
        }
    }
}

TEST(KernelFileRead, SequentialReadsOfMixedSizesMatchTheFile) {
    ReadFixture f;
    const int32_t fd = KrnFileOpen(f.path.c_str(), 0x8000, 0x100);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> got;
    std::vector<uint8_t> chunk(kBuffer * 2);
    // Small reads alternate with ones as large as a buffer or larger, so the kernel has to join
    // buffered bytes with fresh ones. One pass takes 393369 bytes; in the second pass the kBuffer
    // read meets the end and returns 12058.
    const size_t pattern[] = {4, 89, 40, 1, kBuffer, 3, 2 * kBuffer - 1, 17};
    for (size_t i = 0; got.size() < kFileSize; ++i) {
        const int32_t n = KrnFileRead(fd, chunk.data(), pattern[i % 8]);
        ASSERT_GE(n, 0);
        // Stops on an early end of file. The comparison below then reports the missing bytes,
        // where the loop would otherwise never finish.
        if (n == 0) {
            break;
        }
        got.insert(got.end(), chunk.begin(), chunk.begin() + n);
    }
    EXPECT_EQ(got, f.bytes);
    EXPECT_EQ(KrnFileRead(fd, chunk.data(), 1), 0);
    KrnFileClose(fd);
}

TEST(KernelFileRead, ShortReadsAtTheEnd) {
    TempDir dir;
    const std::string path = dir.file("short.bin");
    write_file(path, pattern_bytes(100));
    const int32_t fd = KrnFileOpen(path.c_str(), 0x8000, 0x100);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> out(4096);
    EXPECT_EQ(KrnFileRead(fd, out.data(), 60), 60);
    EXPECT_EQ(KrnFileRead(fd, out.data(), 60), 40);
    EXPECT_EQ(KrnFileRead(fd, out.data(), 60), 0);
    // Reaching the end is not final: after a seek back, reads deliver bytes again.
    EXPECT_EQ(KrnFileSeek(fd, 99, 0), 99);
    EXPECT_EQ(KrnFileRead(fd, out.data(), 4096), 1);
    KrnFileClose(fd);
}

TEST(KernelFileSeek, FarPositionsAndInvalidSeeks) {
    TempDir dir;
    const std::string path = dir.file("seek.bin");
    const std::vector<uint8_t> bytes = pattern_bytes(1000);
    write_file(path, bytes);
    const int32_t fd = KrnFileOpen(path.c_str(), 0x8000, 0x100);
    ASSERT_GE(fd, 0);
    uint8_t out[16];
    // Offsets from 0x80000000 on are positions, not negative displacements.
    EXPECT_EQ(KrnFileSeek(fd, 0x80000000u, 0), INT32_MAX);
    // The result type is int32_t, so larger positions are reported as INT32_MAX. Reading there is
    // an ordinary end of file, 0, and not an error.
    EXPECT_EQ(KrnFileRead(fd, out, 16), 0);
    EXPECT_EQ(KrnFileSeek(fd, 0xFFFFFFFFu, 0), INT32_MAX);
    EXPECT_EQ(KrnFileRead(fd, out, 16), 0);
    // A seek before the start fails and leaves the position where it was.
    EXPECT_EQ(KrnFileSeek(fd, 500, 0), 500);
    ASSERT_EQ(KrnFileRead(fd, out, 4), 4);
    // The position is 504 here, so -600 would lead to -96, and -2000 from the end of 1000 bytes to
    // -1000. Both are refused, as is the unknown origin 3.
    EXPECT_EQ(KrnFileSeek(fd, static_cast<uint32_t>(-600), 1), -1);
    EXPECT_EQ(KrnFileSeek(fd, static_cast<uint32_t>(-2000), 2), -1);
    EXPECT_EQ(KrnFileSeek(fd, 0, 3), -1);
    // Continues at 504, which shows that none of the three failed seeks moved the position or
    // spoiled the buffer.
    ASSERT_EQ(KrnFileRead(fd, out, 4), 4);
    EXPECT_TRUE(std::equal(out, out + 4, bytes.begin() + 504));
    // Two reads of 4 from 500 left the position at 508, so 8 back is 500 again. A relative seek
    // must count from what the caller has read, not from how far the kernel has read ahead.
    EXPECT_EQ(KrnFileSeek(fd, static_cast<uint32_t>(-8), 1), 500);
    EXPECT_EQ(KrnFileSeek(fd, static_cast<uint32_t>(-1), 2), 999);
    KrnFileClose(fd);
}

TEST(KernelFileRead, CountsBeyondInt32AreNeverNegative) {
    TempDir dir;
    const std::string path = dir.file("big-count.bin");
    write_file(path, pattern_bytes(100));
    const int32_t fd = KrnFileOpen(path.c_str(), 0x8000, 0x100);
    ASSERT_GE(fd, 0);
    // Much smaller than the counts passed below. This works only because the file has 100 bytes; a
    // file longer than 4096 would overrun the buffer.
    std::vector<uint8_t> out(4096);
    // The file holds far less than the count, so only its 100 bytes arrive.
    EXPECT_EQ(KrnFileRead(fd, out.data(), 0x80000000u), 100);
    EXPECT_EQ(KrnFileSeek(fd, 0, 0), 0);
    // As int32_t this count would be -1, so a narrowing conversion inside the read would show up
    // as an error or a wrong result.
    EXPECT_EQ(KrnFileRead(fd, out.data(), 0xFFFFFFFFu), 100);
    KrnFileClose(fd);
}

TEST(KernelFile, BadHandlesAndBuffers) {
    uint8_t byte = 0;
    EXPECT_EQ(KrnFileRead(-1, &byte, 1), -1);
    EXPECT_EQ(KrnFileWrite(-1, &byte, 1), -1);
    EXPECT_EQ(KrnFileSeek(-1, 0, 0), -1);
    EXPECT_EQ(KrnFileClose(-1), -1);
    TempDir dir;
    const std::string path = dir.file("b.bin");
    write_file(path, {1, 2, 3});
    const int32_t fd = KrnFileOpen(path.c_str(), 0x8002, 0x80);
    ASSERT_GE(fd, 0);
    // A null buffer is an error only if bytes are to be moved; with a count of 0 it is accepted.
    EXPECT_EQ(KrnFileRead(fd, nullptr, 1), -1);
    EXPECT_EQ(KrnFileWrite(fd, nullptr, 1), -1);
    EXPECT_EQ(KrnFileRead(fd, nullptr, 0), 0);
    EXPECT_EQ(KrnFileWrite(fd, &byte, 0), 0);
    EXPECT_EQ(KrnFileClose(fd), 0);
    // Nothing is opened between the close and this read. Otherwise the system could hand out the
    // same number again and the read might succeed.
    EXPECT_EQ(KrnFileRead(fd, &byte, 1), -1) << "a closed handle reads nothing";
}

TEST(KernelFile, DescriptorsOpenedElsewhereWorkUnbuffered) {
    TempDir dir;
    const std::string path = dir.file("foreign.bin");
    const std::vector<uint8_t> bytes = pattern_bytes(300);
    write_file(path, bytes);
    // This descriptor does not come from KrnFileOpen, so the kernel functions have no record of
    // its opening and must still seek, read and close it correctly.
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    uint8_t out[10];
    EXPECT_EQ(KrnFileSeek(fd, 200, 0), 200);
    ASSERT_EQ(KrnFileRead(fd, out, 10), 10);
    EXPECT_TRUE(std::equal(out, out + 10, bytes.begin() + 200));
    EXPECT_EQ(KrnFileClose(fd), 0);
}

// --- Writes behind buffered reads ------------------------------------------

struct WriteCase {
    const char *name;
    size_t readFirst;  // bytes read before the write
    int64_t seekTo;    // -1: no seek
    int64_t writeAt;   // where the write must land
};

void PrintTo(const WriteCase &c, std::ostream *os) { *os << c.name; }

class WriteAfterRead : public ::testing::TestWithParam<WriteCase> {};

// A buffered read can take more from the file than the caller asked for, which leaves the system's
// file offset ahead of the caller's position. A write must go to the caller's position: after
// reading 10 bytes it lands at 10, not where the read-ahead stopped.
TEST_P(WriteAfterRead, LandsAtTheLogicalPosition) {
    const WriteCase &c = GetParam();
    TempDir dir;
    const std::string path = dir.file("rw.bin");
    // The 5000 bytes past kBuffer leave room for the furthest case, which writes at kBuffer + 100
    // and then reads 8 bytes behind the 5 written.
    std::vector<uint8_t> bytes = pattern_bytes(kBuffer + 5000);
    write_file(path, bytes);
    const int32_t fd = KrnFileOpen(path.c_str(), 0x8002, 0x80);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> out(kBuffer + 5000);
    ASSERT_EQ(KrnFileRead(fd, out.data(), c.readFirst), static_cast<int32_t>(c.readFirst));
    if (c.seekTo >= 0) {
        ASSERT_EQ(KrnFileSeek(fd, static_cast<uint32_t>(c.seekTo), 0), c.seekTo);
    }
    const uint8_t data[5] = {'W', 'R', 'I', 'T', 'E'};
    ASSERT_EQ(KrnFileWrite(fd, data, 5), 5);
    // Applies the same change to the copy in memory, which from here on is the expected content of
    // the file.
    std::copy(data, data + 5, bytes.begin() + c.writeAt);
    // The next read continues right behind the written bytes.
    ASSERT_EQ(KrnFileRead(fd, out.data(), 8), 8);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 8, bytes.begin() + c.writeAt + 5));
    // A read of the written place sees the new bytes, not stale buffered ones.
    ASSERT_EQ(KrnFileSeek(fd, static_cast<uint32_t>(c.writeAt), 0), c.writeAt);
    ASSERT_EQ(KrnFileRead(fd, out.data(), 5), 5);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 5, data));
    KrnFileClose(fd);
    // Compares the whole file, so a stray write elsewhere or a changed length would also be found.
    EXPECT_EQ(read_file(path), bytes);
}

// The seeks go back into bytes already read, ahead of them, and beyond kBuffer, since a kernel
// that serves seeks from its buffer can treat these differently. The cases without a seek depend
// on the read position alone.
INSTANTIATE_TEST_SUITE_P(
    Kernel, WriteAfterRead,
    ::testing::Values(WriteCase{"AfterSmallRead", 10, -1, 10},
                      WriteCase{"AfterSeekBackInBuffer", 100, 3, 3},
                      WriteCase{"AfterSeekAheadInBuffer", 100, 2000, 2000},
                      WriteCase{"AfterSeekPastBuffer", 100, kBuffer + 100, kBuffer + 100},
                      WriteCase{"AfterLargeRead", kBuffer + 10, -1, kBuffer + 10},
                      WriteCase{"WithoutRead", 0, -1, 0}),
    [](const auto &param) { return std::string(param.param.name); });

TEST(KernelFileWrite, SequentialWritesAndSeekBack) {
    TempDir dir;
    const std::string path = dir.file("w.bin");
    const int32_t fd = KrnFileOpen(path.c_str(), 0x8302, 0x80);
    ASSERT_GE(fd, 0);
    const std::vector<uint8_t> bytes = pattern_bytes(kBuffer * 2 + 77);
    // A tiny write followed by one of more than two buffers must join without a gap or an overlap.
    ASSERT_EQ(KrnFileWrite(fd, bytes.data(), 4), 4);
    ASSERT_EQ(KrnFileWrite(fd, bytes.data() + 4, bytes.size() - 4),
              static_cast<int32_t>(bytes.size() - 4));
    EXPECT_EQ(KrnFileSeek(fd, 0, 0), 0);
    std::vector<uint8_t> out(bytes.size());
    // The same handle reads back what it wrote before it is closed; the file is then checked again
    // after the close.
    EXPECT_EQ(KrnFileRead(fd, out.data(), out.size()), static_cast<int32_t>(bytes.size()));
    EXPECT_EQ(out, bytes);
    EXPECT_EQ(KrnFileClose(fd), 0);
    EXPECT_EQ(read_file(path), bytes);
}

// --- Many handles at once --------------------------------------------------

TEST(KernelFile, ThreadsWithTheirOwnHandles) {
    ReadFixture f;
    constexpr int kThreads = 8;
    // One slot per thread, written only by that thread and read after the joins, so no lock is
    // needed. The assertions stay on the main thread.
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while threads run. The rest is
        // captured by reference and outlives them thanks to the joins.
        threads.emplace_back([&, t] {
            std::vector<uint8_t> out(kBuffer + 100);
            for (int round = 0; round < 40; ++round) {
                // Up to 320 opens and closes across the threads, so descriptor numbers are likely
                // to pass from one thread to another. Buffer state left over from an earlier owner
                // of a number would give wrong bytes here.
                const int32_t fd = KrnFileOpen(f.path.c_str(), 0x8000, 0x100);
                if (fd < 0) {
                    ++failures[t];
                    continue;
                }
                // The multipliers spread the positions over the file, and the remainder keeps them
                // inside it. Thread 1 in round 2 starts at 7919 + 209458 = 217377.
                const size_t position =
                    (static_cast<size_t>(t) * 7919 + static_cast<size_t>(round) * 104729) %
                    kFileSize;
                // Each third round reads more than kBuffer; the others stay small, from 38 to 1407
                // bytes.
                const size_t size =
                    (round % 3 == 0) ? kBuffer + 100 : static_cast<size_t>(round * 37 + 1);
                KrnFileSeek(fd, static_cast<uint32_t>(position), 0);
                const int32_t n = KrnFileRead(fd, out.data(), size);
                // Near the end of the file fewer bytes remain than were asked for, and a short
                // read is then the right result.
                const size_t want = std::min(size, kFileSize - position);
                // The count is compared first, so the byte comparison never runs with a negative
                // n.
                if (n != static_cast<int32_t>(want) ||
                    !std::equal(out.begin(), out.begin() + n,
                                f.bytes.begin() + static_cast<ptrdiff_t>(position))) {
                    ++failures[t];
                }
                KrnFileClose(fd);
            }
        });
    }
    // All threads must finish before failures is read and before the fixture removes the file they
    // use.
    for (auto &thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(failures[t], 0) << "thread " << t;
    }
}

}  // namespace
