// The writeback starter: it closes every file handed to it, however many wait,
// and is joined by Finish; it starts again for the files added after that.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "engine/writeback.h"
#include "tests/support/temp_dir.h"

namespace {

bool IsOpenDescriptor(int fd) {
    return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

TEST(Writeback, EveryFileIsClosedByFinishAndTheStarterStartsAgain) {
    vlm::test::TempDir dir;
    vlm::engine::WritebackStarter starter;
    for (const int count : {1, 300}) {  // 300: more than may wait at once
        SCOPED_TRACE(count);
        std::vector<int> fds;
        for (int i = 0; i < count; ++i) {
            vlm::sys::File file;
            ASSERT_TRUE(file.Open(dir.Join("f" + std::to_string(i)),
                                  vlm::sys::File::kWrite | vlm::sys::File::kCreate));
            ASSERT_TRUE(file.Write("data", 4));
            fds.push_back(file.fd());
            starter.Add(std::move(file));
        }
        starter.Finish();
        for (const int fd : fds) {
            EXPECT_FALSE(IsOpenDescriptor(fd)) << fd;
        }
    }
}

}  // namespace
