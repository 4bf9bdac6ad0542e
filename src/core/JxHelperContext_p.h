// SPDX-License-Identifier: MIT
// Internal to the library and its crash helper, not part of the interface.
#ifndef JXHELPERCONTEXT_P_H
#define JXHELPERCONTEXT_P_H

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include "JxReportFileList.h"

// What the crash helper needs of the crashed process besides the crash
// record: written by the process at installation and at every change, read
// back by the helper. One structure and its one form on the wire, for both.
struct JxHelperContext
{
    // The install texts and the report file list, as the handler has them.
    QString appName;
    QString mailTo;
    QString mailSubject;
    QString reportFolder;
    QString uploadAddress;
    QString guid;
    JxReportFileList files;
    QString exceptionInformation; // the reason of a SIGUSR1
    // Who the host is, for the descriptor, the summary and the settings.
    QString appVersion;
    QString imagePath;
    QString organizationName;
    QString applicationName;
    QJsonObject names; // JxHostNames as the host resolved them
    // How the host would have made and sent the report.
    QString profiler;
    int transferTimeout = 0; // milliseconds; 0: the helper's own
    int crashLoopCount = -1; // JxRunRecord::loopCount(); -1: runs not recorded

    // This process's, now. Never in a signal handler.
    static JxHelperContext ofThisProcess();

    // Unknown keys are left alone, missing ones stay empty.
    // Never in a signal handler.
    QByteArray serialise() const;
    static JxHelperContext parse(const QByteArray &text);
};

#endif
