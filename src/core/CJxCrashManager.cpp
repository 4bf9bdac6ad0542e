// SPDX-License-Identifier: MIT
#include "CJxCrashManagerImpl_p.h"

#include "CCrashHandler.h"
#include "tagCR_INSTALL_INFO.h"

// Defined here, not in the header, so that the interface's vtable is emitted in the library once.
CJxCrashManager::~CJxCrashManager() = default;
CJxCrashManagerImpl::~CJxCrashManagerImpl() = default;

// Holds no data of its own: what is installed lives in the CCrashHandler singleton.
static CJxCrashManagerImpl g_JxCrashManager;

CJxCrashManager *GetCrashManager()
{
    return &g_JxCrashManager;
}

int CJxCrashManagerImpl::SetupForProcess(const QString &appName, const QString &extraText,
                                         int (*crashCallback)(void *), const QString &mailTo,
                                         const QString &mailSubject, const QString &uploadAddress,
                                         unsigned int *, int, const QString &, const QString &,
                                         const QString &reportFolder)
{
    // Lives only for this call. That is enough, because Install() copies the values into the
    // handler's members before crInstall() returns.
    tagCR_INSTALL_INFO info;
    info.appName = appName;
    info.extraText = extraText;
    info.crashCallback = crashCallback;
    info.mailTo = mailTo;
    info.mailSubject = mailSubject;
    info.uploadAddress = uploadAddress;
    info.reportFolder = reportFolder;
    crInstall(&info);
    return 0;
}

int CJxCrashManagerImpl::SetupForThread(int)
{
    return 0;
}

int CJxCrashManagerImpl::DestroyForProcess()
{
    return 0;
}

int CJxCrashManagerImpl::DestroyForThread()
{
    return 0;
}

// Also works before SetupForProcess(): GetInstance() makes the handler, and Install() leaves its
// file list alone.
int CJxCrashManagerImpl::AddFile(const QString &path, const QString &description)
{
    CCrashHandler::GetInstance()->AddFile(path, description);
    return 0;
}

int CJxCrashManagerImpl::GenerateErrorReport(int, void *)
{
    return 0;
}

// A null info installs nothing and returns 0 as well, so the result does not tell the two cases
// apart.
int crInstall(tagCR_INSTALL_INFO *info)
{
    if (!info)
        return 0;
    // Install() takes its arguments in another order than SetupForProcess(). Five of them are
    // QStrings, so a swapped pair would still compile.
    CCrashHandler::GetInstance()->Install(info->crashCallback, info->mailTo, info->mailSubject,
                                          info->appName, info->reportFolder, info->uploadAddress);
    return 0;
}
