/*
 * Turns the engine's result codes, the disk-space figures and file-open errors into the texts
 * shown to the user. End-of-run codes and install-retry codes each have their own table, which
 * maps a code to a string resource; that string then serves as the format for the numbers and
 * names. A copy that ran out of room is tested ahead of both tables, because its code also has an
 * ordinary row in each. The functions keep no state, so each text depends only on the arguments
 * and the loaded strings.
 */
#include "install/install_messages.h"

#include <algorithm>
#include <cerrno>
#include <initializer_list>

#include "engine/notify.h"
#include "http/file_exception.h"
#include "install/install_progress.h"
#include "platform/resources/resources.h"
#include "platform/system/files.h"
#include "platform/text/text.h"

namespace {

using vlm::text::Format;
using vlm::ui::LoadStr;

// How an end-of-run text is filled.
enum class Fill { kKindDetail, kDetail, kKind, kNone };

// The lookup takes the first row whose list holds the code, so a code belongs in one row only. An
// initializer_list does not own its elements; they last here because the rows are initialised in
// place in a namespace-scope array.
struct EndRow {
    std::initializer_list<int> kinds;
    UINT stringId;
    // Must agree with the placeholders of the string: when both numbers are used, kind comes first
    // and detail second.
    Fill fill;
};

const EndRow kEndOfRun[] = {
    {{-400, -399, -391, -390, -386, -384, -383, -382, -376, -375}, 10500, Fill::kKindDetail},
    {{-389, -387, -381, -379, -374, -372}, 10501, Fill::kKindDetail},
    {{-388, -380, -373}, 10502, Fill::kKindDetail},
    {{-385, -371, -370}, 10503, Fill::kKindDetail},
    {{-378, -377}, 10504, Fill::kKindDetail},
    {{-300}, 10402, Fill::kDetail},
    {{-297}, 10403, Fill::kNone},
    {{-296}, 10404, Fill::kDetail},
    {{-295, -294, -291, -290, -288}, 10405, Fill::kKindDetail},
    {{-293, -292, -287, -284}, 10406, Fill::kKindDetail},
    {{-286}, 10407, Fill::kNone},
    {{-285}, 10408, Fill::kNone},
    {{-100, -99, -98, -97, -96, -95, -94, -93}, 10202, Fill::kKind},
    {{-188}, 10311, Fill::kKindDetail},
    {{-187, -186, -185}, 10400, Fill::kKind},
    {{-184, -183, -182}, 10401, Fill::kKind},
};

struct RetryRow {
    std::initializer_list<int> codes;
    UINT stringId;
};

// The grouping differs from the end-of-run table on purpose (-391 and -383 here).
const RetryRow kInstallRetry[] = {
    {{-400, -399, -390, -386, -384, -382, -375}, 11004},
    {{-391, -383}, 11005},
    {{-389, -387, -381, -379, -374, -372}, 11006},
    {{-388, -380, -373}, 11007},
    {{-385, -371, -370}, 11008},
    {{-378}, 11009},
    {{-377}, 11010},
    {{-376}, 11011},
};
constexpr UINT kIdsInstallRetryOther = 11012;

// The copy into the image folder ran out of room: the access-rights advice of
// the usual texts would send the user the wrong way. The codes stay.
constexpr int kPlaceCode = -376;
constexpr UINT kIdsPlaceDiskFullEnd = 10505;
constexpr UINT kIdsPlaceDiskFullRetry = 11013;

// Both conditions count: -376 with ENOSPC is a full disk, while -376 with another errno, or ENOSPC
// under another code, keeps its usual text. EDQUOT is the user's quota running out, which looks
// the same to the user.
bool IsDiskFull(int code, int err) {
    return code == kPlaceCode && (err == ENOSPC || err == EDQUOT);
}

constexpr UINT kIdsDiskBoth = 11000;
constexpr UINT kIdsDiskInstall = 11001;
constexpr UINT kIdsDiskDownload = 11002;

bool Contains(std::initializer_list<int> list, int value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

std::string FillEndText(const EndRow& row, int kind, int detail) {
    const std::string fmt = LoadStr(row.stringId);
    switch (row.fill) {
        case Fill::kKindDetail:
            return Format(fmt.c_str(), kind, detail);
        case Fill::kDetail:
            return Format(fmt.c_str(), detail);
        case Fill::kKind:
            return Format(fmt.c_str(), kind);
        // Returned without going through Format, so a percent sign in such a string stays as it
        // is.
        case Fill::kNone:
            break;
    }
    return fmt;
}

// The format must take root, required size and available size in that order. The strings made by
// FormatSize live until the Format call has finished, so passing their c_str() is valid.
std::string DriveLine(const char* fmt, const CDiskSpaceInfo& drive) {
    return Format(fmt, drive.root, FormatSize(drive.required).c_str(),
                  FormatSize(drive.available).c_str());
}

struct CauseText {
    int cause;
    const char* text;  // %s: the file
};

// The report the class library shows for a file that cannot be opened.
const CauseText kFileCauseTexts[] = {
    {vlm::sys::kCauseFileNotFound, "%s が見つかりません。"},
    {vlm::sys::kCauseBadPath, "%s のパスが正しくありません。"},
    {vlm::sys::kCauseTooManyOpenFiles, "開いているファイルが多すぎるため、%s を開けません。"},
    {vlm::sys::kCauseAccessDenied, "%s へのアクセスが拒否されました。"},
    {vlm::sys::kCauseInvalidFile, "%s のファイル ハンドルが正しくありません。"},
    {vlm::sys::kCauseDirectoryFull, "フォルダがいっぱいのため、%s を作成できません。"},
    {vlm::sys::kCauseHardIO, "%s へのアクセス中にハードウェア エラーが発生しました。"},
    {vlm::sys::kCauseSharingViolation, "%s は他のプログラムで使用中です。"},
    {vlm::sys::kCauseLockViolation, "%s はロックされています。"},
    {vlm::sys::kCauseDiskFull, "ディスクがいっぱいのため、%s に書き込めません。"},
};
constexpr const char* kFileCauseGeneric = "%s へのアクセス中に予期しないエラーが発生しました。";

}  // namespace

// Only type 1 has texts; other types, and kinds found in no row, give an empty string.
std::string FormatErrorMessage(int type, int kind, int detail) {
    if (type != 1) {
        return {};
    }
    // Has to precede the table: -376 is also in its first row and would otherwise get 10500
    // instead of 10505.
    if (IsDiskFull(kind, detail)) {
        return Format(LoadStr(kIdsPlaceDiskFullEnd).c_str(), kind, detail);
    }
    for (const EndRow& row : kEndOfRun) {
        if (Contains(row.kinds, kind)) {
            return FillEndText(row, kind, detail);
        }
    }
    return {};
}

// For example, -377 gives 11010, and a code in no row, such as -300, falls back to 11012, so there
// is a question for every code.
UINT InstallRetryStringId(int code) {
    for (const RetryRow& row : kInstallRetry) {
        if (Contains(row.codes, code)) {
            return row.stringId;
        }
    }
    return kIdsInstallRetryOther;
}

// Each retry string receives code, value and name in this order, whichever id was chosen.
std::string FormatInstallRetry(int code, int value, const std::string& name) {
    const UINT id = IsDiskFull(code, value) ? kIdsPlaceDiskFullRetry : InstallRetryStringId(code);
    return Format(LoadStr(id).c_str(), code, value, name.c_str());
}

std::string FormatDiskShort(const CUpdateNotifyDisk& disk) {
    const CDiskSpaceInfo& install = disk.installDrive;
    const CDiskSpaceInfo& download = disk.downloadDrive;
    // A drive takes part when its root is not empty. With both set, the one string takes six
    // values: the install drive's three, then the download drive's three.
    if (install.root[0] != '\0' && download.root[0] != '\0') {
        return Format(LoadStr(kIdsDiskBoth).c_str(), install.root,
                      FormatSize(install.required).c_str(), FormatSize(install.available).c_str(),
                      download.root, FormatSize(download.required).c_str(),
                      FormatSize(download.available).c_str());
    }
    if (install.root[0] != '\0') {
        return DriveLine(LoadStr(kIdsDiskInstall).c_str(), install);
    }
    return DriveLine(LoadStr(kIdsDiskDownload).c_str(), download);
}

// The generic text stands unless a row matches the cause, so an unlisted cause still names the
// file.
std::string FormatFileError(const CFileException& error) {
    const char* text = kFileCauseGeneric;
    for (const CauseText& row : kFileCauseTexts) {
        if (row.cause == error.m_cause) {
            text = row.text;
        }
    }
    return Format(text, error.m_strFileName.c_str());
}
