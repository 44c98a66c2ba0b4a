/*
 * Keeps at most one log-off inhibitor for the process, using D-Bus calls and a small state
 * machine. Hold asks the desktop portal first, and an error or an empty answer sends the same wish
 * to the GNOME session manager. Whichever accepts supplies the handle or cookie that Release later
 * needs to give the inhibitor back. A release that comes while a question is open is noted and
 * carried out when the answer arrives. The state has no lock, so both entry points belong on the
 * user-interface thread, whose event loop also delivers the answers.
 */
#include "platform/ui/session_inhibit.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QGuiApplication>
#include <QVariantMap>
#include <QWidget>

#include "platform/ui/afx.h"

namespace vlm::ui {

namespace {

constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kGnomeService = "org.gnome.SessionManager";
constexpr const char* kGnomePath = "/org/gnome/SessionManager";
constexpr unsigned kInhibitLogout = 1;  // the same bit in both interfaces
// A service that is there answers at once; one being started may take a while.
constexpr int kCallTimeoutMs = 5000;
// Shorter than the timeout for asking, because a release blocks its caller.
constexpr int kReleaseTimeoutMs = 1000;

// Without an address libdbus would look for a bus by other means (even start
// one through X11); a session has the variable or the socket in its runtime folder.
bool SessionBusConfigured() {
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    // Null means the variable is unset, and only then is the runtime folder tried. A variable set
    // to nothing counts as no bus.
    if (!address.isNull()) {
        return !address.isEmpty();
    }
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo(QString::fromLocal8Bit(runtime + "/bus")).exists();
}

// One inhibitor for the process, on the user-interface thread.
class Inhibitor {
public:
    void Hold(HWND window, const std::string& reason) {
        // The configuration test stands before Bus(), since Bus() itself would try to connect.
        if (state_ != State::kIdle || !SessionBusConfigured() || !Bus().isConnected()) {
            return;
        }
        state_ = State::kAsking;
        releaseWanted_ = false;
        // The window id and reason are kept in members because AskGnome may need them again after
        // the portal has refused.
        xid_ = NativeX11Window(window);
        reason_ = QString::fromStdString(reason);
        AskPortal();
    }

    void Release() {
        switch (state_) {
            case State::kIdle:
                return;
            case State::kAsking:
                releaseWanted_ = true;  // given back when the answer comes
                return;
            case State::kHeldPortal:
                // The portal represents the inhibitor as a request object, and closing that object
                // ends it.
                Send(QDBusMessage::createMethodCall(kPortalService, portalHandle_,
                                                    "org.freedesktop.portal.Request", "Close"));
                break;
            case State::kHeldGnome: {
                QDBusMessage m = QDBusMessage::createMethodCall(
                    kGnomeService, kGnomePath, "org.gnome.SessionManager", "Uninhibit");
                m << gnomeCookie_;
                Send(m);
                break;
            }
        }
        // Set whatever the service answered, so a failed or timed-out release still lets a later
        // Hold ask again.
        state_ = State::kIdle;
    }

private:
    enum class State { kIdle, kAsking, kHeldPortal, kHeldGnome };

    static QDBusConnection Bus() { return QDBusConnection::sessionBus(); }

    // The X11 window id, 0 elsewhere (Wayland has no global window names).
    static quint32 NativeX11Window(HWND window) {
        CWnd* wnd = CWnd::FromHandlePermanent(window);
        QWidget* widget = wnd != nullptr ? wnd->GetWidget() : nullptr;
        if (widget == nullptr || QGuiApplication::platformName() != QLatin1String("xcb")) {
            return 0;
        }
        // The top-level window's id is wanted, not that of a control inside it. X11 ids fit in 32
        // bits.
        return static_cast<quint32>(widget->window()->winId());
    }

    static QString AppId() {
        const QString name = QGuiApplication::desktopFileName();
        return name.isEmpty() ? QCoreApplication::applicationName() : name;
    }

    // Waits (briefly) for the answer, so that a release is through before the
    // program goes on to end.
    static void Send(const QDBusMessage& m) { Bus().call(m, QDBus::Block, kReleaseTimeoutMs); }

    void Expect(const QDBusMessage& m, void (Inhibitor::*onReply)(const QDBusMessage&)) {
        // The watcher belongs to the application object, so an answer still open at shutdown is
        // dropped with it. Capturing this is sound because the one Inhibitor is a static.
        auto* watcher = new QDBusPendingCallWatcher(Bus().asyncCall(m, kCallTimeoutMs), qApp);
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished,
                         [this, onReply](QDBusPendingCallWatcher* w) {
                             w->deleteLater();
                             (this->*onReply)(w->reply());
                         });
    }

    void AskPortal() {
        QDBusMessage m = QDBusMessage::createMethodCall(
            kPortalService, kPortalPath, "org.freedesktop.portal.Inhibit", "Inhibit");
        // The portal takes the id in hexadecimal: 60817415 becomes "x11:3a00007". An empty string
        // means no parent window.
        const QString window = xid_ != 0 ? QStringLiteral("x11:%1").arg(xid_, 0, 16) : QString();
        m << window << kInhibitLogout << QVariantMap{{QStringLiteral("reason"), reason_}};
        Expect(m, &Inhibitor::OnPortalReply);
    }

    void AskGnome() {
        QDBusMessage m = QDBusMessage::createMethodCall(kGnomeService, kGnomePath,
                                                        "org.gnome.SessionManager", "Inhibit");
        // The order and the unsigned types must match the D-Bus signature of Inhibit.
        m << AppId() << xid_ << reason_ << kInhibitLogout;
        Expect(m, &Inhibitor::OnGnomeReply);
    }

    void OnPortalReply(const QDBusMessage& reply) {
        // A missing service, a refusal and a timeout all arrive as an error message, so this one
        // test covers them.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            AskGnome();
            return;
        }
        portalHandle_ = qvariant_cast<QDBusObjectPath>(reply.arguments().front()).path();
        Held(State::kHeldPortal);
    }

    void OnGnomeReply(const QDBusMessage& reply) {
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            state_ = State::kIdle;  // neither answers: nothing is held
            return;
        }
        gnomeCookie_ = reply.arguments().front().toUInt();
        Held(State::kHeldGnome);
    }

    void Held(State state) {
        state_ = state;
        // The state is set first: Release called while still in kAsking would merely note the wish
        // again.
        if (releaseWanted_) {
            Release();
        }
    }

    State state_ = State::kIdle;
    bool releaseWanted_ = false;
    quint32 xid_ = 0;
    QString reason_;
    QString portalHandle_;
    uint gnomeCookie_ = 0;
};

Inhibitor& TheInhibitor() {
    static Inhibitor inhibitor;
    return inhibitor;
}

}  // namespace

void HoldLogoutInhibitor(HWND window, const std::string& reason) {
    TheInhibitor().Hold(window, reason);
}

void ReleaseLogoutInhibitor() {
    TheInhibitor().Release();
}

}  // namespace vlm::ui
