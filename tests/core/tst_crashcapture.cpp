// SPDX-License-Identifier: MIT
// Real crashes in a child process: each of the crash signals on the main
// thread and on a worker, the signals the library leaves alone, and SIGUSR1
// sent from outside.
#include <QElapsedTimer>
#include <QThread>
#include <QtTest>
#include <csignal>

#include "JxCrashLog.h"
#include "JxCrashRun.h"

namespace {

// Runs a host program in a child process through JxCrashRun, has it hit by a signal, and judges
// the outcome from how the child ended, from the key and value observations the host left, and
// from the crash log it saved. The caught cases expect a normal exit with status 0 and a
// well-formed log, while leftAlone expects the child to die of the signal with no callback
// recorded. Each test makes its own JxCrashRun, so rows share no state. For the signal sent from
// outside, waitForInstall polls until the crash GUID shows up, so that the signal does not arrive
// before the handlers are in place.
bool waitForInstall(const JxCrashRun &run, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        // The observations are fetched anew in every round, because the child is still running and
        // the key can turn up between two polls.
        if (run.observations().contains(QStringLiteral("crashGuid")))
            return true;
        QThread::msleep(20);
    }
    return false;
}

} // namespace

class tst_CrashCapture : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void caught_data();
    void caught();
    void usr1FromOutside();
    void leftAlone_data();
    void leftAlone();
};

void tst_CrashCapture::caught_data()
{
    QTest::addColumn<QString>("signalName");
    QTest::addColumn<QString>("thread");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("faultFunction");

    // An empty reason is an expected value of its own, not a gap: the usr1 row must give a log
    // whose reason is empty.
    struct Row { const char *signal; const char *reason; const char *function; };
    const Row rows[] = {
        {"bus", "Segmentation Violation", "JxFaults::busError()"},
        {"fpe", "Floating Point Exception", "JxFaults::divideByZero(int)"},
        {"ill", "Illegal Instruction", "JxFaults::illegalInstruction()"},
        {"usr1", "", "JxFaults::trigger(JxFaults::Kind)"},
        {"unhandled", "Unhandled Exception", "JxFaults::trigger(JxFaults::Kind)"},
    };
    for (const Row &row : rows) {
        // Five signals on two threads give ten rows, with names such as "bus on main" and "bus on
        // worker".
        for (const char *thread : {"main", "worker"}) {
            QTest::newRow(qPrintable(QStringLiteral("%1 on %2").arg(QLatin1String(row.signal), QLatin1String(thread))))
                << QString::fromLatin1(row.signal) << QString::fromLatin1(thread)
                << QString::fromLatin1(row.reason) << QString::fromLatin1(row.function);
        }
    }
}

void tst_CrashCapture::caught()
{
    QFETCH(QString, signalName);
    QFETCH(QString, thread);
    QFETCH(QString, reason);
    QFETCH(QString, faultFunction);

    JxCrashRun run;
    const QString logPath = run.root() + QStringLiteral("/callback-crashinfo.xml");
    const JxCrashRun::Result result = run.runHost({QStringLiteral("--signal"), signalName,
                                                   QStringLiteral("--thread"), thread,
                                                   QStringLiteral("--save-log"), logPath,
                                                   QStringLiteral("--choice"), QStringLiteral("2"),
                                                   QStringLiteral("--answer"), QStringLiteral("exit")});
    // A handled crash looks like an ordinary exit from outside, so this rules out a hang, a death
    // by signal and an error status before the files are read.
    QVERIFY2(result.finished && !result.crashed && result.exitCode == 0, describe(result));

    const QMap<QString, QString> seen = run.observations();
    QCOMPARE(seen.value(QStringLiteral("callback")), QStringLiteral("1"));
    QCOMPARE(seen.value(QStringLiteral("callbackArgumentNull")), QStringLiteral("1"));
    // Holds for the worker rows too: the crash happens on one thread, but the callback has to run
    // on the main one.
    QCOMPARE(seen.value(QStringLiteral("callbackThread")), seen.value(QStringLiteral("mainThread")));
    const bool onWorker = thread == QLatin1String("worker");
    // Only a worker's crash is still marked pending while the callback runs; one on the main
    // thread reads 0 there.
    QCOMPARE(seen.value(QStringLiteral("crashPendingInCallback")), onWorker ? QStringLiteral("1") : QStringLiteral("0"));

    const JxCrashLog log = JxCrashLog::read(logPath);
    QVERIFY(log.wellFormed);
    QCOMPARE(log.reason(), reason);
    // Looks for the function anywhere in the list, so the check does not depend on how many other
    // frames come before it.
    QVERIFY2(log.functions.contains(faultFunction), qPrintable(log.functions.join(QLatin1Char('\n'))));
    // A function of the host that only the crashing thread ran.
    const QString threadFunction = onWorker ? QStringLiteral("jxTestWorkerThreadBody(JxFaults::Kind)")
                                            : QStringLiteral("jxTestMainThreadCrash(JxFaults::Kind)");
    QVERIFY2(log.functions.contains(threadFunction), qPrintable(log.functions.join(QLatin1Char('\n'))));
}

void tst_CrashCapture::usr1FromOutside()
{
    JxCrashRun run;
    const QString logPath = run.root() + QStringLiteral("/callback-crashinfo.xml");
    bool installed = false;
    const JxCrashRun::Result result = run.runHost(
        {QStringLiteral("--wait-for-kill"), QStringLiteral("--save-log"), logPath,
         QStringLiteral("--choice"), QStringLiteral("2"), QStringLiteral("--answer"), QStringLiteral("exit")},
        60000, [&](qint64 pid) {
            // The result is kept in a flag and checked after the run, because a QVERIFY in here
            // would return from the lambda only and the signal would not be sent.
            installed = waitForInstall(run, 20000);
            ::kill(pid_t(pid), SIGUSR1);
        });
    QVERIFY(installed);
    QVERIFY2(result.finished && !result.crashed && result.exitCode == 0, describe(result));
    const JxCrashLog log = JxCrashLog::read(logPath);
    QVERIFY(log.wellFormed);
    // QString() equals any empty string in this comparison, so the reason may be null or just
    // empty.
    QCOMPARE(log.reason(), QString());
}

void tst_CrashCapture::leftAlone_data()
{
    QTest::addColumn<QString>("signalName");
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("segv") << QStringLiteral("segv") << int(SIGSEGV);
    QTest::newRow("abrt") << QStringLiteral("abrt") << int(SIGABRT);
}

// No opt-in for these signals is passed to the host, which is why it must die as it would without
// the library.
void tst_CrashCapture::leftAlone()
{
    QFETCH(QString, signalName);
    QFETCH(int, signalNumber);
    JxCrashRun run;
    const JxCrashRun::Result result = run.runHost({QStringLiteral("--signal"), signalName,
                                                   QStringLiteral("--thread"), QStringLiteral("worker")});
    QVERIFY2(result.finished && result.crashed, describe(result));
    // For a crashed child the exit code carries the number of the signal that ended it, so the
    // segv row expects 11 on Linux.
    QCOMPARE(result.exitCode, signalNumber);
    QVERIFY(!run.observations().contains(QStringLiteral("callback")));
}

QTEST_GUILESS_MAIN(tst_CrashCapture)
#include "tst_crashcapture.moc"
