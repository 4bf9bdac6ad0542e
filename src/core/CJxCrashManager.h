// SPDX-License-Identifier: MIT
#ifndef CJXCRASHMANAGER_H
#define CJXCRASHMANAGER_H

#include <QString>
#include "jxcrashrpt_export.h"

// The library's front door. Obtain the one instance with GetCrashManager()
// and call SetupForProcess once, on the thread that runs the application's
// event loop, before any other thread starts.
class JXCRASHRPT_EXPORT CJxCrashManager
{
public:
    // Installs the crash handler. Parameters 7 to 10 are accepted for
    // compatibility and ignored; reportFolder, when not empty, is used as a
    // plain prefix and must end with a separator. Returns 0.
    virtual int SetupForProcess(const QString &appName, const QString &extraText,
                                int (*crashCallback)(void *), const QString &mailTo,
                                const QString &mailSubject, const QString &uploadAddress,
                                unsigned int *reserved1, int reserved2,
                                const QString &reserved3, const QString &reserved4,
                                const QString &reportFolder) = 0;
    virtual int SetupForThread(int flags) = 0;
    // Returns 0; the signal handlers stay installed.
    virtual int DestroyForProcess() = 0;
    virtual int DestroyForThread() = 0;
    // Attaches a file to every future report; it is listed before the
    // files the crash workflow makes. Returns 0.
    virtual int AddFile(const QString &path, const QString &description) = 0;
    virtual int GenerateErrorReport(int flags, void *data) = 0;
    virtual ~CJxCrashManager();
};

// The same non-null pointer on every call, also before installation.
JXCRASHRPT_EXPORT CJxCrashManager *GetCrashManager();

#endif
