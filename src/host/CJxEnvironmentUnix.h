// SPDX-License-Identifier: MIT
#ifndef CJXENVIRONMENTUNIX_H
#define CJXENVIRONMENTUNIX_H

#include <QString>
#include "jxhostkernel_export.h"

class JXHOSTKERNEL_EXPORT CJxEnvironmentUnix
{
public:
    // The running operating system's name and version, for reports. The name
    // is the host's; on every system it describes the system it runs on.
    static const QString &getMacOSVersion();
};

#endif
