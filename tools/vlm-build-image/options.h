// Command line of vlm-build-image and the policy by which it answers the
// wizard's questions. Plain data and pure functions: the toolkit side lives in
// driver.h.
#pragma once

#include <string>
#include <vector>

namespace vlm::build_image {

enum class ProxyKind { kNone, kSystem, kExplicit };
enum class LowDisk { kContinue, kStop };

struct Options {
    std::string url;
    std::string dest;
    std::string downloadFolder;  // empty: the system's temporary folder
    ProxyKind proxy = ProxyKind::kNone;
    std::string proxyHost;
    unsigned proxyPort = 0;
    std::string proxyUser;
    std::string proxyPasswordFile;  // the password never comes on the command line
    int retries = 3;
    int fetchesAhead = 6;  // the download settings' pieces fetched ahead at once
    LowDisk onLowDisk = LowDisk::kStop;
    bool bootInstaller = false;
    std::string stateDir;       // empty: a private temporary folder, removed at the end
    bool settingsOnly = false;  // write the settings into stateDir and stop
    bool help = false;          // --help: print kUsage and kHelp, nothing else
    bool version = false;       // --version: print kVersion, nothing else
};

extern const char* const kUsage;
extern const char* const kHelp;
extern const char* const kVersion;

// False with a reason in `error` when the arguments make no command. --help or
// --version anywhere sets its flag and nothing else.
bool ParseArguments(const std::vector<std::string>& args, Options& options, std::string& error);

// The password file's first line, without its line end: from a regular file
// or a pipe, at most 4096 bytes, within 5 s. False with the reason otherwise.
bool ReadPasswordFile(const std::string& path, std::string& password, std::string& error);

// Where the private state lives below a state folder; the same layout serves
// the GUI start of the demo, which sets these variables itself.
struct StateLayout {
    std::string home;       // HOME
    std::string config;     // XDG_CONFIG_HOME
    std::string data;       // XDG_DATA_HOME
    std::string runtime;    // XDG_RUNTIME_DIR (mode 0700)
    std::string documents;  // the documents folder below HOME
};
StateLayout LayoutOf(const std::string& stateDir);

// The kinds of question the wizard can ask, told apart by their texts.
enum class Question {
    kMessage,       // OK only: a report; acknowledged
    kCreateFolder,  // 10100: create the missing destination folder?
    kLowDisk,       // 11000..11002: go on although space is short?
    kRetry,         // a Retry/Cancel question (retry dialog, check or install errors)
    kOtherYesNo,    // anything else with Yes/No (the cancel questions)
};

enum class Answer { kOk, kYes, kNo, kRetry, kCancel };
const char* AnswerName(Answer answer);

// Answers by the stated policy: Yes to creating a folder, OK to a message, the
// disk question as told, No to any other Yes/No question, and Retry up to
// `retries` times in a row for one question text, then Cancel.
class AnswerPolicy {
public:
    AnswerPolicy(int retries, LowDisk onLowDisk) : retries_(retries), onLowDisk_(onLowDisk) {}
    Answer Decide(Question question, const std::string& text);
    // The build moved on (a new piece or file began): the next retry question
    // starts a new series even when its text is the same.
    void NoteProgress() { streakText_.clear(), streak_ = 0; }

private:
    int retries_;
    LowDisk onLowDisk_;
    std::string streakText_;
    int streak_ = 0;
};

// Classifies a message box by its buttons and text. `prefixes` are the fixed
// parts of the texts, before their first placeholder (see QuestionPrefixes).
struct QuestionPrefixes {
    std::string createFolder;
    std::vector<std::string> lowDisk;
};
Question ClassifyYesNo(const std::string& text, const QuestionPrefixes& prefixes);
// The text of a format before its first '%'.
std::string FixedPrefix(const std::string& format);

// A stage line of the install page without its animated tail of full stops.
std::string WithoutAnimation(const std::string& line);

}  // namespace vlm::build_image
