// The retry question of the downloads: Retry or Cancel, answered Retry by
// itself once 61 whole seconds have passed so that an unattended build goes on.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ui/afx.h"

// Millisecond stopwatch on the 32-bit system tick count.
class CTickStopwatch {
public:
    void Clear();
    void Start();
    // Accumulates the time since the last start or reading; whole seconds.
    UINT ElapsedSeconds();

    BOOL m_bRunning = FALSE;
    std::uint32_t m_dwStart = 0;
    std::uint32_t m_dwTotal = 0;
};

class CRetryCancelDialog : public CDialog {
public:
    static constexpr UINT_PTR kTimerId = 0x20031208;
    static constexpr UINT kTimerPeriodMs = 1000;
    static constexpr UINT kAutoRetrySeconds = 61;

    explicit CRetryCancelDialog(const std::string& message, CWnd* parent = nullptr);
    ~CRetryCancelDialog() override;

    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    void OnTimer(UINT_PTR id) override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

    std::string m_strMessage;
    CTickStopwatch m_watch;
};
