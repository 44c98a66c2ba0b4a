/*
 * Asks a modal question that ends in IDRETRY or IDCANCEL. OnInitDialog starts a periodic timer and
 * the stopwatch together; each tick of the timer only polls the stopwatch, which measures real
 * time, so late or merged timer messages do not falsify the count. When the limit is reached,
 * OnTimer stops the timer and answers Retry.
 */
#include "pages/retry_cancel_dialog.h"

#include "platform/system/system.h"

namespace {

constexpr UINT kTemplateId = 138;
constexpr int kIdMessage = 1026;
constexpr int kIdIcon = 1027;
constexpr UINT kAppTitle = 57344;

}  // namespace

void CTickStopwatch::Clear() {
    m_bRunning = FALSE;
    m_dwStart = 0;
    m_dwTotal = 0;
}

void CTickStopwatch::Start() {
    m_bRunning = TRUE;
    m_dwStart = vlm::sys::TickCount();
}

UINT CTickStopwatch::ElapsedSeconds() {
    if (m_bRunning) {
        // For example, a start of 4294967000 and a reading of 704 give 296 + 704 = 1000 ms.
        const std::uint32_t now = vlm::sys::TickCount();
        // Unsigned subtraction is modulo 2^32, so one wrap in between counts right.
        m_dwTotal += now - m_dwStart;
        // Moving the start forward keeps the next reading from counting the same interval twice.
        m_dwStart = now;
    }
    // Rounds down: 60999 ms is still 60 and keeps the dialog open, 61000 ms is 61 and ends it.
    return m_dwTotal / 1000;
}

CRetryCancelDialog::CRetryCancelDialog(const std::string& message, CWnd* parent)
    : CDialog(kTemplateId, parent), m_strMessage(message) {
    m_watch.Clear();
}

CRetryCancelDialog::~CRetryCancelDialog() = default;

void CRetryCancelDialog::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Text(pDX, kIdMessage, m_strMessage);
}

BOOL CRetryCancelDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    SetWindowText(vlm::ui::LoadStr(kAppTitle));
    GetDlgItem(kIdIcon)->SetSystemIcon(MB_ICONEXCLAMATION);
    SetTimer(kTimerId, kTimerPeriodMs);
    m_watch.Start();
    return TRUE;
}

void CRetryCancelDialog::OnOK() {
    EndDialog(IDRETRY);
}

void CRetryCancelDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

BOOL CRetryCancelDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
    if (LOWORD(wParam) == IDRETRY) {
        EndDialog(IDRETRY);
        return TRUE;
    }
    return CDialog::OnCommand(wParam, lParam);
}

void CRetryCancelDialog::OnTimer(UINT_PTR id) {
    if (id != kTimerId) {
        CDialog::OnTimer(id);
        return;
    }
    if (m_watch.ElapsedSeconds() < kAutoRetrySeconds) {
        return;
    }
    KillTimer(kTimerId);
    EndDialog(IDRETRY);
}
