#include "platform/profile/user_profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QString>

#include <cerrno>

namespace vlm::profile {

namespace {

QString KeyOf(const std::string& section, const std::string& entry) {
    return QString::fromStdString(section) + u'/' + QString::fromStdString(entry);
}

// QSettings reads its file as it is made; a FIFO there would block the
// program before any window shows. Only a regular file (or none yet) is a
// profile. The path is QSettings' own for the user scope.
bool UsableFile(const std::string& organisation, const std::string& application) {
    const QString path = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                         u'/' + QString::fromStdString(organisation) + u'/' +
                         QString::fromStdString(application) + QStringLiteral(".conf");
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return errno == ENOENT;
    }
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return regular;
}

}  // namespace

std::string ReadProfileString(const std::string& organisation, const std::string& application,
                              const std::string& section, const std::string& entry,
                              const std::string& def) {
    if (!UsableFile(organisation, application)) {
        return def;
    }
    const QSettings settings(QSettings::NativeFormat, QSettings::UserScope,
                             QString::fromStdString(organisation),
                             QString::fromStdString(application));
    const QVariant value = settings.value(KeyOf(section, entry));
    if (!value.isValid()) {
        return def;
    }
    return value.toString().toStdString();
}

bool WriteProfileString(const std::string& organisation, const std::string& application,
                        const std::string& section, const std::string& entry,
                        const std::string& value) {
    if (!UsableFile(organisation, application)) {
        return false;  // replacing it would lose whatever it is
    }
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromStdString(organisation), QString::fromStdString(application));
    settings.setValue(KeyOf(section, entry), QString::fromStdString(value));
    settings.sync();
    return settings.status() == QSettings::NoError;
}

}  // namespace vlm::profile
