// The folders that one run of vlm-build-image makes for itself, and their
// removal: its private state folder (also when it is stopped by a signal, and
// at the next start when it was killed), and the destination and download
// folders when a failed build leaves them empty.
#pragma once

#include <string>
#include <thread>
#include <vector>

namespace vlm::build_image {

// Own state folders are <parent>/vlm-build-image-XXXXXX, each held under an
// exclusive flock of the folder itself for the life of its run. A run makes
// it as .vlm-build-image-XXXXXX and renames it once locked.
inline constexpr const char* kStatePrefix = "vlm-build-image-";

class OwnStateFolder {
public:
    OwnStateFolder() = default;
    ~OwnStateFolder() { Remove(); }
    OwnStateFolder(const OwnStateFolder&) = delete;
    OwnStateFolder& operator=(const OwnStateFolder&) = delete;

    // Makes a fresh folder in parent (a folder path ending in '/'), locked
    // before it gets its final name, so that no other run takes it for a
    // killed run's. False with a reason when it cannot.
    bool Make(const std::string& parent, std::string& error);
    const std::string& path() const { return path_; }
    // Removes the folder with everything in it and releases the lock.
    void Remove();

private:
    std::string path_;
    int lock_ = -1;
};

// Removes the state folders in parent that runs killed before their end left
// behind: named as above (hidden or not), real folders owned by this user,
// whose lock no live process holds. Anything else is left alone.
void RemoveKilledRunsState(const std::string& parent);

// While it lives, SIGINT, SIGTERM and SIGHUP remove `folder` and then end the
// process by the same signal. One object at a time.
class RemoveOnSignal {
public:
    explicit RemoveOnSignal(std::string folder);
    ~RemoveOnSignal();  // restores the default actions and joins its thread
    RemoveOnSignal(const RemoveOnSignal&) = delete;
    RemoveOnSignal& operator=(const RemoveOnSignal&) = delete;

private:
    void Wait();

    std::string folder_;
    std::thread thread_;
};

// The folders on the way to path, path included, that do not exist yet,
// outermost first.
std::vector<std::string> MissingFolders(const std::string& path);
// Removes those of the folders that are empty, innermost first, so that a
// folder that holds nothing but others of the list goes too.
void RemoveEmptyFolders(std::vector<std::string> folders);

}  // namespace vlm::build_image
