// SPDX-License-Identifier: MIT
// Internal to the library, not part of its interface.
#ifndef CJXCRASHMANAGERIMPL_P_H
#define CJXCRASHMANAGERIMPL_P_H

#include "CJxCrashManager.h"

// The concrete class behind GetCrashManager(), kept out of the public header so that hosts see
// only the abstract interface. It has no state: setup goes through crInstall() and AddFile()
// straight to the CCrashHandler singleton, while the other calls just return 0.
class CJxCrashManagerImpl : public CJxCrashManager
{
public:
    int SetupForProcess(const QString &appName, const QString &extraText,
                        int (*crashCallback)(void *), const QString &mailTo,
                        const QString &mailSubject, const QString &uploadAddress,
                        unsigned int *reserved1, int reserved2, const QString &reserved3,
                        const QString &reserved4, const QString &reportFolder) override;
    int SetupForThread(int flags) override;
    int DestroyForProcess() override;
    int DestroyForThread() override;
    int AddFile(const QString &path, const QString &description) override;
    int GenerateErrorReport(int flags, void *data) override;
    ~CJxCrashManagerImpl() override;
};

#endif
