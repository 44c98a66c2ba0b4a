// The figures the install page shows while it downloads and installs.
#include "install/install_progress.h"

#include <string_view>
#include <utility>

#include "engine/notify.h"
#include "install/install_page.h"
#include "platform/resources/resources.h"
#include "platform/system/system.h"
#include "platform/text/text.h"

namespace {

constexpr int kIdFileAction = 1025;
constexpr UINT kIdsFileCount = 8004;
constexpr UINT kIdsInstalling = 8006;
constexpr UINT kIdsInstallStatus = 8007;
constexpr std::uint32_t kEstimatePeriodMs = 1000;
// No label ever shows this, so the first text after it is always set.
constexpr char kUnknownMark = '\x01';

// "done/total" in the page's size format.
std::string SizePair(std::uint64_t done, std::uint64_t total) {
    std::string text = FormatSize(done);
    text += '/';
    text += FormatSize(total);
    return text;
}

// The file name and extension of a destination path.
std::string_view FileNamePart(std::string_view path) {
    // Either separator counts, whichever comes last: "a\b/c.dll" gives "c.dll". A path that ends
    // in a separator gives an empty name.
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

void CInstallPage::ShowFileCount(int remaining, int total) {
    m_staticFileCount.SetWindowText(
        vlm::text::Format(vlm::ui::LoadStr(kIdsFileCount).c_str(), remaining, total));
    // The progress control takes its range as 16-bit values.
    m_progressFileCount.SetRange(0, static_cast<std::int16_t>(total));
    m_progressFileCount.SetPos(total - remaining);
}

// Runs for each piece and again for each transfer attempt. The high mark must go back to 0 with
// the done count, because OnTransferNotify samples only bytes above it and a retry would otherwise
// add nothing to the speed until it passed the old mark.
void CInstallPage::BeginFile(std::uint32_t size) {
    m_nFileDone = 0;
    m_nFileHigh = 0;
    m_nFileSize = size;
    ShowFileProgress();
}

void CInstallPage::SetFileSize(std::uint32_t n) {
    if (n != m_nFileSize) {
        m_nFileSize = n;
        ShowFileProgress();
    }
}

void CInstallPage::SetFileDone(std::uint32_t n) {
    if (n != m_nFileDone) {
        m_nFileDone = n;
        ShowFileProgress();
    }
}

void CInstallPage::MarkFileComplete() {
    // For a piece found correct on disk, where no transfer reports its bytes.
    m_nFileDone = m_nFileSize;
    ShowFileProgress();
}

void CInstallPage::AddDoneBytes(std::uint32_t n) {
    m_nDoneBytes += n;
    ShowFileProgress();
    // The finished piece is still in m_nFileDone, so including it would count it twice: with 100
    // of 300 bytes done, 100 would be shown as remaining instead of 200.
    ShowRemainingTime(false);
}

// A progress message changes few figures; the others are not set (and so not
// laid out or painted) again.
void CInstallPage::ShowText(CWnd& label, std::string& shown, std::string text) {
    // Holds only while the label is set through here; a direct SetWindowText would leave the
    // remembered text stale and a needed update could be skipped.
    if (text != shown) {
        label.SetWindowText(text);
        shown = std::move(text);
    }
}

void CInstallPage::ForgetShownTexts() {
    // An empty string would not do as the mark, since ShowInstallFileProgress really shows one.
    m_strShownFileBytes.assign(1, kUnknownMark);
    m_strShownTotalBytes.assign(1, kUnknownMark);
    m_strShownRemaining.assign(1, kUnknownMark);
}

void CInstallPage::ShowFileProgress() {
    ShowText(m_staticFileBytes, m_strShownFileBytes, SizePair(m_nFileDone, m_nFileSize));
    m_progressFile.SetPos(PiecePercent(m_nFileDone, m_nFileSize));
    ShowTotalBytes();
}

void CInstallPage::ShowTotalBytes() {
    // m_nDoneBytes grows only when a piece is finished, so this figure stands still while one is
    // being transferred.
    ShowText(m_staticTotalBytes, m_strShownTotalBytes, SizePair(m_nDoneBytes, m_nTotalBytes));
}

void CInstallPage::AddTransferSample(std::uint64_t bytes, std::uint64_t ms, bool refresh) {
    // Bytes that arrive within one tick are given 1 ms, so that they never enter the speed without
    // any time.
    if (ms == 0 && bytes != 0) {
        ms = 1;
    }
    m_nSampleBytes += bytes;
    m_nSampleMs += ms;
    // The last sample of a transfer is counted but not shown; AddDoneBytes updates the text once
    // the piece is verified.
    if (!refresh) {
        return;
    }
    const std::uint32_t now = vlm::sys::TickCount();
    if (ElapsedMs(m_nLastEstimateTick, now) >= kEstimatePeriodMs) {
        m_nLastEstimateTick = now;
        ShowRemainingTime(true);
    }
}

void CInstallPage::ShowRemainingTime(bool includeCurrent) {
    const std::uint64_t counted = m_nDoneBytes + (includeCurrent ? m_nFileDone : 0);
    // The subtraction is unsigned and would wrap to a huge figure if more bytes were counted than
    // listed.
    const std::uint64_t remaining = counted > m_nTotalBytes ? 0 : m_nTotalBytes - counted;
    ShowText(m_staticRemainingTime, m_strShownRemaining,
             FormatRemainingTime(remaining, m_nSampleBytes, m_nSampleMs));
}

void CInstallPage::ShowInstallStatus(int value) {
    // The low half holds the done count and the high half the total: 0x000A0003 is 3 of 10, which
    // puts the bar at 30.
    const int done = static_cast<int>(static_cast<std::uint32_t>(value) & 0xFFFF);
    const int total = static_cast<int>((static_cast<std::uint32_t>(value) >> 16) & 0xFFFF);
    // A total of 0 gives -1, which the bar takes as its minimum.
    m_progressInstall.SetPos(MulDiv(done, 100, total));
    m_staticInstallStatus.SetWindowText(
        vlm::text::Format(vlm::ui::LoadStr(kIdsInstallStatus).c_str(), done, total));
}

void CInstallPage::ShowInstallFileProgress(const CUpdateNotifyText& record) {
    // A nonzero code carries a bar position for the current file; code 0 with a name starts the
    // next file.
    if (record.code != 0) {
        m_progressFile.SetPos(record.value);
        return;
    }
    if (record.name[0] == '\0') {
        return;
    }
    m_strCurrentName = std::string(FileNamePart(record.name));
    SetDlgItemText(kIdFileAction, vlm::text::Format(vlm::ui::LoadStr(kIdsInstalling).c_str(),
                                                    m_strCurrentName.c_str()));
    m_progressFile.SetPos(0);
    // Cleared through ShowText so that the remembered text follows and the next byte figure is set
    // again.
    ShowText(m_staticFileBytes, m_strShownFileBytes, "");
}
