// Shared pieces of the platform/ui tests: small templates and strings, a
// waiting helper and the answering of modal widgets.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <functional>

#include "platform/ui/afx.h"

namespace uitest {

inline constexpr const char* kAppTitle = "『Velmora ダウンロード版』スターター Ver.1.0";

// Template IDs the tests register.
inline constexpr UINT kRetryTemplate = 138;  // the retry question as the program has it
inline constexpr UINT kPageTemplate = 900;   // a child page with every kind of control
inline constexpr UINT kPopupTemplate = 901;  // a pop-up with a system menu

void RegisterResources();

// Processes events until pred holds or the limit passes (the limit only guards
// against a hang; no test asserts on time). Returns pred().
bool WaitFor(const std::function<bool()>& pred, int limitMs = 20000);

// Drains what is queued now, including deferred deletions.
void Flush();

// Runs action once on the next visible modal widget, from a short timer; the
// action runs inside the modal loop that is waiting for the answer.
class ModalAnswer {
public:
    // Only a modal widget that inherits className counts, when one is given.
    explicit ModalAnswer(std::function<void(QWidget*)> action, const char* className = nullptr);
    ~ModalAnswer();
    bool Answered() const { return answered_; }

private:
    QTimer timer_;
    std::function<void(QWidget*)> action_;
    bool answered_ = false;
};

void SendKey(QWidget* modal, int key);
// The window manager's close request (the title bar's close box) to a shown window.
void RequestClose(QWidget* window);

// Every test leaves no window of its own behind and no quit request pending.
class UiTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

}  // namespace uitest
