// SPDX-License-Identifier: MIT
#ifndef CCRASHHANDLER_H
#define CCRASHHANDLER_H

#include <QObject>
#include <QString>
#include <Qt>
#include <atomic>
#include "JxReportFileList.h"
#include "jxcrashrpt_export.h"

// The crash handler singleton: install data, the report file list, and the
// crash workflow that runs on the main thread.
class JXCRASHRPT_EXPORT CCrashHandler : public QObject
{
    Q_OBJECT

public:
    // Created on first use, never destroyed. The first call must come from
    // the main thread: the object belongs to the thread that creates it.
    // Safe in a signal handler once installed: it then only reads a pointer.
    static CCrashHandler *GetInstance();

    // Routes an exception that nothing caught into the crash path: the crash
    // log records "Unhandled Exception", then SIGUSR1 is raised.
    // Never in a signal handler: it raises the signal.
    static void raiseSignalOnUnhandledException();

    // Records the install data and the calling thread as the main thread,
    // registers the signal handler and makes a new crash GUID.
    // Never in a signal handler.
    virtual void Install(int (*crashCallback)(void *), const QString &mailTo,
                         const QString &mailSubject, const QString &appName,
                         const QString &reportFolder, const QString &uploadAddress);
    virtual void Uninstall();
    // AddFile: not async-signal-safe; the workflow calls it in signal context.
    virtual void AddFile(const QString &path, const QString &description);
    virtual void RemoveFile(const QString &path);
    virtual QString getUserName() const;
    virtual void *GetDataPointer() const;
    virtual int GenerateErrorReportFromExceptionPointers(void *exceptionPointers, const QString &,
                                                          const QString &, const QString &,
                                                          const QString &);
    virtual int GenerateErrorReportFromSharedMemory(const QString &, const QString &,
                                                    const QString &, const QString &);
    virtual int InvokeExternalReporter(void *data);

    // The workflow's steps below: not async-signal-safe, yet the crash path
    // runs them in signal context (the map in SignalHandler.cpp says where).
    // ShowDialog only ever on the main thread.
    void GenerateCrashDescriptorXML(QString path);
    int ShowDialog(const QString &appName, const JxReportFileList &list,
                   const QString &mailAddress, bool allowDebug);
    void createZipArchive(const QString &name);
    // Where the workflow makes the archive it sends or keeps, without ".zip":
    // the crash's own folder once the workflow has made it.
    QString temporaryArchiveName() const;
    bool mailCrashReport();

public Q_SLOTS:
    // The crash workflow; runs on the main thread, each step under the
    // watchdog's deadline. Not async-signal-safe, yet the crash path runs it
    // in signal context after its safe first steps (SignalHandler.cpp).
    // Not async-signal-safe; runs in the main thread's signal handler when
    // that thread faulted, from its event loop otherwise.
    void handleCrash(int sig);

public:
    // Crash handler state, shared by the steps of the crash workflow.
    JxReportFileList m_reportFiles;
    QString m_mailTo;
    QString m_mailSubject;
    QString m_appName;
    QString m_reportFolder;
    QString m_uploadAddress;
    QString m_zipPath;
    QString m_userDescription;
    QString m_userEmail;
    QString m_crashGuid;
    Qt::HANDLE m_mainThreadId = nullptr;
    int (*m_crashCallback)(void *) = nullptr;
    // Written by the main thread, polled by the crashing thread.
    // Safe in a signal handler: lock-free.
    std::atomic<bool> m_crashPending{false};

private:
    CCrashHandler();
    ~CCrashHandler() override;
    Q_DISABLE_COPY(CCrashHandler)

    static CCrashHandler *m_instance;
};

#endif
