// SPDX-License-Identifier: MIT
#include "CJxEnvironmentUnix.h"

#include <QSysInfo>

// Gives the running system's product name, whatever the platform, computed once.
const QString &CJxEnvironmentUnix::getMacOSVersion()
{
    static const QString version = QSysInfo::prettyProductName();
    return version;
}
