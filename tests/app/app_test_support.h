// Helpers of the app tests: a private home, modal answers, a wizard in a frame.
#pragma once

#include <QString>
#include <QStringList>
#include <QTimer>
#include <memory>
#include <string>

#include "app/main_frame.h"

namespace apptest {

// The private home of the test program (HOME, XDG_*, TMPDIR point into it).
const std::string& TestHome();

// Answers every modal message box that opens while it lives: records its
// text and presses No, Cancel or OK (in that order of preference), or Yes
// when told to.
class ModalAnswerer {
public:
    explicit ModalAnswerer(bool answerYes = false);
    ~ModalAnswerer();
    QStringList texts;

private:
    void Poll();
    bool answerYes_;
    QTimer timer_;
};

// A main frame that records the exit command instead of leaving the program.
class RecordingFrame : public CMainFrame {
public:
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    int exitCommands = 0;
};

// The real frame and wizard, loaded and shown; the application's main window
// while it lives. Destroyed before any queued message runs again, so a page
// activated in a test never starts work of its own afterwards.
class ShownFrame {
public:
    ShownFrame();
    ~ShownFrame();
    RecordingFrame& frame() { return *frame_; }
    CQenStarterWizard& wizard() { return frame_->m_wizard; }
    bool loaded = false;

private:
    std::unique_ptr<RecordingFrame> frame_;
};

// Runs every queued message (and any modal loop it opens) once.
void ProcessQueued();

// Runs the application's message loop until a quit request ends it (true),
// or until a guard of a minute gives up on it (false). A quit requested
// before the call ends the loop at once.
bool RunAppUntilQuit();

}  // namespace apptest
