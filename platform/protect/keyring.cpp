#include "platform/protect/keyring.h"

#include <libsecret/secret.h>
#include <sodium.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>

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

// Without an address glib would look for a bus by other means (even start
// one); a session has either the variable or the socket in its runtime folder.
bool SessionBusConfigured() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr) {
        return address[0] != '\0';
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    return runtime != nullptr && runtime[0] == '/' &&
           ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// A Secret Service is running now: its name has an owner. One that would only
// be started on demand is not asked (a headless machine has no use for it).
bool ServiceRunning() {
    if (!g_enabled || !SessionBusConfigured()) {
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

}  // namespace

bool IsKeyringReference(const std::string& text) {
    return text.size() > std::string_view(kKeyringPrefix).size() &&
           std::string_view(text).starts_with(kKeyringPrefix);
}

void SetKeyringEnabled(bool enabled) {
    g_enabled = enabled;
}

bool KeyringStore(const std::string& secret, std::string& reference) {
    if (sodium_init() < 0 || !ServiceRunning()) {
        return false;
    }
    const std::string target = IsKeyringReference(reference) ? reference : NewReference();
    Deadline deadline(kCallLimit);
    GError* error = nullptr;
    const gboolean stored = secret_password_store_sync(
        Schema(), SECRET_COLLECTION_DEFAULT, "Velmora proxy password", secret.c_str(),
        deadline.get(), &error, "reference", IdOf(target).c_str(), nullptr);
    g_clear_error(&error);
    if (!stored) {
        return false;
    }
    reference = target;
    return true;
}

bool KeyringLookup(const std::string& reference, std::string& secret) {
    secret.clear();
    if (!IsKeyringReference(reference) || !ServiceRunning()) {
        return false;
    }
    Deadline deadline(kCallLimit);
    GError* error = nullptr;
    gchar* found = secret_password_lookup_sync(Schema(), deadline.get(), &error, "reference",
                                               IdOf(reference).c_str(), nullptr);
    g_clear_error(&error);
    if (found == nullptr) {
        return false;
    }
    secret = found;
    secret_password_free(found);
    return true;
}

bool KeyringClear(const std::string& reference) {
    if (!IsKeyringReference(reference) || !ServiceRunning()) {
        return false;
    }
    Deadline deadline(kCallLimit);
    GError* error = nullptr;
    secret_password_clear_sync(Schema(), deadline.get(), &error, "reference",
                               IdOf(reference).c_str(), nullptr);
    const bool cleared = error == nullptr;
    g_clear_error(&error);
    return cleared;
}

}  // namespace vlm::protect
