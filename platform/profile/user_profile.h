// The per-user profile store (the registry role): QSettings(organisation,
// application), that is ~/.config/<org>/<app>.conf, one group per section.
#pragma once

#include <string>

namespace vlm::profile {

std::string ReadProfileString(const std::string& organisation, const std::string& application,
                              const std::string& section, const std::string& entry,
                              const std::string& def);
bool WriteProfileString(const std::string& organisation, const std::string& application,
                        const std::string& section, const std::string& entry,
                        const std::string& value);

}  // namespace vlm::profile
