// SPDX-License-Identifier: MIT
// The crash path on its worst days: many threads faulting at once, a fault
// inside the workflow, and a stack overflow.
#include <QFile>
#include <QtTest>
#include <csignal>

#include "JxCrashRun.h"

namespace {

// Drives the host into crashes that strain the crash handling itself and checks that each run
// still ends normally with status 0. The tests append the same closing arguments to their own, so
// that the dialog is answered without a user. Where a step must happen once, countLines counts it
// in the raw observations file, since the map from observations() keeps one value per key and
// would hide a repeat. The remaining checks read the saved log, the kept report or single
// observations.
int countLines(const QString &path, const QByteArray &line)
{
    QFile file(path);
    // Minus one keeps an unreadable file apart from a readable one without the line, and either
    // way a comparison with 1 fails.
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    int count = 0;
    // Whole trimmed lines are compared, so "callback=1" does not match "callbackArgumentNull=1" or
    // "callback=10".
    while (!file.atEnd())
        if (file.readLine().trimmed() == line)
            ++count;
    return count;
}

const QStringList s_exitAtDialog = {QStringLiteral("--choice"), QStringLiteral("2"),
                                    QStringLiteral("--answer"), QStringLiteral("exit")};

} // namespace

class tst_CrashHardening : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void simultaneousFaults_data();
    void simultaneousFaults();
    void faultInsideWorkflow_data();
    void faultInsideWorkflow();
    void stackOverflow_data();
    void stackOverflow();
    void hostsAlternateStackKept();
};

void tst_CrashHardening::simultaneousFaults_data()
{
    QTest::addColumn<QString>("signalName");
    QTest::newRow("bus") << QStringLiteral("bus");
    QTest::newRow("fpe") << QStringLiteral("fpe");
    QTest::newRow("unhandled") << QStringLiteral("unhandled");
}

void tst_CrashHardening::simultaneousFaults()
{
    QFETCH(QString, signalName);
    JxCrashRun run;
    const JxCrashRun::Result result = run.runHost(
        QStringList{QStringLiteral("--threads"), QStringLiteral("20"), QStringLiteral("--signal"), signalName}
        + s_exitAtDialog);
    QVERIFY2(result.finished && !result.crashed && result.exitCode == 0, describe(result));
    // Twenty threads fault, yet exactly one may carry the workflow through. A count of 2 would
    // mean that a second thread got in, and 0 that none reached the callback.
    QCOMPARE(countLines(run.observationsFile(), "callback=1"), 1);
    QCOMPARE(countLines(run.observationsFile(), "dialogShown=1"), 1);
}

void tst_CrashHardening::faultInsideWorkflow_data()
{
    QTest::addColumn<QString>("thread");
    QTest::addColumn<QString>("crash");
    QTest::addColumn<QString>("callbackFault");
    QTest::newRow("main, another signal") << "main" << "bus" << "fpe";
    // Repeating the signal is a case of its own: a signal is normally blocked while its handler
    // runs, and a fault that raises a blocked signal makes the kernel end the process at once.
    QTest::newRow("main, the same signal") << "main" << "fpe" << "fpe";
    QTest::newRow("worker, main thread faults") << "worker" << "bus" << "ill";
    QTest::newRow("worker, the same signal") << "worker" << "ill" << "ill";
}

// The host's callback faults: the crash helper takes the report over, the
// process ends with status 0, and what was written before stays.
void tst_CrashHardening::faultInsideWorkflow()
{
    QFETCH(QString, thread);
    QFETCH(QString, crash);
    QFETCH(QString, callbackFault);
    JxCrashRun run;
    const QString logPath = run.root() + QStringLiteral("/callback-crashinfo.xml");
    const JxCrashRun::Result result = run.runHost(
        QStringList{QStringLiteral("--thread"), thread, QStringLiteral("--signal"), crash,
                    QStringLiteral("--fault-in-callback"), callbackFault, QStringLiteral("--save-log"), logPath}
        + s_exitAtDialog, 30000);
    QVERIFY2(result.finished && !result.crashed && result.exitCode == 0, describe(result));
    // The callback is recorded before it faults and must not be run again by whoever finishes the
    // report, so the count stays at 1.
    QCOMPARE(countLines(run.observationsFile(), "callback=1"), 1);
    // The size floor tells a log with content from one that was merely created or cut off at the
    // start.
    QVERIFY(QFileInfo(logPath).size() > 100);
    // The host's GUID names the kept report's files, which ties the marker checked below to this
    // very crash.
    const QString guid = run.observations().value(QStringLiteral("crashGuid"));
    QVERIFY(QFileInfo::exists(run.tmpDir() + QStringLiteral("/Tessaline_crashreports/") + guid + QStringLiteral(".pending")));
}

void tst_CrashHardening::stackOverflow_data()
{
    QTest::addColumn<QString>("thread");
    QTest::newRow("main") << QStringLiteral("main");
}

// With the opt-in, exhausting the main thread's stack still gives a report:
// the handler runs on its own stack.
void tst_CrashHardening::stackOverflow()
{
    QFETCH(QString, thread);
    JxCrashRun run;
    const QString logPath = run.root() + QStringLiteral("/callback-crashinfo.xml");
    // Running out of stack raises SIGSEGV, which the library leaves alone by default, hence the
    // opt-in among the arguments.
    const JxCrashRun::Result result = run.runHost(
        QStringList{QStringLiteral("--segv-opt-in"), QStringLiteral("--thread"), thread,
                    QStringLiteral("--signal"), QStringLiteral("overflow"), QStringLiteral("--save-log"), logPath}
        + s_exitAtDialog);
    QVERIFY2(result.finished && !result.crashed && result.exitCode == 0, describe(result));
    QCOMPARE(run.observations().value(QStringLiteral("segvOptIn")), QStringLiteral("0"));
    QCOMPARE(countLines(run.observationsFile(), "callback=1"), 1);
    QFile log(logPath);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    // The closing quote is part of the match, so the attribute must hold exactly this text; on
    // Linux, where SIGSEGV is 11, it reads "Unknown reason (11)".
    QVERIFY(text.contains("Reason=\"Unknown reason (" + QByteArray::number(SIGSEGV) + ")\""));
    QVERIFY(text.contains("JxFaults::recurse(int)"));
}

// A host that set up its own alternate signal stack keeps it, and the
// handler runs on it.
void tst_CrashHardening::hostsAlternateStackKept()
{
    JxCrashRun run;
    // A division fault leaves the normal stack usable, so the handler could run there as well.
    // That makes onAltStack a real check that the host's own stack was chosen.
    const JxCrashRun::Result result = run.runHost(
        QStringList{QStringLiteral("--own-alt-stack"), QStringLiteral("--thread"), QStringLiteral("main"),
                    QStringLiteral("--signal"), QStringLiteral("fpe")}
        + s_exitAtDialog);
    QVERIFY2(result.finished && !result.crashed && result.exitCode == 0, describe(result));
    QCOMPARE(run.observations().value(QStringLiteral("ownAltStackKept")), QStringLiteral("1"));
    QCOMPARE(run.observations().value(QStringLiteral("onAltStack")), QStringLiteral("1"));
}

QTEST_GUILESS_MAIN(tst_CrashHardening)
#include "tst_crashhardening.moc"
