// SPDX-License-Identifier: MIT
#ifndef CJXBACKTRACE_H
#define CJXBACKTRACE_H

#include <QString>
#include <QStringList>
#include <memory>
#include "jxcrashrpt_export.h"

class QXmlStreamWriter;
struct JxCapturedStack;

// The backtrace collector: captures the crashing thread's stack into the
// crash log, kept in memory until saveCrashReport writes it.
class JXCRASHRPT_EXPORT CJxBacktrace
{
public:
    // The one instance, created on first use and never destroyed.
    static CJxBacktrace *instance()
    {
        if (!m_instance)
            m_instance = new CJxBacktrace;
        return m_instance;
    }

    // Notes the crash (signal, its code, the fault address, the thread, the
    // time, the registers of the signal context) and captures the calling
    // thread's return addresses into the crash record, memory prepared at
    // installation. Replaces an earlier capture. With the handler's context
    // (a ucontext_t) the stack begins at the interrupted instruction: none
    // of the handler's frames, nor the trampoline (where the handler returns
    // to, when known). Safe in a signal handler: backtrace() was loaded at
    // installation; no heap, no loader call, no Qt.
    static void captureInSignalHandler(int signal, int code, const void *faultAddress, const void *context = nullptr,
                                       const void *trampoline = nullptr);
    // Builds the crash log in memory from the last capture, once per capture:
    // frame texts, demangling and XML, on the heap and under the loader's
    // lock. Never in a signal handler.
    void buildCrashLog();
    // Captures the calling thread's stack and builds the crash log at once.
    // Never in a signal handler.
    void generateStackTraceReport(int signal);
    // The crash helper's: the capture is another process's, whose modules
    // are read from its /proc/PID/maps and their files. Never in a signal
    // handler.
    void setCrashedProcess(qint64 pid);
    // Writes the crash log to path; on success remembers path. The first
    // save after a capture adds what the debug information knows of each
    // frame (function, file and line) and the modules the frames lie in.
    void saveCrashReport(QString path);
    QString reportFileName();
    QStringList stackTrace() const;
    void getSystemInfo(QXmlStreamWriter *writer);
    // The modules the frames lie in; nothing before the crash log was
    // first saved.
    void getModulesInfo(QXmlStreamWriter *writer);
    // Reason recorded for SIGUSR1.
    void setExceptionInformation(const QString &information);
    QString exceptionInformation() const;
    void setFrom(const QString &from);
    void setTo(const QString &to);
    void setSubject(const QString &subject);
    void setMessage(const QString &message);
    void setApplicationName(const QString &applicationName);
    // Offers the last saved crash log to the user's mail client.
    void mailReport() const;

    static CJxBacktrace *m_instance;

private:
    void enrichCrashLog();

    QStringList m_stackTrace;
    QString m_exceptionInformation;
    QString m_report;
    QString m_from;
    QString m_to;
    QString m_subject;
    QString m_message;
    QString m_applicationName;
    QString m_reportFileName;
    int m_signal = 0;
    int m_builtSerial = 0; // the capture the crash log was built from
    qint64 m_crashedPid = 0; // 0: this process
    // The frames of the last capture, kept for the enrichment.
    std::shared_ptr<JxCapturedStack> m_captured;
};

#endif
