// The proxy password in the user's keyring (the Secret Service, through
// libsecret), under a schema of our own. The settings file keeps only a
// reference, "ks1:" and a random id. Every call has a time limit, so that a
// session without a bus or a keyring never holds the program up.
#pragma once

#include <string>

namespace vlm::protect {

inline constexpr const char* kKeyringPrefix = "ks1:";

bool IsKeyringReference(const std::string& text);

// Only where a Secret Service is running on the session bus. Programs that keep
// their settings in a private, passing place turn it off for the process.
void SetKeyringEnabled(bool enabled);

// Stores secret in the keyring. reference: the item to replace when it is
// already a reference, else a new one is made. false when no Secret Service
// answers in time or it refuses (reference unchanged). As every call here, it
// runs beside the calling thread's event loop.
bool KeyringStore(const std::string& secret, std::string& reference);
enum class KeyringAnswer {
    kFound,
    kMissing,      // the keyring answered: it has no such item
    kUnavailable,  // no keyring runs, it stayed locked, or it did not answer in time
};
// secret is emptied unless found. A locked keyring is asked to unlock (it may
// show its prompt); the event loop of the calling thread runs meanwhile.
KeyringAnswer KeyringLookup(const std::string& reference, std::string& secret);
// Removes the item; false when it could not be reached.
bool KeyringClear(const std::string& reference);

}  // namespace vlm::protect
