#include "platform/profile/user_profile.h"

#include <QSettings>
#include <QString>

namespace vlm::profile {

namespace {

QString KeyOf(const std::string& section, const std::string& entry) {
    return QString::fromStdString(section) + u'/' + QString::fromStdString(entry);
}

}  // namespace

std::string ReadProfileString(const std::string& organisation, const std::string& application,
                              const std::string& section, const std::string& entry,
                              const std::string& def) {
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
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromStdString(organisation), QString::fromStdString(application));
    settings.setValue(KeyOf(section, entry), QString::fromStdString(value));
    settings.sync();
    return settings.status() == QSettings::NoError;
}

}  // namespace vlm::profile
