// Test set-up shared by the settings and pages tests: a private user
// environment, scratch folders on a local disk, the settings file, and an
// answerer for the message boxes that the code under test opens.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/system/system.h"
#include "platform/ui/afx.h"

namespace vlm::test {

namespace fs = std::filesystem;

inline std::string MakeTempDir(const std::string& base, const std::string& stem) {
    std::string pattern = base + "/" + stem + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        return {};
    }
    return pattern;
}

// A folder on a local fixed disk for scratch work: /tmp or $TMPDIR when they
// are on one (they are tmpfs on some machines), else the working folder.
inline const std::string& FixedBase() {
    static const std::string base = [] {
        std::vector<std::string> candidates;
        if (const char* t = std::getenv("VLM_TEST_TMPBASE")) {
            candidates.push_back(t);
        }
        candidates.push_back("/tmp");
        candidates.push_back(fs::current_path().string());
        for (const auto& c : candidates) {
            if (fs::is_directory(c) && access(c.c_str(), W_OK) == 0 &&
                vlm::sys::DriveKindOfPath(c) == vlm::sys::kDriveFixed) {
                return c;
            }
        }
        return std::string();
    }();
    return base;
}

// A fresh folder that is removed again at the end of the test.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& stem = "vlm-test")
        : path_(MakeTempDir(FixedBase(), stem)) {}
    ~ScratchDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }
    bool ok() const { return !path_.empty(); }

private:
    std::string path_;
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// Points HOME and the XDG folders at a private root before the toolkit
// starts, so that no per-user file of the machine is read or written.
inline std::string SetUpUserEnvironment() {
    static const std::string root =
        MakeTempDir(FixedBase().empty() ? "/tmp" : FixedBase(), "vlm-home");
    for (const char* sub : {"config", "data", "cache", "runtime", "tmp", "Documents"}) {
        fs::create_directories(root + "/" + sub);
    }
    fs::permissions(root + "/runtime", fs::perms::owner_all, fs::perm_options::replace);
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root + "/runtime").c_str(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");  // the user's keyring is no test's business
    setenv("XDG_DOCUMENTS_DIR", (root + "/Documents").c_str(), 1);
    setenv("TMPDIR", (root + "/tmp").c_str(), 1);
    return root;
}

inline void RemoveUserEnvironment(const std::string& root) {
    std::error_code ec;
    fs::remove_all(root, ec);
}

// Points the application object at a fresh settings file for one test.
class SettingsFile {
public:
    SettingsFile() : dir_("vlm-ini") { AfxGetApp()->m_strIniPath = dir_ / "VLMStarter.ini"; }
    const std::string& path() const { return AfxGetApp()->m_strIniPath; }
    std::string Content() const { return ReadFile(path()); }
    void Write(const std::string& content) const { WriteFile(path(), content); }

private:
    ScratchDir dir_;
};

// Answers every message box that opens while it lives: records its text and
// presses the next queued button, or the box's first button when none is queued.
class MessageBoxAnswerer {
public:
    explicit MessageBoxAnswerer(std::deque<QMessageBox::StandardButton> answers = {})
        : answers_(std::move(answers)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
        timer_.start(5);
    }
    const std::vector<std::string>& texts() const { return texts_; }

private:
    void Poll() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // A property, not the address: a later box may reuse a freed one's.
        if (box == nullptr || box->property("vlm_test_answered").toBool()) {
            return;
        }
        box->setProperty("vlm_test_answered", true);
        texts_.push_back(box->text().toStdString());
        QMessageBox::StandardButton which = QMessageBox::NoButton;
        if (!answers_.empty()) {
            which = answers_.front();
            answers_.pop_front();
        }
        QAbstractButton* button = which != QMessageBox::NoButton ? box->button(which) : nullptr;
        if (button == nullptr && !box->buttons().isEmpty()) {
            button = box->buttons().front();
        }
        if (button != nullptr) {
            button->click();
        }
    }

    std::deque<QMessageBox::StandardButton> answers_;
    std::vector<std::string> texts_;
    QTimer timer_;
};

// Runs dialog.DoModal() and, once its window shows, calls body inside the
// modal loop. The body ends the dialog through its controls.
inline INT_PTR RunModal(CDialog& dialog, std::function<void()> body) {
    QTimer poll;
    bool started = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* w = dialog.GetWidget();
        if (started || w == nullptr || !w->isVisible()) {
            return;
        }
        started = true;
        poll.stop();
        body();
    });
    poll.start(5);
    return dialog.DoModal();
}

inline void Click(CWnd& parent, int id) {
    auto* button = qobject_cast<QAbstractButton*>(parent.GetDlgItem(id)->GetWidget());
    if (button != nullptr) {
        button->click();
    }
}

// Answers the folder browser that button `id` opens: records the folder it
// starts in and picks `chosen`.
inline std::string BrowseAndPick(CWnd& owner, int id, const std::string& chosen) {
    std::string startedIn;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* browser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (browser == nullptr) {
            return;
        }
        poll.stop();
        startedIn = browser->directory().absolutePath().toStdString();
        browser->selectFile(QString::fromStdString(chosen));
        QMetaObject::invokeMethod(browser, "accept", Qt::QueuedConnection);
    });
    poll.start(5);
    Click(owner, id);
    return startedIn;
}

}  // namespace vlm::test
