// SPDX-License-Identifier: MIT
#include "CCrashHandler.h"

#include <QThread>
#include <QUuid>

#include "CJxBacktrace.h"
#include "JxCrashHelper_p.h"
#include "JxCrashRecord_p.h"
#include "JxCrashSignals_p.h"
#include "JxMessageLog_p.h"
#include "JxReportDelivery_p.h"

CCrashHandler *CCrashHandler::m_instance = nullptr;

CCrashHandler::CCrashHandler()
    : QObject(nullptr)
{
}

CCrashHandler::~CCrashHandler() = default;

CCrashHandler *CCrashHandler::GetInstance()
{
    if (!m_instance)
        m_instance = new CCrashHandler;
    return m_instance;
}

void CCrashHandler::Install(int (*crashCallback)(void *), const QString &mailTo,
                            const QString &mailSubject, const QString &appName,
                            const QString &reportFolder, const QString &uploadAddress)
{
    m_mainThreadId = QThread::currentThreadId();
    m_mailTo = mailTo;
    m_mailSubject = mailSubject;
    m_appName = appName;
    m_reportFolder = reportFolder;
    m_uploadAddress = uploadAddress;
    m_crashCallback = crashCallback;
    JxCrashSignals::install(m_mainThreadId);
    JxMessageLog::install();
    m_crashGuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    CJxBacktrace::instance(); // made now: the crash path must not allocate it
    // The watchdog and the helper's context, once the GUID is known.
    JxCrashHelper::install();
    // Reports of earlier crashes go now that there is an address for them.
    JxReportDelivery::startPendingSender();
}

void CCrashHandler::Uninstall()
{
}

void CCrashHandler::AddFile(const QString &path, const QString &description)
{
    m_reportFiles.append(qMakePair(path, description));
    // The helper attaches what the host attached, before the crash or from
    // its callback; the workflow's own files it makes itself.
    const JxCrashRecord *record = JxCrashRecords::current();
    if (!JxCrashSignals::crashInProgress() || (record && record->phase.load() == JxCrashRecord::Callback))
        JxCrashHelper::updateContext();
}

void CCrashHandler::RemoveFile(const QString &)
{
}

QString CCrashHandler::getUserName() const
{
    return QString::fromLocal8Bit(qgetenv("USER"));
}

void *CCrashHandler::GetDataPointer() const
{
    return nullptr;
}

int CCrashHandler::GenerateErrorReportFromExceptionPointers(void *, const QString &, const QString &,
                                                            const QString &, const QString &)
{
    return 1;
}

int CCrashHandler::GenerateErrorReportFromSharedMemory(const QString &, const QString &,
                                                       const QString &, const QString &)
{
    return 1;
}

int CCrashHandler::InvokeExternalReporter(void *)
{
    return 1;
}
