// SPDX-License-Identifier: MIT
// Freezes, runs that end with no report, and crash loops, seen from outside
// in a bounded host of their own; and the causes and loop counts a next
// start derives from an ended run.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <QThread>
#include <csignal>
#include <unistd.h>

#include "JxCollectorFixture.h"
#include "JxCrashRun.h"
#include "JxLastRun_p.h"
#include "JxRunRecord_p.h"
#include "JxTestZip.h"

namespace {

// One zip from the reports folder, read into memory, so that a test can still look at an earlier
// report after further host runs have added to the folder or removed from it. The values stay raw
// bytes; kind() and attribute() search them with patterns instead of parsing the XML.
struct KeptReport
{
    // The zip's file name without its suffix; the hang test checks that it equals the CrashGUID
    // inside the descriptor.
    QString guid;
    // The zip's crashrpt.xml, where the tests find the report's kind, its guid, the application
    // version and the loop count.
    QByteArray descriptor;
    // The zip's crashinfo.xml, with the threads and frames and the Freeze, UnexpectedEnd and
    // Sample elements.
    QByteArray crashLog;
    QByteArray messages;
    // A descriptor with no ReportKind element counts as a crash, and so does an empty descriptor.
    // The answer "crash" alone therefore doesn't prove that the zip could be read; a test needs a
    // second check on the content.
    QString kind() const
    {
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("<ReportKind>([^<]*)</ReportKind>")).match(QString::fromUtf8(descriptor));
        return m.hasMatch() ? m.captured(1) : QStringLiteral("crash");
    }
    // Gives the value from the first such element that carries the attribute, or an empty string,
    // which toInt() and toLongLong() turn into 0. The white space demanded before the name stops a
    // longer name with the same ending from matching, and [^>]* keeps the search inside one tag.
    // Both arguments enter the pattern unescaped, so they must be plain words.
    QString attribute(const QString &element, const QString &name) const
    {
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("<%1\\b[^>]*\\s%2=\"([^\"]*)\"").arg(element, name)).match(QString::fromUtf8(crashLog));
        return m.hasMatch() ? m.captured(1) : QString();
    }
};

// Reads the folder afresh on each call and returns the reports oldest first: QDir::Time alone puts
// the newest first, and Reversed turns that round. The crash loop test depends on this order, as
// it pairs the report at index i with loop count i. A folder that doesn't exist yet gives an empty
// list.
QList<KeptReport> keptReports(const JxCrashRun &run)
{
    QList<KeptReport> reports;
    const QDir folder(run.tmpDir() + QStringLiteral("/Tessaline_crashreports"));
    for (const QString &name : folder.entryList({QStringLiteral("*.zip")}, QDir::Files, QDir::Time | QDir::Reversed)) {
        JxTestZip zip = JxTestZip::fromFile(folder.filePath(name));
        // The values fill KeptReport in the order its fields are declared, so a field added or
        // moved there has to be matched here. Chopping 4 characters takes off ".zip".
        reports.append({name.chopped(4), zip.fileData(QStringLiteral("crashrpt.xml")),
                        zip.fileData(QStringLiteral("crashinfo.xml")), zip.fileData(QStringLiteral("qt_messages.txt"))});
    }
    return reports;
}

QList<KeptReport> ofKind(const QList<KeptReport> &reports, const QString &kind)
{
    QList<KeptReport> chosen;
    for (const KeptReport &report : reports)
        if (report.kind() == kind)
            chosen.append(report);
    return chosen;
}

// The first frame of the crash log's CallStack.
QString topFunction(const KeptReport &report)
{
    const QString log = QString::fromUtf8(report.crashLog);
    const qsizetype stack = log.indexOf(QLatin1String("<CallStack>"));
    // With no CallStack the search starts at the end of the log and finds nothing, where starting
    // at 0 could pick up a frame from some other part of the log.
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("<Frame [^>]*Function=\"([^\"]*)\"")).match(log, stack < 0 ? log.size() : stack);
    return m.hasMatch() ? m.captured(1) : QString();
}

// To be called before the first host start. It puts the host's data under the run's own root,
// apart from the user's, names a profiler path that doesn't exist, and sets a step timeout of 1500
// ms, far below the 60000 that runHost allows for a whole run.
void prepare(JxCrashRun &run)
{
    run.setEnv(QStringLiteral("XDG_DATA_HOME"), run.root() + QStringLiteral("/data"));
    run.setEnv(QStringLiteral("JXCRASHRPT_SYSTEM_PROFILER"), QStringLiteral("/nonexistent"));
    run.setEnv(QStringLiteral("JXCRASHRPT_STEP_TIMEOUT_MS"), QStringLiteral("1500"));
}

// Runs the freeze host once and returns when it has ended or the limit of 60000 is reached.
// onStarted receives the process id while the host is running, which is how the tests send it a
// signal. After a death by signal, the result has crashed set and the signal's number as its
// exitCode.
JxCrashRun::Result runHost(JxCrashRun &run, const QStringList &args, const std::function<void(qint64)> &onStarted = {})
{
    return run.run(QStringLiteral(JX_FREEZE_HOST_PATH), args, 60000, onStarted);
}

// Waits, bounded, until the kept reports satisfy done.
bool waitFor(const JxCrashRun &run, const std::function<bool(const QList<KeptReport> &)> &done, int ms = 15000)
{
    // Every round opens and reads all kept zips again, hence the pause of 50 ms between rounds.
    // The limit is checked only between rounds, so a slow read can overrun it a little.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        if (done(keptReports(run)))
            return true;
        QThread::msleep(50);
    }
    return false;
}

// The starting point for the two table tests at the end. Its values give the rows their meaning: a
// loop count of 2 must become 3 or fall to 0, 3 kills at the start make a present count of 4 mean
// one new kill, and any boot id other than boot-a means another boot.
JxEndedRun endedRun(int ending, qint64 lastedMs)
{
    JxEndedRun run;
    run.startedMs = 1000000;
    run.endedMs = run.startedMs + lastedMs;
    run.ending = ending;
    run.loopCount = 2;
    run.bootId = "boot-a";
    run.oomKillsAtStart = 3;
    return run;
}

} // namespace

// Each host test has a JxCrashRun of its own, so tests don't see each other's reports, while the
// runs inside one test share its folders; that is how a later start finds what an earlier run
// left. The last two tests start no host and call JxLastRun directly.
class tst_RunEnds : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Every thread walked from outside; where a sandbox refuses tracing,
    // the main thread's own record of its stack.
    void freezeGivesOneHangReportThenTheHostGoesOn_data()
    {
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<bool>("everyThread");
        QTest::newRow("walked from outside") << QStringList() << true;
        QTest::newRow("tracing refused") << QStringList{QStringLiteral("--refuse-tracing")} << false;
    }
    void freezeGivesOneHangReportThenTheHostGoesOn()
    {
        QFETCH(QStringList, extra);
        QFETCH(bool, everyThread);
        JxCrashRun run;
        prepare(run);
        const JxCrashRun::Result result =
            runHost(run, QStringList{QStringLiteral("--freeze-threshold"), QStringLiteral("1000"), QStringLiteral("--block-ms"),
                                     QStringLiteral("3000"), QStringLiteral("--run-ms"), QStringLiteral("1500")}
                             + extra);
        QVERIFY2(result.finished && !result.crashed && result.exitCode == 0, describe(result));
        const QList<KeptReport> reports = keptReports(run);
        QCOMPARE(reports.size(), 1);
        const KeptReport &hang = reports.first();
        QCOMPARE(hang.kind(), QStringLiteral("hang"));
        QVERIFY2(topFunction(hang).contains(QLatin1String("jxFreezeHostBlock")), hang.crashLog);
        QCOMPARE(hang.attribute(QStringLiteral("Freeze"), QStringLiteral("Ended")), QStringLiteral("true"));
        const int lasted = hang.attribute(QStringLiteral("Freeze"), QStringLiteral("DurationMs")).toInt();
        // The freeze lasts the whole block of 3000 ms. Counted only from the moment the threshold
        // of 1000 ms was passed, it would come to about 2000 and fail the lower bound; the wide
        // upper bound leaves room for a busy machine.
        QVERIFY2(lasted >= 2800 && lasted < 6000, qPrintable(QString::number(lasted)));
        // Every thread, the main one marked as such and none as crashed;
        // the others with their frames when they could be walked.
        QVERIFY2(hang.crashLog.count("Main=\"true\"") == 1 && !hang.crashLog.contains("Crashed="), hang.crashLog);
        // Holds in both rows: threads that could not be walked are still listed.
        QVERIFY2(hang.crashLog.count("<Thread ") > 1, hang.crashLog);
        // Only a thread element with content has a closing tag. When tracing is refused at most
        // the main thread has frames, so the count is not above 1 and the comparison is false with
        // false.
        QCOMPARE(hang.crashLog.count("</Thread>") > 1, everyThread);
        QVERIFY(hang.descriptor.contains("<CrashGUID>" + hang.guid.toLatin1() + "</CrashGUID>"));
    }

    // Sent as pending reports are, once the loop runs again, only under the
    // stored choice "send without asking"; otherwise kept for the host to ask.
    void hangReportGoesOnlyWithAgreement_data()
    {
        QTest::addColumn<bool>("agreed");
        QTest::newRow("send without asking") << true;
        QTest::newRow("no choice stored") << false;
    }
    void hangReportGoesOnlyWithAgreement()
    {
        QFETCH(bool, agreed);
        JxCollectorFixture collector;
        QVERIFY2(collector.isRunning(), collector.log().constData());
        JxCrashRun run;
        prepare(run);
        if (agreed) {
            // QFile::open creates a file but no folders, so the path has to be made first. The
            // settings reach the disk when the QFile is closed at the end of this block, before
            // the host starts.
            QVERIFY(QDir().mkpath(run.configDir() + QStringLiteral("/Brannock Works")));
            QFile settings(run.configDir() + QStringLiteral("/Brannock Works/Tessaline.conf"));
            QVERIFY(settings.open(QIODevice::WriteOnly));
            settings.write("[PerfMon]\nUserChoice=1\n");
        }
        const JxCrashRun::Result result =
            runHost(run, {QStringLiteral("--freeze-threshold"), QStringLiteral("300"), QStringLiteral("--block-ms"),
                          QStringLiteral("1000"), QStringLiteral("--run-ms"), QStringLiteral("3000"),
                          QStringLiteral("--upload"), collector.uploadAddress()});
        QVERIFY2(result.finished && result.exitCode == 0, describe(result));
        const QDir pending(run.tmpDir() + QStringLiteral("/Tessaline_crashreports"));
        if (agreed) {
            // The collector's line may appear after the host has ended, so it is polled for up to
            // 5 s. Only then is the folder checked: a report that was stored must not also stay
            // behind as a zip.
            QTRY_VERIFY_WITH_TIMEOUT(collector.log().contains(" 200 stored "), 5000);
            QVERIFY2(pending.entryList({QStringLiteral("*.zip")}).isEmpty(), collector.log().constData());
        } else {
            const QStringList records = pending.entryList({QStringLiteral("*.pending")});
            QCOMPARE(records.size(), 1);
            QVERIFY(jxReadFile(pending.filePath(records.first())).contains("\"agreed\": false"));
            QVERIFY(!collector.log().contains(" stored "));
        }
    }

    void responsiveHostGivesNoReport()
    {
        JxCrashRun run;
        prepare(run);
        // The run lasts ten times the threshold with no block in it, which gives a false alarm
        // ample time to show itself.
        const JxCrashRun::Result result = runHost(
            run, {QStringLiteral("--freeze-threshold"), QStringLiteral("200"), QStringLiteral("--run-ms"), QStringLiteral("2000")});
        QVERIFY2(result.finished && result.exitCode == 0, describe(result));
        QVERIFY(keptReports(run).isEmpty());
    }

    void hostKilledWhileFrozenIsToldAtTheNextStart()
    {
        JxCrashRun run;
        prepare(run);
        const JxCrashRun::Result frozen = runHost(
            run,
            {QStringLiteral("--record-runs"), QStringLiteral("--freeze-threshold"), QStringLiteral("500"),
             QStringLiteral("--block-ms"), QStringLiteral("-1")},
            [&run](qint64 pid) {
                // The kill must come after the hang report is written; otherwise the next start
                // would have no report to refer to. The result of the wait is ignored on purpose
                // of the flow here: the host is killed either way, and a missing report then fails
                // the count of hangs below.
                waitFor(run, [](const QList<KeptReport> &r) { return !ofKind(r, QStringLiteral("hang")).isEmpty(); });
                ::kill(pid_t(pid), SIGKILL);
            });
        QVERIFY2(frozen.crashed && frozen.exitCode == SIGKILL, describe(frozen));
        const QList<KeptReport> hangs = ofKind(keptReports(run), QStringLiteral("hang"));
        QCOMPARE(hangs.size(), 1);
        // The host died inside the freeze, so the report still says that it had not ended.
        QCOMPARE(hangs.first().attribute(QStringLiteral("Freeze"), QStringLiteral("Ended")), QStringLiteral("false"));

        const JxCrashRun::Result next = runHost(run, {QStringLiteral("--record-runs"), QStringLiteral("--run-ms"), QStringLiteral("100")});
        QVERIFY2(next.finished && next.exitCode == 0, describe(next));
        const QList<KeptReport> ends = ofKind(keptReports(run), QStringLiteral("ended unexpectedly"));
        QCOMPARE(ends.size(), 1);
        QCOMPARE(ends.first().attribute(QStringLiteral("UnexpectedEnd"), QStringLiteral("Cause")),
                 QStringLiteral("killed while frozen"));
        QCOMPARE(ends.first().attribute(QStringLiteral("UnexpectedEnd"), QStringLiteral("FreezeReport")), hangs.first().guid);
        // The two counts differ because they belong to different runs. The killed run started at 0
        // and ended soon, so this start counts 1, while the report describes the killed run and
        // carries that run's own 0.
        QVERIFY(next.out.contains("loop=1\n"));
        QVERIFY(ends.first().descriptor.contains("<CrashLoopCount>0</CrashLoopCount>"));
    }

    void hostKilledWhileResponsiveLeavesItsBreadcrumbs()
    {
        JxCrashRun run;
        prepare(run);
        const JxCrashRun::Result killed = runHost(
            run, {QStringLiteral("--record-runs"), QStringLiteral("--breadcrumbs"), QStringLiteral("70"), QStringLiteral("--run-ms"),
                  QStringLiteral("60000")},
            [](qint64 pid) {
                QThread::msleep(2500); // two memory samples at least
                ::kill(pid_t(pid), SIGKILL);
            });
        QVERIFY2(killed.crashed, describe(killed));
        // SIGKILL can't be caught, so the dying host writes nothing. Whatever the report below
        // contains was put together at the next start from what the run had already recorded.
        QVERIFY(keptReports(run).isEmpty());

        const JxCrashRun::Result next = runHost(run, {QStringLiteral("--record-runs"), QStringLiteral("--run-ms"), QStringLiteral("100")});
        QVERIFY2(next.finished && next.exitCode == 0, describe(next));
        const QList<KeptReport> ends = ofKind(keptReports(run), QStringLiteral("ended unexpectedly"));
        QCOMPARE(ends.size(), 1);
        const KeptReport &end = ends.first();
        QCOMPARE(end.attribute(QStringLiteral("UnexpectedEnd"), QStringLiteral("Cause")), QStringLiteral("unknown"));
        QVERIFY(end.descriptor.contains("<AppVersion>4.2.1</AppVersion>"));
        // The ring keeps the latest: the last is there, the first gave way.
        QVERIFY2(end.messages.contains("breadcrumb test: step 69\n") && !end.messages.contains("step 0\n"), end.messages);
        QVERIFY2(end.crashLog.count("<Sample ") >= 2, end.crashLog);
        // Looks at the first sample only; a missing value would read as 0 and fail.
        QVERIFY(end.attribute(QStringLiteral("Sample"), QStringLiteral("ResidentKiB")).toLongLong() > 1000);
        // Told once: a third start has nothing more to say.
        runHost(run, {QStringLiteral("--record-runs"), QStringLiteral("--run-ms"), QStringLiteral("100")});
        // The second run ended normally, so the single report is still the one about the killed
        // run.
        QCOMPARE(ofKind(keptReports(run), QStringLiteral("ended unexpectedly")).size(), 1);
    }

    // The note of SIGTERM leaves the signal's own action in place: the host
    // still ends by it, and the next start names the session's end.
    void terminatedHostStillEndsAndIsNamed()
    {
        JxCrashRun run;
        prepare(run);
        // The pause before the signal gives the host time to set itself up. A SIGTERM that came
        // earlier would end it without a note, and the next start could not name the cause.
        const JxCrashRun::Result terminated = runHost(
            run, {QStringLiteral("--record-runs"), QStringLiteral("--run-ms"), QStringLiteral("60000")}, [](qint64 pid) {
                QThread::msleep(1000);
                ::kill(pid_t(pid), SIGTERM);
            });
        QVERIFY2(terminated.finished && terminated.crashed && terminated.exitCode == SIGTERM, describe(terminated));
        const JxCrashRun::Result next = runHost(run, {QStringLiteral("--record-runs"), QStringLiteral("--run-ms"), QStringLiteral("100")});
        QVERIFY2(next.finished && next.exitCode == 0, describe(next));
        const QList<KeptReport> ends = ofKind(keptReports(run), QStringLiteral("ended unexpectedly"));
        QCOMPARE(ends.size(), 1);
        QCOMPARE(ends.first().attribute(QStringLiteral("UnexpectedEnd"), QStringLiteral("Cause")),
                 QStringLiteral("session ended (SIGTERM)"));
    }

    void outOfMemoryKillNamesTheCause()
    {
        // A memory cgroup of the test's own, inside the one it runs in.
        QString own;
        // Also tells the two cgroup versions apart further down, where the swap limit is chosen.
        QString limitFile;
        QString hierarchy;
        // Each line reads id:controllers:path. With v1, "5:memory:/a" gives
        // /sys/fs/cgroup/memory/a; with v2, "0::/a" gives /sys/fs/cgroup/a, provided the root
        // offers the memory controller. On a mixed system the v1 line wins in either order, since
        // the v2 branch needs own to be empty and the v1 branch overwrites it.
        for (const QByteArray &line : jxReadFile(QStringLiteral("/proc/self/cgroup")).split('\n')) {
            const QList<QByteArray> f = line.split(':');
            if (f.size() >= 3 && f[1].split(',').contains("memory"))
                own = QStringLiteral("/sys/fs/cgroup/memory") + QString::fromUtf8(f[2]), limitFile = QStringLiteral("memory.limit_in_bytes");
            else if (f.size() >= 3 && f[0] == "0" && own.isEmpty()
                     && jxReadFile(QStringLiteral("/sys/fs/cgroup/cgroup.controllers")).contains("memory"))
                own = QStringLiteral("/sys/fs/cgroup") + QString::fromUtf8(f[2]), limitFile = QStringLiteral("memory.max");
        }
        if (own.isEmpty())
            QSKIP("no memory cgroup (v1 or v2) is visible to this test");
        const QString group = QDir::cleanPath(own + QStringLiteral("/jxrunends-%1").arg(getpid()));
        if (!QDir().mkdir(group))
            QSKIP(qPrintable(QStringLiteral("cannot create a cgroup under %1 (not writable here)").arg(own)));
        // Runs on every way out from here, failed checks and skips included. A cgroup can be
        // removed only once no process is left in it, hence the pause; its control files go with
        // the directory and need no deleting.
        const auto removeGroup = qScopeGuard([&group] { QThread::msleep(200); QDir().rmdir(group); });
        // The kernel may refuse the value at the moment of writing, and QFile buffers, so only the
        // flush brings such an error to light here.
        QFile limit(group + QLatin1Char('/') + limitFile);
        if (!limit.open(QIODevice::WriteOnly) || limit.write("100000000") < 0 || !limit.flush())
            QSKIP("the cgroup's memory limit cannot be set here");
        limit.close();
        // Without this the host could grow into swap instead of being killed. The v2 file counts
        // swap alone, so 0 allows none; the v1 file counts memory and swap together, so the same
        // figure as the memory limit leaves none. The v1 value may not be below the memory limit,
        // which is why that is set first. Kernels without swap accounting lack the file, so
        // failing to open it is accepted.
        QFile swap(group + (limitFile == QLatin1String("memory.max") ? QStringLiteral("/memory.swap.max") : QStringLiteral("/memory.memsw.limit_in_bytes")));
        if (swap.open(QIODevice::WriteOnly)) {
            swap.write(limitFile == QLatin1String("memory.max") ? "0" : "100000000");
            swap.close();
        }

        JxCrashRun run;
        prepare(run);
        // In the cgroup from its first instruction on: the run file names
        // the cgroup the run was installed in.
        const JxCrashRun::Result grown = run.run(
            QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"), QStringLiteral("echo $$ > '%1/cgroup.procs' && exec '%2' --record-runs --grow")
                                       .arg(group, QStringLiteral(JX_FREEZE_HOST_PATH))},
            60000);
        // The shell replaces itself by exec and keeps its process id, so the kill is seen as the
        // host's own end and not as an exit code passed on by a shell.
        QVERIFY2(grown.crashed && grown.exitCode == SIGKILL, describe(grown));

        // This start is outside the limited group. The group itself exists until the guard runs at
        // the end of the test, so its kill count can still be read.
        const JxCrashRun::Result next = runHost(run, {QStringLiteral("--record-runs"), QStringLiteral("--run-ms"), QStringLiteral("100")});
        QVERIFY2(next.finished && next.exitCode == 0, describe(next));
        const QList<KeptReport> ends = ofKind(keptReports(run), QStringLiteral("ended unexpectedly"));
        QCOMPARE(ends.size(), 1);
        QCOMPARE(ends.first().attribute(QStringLiteral("UnexpectedEnd"), QStringLiteral("Cause")), QStringLiteral("out of memory"));
    }

    void quickCrashesInARowCountAsALoop()
    {
        JxCrashRun run;
        prepare(run);
        // The last one reported by the crash helper, which learns the count
        // from the crashed process; in the sanitized build the sanitizer owns
        // heap errors and ends the process itself, so that one is plain too.
        const bool helperPath = !qEnvironmentVariableIsSet("JX_SANITIZED");
        // The printed count is that of the quick ends before the run, not including its own: the
        // three runs print 0, 1 and 2, and the fourth start prints 3.
        for (int i = 0; i < 3; ++i) {
            const JxCrashRun::Result crashed = runHost(
                run, {QStringLiteral("--record-runs"),
                      i < 2 || !helperPath ? QStringLiteral("--crash") : QStringLiteral("--double-free")});
            QVERIFY2(crashed.finished && crashed.out.contains(QStringLiteral("loop=%1\n").arg(i).toLatin1()), describe(crashed));
        }
        const JxCrashRun::Result fourth = runHost(run, {QStringLiteral("--record-runs"), QStringLiteral("--run-ms"), QStringLiteral("100")});
        QVERIFY2(fourth.out.contains("loop=3\n"), describe(fourth));
        // Crashes tell themselves, each with the loop it is in; no run ended
        // unexpectedly.
        const QList<KeptReport> crashes = keptReports(run);
        // Three reports in all, of any kind, also shows that no start added an "ended
        // unexpectedly" report for a run that had already reported its crash.
        QCOMPARE(crashes.size(), 3);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(crashes[i].kind(), QStringLiteral("crash"));
            QVERIFY2(crashes[i].descriptor.contains(QStringLiteral("<CrashLoopCount>%1</CrashLoopCount>").arg(i).toLatin1()),
                     crashes[i].descriptor);
        }
        // A normal end breaks the loop.
        const JxCrashRun::Result fifth = runHost(run, {QStringLiteral("--record-runs"), QStringLiteral("--run-ms"), QStringLiteral("100")});
        QVERIFY2(fifth.out.contains("loop=0\n"), describe(fifth));
        // Without the option there is no count.
        QVERIFY(runHost(run, {QStringLiteral("--run-ms"), QStringLiteral("100")}).out.contains("loop=-1\n"));
    }

    void causeOfAnEndedRun_data()
    {
        // The rows fix which cause wins when several apply: a new out-of-memory kill goes before a
        // freeze, and a freeze before a noted signal.
        QTest::addColumn<int>("oomKillsNow");
        QTest::addColumn<bool>("freezing");
        QTest::addColumn<int>("signalSeen");
        QTest::addColumn<QByteArray>("bootNow");
        QTest::addColumn<QString>("cause");
        QTest::newRow("nothing known") << 3 << false << 0 << QByteArray("boot-a") << "unknown";
        QTest::newRow("an out-of-memory kill since the start") << 4 << false << 0 << QByteArray("boot-a") << "out of memory";
        QTest::newRow("the kill count outweighs a freeze") << 4 << true << 0 << QByteArray("boot-a") << "out of memory";
        QTest::newRow("frozen") << 3 << true << SIGTERM << QByteArray("boot-a") << "killed while frozen";
        QTest::newRow("terminated") << 3 << false << SIGTERM << QByteArray("boot-a") << "session ended (SIGTERM)";
        QTest::newRow("hung up") << 3 << false << SIGHUP << QByteArray("boot-a") << "session ended (SIGHUP)";
        QTest::newRow("another boot") << -1 << false << 0 << QByteArray("boot-b") << "system restarted";
        // An unknown boot id must not pass for a different one, or each start without an id would
        // claim a restart. The kill count of -1, below the 3 at the start, is no new kill either.
        QTest::newRow("no boot id now") << -1 << false << 0 << QByteArray() << "unknown";
    }
    void causeOfAnEndedRun()
    {
        QFETCH(int, oomKillsNow);
        QFETCH(bool, freezing);
        QFETCH(int, signalSeen);
        QFETCH(QByteArray, bootNow);
        QFETCH(QString, cause);
        JxEndedRun run = endedRun(JxRunFile::Running, 5000);
        run.freezing = freezing;
        // Set in every row, so the last check shows that the guid is passed on only for a run that
        // was freezing. It is passed on even where the cause is out of memory.
        run.freezeGuid = QStringLiteral("f");
        run.signalSeen = signalSeen;
        const JxLastRun::Cause found = JxLastRun::causeOf(run, oomKillsNow, bootNow, freezing);
        QCOMPARE(found.text, cause);
        QCOMPARE(found.freezeReport, freezing ? QStringLiteral("f") : QString());
    }

    void loopCountAfterARun_data()
    {
        QTest::addColumn<int>("ending");
        QTest::addColumn<qint64>("lastedMs");
        QTest::addColumn<int>("next");
        // From the count of 2 in endedRun, a quick crash gives 2 + 1 = 3. The next two rows fix
        // the limit as inclusive: a run of exactly s_quickEndMs is still quick, and one
        // millisecond more starts again at 0. A normal exit gives 0 however short the run was.
        QTest::newRow("crashed soon") << int(JxRunFile::Crashed) << qint64(2000) << 3;
        QTest::newRow("ended unexpectedly soon") << int(JxRunFile::Running) << JxRunRecord::s_quickEndMs << 3;
        QTest::newRow("crashed after a while") << int(JxRunFile::Crashed) << JxRunRecord::s_quickEndMs + 1 << 0;
        QTest::newRow("exited soon") << int(JxRunFile::Exited) << qint64(10) << 0;
    }
    void loopCountAfterARun()
    {
        QFETCH(int, ending);
        QFETCH(qint64, lastedMs);
        QFETCH(int, next);
        QCOMPARE(JxLastRun::nextLoopCount(endedRun(ending, lastedMs)), next);
    }
};

// The test needs no display, as this main sets up a QCoreApplication. The moc include after it is
// required because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_RunEnds)
#include "tst_runends.moc"
