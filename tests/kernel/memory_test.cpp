// Kernel memory blocks, local blocks and the string copy.
#include <gtest/gtest.h>

#include <ostream>

#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "vexclip/vexkern.h"

namespace {

// Checks the allocation and string calls through what a caller can observe: returned pointers,
// block contents and results of freeing. Plain blocks are filled and read back while several are
// held at once. The local blocks run through a table of flags and sizes, where a case says whether
// the request is granted and whether the memory must arrive zeroed.
TEST(KernelMemory, ZeroByteRequestsAreGrantedDistinctBlocks) {
    std::vector<void *> blocks;
    std::set<void *> distinct;
    // The blocks are kept until the count is compared. Freeing them inside the loop would let an
    // address be handed out again and make distinctness meaningless.
    for (int i = 0; i < 16; ++i) {
        void *block = KrnMemAlloc(0);
        ASSERT_NE(block, nullptr);
        blocks.push_back(block);
        distinct.insert(block);
    }
    EXPECT_EQ(distinct.size(), blocks.size());
    for (void *block : blocks) {
        KrnMemFree(block);
    }
}

TEST(KernelMemory, BlocksHoldTheirSizeAndDoNotOverlap) {
    const uint32_t sizes[] = {1, 89, 4096, 1u << 20};
    std::vector<uint8_t *> blocks;
    for (uint32_t size : sizes) {
        auto *block = static_cast<uint8_t *>(KrnMemAlloc(size));
        ASSERT_NE(block, nullptr);
        // The fill byte is the low byte of the size: 89 gives 0x59 and 4096 gives 0. Filling
        // finishes before checking starts, so a later fill that ran into a block with a different
        // byte would show.
        std::memset(block, static_cast<int>(size & 0xFF), size);
        blocks.push_back(block);
    }
    for (size_t i = 0; i < blocks.size(); ++i) {
        for (uint32_t j = 0; j < sizes[i]; ++j) {
            ASSERT_EQ(blocks[i][j], static_cast<uint8_t>(sizes[i] & 0xFF));
        }
        KrnMemFree(blocks[i]);
    }
    // Freeing null must be harmless.
    KrnMemFree(nullptr);
}

// One row of the flag table. The zeroed field matters only when granted is true, since a refused
// request has no bytes to inspect.
struct LocalCase {
    unsigned flags;
    uintptr_t bytes;
    bool granted;
    bool zeroed;
};

// GoogleTest finds this by argument lookup, so it must share the namespace of LocalCase. The unary
// plus promotes the values, which prints them as numbers.
void PrintTo(const LocalCase &c, std::ostream *os) {
    *os << +c.flags << ' ' << +c.bytes << ' ' << +c.granted << ' ' << +c.zeroed;
}

class LocalAllocFlags : public ::testing::TestWithParam<LocalCase> {};

TEST_P(LocalAllocFlags, FixedAndZeroFilledBlocks) {
    const LocalCase &c = GetParam();
    // A dirty block first, so that a block handed out again is not zero by chance.
    if (c.bytes > 0) {
        void *dirty = LocalAlloc(0, c.bytes);
        ASSERT_NE(dirty, nullptr);
        std::memset(dirty, 0xA5, c.bytes);
        EXPECT_EQ(LocalFree(dirty), nullptr);
    }
    void *block = LocalAlloc(c.flags, c.bytes);
    EXPECT_EQ(block != nullptr, c.granted);
    if (block == nullptr) {
        return;
    }
    if (c.zeroed) {
        const auto *bytes = static_cast<const uint8_t *>(block);
        for (uintptr_t i = 0; i < c.bytes; ++i) {
            ASSERT_EQ(bytes[i], 0) << "byte " << i;
        }
    }
    // Writing the full length shows that the block is writable; for the zero-byte case this writes
    // nothing.
    std::memset(block, 1, c.bytes);
    EXPECT_EQ(LocalFree(block), nullptr);
}

// Bit 0x40 asks for zero filling, even for zero bytes. Bit 0x02 is refused alone and also combined
// with 0x40, so one accepted bit does not rescue another.
INSTANTIATE_TEST_SUITE_P(
    Kernel, LocalAllocFlags,
    ::testing::Values(LocalCase{0x40, 1032, true, true}, LocalCase{0x40, 16, true, true},
                      LocalCase{0x40, 0, true, true}, LocalCase{0x00, 1032, true, false},
                      LocalCase{0x02, 64, false, false}, LocalCase{0x42, 64, false, false},
                      LocalCase{0x2000, 64, false, false}));

TEST(KernelMemory, LocalFreeOfNullIsNull) { EXPECT_EQ(LocalFree(nullptr), nullptr); }

TEST(KernelStrings, LstrcpyCopiesAndReturnsTheDestination) {
    char destination[8];
    std::memset(destination, 'x', sizeof destination);
    EXPECT_EQ(lstrcpyA(destination, "None"), destination);
    EXPECT_STREQ(destination, "None");
    // "None" and its terminator take indexes 0 to 4, so index 5 must keep its filler.
    EXPECT_EQ(destination[5], 'x');
    EXPECT_EQ(lstrcpyA(destination, ""), destination);
    EXPECT_STREQ(destination, "");
}

}  // namespace
