// SPDX-License-Identifier: MIT
// The worst crashes: a heap or loader lock left held, deep stacks, host code
// on the crashed thread, exit under way, a fork, a callback that faults or
// blocks. Each must end with exit status 0 within its bound and a report
// delivered or kept, whose crash log names the faulting function, with no
// crash helper left running.
#include <QDir>
#include <QFile>
#include <QtTest>
#include "JxTestZip.h"

#include "JxCollectorFixture.h"
#include "JxCrashLog.h"
#include "JxCrashRun.h"
#include "JxPendingReports_p.h"

namespace {

// Long enough for an ordinary step on a loaded machine, short enough that a
// step that can never finish hands over quickly.
const QString s_stepTimeout = QStringLiteral("1500");
const int s_boundMs = 20000;

QByteArray zipEntry(const QString &archive, const QString &name)
{
    return JxTestZip::fromFile(archive).fileData(name);
}

// Crash helpers still running for the process pid, after a grace period.
QStringList helpersOf(qint64 pid)
{
    const QByteArray marker = "--pid\0" + QByteArray::number(pid) + '\0';
    QStringList found;
    // Up to 50 passes 100 ms apart, so about five seconds of grace; the first pass that finds
    // nothing ends the wait at once.
    for (int attempt = 0; attempt < 50; ++attempt) {
        // Started afresh on each pass, so that the result holds what the last pass saw, not
        // processes that have ended since.
        found.clear();
        for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            const QByteArray cmdline = jxReadFile(QStringLiteral("/proc/%1/cmdline").arg(entry));
            if (cmdline.contains("jxcrash-handler") && cmdline.contains(marker))
                found << entry;
        }
        if (found.isEmpty())
            break;
        QThread::msleep(100);
    }
    return found;
}

} // namespace

class tst_CrashWorstDay : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void reported_data();
    void reported();
};

// Each row gives the host's fault arguments, where the report must end up, a function its log must
// name and the least number of functions listed. reported() adds the arguments common to all rows.
void tst_CrashWorstDay::reported_data()
{
    QTest::addColumn<QStringList>("args");
    // "upload": to the collector (stored choice 1); "pending": kept, awaiting
    // the user's agreement (stored choice 2, nobody to ask).
    QTest::addColumn<QString>("delivery");
    QTest::addColumn<QString>("function"); // one the crash log must name
    QTest::addColumn<int>("minFrames");

    // Puts --signal and its kind first; reported() looks the kind up by that option, so a row
    // built without it would give the wrong value there.
    auto crash = [](const char *kind, const char *thread) {
        return QStringList{QStringLiteral("--signal"), QString::fromLatin1(kind), QStringLiteral("--thread"),
                           QString::fromLatin1(thread)};
    };
    // Names are matched whole against the log's list, so the parameter types belong to them: the
    // bare function name would not match.
    const QString worker = QStringLiteral("jxTestWorkerThreadBody(JxFaults::Kind)");
    const QString main = QStringLiteral("jxTestMainThreadCrash(JxFaults::Kind)");
    const QStringList stack{QStringLiteral("--thread-signal-stack")};

    QTest::newRow("double free on the main thread") << crash("double-free", "main") << "upload"
                                                    << "JxFaults::doubleFree()" << 0;
    QTest::newRow("double free on a worker") << crash("double-free", "worker") << "upload"
                                             << "JxFaults::doubleFree()" << 0;
    QTest::newRow("abort inside malloc") << crash("malloc-abort", "main") << "pending"
                                         << "JxFaults::mallocAbort()" << 0;
    QTest::newRow("fault in a dlopen constructor on a worker")
        << crash("dlopen", "worker") << "upload" << "jxFaultLibraryConstructor" << 0;
    // The log must list at least 8000 functions, so a trace cut short at some smaller limit fails
    // even when it names deepCall.
    QTest::newRow("8000 frames deep on a worker with a thread stack")
        << crash("deep", "worker") + stack << "upload" << "JxFaults::deepCall(int)" << 8000;
    QTest::newRow("overflow with small frames on a worker with a thread stack")
        << crash("small-overflow", "worker") + stack << "upload" << "JxFaults::recurseSmall(int)" << 1000;
    QTest::newRow("QThread with timers")
        << crash("segv", "worker") + QStringList{QStringLiteral("--qthread-timers")} << "upload" << worker << 0;
    // The main thread's wait of 1500 ms outlasts the workflow timeout of 500 ms, so it comes back
    // about a second later, while the report may still be in the making. It would then exit with
    // 7, yet reported() demands status 0, so that exit must not win.
    QTest::newRow("main thread returns during the unattended path, then exit(7)")
        << crash("bus", "worker")
               + QStringList{QStringLiteral("--main-waits"), QStringLiteral("sleep:1500"),
                             QStringLiteral("--workflow-timeout"), QStringLiteral("500"),
                             QStringLiteral("--then-exit"), QStringLiteral("7")}
        << "upload" << worker << 0;
    QTest::newRow("static destructor") << crash("segv", "main") + QStringList{QStringLiteral("--static-destructor")}
                                       << "upload" << main << 0;
    // Two processes crash here, so two reports are expected; reported() learns of the child's
    // through the childGuid observation.
    QTest::newRow("forked child, then its parent")
        << crash("bus", "main") + QStringList{QStringLiteral("--fork-first"), QStringLiteral("--app"), QStringLiteral("none")}
        << "pending" << main << 0;
    QTest::newRow("callback that faults")
        << crash("bus", "main") + QStringList{QStringLiteral("--fault-in-callback"), QStringLiteral("segv")}
        << "upload" << main << 0;
    // The file it attached before blocking goes with the helper's report.
    QTest::newRow("callback that blocks on the crashed worker's lock")
        << crash("bus", "worker")
               + QStringList{QStringLiteral("--callback-blocks"), QStringLiteral("--callback-add-file"),
                             QStringLiteral("@ROOT@/callback.txt=Callback File")}
        << "upload" << worker << 0;
}

// Runs one host process per row and checks it from the outside: first how it ended, then the
// observations it wrote, then each report's archive. A failed check returns from the function, so
// later checks can rely on the earlier ones.
void tst_CrashWorstDay::reported()
{
    QFETCH(QStringList, args);
    QFETCH(QString, delivery);
    QFETCH(QString, function);
    QFETCH(int, minFrames);
    // A sanitized build reports heap errors itself, before any signal.
    const QString kind = args.value(args.indexOf(QStringLiteral("--signal")) + 1);
    if (qEnvironmentVariableIsSet("JX_SANITIZED") && (kind == QLatin1String("double-free") || kind == QLatin1String("malloc-abort")))
        QSKIP("the sanitizer owns heap errors");

    JxCollectorFixture collector;
    QVERIFY(collector.isRunning());
    JxCrashRun run;
    run.setEnv(QStringLiteral("JXCRASHRPT_STEP_TIMEOUT_MS"), s_stepTimeout);
    // Has to be worked out before the next line, which replaces the placeholder this looks for.
    const bool attaches = args.join(QLatin1Char(' ')).contains(QLatin1String("@ROOT@/callback.txt"));
    args.replaceInStrings(QStringLiteral("@ROOT@"), run.root());
    if (attaches) {
        // The file closes at the end of this block, so its content is written out before the host
        // starts and can attach it.
        QFile attached(run.root() + QStringLiteral("/callback.txt"));
        QVERIFY(attached.open(QIODevice::WriteOnly) && attached.write("from the callback\n") > 0);
    }
    const bool upload = delivery == QLatin1String("upload");
    // Both deliveries get the collector's address, so a report that stays pending does so because
    // of choice 2 and not for want of somewhere to send it.
    args << QStringLiteral("--segv-opt-in") << QStringLiteral("--choice") << (upload ? QStringLiteral("1") : QStringLiteral("2"))
         << QStringLiteral("--answer") << QStringLiteral("exit") << QStringLiteral("--upload") << collector.uploadAddress()
         << QStringLiteral("--transfer-timeout") << QStringLiteral("5000");
    const JxCrashRun::Result result = run.runHost(args, s_boundMs);
    QVERIFY2(result.finished && !result.crashed && result.exitCode == 0, describe(result));

    const QMap<QString, QString> seen = run.observations();
    QVERIFY(!seen.contains(QStringLiteral("hostCodeAfterFault")));
    QVERIFY(helpersOf(seen.value(QStringLiteral("pid")).toLongLong()).isEmpty());

    // A plain crash leaves one GUID to check. After a fork the child's must differ from the
    // parent's, or the two reports would share one file name, and the child itself must have ended
    // with status 0.
    QStringList guids{seen.value(QStringLiteral("crashGuid"))};
    if (seen.contains(QStringLiteral("childGuid"))) {
        guids << seen.value(QStringLiteral("childGuid"));
        QVERIFY(guids[0] != guids[1]);
        QCOMPARE(seen.value(QStringLiteral("childStatus")), QStringLiteral("0"));
    }
    for (const QString &guid : std::as_const(guids)) {
        QVERIFY(!guid.isEmpty());
        QByteArray log;
        if (upload) {
            const QString archive = collector.storePath() + QLatin1Char('/') + guid + QStringLiteral(".zip");
            log = zipEntry(archive, QStringLiteral("crashinfo.xml"));
            if (attaches)
                QCOMPARE(zipEntry(archive, QStringLiteral("callback.txt")), QByteArray("from the callback\n"));
        } else {
            // Path without its extension: the record and the archive lie side by side under the
            // GUID, as .pending and .zip.
            const QString kept = run.tmpDir() + QStringLiteral("/Tessaline_crashreports/") + guid;
            JxPendingReport pending;
            QVERIFY(JxPendingReports::fromRecord(jxReadFile(kept + QStringLiteral(".pending")), &pending));
            QCOMPARE(pending.guid, guid);
            // Choice 2 left the question open, so the record must not claim the user's consent.
            QVERIFY(!pending.agreed);
            log = zipEntry(kept + QStringLiteral(".zip"), QStringLiteral("crashinfo.xml"));
        }
        const JxCrashLog crashLog = JxCrashLog::parse(log);
        QVERIFY2(crashLog.wellFormed, log.left(2000).constData());
        // The message shows the first 30 names only, as a deep row's list runs to thousands.
        QVERIFY2(crashLog.functions.contains(function),
                 qPrintable(crashLog.functions.mid(0, 30).join(QLatin1Char('\n'))));
        QVERIFY2(crashLog.functions.size() >= minFrames, qPrintable(QString::number(crashLog.functions.size())));
        QVERIFY(!crashLog.modules.isEmpty());
    }
}

QTEST_GUILESS_MAIN(tst_CrashWorstDay)
#include "tst_crashworstday.moc"
