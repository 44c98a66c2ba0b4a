// Drives the real wizard as a user would: presses Next and Finish when they are
// enabled, answers every modal question by the policy, and prints the install
// page's progress (one line in place on a terminal). Everything runs on the toolkit's thread from
// one short timer; clicks are queued, so that a question they open is answered by a later tick
// instead of blocking this one.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "tools/vlm-build-image/options.h"
#include "tools/vlm-build-image/progress_line.h"

class CInstallPage;
class CQenStarterWizard;
class QMessageBox;
class QWidget;

namespace vlm::build_image {

class WizardDriver : public QObject {
public:
    WizardDriver(const Options& options, std::FILE* out);
    void Start();
    // After the application has ended: 0 built (and the installer ran when
    // asked), 1 otherwise. Prints the closing lines.
    int Finish();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Tick();
    void TickSoon();
    void QueuedTick();
    bool AnswerModal();
    void AnswerMessageBox(QMessageBox& box);
    void AnswerDialog(QWidget& modal);
    void PressButtons(CQenStarterWizard& wizard);
    void OnFinishPage(CQenStarterWizard& wizard, int index);
    void WatchProgress(CQenStarterWizard& wizard);
    void CountReceived(const CInstallPage& page);
    bool Downloading(const CInstallPage& page, DownloadFigures& figures) const;
    void PrintFigures(CInstallPage& page, const std::string& action);
    void ShowStatus(CInstallPage& page);
    void Fail(const std::string& why);
    void Print(const std::string& line);
    std::string Stamp() const;

    Options options_;
    ProgressOutput output_;
    AnswerPolicy policy_;
    QuestionPrefixes prefixes_;
    std::string installerMissingText_;
    std::string downloadingSuffix_;  // the fixed end of the action text while fetching
    QTimer timer_;
    bool offScreen_ = false;
    bool tickQueued_ = false;
    std::chrono::steady_clock::time_point started_;

    QPointer<QWidget> answered_;  // the modal answered last, until it closes
    int pressedIndex_ = -1;       // page on which Next or Finish was pressed
    std::chrono::steady_clock::time_point pressedAt_;
    int finishIndex_ = -1;  // finish page reached, -1 before
    bool installerExecutable_ = false;
    bool installerMissing_ = false;
    std::string failure_;
    std::string endText_;

    // Last printed texts of the install page.
    std::array<std::string, 3> stages_;
    std::string action_;
    std::string printedAction_;
    std::string figures_;
    std::chrono::steady_clock::time_point figuresAt_;
    // Bytes received by the transfers in this run, and the page's counts last seen.
    std::uint64_t received_ = 0;
    std::uint64_t pageSampleBytes_ = 0;
    std::uint64_t pageTotalBytes_ = 0;
    SpeedMeter speed_;
};

}  // namespace vlm::build_image
