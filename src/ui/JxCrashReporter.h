// SPDX-License-Identifier: MIT
#ifndef JXCRASHREPORTER_H
#define JXCRASHREPORTER_H

#include <QObject>
#include <QString>
#include <functional>
#include "jxcrashrpt_export.h"

// What JxCrashReporter installs with; the defaults suit a desktop application.
struct JxCrashReporterOptions
{
    QString uploadAddress; // "https://…"; without a scheme: http://, in clear text
    QString mailTo;        // the recipient shown in the dialog
    QString applicationName;    // empty: QCoreApplication::applicationName()
    QString applicationVersion; // empty: the host kernel's, else QCoreApplication::applicationVersion()
    QString organizationName;   // empty: QCoreApplication::organizationName()
    QString reportFolder;  // empty: the crash's own folder; else a prefix ending with '/'
    bool handleSegvAndAbort = true; // crHandleSegvAndAbort: null pointers, abort, qFatal, asserts
    bool endBySignal = false;       // crEndBySignal: a core for systemd-coredump, the signal for a parent
    bool installTranslator = true;  // crInstallTranslator(QLocale())
    int freezeThresholdMs = 0;      // crReportFreezes: 0 reports no freeze; else at least 100
    bool recordRunEnds = false;     // crRecordRunEnds: the next start tells a run that ended unexpectedly
};

// The crash reporter as a Qt object: constructing it installs the library
// (crInstall and the options above), destroying it gives the crash signals
// back. Names left empty are the ones the host gave QCoreApplication.
// Construct it on the main thread, after the QApplication; one at a time.
//
//     JxCrashReporter::Options options;
//     options.uploadAddress = "https://crashes.example.org/upload";
//     JxCrashReporter reporter(options);
//
// Never in a signal handler, none of it.
class JXCRASHRPT_EXPORT JxCrashReporter : public QObject
{
    Q_OBJECT

public:
    using Options = JxCrashReporterOptions;

    explicit JxCrashReporter(const Options &options = Options(), QObject *parent = nullptr);
    // Gives the crash signals back their dispositions from before and drops
    // the callback; files and pending reports stay.
    ~JxCrashReporter() override;

    // Called on the main thread when a crash is taken, before the report
    // files are made; it may still addFile. Must not wait for another thread.
    void setCrashCallback(std::function<void()> callback);
    void addFile(const QString &path, const QString &description);

    // The reports of earlier crashes (crGetPendingReportCount and friends).
    int pendingReportCount(int *awaitingAgreement = nullptr) const;
    int sendPendingReports();
    int discardPendingReports(bool alsoAgreed = false);
    // Runs in a row before this one that ended badly soon after their
    // start (crGetCrashLoopCount); -1 without recordRunEnds.
    int crashLoopCount() const;

Q_SIGNALS:
    // At this start and later: a pending report the user agreed to reached
    // the service, or its attempt failed and it stays for a later one.
    void pendingReportSent(const QString &crashGuid);
    void pendingReportKept(const QString &crashGuid, int failedAttempts);
    // Once, after construction, when reports wait for the user's agreement:
    // ask, then sendPendingReports() or discardPendingReports().
    void pendingReportsAwaitAgreement(int count);

private:
    Q_DISABLE_COPY(JxCrashReporter)
    static int crashCallbackTrampoline(void *);

    std::function<void()> m_callback;
};

#endif
