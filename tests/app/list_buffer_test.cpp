// The file-list buffer that the install page fills and the engine reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "app/starter_app.h"

// Checks the byte buffer that the application object holds through its cycle of allocate, append,
// query and free. The application object outlives each test, so TearDown frees the block, though
// the used count stays until the next allocation. GetListBufferSize answers two questions: false
// gives the bytes used, true the capacity.
class ListBuffer : public testing::Test {
protected:
    void TearDown() override { app.FreeListBuffer(); }
    CQenStarterApp& app = theApp();
};

TEST_F(ListBuffer, WithoutABlockNothingIsAppended) {
    app.FreeListBuffer();
    const char data[] = "x";
    EXPECT_EQ(app.GetListBuffer(), nullptr);
    // Only the capacity is checked here, because a used count left by an earlier test survives the
    // free.
    EXPECT_EQ(app.GetListBufferSize(true), 0u);
    EXPECT_FALSE(app.AppendListBuffer(data, 1));
}

TEST_F(ListBuffer, NewBlockIsZeroFilledAndEmpty) {
    ASSERT_TRUE(app.AllocListBuffer(64));
    ASSERT_NE(app.GetListBuffer(), nullptr);
    EXPECT_EQ(app.GetListBufferSize(false), 0u);
    EXPECT_GE(app.GetListBufferSize(true), 64u);
    const unsigned char* p = app.GetListBuffer();
    EXPECT_TRUE(std::all_of(p, p + 64, [](unsigned char c) { return c == 0; }));
}

TEST_F(ListBuffer, ExactFitSucceedsAndOneByteMoreFailsUnchanged) {
    ASSERT_TRUE(app.AllocListBuffer(16));
    // Reads the capacity back instead of assuming 16, so that the two appends fill the block
    // exactly. At a capacity of 16 they are 10 and 6 bytes.
    const std::uint32_t capacity = app.GetListBufferSize(true);
    const std::vector<unsigned char> first(10, 'a');
    const std::vector<unsigned char> rest(capacity - 10, 'b');
    ASSERT_TRUE(app.AppendListBuffer(first.data(), 10));
    ASSERT_TRUE(app.AppendListBuffer(rest.data(), static_cast<std::uint32_t>(rest.size())));
    EXPECT_EQ(app.GetListBufferSize(false), capacity);
    // Bytes 9 and 10 lie on either side of the seam: the second append starts right behind the
    // first.
    EXPECT_EQ(app.GetListBuffer()[9], 'a');
    EXPECT_EQ(app.GetListBuffer()[10], 'b');

    const unsigned char one = 'c';
    EXPECT_FALSE(app.AppendListBuffer(&one, 1));
    EXPECT_EQ(app.GetListBufferSize(false), capacity);
    EXPECT_EQ(app.GetListBuffer()[capacity - 1], 'b');
}

TEST_F(ListBuffer, NullDataAndOverflowingCountAreRefused) {
    ASSERT_TRUE(app.AllocListBuffer(8));
    const unsigned char one = 'c';
    ASSERT_TRUE(app.AppendListBuffer(&one, 1));
    EXPECT_FALSE(app.AppendListBuffer(nullptr, 1));
    // used + count must not wrap around to something that "fits".
    EXPECT_FALSE(app.AppendListBuffer(&one, 0xFFFFFFFFu));
    // With 1 byte used, 1 + 0xFFFFFFFF is 0 in 32 bits, which a plain comparison with the capacity
    // would accept.
    EXPECT_EQ(app.GetListBufferSize(false), 1u);
}

TEST_F(ListBuffer, FreeKeepsTheCountUntilTheNextAllocation) {
    ASSERT_TRUE(app.AllocListBuffer(8));
    const unsigned char data[3] = {1, 2, 3};
    ASSERT_TRUE(app.AppendListBuffer(data, 3));
    app.FreeListBuffer();
    EXPECT_EQ(app.GetListBuffer(), nullptr);
    // The count is still 3 although the pointer is null, so a non-zero count does not prove that
    // there are bytes to read.
    EXPECT_EQ(app.GetListBufferSize(false), 3u);
    EXPECT_EQ(app.GetListBufferSize(true), 0u);
    EXPECT_FALSE(app.AppendListBuffer(data, 1));

    ASSERT_TRUE(app.AllocListBuffer(8));
    EXPECT_EQ(app.GetListBufferSize(false), 0u);
    EXPECT_EQ(app.GetListBuffer()[0], 0);
}

TEST_F(ListBuffer, TheEngineSeesTheSameBytesThroughItsInterface) {
    ASSERT_TRUE(app.AllocListBuffer(4));
    const unsigned char data[2] = {0x4d, 0x57};
    ASSERT_TRUE(app.AppendListBuffer(data, 2));
    const IListBufferSource& source = app;
    EXPECT_EQ(source.GetListBuffer(), app.GetListBuffer());
    EXPECT_EQ(source.GetListBufferSize(false), 2u);
    EXPECT_EQ(source.GetListBufferSize(true), 4u);
}
