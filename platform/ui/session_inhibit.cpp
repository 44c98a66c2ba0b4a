#include "platform/ui/session_inhibit.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QTimer>
#include <QVariantMap>
#include <QWidget>

#include "platform/system/system.h"
#include "platform/ui/afx.h"

namespace vlm::ui {

namespace {

constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
constexpr const char* kGnomeService = "org.gnome.SessionManager";
constexpr const char* kGnomePath = "/org/gnome/SessionManager";
constexpr unsigned kInhibitLogout = 1;  // the same bit in both interfaces
// A service that is there answers at once; one being started may take a while.
constexpr int kCallTimeoutMs = 5000;
// The portal's answer (its Request's Response) normally follows its reply at
// once; after this the session manager is asked meanwhile.
constexpr int kPortalAnswerMs = 2000;
// Shorter than the timeout for asking, because a release blocks its caller.
constexpr int kReleaseTimeoutMs = 1000;

QDBusConnection Bus() {
    return QDBusConnection::sessionBus();
}

// The X11 window id, 0 elsewhere (Wayland has no global window names).
quint32 NativeX11Window(HWND window) {
    CWnd* wnd = CWnd::FromHandlePermanent(window);
    QWidget* widget = wnd != nullptr ? wnd->GetWidget() : nullptr;
    if (widget == nullptr || QGuiApplication::platformName() != QLatin1String("xcb")) {
        return 0;
    }
    return static_cast<quint32>(widget->window()->winId());
}

QString AppId() {
    const QString name = QGuiApplication::desktopFileName();
    return name.isEmpty() ? QCoreApplication::applicationName() : name;
}

// Waits (briefly) for the answer, so that a release is through before the
// program goes on to end. Nothing is started for it.
void Send(QDBusMessage m) {
    m.setAutoStartService(false);
    Bus().call(m, QDBus::Block, kReleaseTimeoutMs);
}

}  // namespace

// One inhibitor for the process, on the user-interface thread. The portal is
// asked first; it answers through its Request's Response, where anything but
// 0 is a refusal. The session manager is asked after a refusal, and meanwhile
// when the portal's answer is late. Of two grants the first one held stays and
// the other is given back when it arrives; so is any grant that arrives after
// the release.
class LogoutInhibitor : public QObject {
    Q_OBJECT

public:
    LogoutInhibitor() {
        portalWait_.setSingleShot(true);
        connect(&portalWait_, &QTimer::timeout, this, [this] { AskGnomeIfNeeded(); });
    }

    void Hold(HWND window, const std::string& reason) {
        if (wanted_ || !sys::SessionBusConfigured() || !Bus().isConnected()) {
            return;
        }
        wanted_ = true;
        xid_ = NativeX11Window(window);
        reason_ = QString::fromStdString(reason);
        if (portal_ == Ask::kNone) {
            AskPortal();
        } else {
            AskGnomeIfNeeded();  // an earlier request still has no answer
        }
    }

    void Release() {
        wanted_ = false;
        portalWait_.stop();
        if (portal_ == Ask::kHeld) {
            ClosePortal();
        }
        if (gnome_ == Ask::kHeld) {
            Uninhibit();
        }
    }

private slots:
    void OnResponse(uint response, const QVariantMap& results, const QDBusMessage& message) {
        Q_UNUSED(results);
        if (portal_ != Ask::kAsking || message.path() != request_) {
            return;
        }
        Unsubscribe();
        if (response == 0) {
            PortalGranted();
        } else {
            PortalRefused();
        }
    }

private:
    enum class Ask { kNone, kAsking, kHeld };

    void Subscribe(const QString& path) {
        request_ = path;
        Bus().connect(kPortalService, request_, kRequestInterface, QStringLiteral("Response"), this,
                      SLOT(OnResponse(uint, QVariantMap, QDBusMessage)));
    }

    void Unsubscribe() {
        Bus().disconnect(kPortalService, request_, kRequestInterface, QStringLiteral("Response"),
                         this, SLOT(OnResponse(uint, QVariantMap, QDBusMessage)));
    }

    // The Request's path follows from our name and the token; the answer is
    // listened for before the call, so that it cannot pass unseen.
    void AskPortal() {
        portal_ = Ask::kAsking;
        const QString token = QStringLiteral("vlm%1_%2").arg(::getpid()).arg(++requests_);
        QString sender = Bus().baseService().mid(1);
        sender.replace(u'.', u'_');
        Subscribe(QStringLiteral("%1/request/%2/%3").arg(kPortalPath, sender, token));

        QDBusMessage m = QDBusMessage::createMethodCall(
            kPortalService, kPortalPath, "org.freedesktop.portal.Inhibit", "Inhibit");
        // A portal that is not running is not started: its start wakes the
        // keyring (the Secret portal's back-end), which may then ask the user
        // for a keyring password nobody wanted.
        m.setAutoStartService(false);
        const QString window = xid_ != 0 ? QStringLiteral("x11:%1").arg(xid_, 0, 16) : QString();
        m << window << kInhibitLogout
          << QVariantMap{{QStringLiteral("reason"), reason_},
                         {QStringLiteral("handle_token"), token}};
        Expect(m, [this](const QDBusMessage& reply) { OnPortalReply(reply); });
        portalWait_.start(kPortalAnswerMs);
    }

    void OnPortalReply(const QDBusMessage& reply) {
        if (portal_ != Ask::kAsking) {
            return;
        }
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            Unsubscribe();
            PortalRefused();
            return;
        }
        // Portals before the token's time name the Request otherwise.
        const QString path = qvariant_cast<QDBusObjectPath>(reply.arguments().front()).path();
        if (path != request_) {
            Unsubscribe();
            Subscribe(path);
        }
    }

    void PortalGranted() {
        portal_ = Ask::kHeld;
        portalWait_.stop();
        if (!wanted_ || gnome_ == Ask::kHeld) {
            ClosePortal();  // late, or the extra one
        }
    }

    void PortalRefused() {
        portal_ = Ask::kNone;
        portalWait_.stop();
        AskGnomeIfNeeded();
    }

    void ClosePortal() {
        Send(QDBusMessage::createMethodCall(kPortalService, request_, kRequestInterface, "Close"));
        portal_ = Ask::kNone;
    }

    void AskGnomeIfNeeded() {
        if (!wanted_ || gnome_ != Ask::kNone || portal_ == Ask::kHeld) {
            return;
        }
        gnome_ = Ask::kAsking;
        QDBusMessage m = QDBusMessage::createMethodCall(kGnomeService, kGnomePath,
                                                        "org.gnome.SessionManager", "Inhibit");
        m.setAutoStartService(false);
        m << AppId() << xid_ << reason_ << kInhibitLogout;
        Expect(m, [this](const QDBusMessage& reply) { OnGnomeReply(reply); });
    }

    void OnGnomeReply(const QDBusMessage& reply) {
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            gnome_ = Ask::kNone;  // refused: the portal's answer may still come
            return;
        }
        gnomeCookie_ = reply.arguments().front().toUInt();
        gnome_ = Ask::kHeld;
        if (!wanted_ || portal_ == Ask::kHeld) {
            Uninhibit();  // late, or the extra one
        }
    }

    void Uninhibit() {
        QDBusMessage m = QDBusMessage::createMethodCall(kGnomeService, kGnomePath,
                                                        "org.gnome.SessionManager", "Uninhibit");
        m << gnomeCookie_;
        Send(m);
        gnome_ = Ask::kNone;
    }

    template <typename OnReply>
    void Expect(const QDBusMessage& m, OnReply onReply) {
        auto* watcher = new QDBusPendingCallWatcher(Bus().asyncCall(m, kCallTimeoutMs), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [onReply](QDBusPendingCallWatcher* w) {
                    w->deleteLater();
                    onReply(w->reply());
                });
    }

    bool wanted_ = false;  // a build runs
    Ask portal_ = Ask::kNone;
    Ask gnome_ = Ask::kNone;
    QString request_;  // the portal's Request, asked or held
    uint gnomeCookie_ = 0;
    unsigned requests_ = 0;
    quint32 xid_ = 0;
    QString reason_;
    QTimer portalWait_;
};

namespace {

LogoutInhibitor& TheInhibitor() {
    static LogoutInhibitor* inhibitor = new LogoutInhibitor;  // lives with the process
    return *inhibitor;
}

}  // namespace

void HoldLogoutInhibitor(HWND window, const std::string& reason) {
    TheInhibitor().Hold(window, reason);
}

void ReleaseLogoutInhibitor() {
    TheInhibitor().Release();
}

void PinSessionBusAddress() {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr) {
        return;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string socket = runtime != nullptr ? std::string(runtime) + "/bus" : std::string();
    struct stat st {};
    if (runtime == nullptr || runtime[0] != '/' || ::stat(socket.c_str(), &st) != 0 ||
        !S_ISSOCK(st.st_mode)) {
        // An address no library can connect to, and none autolaunches for.
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
        return;
    }
    // D-Bus address values: bytes outside this set are written %XX.
    std::string address = "unix:path=";
    for (const unsigned char c : socket) {
        const bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                           (c >= 'a' && c <= 'z') || std::strchr("-_/.\\*", c) != nullptr;
        if (plain) {
            address += static_cast<char>(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            address += escaped;
        }
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
}

}  // namespace vlm::ui

#include "session_inhibit.moc"
