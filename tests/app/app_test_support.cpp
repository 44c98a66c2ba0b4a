/*
 * Lets tests drive the real frame and message loop with nobody at the screen. ModalAnswerer polls
 * by timer, which still fires inside the nested loop of a modal box. ShownFrame registers its
 * frame with the application before loading it, and RunAppUntilQuit bounds the loop with a timer.
 */
#include "app_test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QWidget>

#include "app/starter_app.h"

namespace apptest {

ModalAnswerer::ModalAnswerer(bool answerYes) : answerYes_(answerYes) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start(20);
}

ModalAnswerer::~ModalAnswerer() {
    timer_.stop();
}

void ModalAnswerer::Poll() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) {
        return;
    }
    texts << box->text();
    const QMessageBox::StandardButton order[] = {answerYes_ ? QMessageBox::Yes : QMessageBox::No,
                                                 QMessageBox::Cancel, QMessageBox::Ok};
    // button() gives null for a button the box lacks, so an OK-only box falls through to OK;
    // reject() closes a box with none of the three.
    for (QMessageBox::StandardButton which : order) {
        if (QAbstractButton* button = box->button(which)) {
            button->click();
            return;
        }
    }
    box->reject();
}

BOOL RecordingFrame::OnCommand(WPARAM wParam, LPARAM lParam) {
    if (LOWORD(wParam) == ID_APP_EXIT) {
        ++exitCommands;
        return TRUE;
    }
    return CMainFrame::OnCommand(wParam, lParam);
}

ShownFrame::ShownFrame() : frame_(std::make_unique<RecordingFrame>()) {
    theApp().m_pMainWnd = frame_.get();
    loaded = frame_->LoadFrame(128, WS_OVERLAPPEDWINDOW) != FALSE;
    if (loaded) {
        frame_->ShowWindow(SW_SHOWNORMAL);
    }
}

ShownFrame::~ShownFrame() {
    // Cleared first, so the application never points at a destroyed frame.
    theApp().m_pMainWnd = nullptr;
    frame_->DestroyWindow();
    frame_.reset();
}

void ProcessQueued() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

bool RunAppUntilQuit() {
    bool guarded = false;
    QTimer guard;
    guard.setSingleShot(true);
    // The flag tells this forced quit from a real one, since Run() returns either way.
    QObject::connect(&guard, &QTimer::timeout, [&guarded] {
        guarded = true;
        AfxPostQuitMessage(1);
    });
    guard.start(60000);
    theApp().Run();
    return !guarded;
}

}  // namespace apptest
