// Renders the main window on each of the seven pages and each dialog
// template to OUTDIR/page-<index>-<template>.png and OUTDIR/dialog-<id>.png,
// and the folder browser in its list and detail views to OUTDIR/browser-*.png.
// On the wayland platform only the main window, with the title bar that the
// program draws there, to OUTDIR/wayland-main.png.
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGuiApplication>
#include <QPixmap>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "app/main_frame.h"
#include "app/starter_app.h"
#include "platform/ui/afx.h"
#include "res/res.h"

namespace {

constexpr UINT kTemplates[] = {102, 129, 130, 131, 132, 133, 134, 135, 136, 137, 138};

bool Save(QWidget* widget, const QString& path) {
    if (widget == nullptr || !widget->grab().save(path, "PNG")) {
        std::fprintf(stderr, "vlm-screenshots: cannot write %s\n", path.toUtf8().constData());
        return false;
    }
    std::printf("%s\n", path.toUtf8().constData());
    return true;
}

// A fresh frame per page: the install page's activation queues the start of a
// build, which is dropped with the frame before any queued message runs.
bool ShootPage(int index, const QString& outDir) {
    auto frame = std::make_unique<CMainFrame>();
    theApp().m_pMainWnd = frame.get();
    bool ok = frame->LoadFrame(128, WS_OVERLAPPEDWINDOW) != FALSE;
    if (ok) {
        frame->ShowWindow(SW_SHOWNORMAL);
        ok = frame->m_wizard.SetActivePage(index) != FALSE;
        const UINT id = frame->m_wizard.m_pages[index]->GetTemplateID();
        ok = ok &&
             Save(frame->GetWidget(), QString("%1/page-%2-%3.png").arg(outDir).arg(index).arg(id));
    }
    theApp().m_pMainWnd = nullptr;
    frame->DestroyWindow();
    return ok;
}

// The main window once the compositor shows it, its own title bar included.
bool ShootWaylandMain(const QString& outDir) {
    CMainFrame frame;
    theApp().m_pMainWnd = &frame;
    bool ok = frame.LoadFrame(128, WS_OVERLAPPEDWINDOW) != FALSE;
    if (ok) {
        frame.ShowWindow(SW_SHOWNORMAL);
        QWindow* window = frame.GetWidget()->windowHandle();
        while (window != nullptr && !window->isExposed()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        ok = Save(frame.GetWidget(), QString("%1/wayland-main.png").arg(outDir));
    }
    theApp().m_pMainWnd = nullptr;
    frame.DestroyWindow();
    return ok;
}

bool ShootTemplate(UINT id, const QString& outDir) {
    CDialog dialog(id, nullptr);
    if (!dialog.Create(id, nullptr)) {
        std::fprintf(stderr, "vlm-screenshots: template %u cannot be built\n", id);
        return false;
    }
    dialog.ShowWindow(SW_SHOW);
    const bool ok = Save(dialog.GetWidget(), QString("%1/dialog-%2.png").arg(outDir).arg(id));
    dialog.DestroyWindow();
    return ok;
}

// The browser as the folder page opens it, on a folder with a few subfolders.
bool ShootBrowser(const QString& outDir) {
    const QString start = QDir(outDir).absoluteFilePath("browser-folder");
    for (const char* name : {"ダウンロード", "ゲーム", "Images"}) {
        QDir().mkpath(start + "/" + QString::fromUtf8(name));
    }
    bool ok = true;
    for (const auto& [mode, name] :
         {std::pair{QFileDialog::List, "list"}, std::pair{QFileDialog::Detail, "detail"}}) {
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&, mode = mode, name = name] {
            auto* browser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (browser == nullptr || !browser->isVisible()) {
                return;
            }
            // The listing fills in from a thread of its own.
            auto* model = browser->findChild<QFileSystemModel*>();
            if (model == nullptr || model->rowCount(model->index(start)) < 3) {
                return;
            }
            poll.stop();
            browser->setViewMode(mode);
            QApplication::processEvents();
            ok = Save(browser, QString("%1/browser-%2.png").arg(outDir, name)) && ok;
            browser->reject();
        });
        poll.start(50);
        std::string chosen;
        vlm::ui::BrowseForFolder(nullptr, vlm::ui::LoadStr(6000), start.toStdString(), chosen);
    }
    QDir(start).removeRecursively();
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vlm-screenshots OUTDIR\n");
        return 2;
    }
    const QString outDir = QString::fromLocal8Bit(argv[1]);
    // Pages read the settings file when they are made: give them one that is not there.
    const std::string ini = QDir(outDir).absoluteFilePath("no-such-settings.ini").toStdString();
    int toolkitArgc = 1;
    AfxInitToolkit(toolkitArgc, argv);
    vlm::res::Register();
    if (!QDir().mkpath(outDir)) {
        std::fprintf(stderr, "vlm-screenshots: cannot create %s\n", argv[1]);
        return 1;
    }
    theApp().m_pszAppName = vlm::ui::LoadStr(57344);
    theApp().m_strIniPath = ini;

    if (QGuiApplication::platformName().startsWith(QStringLiteral("wayland"))) {
        return ShootWaylandMain(outDir) ? 0 : 1;
    }
    bool ok = true;
    for (int i = 0; i < CQenStarterWizard::kPageCount; ++i) {
        ok = ShootPage(i, outDir) && ok;
    }
    for (UINT id : kTemplates) {
        ok = ShootTemplate(id, outDir) && ok;
    }
    ok = ShootBrowser(outDir) && ok;
    return ok ? 0 : 1;
}
