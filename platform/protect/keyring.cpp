#include "platform/protect/keyring.h"

#include <libsecret/secret.h>
#include <sodium.h>
#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/system/system.h"

namespace vlm::protect {

namespace {

using namespace std::chrono_literals;

constexpr const char* kSecretsName = "org.freedesktop.secrets";
// A keyring that answers at all does so at once; a locked one may prompt.
constexpr auto kCallLimit = 10s;
constexpr int kPingLimitMs = 1000;

std::atomic<bool> g_enabled{true};

// Cancels its GCancellable when the limit passes first. The waiting thread is
// joined by the destructor.
class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds limit)
        : cancellable_(g_cancellable_new()), thread_([this, limit] { Wait(limit); }) {}
    ~Deadline() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
        g_object_unref(cancellable_);
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;
    GCancellable* get() const { return cancellable_; }

private:
    void Wait(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        if (!cv_.wait_for(lock, limit, [this] { return done_; })) {
            g_cancellable_cancel(cancellable_);
        }
    }

    GCancellable* cancellable_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

const SecretSchema* Schema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "com.harrowick.Velmora.ProxyPassword";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0].name = "reference";
        s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        return s;
    }();
    return &schema;
}

// A Secret Service is running now: its name has an owner. One that would only
// be started on demand is not asked (a headless machine has no use for it).
bool ServiceRunning() {
    if (!g_enabled || !sys::SessionBusConfigured()) {
        return false;
    }
    Deadline deadline{std::chrono::milliseconds(kPingLimitMs)};
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, deadline.get(), &error);
    if (bus == nullptr) {
        g_clear_error(&error);
        return false;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", kSecretsName), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kPingLimitMs, deadline.get(), &error);
    g_object_unref(bus);
    if (reply == nullptr) {
        g_clear_error(&error);
        return false;
    }
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

std::string IdOf(const std::string& reference) {
    return reference.substr(std::string_view(kKeyringPrefix).size());
}

std::string NewReference() {
    unsigned char id[16];
    randombytes_buf(id, sizeof id);
    char hex[sizeof id * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, id, sizeof id);
    return std::string(kKeyringPrefix) + hex;
}

// Runs call on a thread of its own and waits for it. On the thread of the
// application's event loop that loop runs meanwhile, so that the windows keep
// painting and answering the desktop (a keyring may show its unlock prompt for
// a while); input waits until the call is through.
void RunBesideTheWindow(const std::function<void()>& call) {
    const QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || QThread::currentThread() != app->thread()) {
        call();
        return;
    }
    QEventLoop loop;
    std::thread worker([&] {
        call();
        // Delivered inside exec() below even when the call ends before it starts.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    worker.join();
}

// The item of id, searched without unlocking first so that a locked one is
// told from a missing one: an unlock that is refused, dismissed or not
// answered in time leaves it locked, and that is no answer.
KeyringAnswer LookUpItem(const std::string& id, GCancellable* cancellable, std::string& secret) {
    GError* error = nullptr;
    SecretService* service =
        secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable, &error);
    if (service == nullptr) {
        g_clear_error(&error);
        return KeyringAnswer::kUnavailable;
    }
    GHashTable* attributes = secret_attributes_build(Schema(), "reference", id.c_str(), nullptr);
    GList* items = secret_service_search_sync(
        service, Schema(), attributes,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                       SECRET_SEARCH_LOAD_SECRETS),
        cancellable, &error);
    g_hash_table_unref(attributes);
    g_object_unref(service);
    KeyringAnswer answer = KeyringAnswer::kUnavailable;
    if (error != nullptr) {
        g_clear_error(&error);
    } else if (items == nullptr) {
        answer = KeyringAnswer::kMissing;
    } else {
        auto* item = static_cast<SecretItem*>(items->data);
        SecretValue* value = secret_item_get_locked(item) ? nullptr : secret_item_get_secret(item);
        const gchar* text = value != nullptr ? secret_value_get_text(value) : nullptr;
        if (text != nullptr) {
            secret = text;
            answer = KeyringAnswer::kFound;
        }
        if (value != nullptr) {
            secret_value_unref(value);
        }
    }
    g_list_free_full(items, g_object_unref);
    return answer;
}

}  // namespace

bool IsKeyringReference(const std::string& text) {
    return text.size() > std::string_view(kKeyringPrefix).size() &&
           std::string_view(text).starts_with(kKeyringPrefix);
}

void SetKeyringEnabled(bool enabled) {
    g_enabled = enabled;
}

bool KeyringStore(const std::string& secret, std::string& reference) {
    bool stored = false;
    RunBesideTheWindow([&] {
        if (sodium_init() < 0 || !ServiceRunning()) {
            return;
        }
        const std::string target = IsKeyringReference(reference) ? reference : NewReference();
        Deadline deadline(kCallLimit);
        GError* error = nullptr;
        stored = secret_password_store_sync(
            Schema(), SECRET_COLLECTION_DEFAULT, "Velmora proxy password", secret.c_str(),
            deadline.get(), &error, "reference", IdOf(target).c_str(), nullptr);
        g_clear_error(&error);
        if (stored) {
            reference = target;
        }
    });
    return stored;
}

KeyringAnswer KeyringLookup(const std::string& reference, std::string& secret) {
    secret.clear();
    if (!IsKeyringReference(reference)) {
        return KeyringAnswer::kMissing;
    }
    KeyringAnswer answer = KeyringAnswer::kUnavailable;
    RunBesideTheWindow([&] {
        if (ServiceRunning()) {
            Deadline deadline(kCallLimit);
            answer = LookUpItem(IdOf(reference), deadline.get(), secret);
        }
    });
    return answer;
}

bool KeyringClear(const std::string& reference) {
    if (!IsKeyringReference(reference)) {
        return false;
    }
    bool cleared = false;
    RunBesideTheWindow([&] {
        if (!ServiceRunning()) {
            return;
        }
        Deadline deadline(kCallLimit);
        GError* error = nullptr;
        secret_password_clear_sync(Schema(), deadline.get(), &error, "reference",
                                   IdOf(reference).c_str(), nullptr);
        cleared = error == nullptr;
        g_clear_error(&error);
    });
    return cleared;
}

}  // namespace vlm::protect
