// The notification queue's records and rendezvous, and the CRC-32 calculator.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>

#include "engine/checker_core.h"
#include "fixtures.h"

namespace {

// Pins down the notification records, the list that carries them between threads, and the CRC
// register. The record tests cut overlong text to a fixed buffer, at a character boundary where
// needed. The list tests follow one release event: Push resets it, ClearNotifications sets it, and
// a thread in PushAndWait stays blocked until then. The CRC tests take zlib as the reference and
// feed the register from memory, by path and from an open file; input accumulates until Reset.
TEST(NotifyText, LongTextIsCutWithoutSplittingACharacter) {
    struct Case {
        std::string text;
        std::size_t kept;
    } cases[] = {
        {std::string(259, 'a'), 259},
        {std::string(260, 'a'), 259},
        {std::string(1000, 'a'), 259},
        {std::string(257, 'a') + "あ", 257},  // 260 bytes; the cut would split あ
        {std::string(256, 'a') + "あ", 259},
        {"", 0},
    };
    for (const Case& c : cases) {
        CUpdateNotifyText record;
        // Filling the buffer first makes a missing terminator show: strlen would count past the
        // kept text into the z bytes.
        std::memset(record.name, 'z', sizeof(record.name));
        record.SetName(c.text);
        EXPECT_EQ(std::strlen(record.name), c.kept);
        EXPECT_EQ(std::string(record.name), c.text.substr(0, c.kept));
    }
}

TEST(DiskSpaceInfo, RootIsCutTo255Bytes) {
    CDiskSpaceInfo info;
    // The root passed in is 1 + 300 + 1 = 302 bytes, so the trailing slash is among the 47 that
    // are cut off.
    info.Set("/" + std::string(300, 'r') + "/", 10, 20);
    EXPECT_EQ(std::strlen(info.root), 255u);
    EXPECT_EQ(info.required, 10u);
    EXPECT_EQ(info.available, 20u);
    CDiskSpaceInfo empty;
    EXPECT_EQ(empty.root[0], '\0');
    EXPECT_EQ(empty.required + empty.available, 0u);
}

TEST(NotifyList, ClearingSetsTheReleaseEventEvenWhenEmpty) {
    CUpdateNotifyList list;
    EXPECT_TRUE(list.ReleaseEvent().IsSet());
    list.Push(std::make_unique<CUpdateNotifyText>());
    EXPECT_FALSE(list.ReleaseEvent().IsSet());
    {
        std::lock_guard<std::recursive_mutex> lock(g_notifyLock);
        list.clear();  // emptied by hand: the event is still reset
    }
    EXPECT_FALSE(list.ReleaseEvent().IsSet());
    // The list is already empty, so the event must be set by the call itself and not by the
    // removal of a record.
    list.ClearNotifications();
    EXPECT_TRUE(list.ReleaseEvent().IsSet());
}

TEST(NotifyList, PushAndWaitReturnsOnlyAfterTheDrainClears) {
    CUpdateNotifyList list;
    std::mutex mutex;
    std::condition_variable woken;
    bool pushed = false;
    list.SetWakeUp([&] {
        std::lock_guard<std::mutex> lock(mutex);
        // The flag keeps a wake-up that comes before the test thread starts waiting: the predicate
        // then sees it and the wait returns at once.
        pushed = true;
        woken.notify_all();
    });
    std::atomic<bool> released{false};
    std::thread worker([&] {
        auto record = std::make_unique<CUpdateNotifyText>();
        record->type = NOTIFY_CHECK_FILE;
        list.PushAndWait(std::move(record));
        released = true;
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        woken.wait(lock, [&] { return pushed; });
    }
    {
        // The drain holds the recursive lock while it clears, as the page does.
        std::lock_guard<std::recursive_mutex> lock(g_notifyLock);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list.front()->type, NOTIFY_CHECK_FILE);
        // Nothing has set the release event yet, so PushAndWait cannot have returned and the store
        // after it cannot have run.
        EXPECT_FALSE(released);
        list.ClearNotifications();
    }
    // Without the join the worker could be released but not yet have stored the flag.
    worker.join();
    EXPECT_TRUE(released);
    EXPECT_TRUE(list.empty());
}

std::uint32_t ZlibCrc(const std::string& s) {
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

TEST(Crc32, RegisterSemantics) {
    CCrc32 crc;
    EXPECT_EQ(crc.GetValue(), 0u);  // CRC of no bytes
    crc.Update("123456789", 9);
    EXPECT_EQ(crc.GetValue(), 0xCBF43926u);
    crc.Update("x", 0);
    // Zero and negative lengths add nothing, so the value stays that of the nine digits.
    crc.Update("x", -5);
    EXPECT_EQ(crc.GetValue(), 0xCBF43926u);
    crc.Reset();
    crc.Update("1234", 4);
    crc.Update("56789", 5);
    EXPECT_EQ(crc.GetValue(), 0xCBF43926u);

    std::mt19937 random(7);
    std::string data(100000, '\0');
    for (char& c : data) {
        c = static_cast<char>(random());
    }
    CCrc32 whole;
    whole.Update(data.data(), static_cast<long long>(data.size()));
    EXPECT_EQ(whole.GetValue(), ZlibCrc(data));
}

TEST(Crc32, CalcFile) {
    vlm::test::TempDir dir;
    // 196625 bytes, no whole number of 64 KiB blocks. The X at 70000 falls in the second block and
    // sets it apart, so blocks read out of order would change the CRC.
    std::string big(3 * 65536 + 17, 'b');
    big[70000] = 'X';
    fx::WriteBytes(dir.Join("big"), big);
    fx::WriteBytes(dir.Join("empty"), "");
    // Starts at -1 so that the 0 expected on success must have been written by CalcFile.
    int error = -1;
    CCrc32 crc;
    ASSERT_TRUE(crc.CalcFile(dir.Join("big"), &error));
    EXPECT_EQ(error, 0);
    EXPECT_EQ(crc.GetValue(), ZlibCrc(big));
    // No reset in between: the second file continues the first.
    ASSERT_TRUE(crc.CalcFile(dir.Join("big"), &error));
    EXPECT_EQ(crc.GetValue(), ZlibCrc(big + big));

    CCrc32 empty;
    EXPECT_TRUE(empty.CalcFile(dir.Join("empty"), &error));
    EXPECT_EQ(empty.GetValue(), 0u);

    struct Case {
        std::string path;
        int error;
    } failures[] = {{dir.Join("missing"), ENOENT}, {dir.Folder(), EISDIR}};
    for (const Case& c : failures) {
        CCrc32 bad;
        EXPECT_FALSE(bad.CalcFile(c.path, &error)) << c.path;
        EXPECT_EQ(error, c.error) << c.path;
    }
    EXPECT_FALSE(CCrc32().CalcFile(dir.Join("missing")));  // the error number is optional
}

// The read-ahead's helpers give up a file once the check stops.
TEST(Crc32, CalcOpenFileStopsWhenAsked) {
    vlm::test::TempDir dir;
    const std::string data(2 * 65536, 's');
    fx::WriteBytes(dir.Join("f"), data);
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop);
        const std::atomic<bool> flag{stop};
        vlm::sys::File in;
        ASSERT_TRUE(in.Open(dir.Join("f"), vlm::sys::File::kRead));
        CCrc32 crc;
        int error = -1;
        EXPECT_EQ(crc.CalcOpenFile(in, &error, &flag), !stop);
        EXPECT_EQ(error, stop ? ECANCELED : 0);
        // With the flag set before the call, no byte reaches the register.
        EXPECT_EQ(crc.GetValue(), stop ? 0u : ZlibCrc(data));
    }
}

}  // namespace
