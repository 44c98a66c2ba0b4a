// The folder browser and the single-instance activation channel.
#include <sys/socket.h>
#include <sys/stat.h>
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
#include <cstdint>
#include <cstdio>

#include "platform/ui/ui_internal.h"

using namespace vlm::ui::detail;

namespace {

QLocalServer* g_activationServer = nullptr;

// The peer at the other end of a local socket runs as this user.
bool PeerIsThisUser(qintptr fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return fd >= 0 &&
           getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
           peer.uid == getuid();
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
    if (!PeerIsThisUser(peer->socketDescriptor())) {
        peer->abort();  // an abstract address can be reached by every user
        peer->deleteLater();
        return;
    }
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

std::string ActivationAddress(const std::string& className) {
    // FNV-1a over the runtime folder's identity and the class name: one
    // address per user, folder (as the single-instance marker) and class.
    std::string dir = RuntimeDir();
    if (dir.empty())
        dir = U(QDir::tempPath());
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0)
        st = {};
    std::uint64_t hash = 14695981039346656037ull;
    const auto mix = [&hash](const void* data, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) {
            hash ^= static_cast<const unsigned char*>(data)[i];
            hash *= 1099511628211ull;
        }
    };
    mix(&st.st_dev, sizeof st.st_dev);
    mix(&st.st_ino, sizeof st.st_ino);
    mix(className.data(), className.size());
    char text[64];
    std::snprintf(text, sizeof text, "vlm-activation-%u-%016llx", static_cast<unsigned>(getuid()),
                  static_cast<unsigned long long>(hash));
    return text;
}

BOOL ListenForActivation(const std::string& className, std::string* error) {
    if (!qApp) {
        if (error)
            *error = "no application";
        return FALSE;
    }
    delete g_activationServer;
    g_activationServer = new QLocalServer(qApp);
    g_activationServer->setSocketOptions(QLocalServer::AbstractNamespaceOption);
    const QString address = Q(ActivationAddress(className));
    if (!g_activationServer->listen(address)) {
        if (error)
            *error = "@" + U(address) + ": " + U(g_activationServer->errorString());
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
    socket.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
    socket.connectToServer(Q(ActivationAddress(className)));
    const auto left = [&] {
        return static_cast<int>(std::max<qint64>(deadline.remainingTime(), 0));
    };
    if (!socket.waitForConnected(left()) || !PeerIsThisUser(socket.socketDescriptor()))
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
