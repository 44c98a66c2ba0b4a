// The count of pieces fetched ahead: read with its default and limits, and
// written only when it differs from the default.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/profile/ini_file.h"
#include "settings/download_setting.h"
#include "tests/settings/test_env.h"

namespace {

using vlm::test::SettingsFile;

std::optional<std::string> StoredCount(const SettingsFile& ini) {
    // An impossible value serves as the default, so a missing key comes back as nullopt while a
    // key stored with an empty value still counts as stored.
    const std::string absent = "<absent>";
    std::string v = vlm::profile::ReadIniString(ini.path(), "Main", "FetchesAhead", absent);
    return v == absent ? std::nullopt : std::optional<std::string>(v);
}

TEST(FetchesAhead, LoadTakesTheDefaultAndKeepsTheLimits) {
    const std::pair<const char*, int> cases[] = {
        {"[Main]\n", 6},
        {"[Main]\nFetchesAhead=0\n", 0},
        {"[Main]\nFetchesAhead=12\n", 12},
        {"[Main]\nFetchesAhead=-3\n", 0},
        {"[Main]\nFetchesAhead=1000\n", CBinaryDownloadSetting::kMaxFetchesAhead},
    };
    for (const auto& [content, count] : cases) {
        // Made before the settings object, because its constructor points the application at the
        // new file that Load then reads.
        SettingsFile ini;
        ini.Write(content);
        CBinaryDownloadSetting s;
        s.Load();
        EXPECT_EQ(s.GetFetchesAhead(), count) << content;
    }
}

TEST(FetchesAhead, SaveWritesOnlyAChangedCount) {
    for (const auto& [count, stored] :
         {std::pair<int, std::optional<std::string>>{6, std::nullopt}, {0, "0"}, {9, "9"}}) {
        SettingsFile ini;
        // The file starts with 3, so the default case is a real change: saving 6 must take the old
        // entry out, or the next load would bring 3 back.
        ini.Write("[Main]\nFetchesAhead=3\n");
        CBinaryDownloadSetting s;
        s.SetFetchesAhead(count);
        s.Save();
        EXPECT_EQ(StoredCount(ini), stored) << count;
        // A second object can know the count only from the file, not from what s holds in memory.
        CBinaryDownloadSetting back;
        back.Load();
        EXPECT_EQ(back.GetFetchesAhead(), count);
    }
}

}  // namespace
