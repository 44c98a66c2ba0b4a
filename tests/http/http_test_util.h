// Helpers of the HTTP tests: a window that records transfer notifications,
// scoped environment variables, and the checks every proxy test makes.
#pragma once

#include <QCoreApplication>
#include <QTest>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "http/binary_session.h"
#include "platform/ui/afx.h"
#include "tests/support/test_http_server.h"

namespace httptest {

inline constexpr const char* kTitle = "ヴェルモラ ダウンロード スターター";
inline constexpr UINT kNotifyMsg = 0x8301;

struct Event {
    WPARAM kind;
    LPARAM value;
};

inline bool IsFinal(WPARAM wParam) {
    const WPARAM kind = TransferKindOf(wParam);
    return kind == 0 || kind >= 4;
}

// A real top-level window on the off-screen platform that records every
// notification; onNotify runs inside the window procedure, that is while a
// sent notification still holds the worker.
class NotifyWindow : public CFrameWnd {
public:
    NotifyWindow() { LoadFrame(0, WS_OVERLAPPED); }
    ~NotifyWindow() override { DestroyWindow(); }

    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override {
        if (msg != kNotifyMsg)
            return CFrameWnd::WindowProc(msg, wParam, lParam);
        events.push_back({wParam, lParam});
        if (onNotify)
            onNotify(wParam, lParam);
        return 0;
    }

    int FinalCount() const {
        int n = 0;
        for (const Event& e : events)
            n += IsFinal(e.kind) ? 1 : 0;
        return n;
    }
    bool WaitForFinal() {
        return QTest::qWaitFor([this] { return FinalCount() > 0; }, 60000);
    }
    std::optional<Event> Final() const {
        for (const Event& e : events) {
            if (IsFinal(e.kind))
                return e;
        }
        return std::nullopt;
    }
    std::vector<WPARAM> Kinds() const {
        std::vector<WPARAM> kinds;
        for (const Event& e : events)
            kinds.push_back(e.kind);
        return kinds;
    }
    std::vector<LPARAM> Values(WPARAM kind) const {
        std::vector<LPARAM> values;
        for (const Event& e : events) {
            if (e.kind == kind)
                values.push_back(e.value);
        }
        return values;
    }

    std::vector<Event> events;
    std::function<void(WPARAM, LPARAM)> onNotify;
};

// Delivers what is still queued, so that nothing posted late goes unseen.
inline void DrainPosted() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// Sets (or with nullptr removes) an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_.c_str(), old_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Whether any header the origin server received carries the secret or names
// a credential; proxies must never pass them on.
inline bool OriginSawCredentials(const vlm::test::TestHttpServer& server,
                                 const std::string& secret) {
    for (const auto& request : server.Requests()) {
        if (request.HasHeader("Authorization") || request.HasHeader("Proxy-Authorization"))
            return true;
        for (const auto& [name, value] : request.headers) {
            if (value.find(secret) != std::string::npos)
                return true;
        }
    }
    return false;
}

// A proxy's refusal of credentials: 407, or 401 as tinyproxy answers.
inline bool IsProxyRefusal(long status) {
    return status == 407 || status == 401;
}

// tinyproxy names itself in the Via header of what it forwards.
inline bool CameThroughProxy(const vlm::test::RecordedRequest& request) {
    return request.Header("Via").find("tinyproxy") != std::string::npos;
}

}  // namespace httptest
