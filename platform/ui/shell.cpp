// The folder browser and the single-instance activation channel.
#include <unistd.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLocale>
#include <QTreeView>
#include <algorithm>

#include "platform/ui/ui_internal.h"

using namespace vlm::ui::detail;

namespace {

QLocalServer* g_activationServer = nullptr;

QString ActivationSocketPath(const std::string& className) {
    std::string name = "vlm-";
    for (char c : className)
        name += (std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
    name += "-" + std::to_string(getuid()) + ".sock";
    std::string dir = RuntimeDir();
    if (dir.empty())
        dir = U(QDir::tempPath());
    if (dir.back() != '/')
        dir += '/';
    return Q(dir + name);
}

// The window a user would expect in front: an open modal dialog, else the main window.
void BringForward() {
    CWnd* main = AfxGetMainWnd();
    QWidget* mainWidget = main ? main->GetWidget() : nullptr;
    if (mainWidget && mainWidget->isMinimized())
        mainWidget->showNormal();
    QWidget* target = QApplication::activeModalWidget();
    if (!target)
        target = mainWidget;
    if (!target)
        return;
    if (target->isMinimized())
        target->showNormal();
    target->raise();
    target->activateWindow();
}

void ServeActivation(QLocalSocket* peer) {
    QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
    QObject::connect(peer, &QLocalSocket::readyRead, peer, [peer] {
        if (!peer->canReadLine())
            return;
        if (peer->readLine().trimmed() == "activate")
            BringForward();
        peer->write("ok\n");
        peer->flush();
        peer->disconnectFromServer();
    });
}

// The browser's listing as a Japanese system shows it, whatever the locale:
// the toolkit names a folder's type in English and writes dates in the
// system locale, which is often C.
class JapaneseListing : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& index, int role) const override {
        auto* files = qobject_cast<QFileSystemModel*>(sourceModel());
        if (role != Qt::DisplayRole || files == nullptr)
            return QIdentityProxyModel::data(index, role);
        const QModelIndex source = mapToSource(index);
        switch (index.column()) {
            case kTypeColumn:
                return files->isDir(source) ? QStringLiteral("ファイル フォルダー")
                                            : QStringLiteral("ファイル");
            case kDateColumn:
                return QLocale(QLocale::Japanese, QLocale::Japan)
                    .toString(files->lastModified(source), QStringLiteral("yyyy/MM/dd H:mm"));
            default:
                return QIdentityProxyModel::data(index, role);
        }
    }

private:
    // QFileSystemModel's columns: name, size, type, date modified.
    static constexpr int kTypeColumn = 2;
    static constexpr int kDateColumn = 3;
};

QString ExistingFolder(const std::string& path) {
    QString p = QDir::cleanPath(Q(path));
    while (!p.isEmpty() && !QDir(p).exists()) {
        const QString up = QFileInfo(p).path();
        if (up == p)
            break;
        p = up;
    }
    return QDir(p).exists() ? p : QDir::homePath();
}

}  // namespace

namespace vlm::ui {

BOOL BrowseForFolder(CWnd* owner, const std::string& title, const std::string& initial,
                     std::string& out) {
    QWidget* parent = owner && owner->GetWidget() ? owner->GetWidget()->window() : nullptr;
    if (!parent)
        parent = QApplication::activeModalWidget() ? QApplication::activeModalWidget()
                                                   : QApplication::activeWindow();
    QFileDialog dialog(parent, Q(title));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setProxyModel(new JapaneseListing(&dialog));
    // The translation's 選択(&C) shares C with the desktops' キャンセル(&C).
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("選択(&S)"));
    // The columns were sized for the toolkit's English texts: the figures
    // take what they need and the name the rest.
    if (auto* details = dialog.findChild<QTreeView*>()) {
        QHeaderView* header = details->header();
        header->setStretchLastSection(false);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
        for (int column : {1, 2, 3})
            header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }
    dialog.setDirectory(initial.empty() ? QDir::homePath() : ExistingFolder(initial));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return FALSE;
    out = U(QDir::cleanPath(dialog.selectedFiles().constFirst()));
    return TRUE;
}

BOOL ListenForActivation(const std::string& className) {
    if (!qApp)
        return FALSE;
    delete g_activationServer;
    g_activationServer = new QLocalServer(qApp);
    g_activationServer->setSocketOptions(QLocalServer::UserAccessOption);
    const QString path = ActivationSocketPath(className);
    // The caller holds the single-instance marker, so a socket left here is stale.
    QLocalServer::removeServer(path);
    if (!g_activationServer->listen(path)) {
        delete g_activationServer;
        g_activationServer = nullptr;
        return FALSE;
    }
    QLocalServer* server = g_activationServer;
    QObject::connect(server, &QLocalServer::newConnection, server, [server] {
        while (QLocalSocket* peer = server->nextPendingConnection())
            ServeActivation(peer);
    });
    return TRUE;
}

BOOL RequestActivation(const std::string& className) {
    // The second start ends at once: a first instance that cannot answer
    // within this time (busy in a long step) is not waited for.
    QDeadlineTimer deadline(500);
    QLocalSocket socket;
    socket.connectToServer(ActivationSocketPath(className));
    const auto left = [&] {
        return static_cast<int>(std::max<qint64>(deadline.remainingTime(), 0));
    };
    if (!socket.waitForConnected(left()))
        return FALSE;
    socket.write("activate\n");
    if (!socket.waitForBytesWritten(left()))
        return FALSE;
    // The answer tells that the first instance has taken the request.
    while (!socket.canReadLine())
        if (deadline.hasExpired() || !socket.waitForReadyRead(left()))
            return FALSE;
    return socket.readLine().startsWith("ok") ? TRUE : FALSE;
}

}  // namespace vlm::ui
