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

    // Captures the calling thread's stack and builds the crash log; called by
    // the signal handler on the crashing thread. Replaces an earlier capture.
    void generateStackTraceReport(int signal);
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
    // The frames of the last capture, kept for the enrichment.
    std::shared_ptr<JxCapturedStack> m_captured;
};

#endif
