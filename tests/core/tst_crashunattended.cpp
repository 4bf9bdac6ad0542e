// SPDX-License-Identifier: MIT
// Crashes the main thread cannot take in time, or at all: blocked on the
// crashing thread, no application object, a fault of its own, a stack
// overflow on a worker, attached files that would block or blow memory.
// Each must end with exit status 0 and a report kept or delivered.
#include <QDir>
#include <QFile>
#include <QtTest>
#include <csignal>
#include "JxTestZip.h"
#include <sys/stat.h>

#include "JxCollectorFixture.h"
#include "JxCrashLog.h"
#include "JxCrashRun.h"
#include "JxPendingReports_p.h"

namespace {

// A worker's default wait is 10 s; the rows that do not test it use less.
const QString s_shortTimeout = QStringLiteral("300");

QByteArray zipEntry(const QString &archive, const QString &name)
{
    return JxTestZip::fromFile(archive).fileData(name);
}

} // namespace

class tst_CrashUnattended : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void reportKept_data();
    void reportKept();
    void attachedFilesNeitherBlockNorBlowMemory();
};

void tst_CrashUnattended::reportKept_data()
{
    QTest::addColumn<QStringList>("args");
    // Where the report goes: "fallback" (the archive in the fallback folder),
    // "upload" (to the collector) or "dialog" (the ordinary workflow).
    QTest::addColumn<QString>("delivery");
    QTest::addColumn<bool>("callback");
    QTest::addColumn<QString>("function"); // one the crash log must name
    QTest::addColumn<QString>("reason");

    const QString worker = QStringLiteral("jxTestWorkerThreadBody(JxFaults::Kind)");
    const QString main = QStringLiteral("jxTestMainThreadCrash(JxFaults::Kind)");
    const QString bus = QStringLiteral("Segmentation Violation");
    const QString overflow = QStringLiteral("Unknown reason (%1)").arg(SIGSEGV);
    auto blocked = [](const char *how, bool defaultTimeout = false) {
        QStringList args{QStringLiteral("--main-waits"), QString::fromLatin1(how)};
        if (!defaultTimeout)
            args << QStringLiteral("--workflow-timeout") << s_shortTimeout;
        return args;
    };
    auto app = [](const char *kind, const char *thread) {
        return QStringList{QStringLiteral("--app"), QString::fromLatin1(kind), QStringLiteral("--thread"),
                           QString::fromLatin1(thread), QStringLiteral("--workflow-timeout"), s_shortTimeout};
    };
    const QStringList overflowArgs = {QStringLiteral("--signal"), QStringLiteral("overflow"),
                                      QStringLiteral("--segv-opt-in"), QStringLiteral("--thread-signal-stack")};

    QTest::newRow("main blocked on the worker's mutex") << blocked("mutex") << "fallback" << false << worker << bus;
    // The crash helper takes the report over, and sends it as the stored choice says.
    QTest::newRow("main blocked, stored choice 1")
        << blocked("mutex") + QStringList{QStringLiteral("--choice"), QStringLiteral("1")} << "upload" << false
        << worker << bus;
    QTest::newRow("main in QThread::wait for the worker") << blocked("qthread-wait") << "fallback" << false << worker << bus;
    QTest::newRow("main in join, default timeout") << blocked("join", true) << "fallback" << false << worker << bus;
    QTest::newRow("main busy for less than the timeout")
        << QStringList{QStringLiteral("--main-waits"), QStringLiteral("sleep:500"),
                       QStringLiteral("--workflow-timeout"), QStringLiteral("5000")}
        << "dialog" << true << worker << bus;
    QTest::newRow("no application object, main") << app("none", "main") << "fallback" << true << main << bus;
    QTest::newRow("no application object, worker") << app("none", "worker") << "fallback" << false << worker << bus;
    QTest::newRow("application destroyed, main") << app("destroyed", "main") << "fallback" << true << main << bus;
    QTest::newRow("application destroyed, worker") << app("destroyed", "worker") << "fallback" << false << worker << bus;
    QTest::newRow("core application only, worker") << app("core", "worker") << "fallback" << true << worker << bus;
    QTest::newRow("core application only, main, stored choice 1")
        << app("core", "main") + QStringList{QStringLiteral("--choice"), QStringLiteral("1")}
        << "upload" << true << main << bus;
    // The crash log is the worker's, with its reason, not the main thread's.
    QTest::newRow("main faults after the worker's claim")
        << QStringList{QStringLiteral("--main-faults"), QStringLiteral("fpe")} << "dialog" << true << worker << bus;
    QTest::newRow("worker stack overflow, main free")
        << overflowArgs << "dialog" << true << QStringLiteral("JxFaults::recurse(int)") << overflow;
    QTest::newRow("worker stack overflow, main blocked")
        << overflowArgs + blocked("join") << "fallback" << false << QStringLiteral("JxFaults::recurse(int)") << overflow;
}

void tst_CrashUnattended::reportKept()
{
    QFETCH(QStringList, args);
    QFETCH(QString, delivery);
    QFETCH(bool, callback);
    QFETCH(QString, function);
    QFETCH(QString, reason);

    JxCollectorFixture collector;
    QVERIFY(collector.isRunning());
    JxCrashRun run;
    if (!args.contains(QStringLiteral("--signal")))
        args << QStringLiteral("--signal") << QStringLiteral("bus");
    if (!args.contains(QStringLiteral("--choice")))
        args << QStringLiteral("--choice") << QStringLiteral("2") << QStringLiteral("--answer") << QStringLiteral("exit");
    args << QStringLiteral("--upload") << collector.uploadAddress();
    const JxCrashRun::Result result = run.runHost(args, 40000);
    QVERIFY2(result.finished && !result.crashed && result.exitCode == 0, describe(result));

    const QMap<QString, QString> seen = run.observations();
    const QString guid = seen.value(QStringLiteral("crashGuid"));
    QVERIFY(!guid.isEmpty());
    QCOMPARE(seen.contains(QStringLiteral("callback")), callback);
    QCOMPARE(seen.contains(QStringLiteral("dialogShown")), delivery == QLatin1String("dialog"));
    if (seen.contains(QStringLiteral("threadSignalStack")))
        QCOMPARE(seen.value(QStringLiteral("threadSignalStack")), QStringLiteral("0"));

    const QString kept = run.tmpDir() + QStringLiteral("/Tessaline_crashreports/") + guid + QStringLiteral(".zip");
    const QString uploaded = collector.storePath() + QLatin1Char('/') + guid + QStringLiteral(".zip");
    QByteArray log;
    if (delivery == QLatin1String("fallback"))
        log = zipEntry(kept, QStringLiteral("crashinfo.xml"));
    else if (delivery == QLatin1String("upload"))
        log = zipEntry(uploaded, QStringLiteral("crashinfo.xml"));
    else
        log = jxReadFile(run.crashFolder() + QStringLiteral("crashinfo.xml"));
    QCOMPARE(QFile::exists(kept), delivery == QLatin1String("fallback"));
    QCOMPARE(QFile::exists(uploaded), delivery == QLatin1String("upload"));
    if (delivery == QLatin1String("fallback")) {
        // Pending: it goes at the next start by itself only when the stored
        // choice gave the user's agreement.
        JxPendingReport pending;
        QVERIFY(JxPendingReports::fromRecord(jxReadFile(kept.chopped(4) + QStringLiteral(".pending")), &pending));
        QCOMPARE(pending.guid, guid);
        QCOMPARE(pending.agreed, args.join(QLatin1Char(' ')).contains(QLatin1String("--choice 1")));
    }

    const JxCrashLog crashLog = JxCrashLog::parse(log);
    QVERIFY2(crashLog.wellFormed, log.left(2000).constData());
    QCOMPARE(crashLog.reason(), reason);
    QVERIFY2(crashLog.functions.contains(function), qPrintable(crashLog.functions.mid(0, 30).join(QLatin1Char('\n'))));
    // Whoever writes the log, the crashing thread included, adds the debug
    // information's files and lines and the modules.
    const QXmlStreamAttributes &frame = crashLog.frames[crashLog.functions.indexOf(function)];
    QVERIFY2(jxValue(frame, "File").endsWith(QLatin1String(".cpp")) && jxValue(frame, "Line").toInt() > 0,
             qPrintable(jxValue(frame, "File")));
    QVERIFY(!crashLog.modules.isEmpty());
}

// A FIFO with no writer, a folder and a 4 GiB sparse log attached by the
// host: the archive is made at once, leaves out what is not a regular file,
// keeps the log's last 16 MiB and says so.
void tst_CrashUnattended::attachedFilesNeitherBlockNorBlowMemory()
{
    JxCrashRun run;
    const QString fifo = run.root() + QStringLiteral("/session.pipe");
    QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString folder = run.root() + QStringLiteral("/cache");
    QVERIFY(QDir().mkpath(folder));
    const QString huge = run.root() + QStringLiteral("/huge.log");
    const qint64 hugeSize = qint64(4) << 30;
    {
        QFile file(huge);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(hugeSize - 9)); // sparse where the file system allows
        QVERIFY(file.seek(hugeSize - 9));
        QCOMPARE(file.write("last line"), qint64(9));
    }
    const JxCrashRun::Result result = run.runHost(
        {QStringLiteral("--signal"), QStringLiteral("bus"), QStringLiteral("--choice"), QStringLiteral("1"),
         QStringLiteral("--upload"), QStringLiteral("127.0.0.1:9/crashupload"),
         QStringLiteral("--add-file"), fifo + QStringLiteral("=Pipe"),
         QStringLiteral("--add-file"), folder + QStringLiteral("=Folder"),
         QStringLiteral("--add-file"), huge + QStringLiteral("=Huge Log")},
        40000);
    QVERIFY2(result.finished && !result.crashed && result.exitCode == 0, describe(result));

    const QString guid = run.observations().value(QStringLiteral("crashGuid"));
    const QString kept = run.tmpDir() + QStringLiteral("/Tessaline_crashreports/") + guid + QStringLiteral(".zip");
    JxTestZip archive = JxTestZip::fromFile(kept);
    const QStringList names = archive.names();
    QVERIFY2(!names.contains(QStringLiteral("session.pipe")) && !names.contains(QStringLiteral("cache")),
             qPrintable(names.join(QLatin1Char(' '))));
    const QByteArray tail = archive.fileData(QStringLiteral("huge.log"));
    QCOMPARE(tail.size(), qsizetype(16) << 20);
    QVERIFY(tail.endsWith("last line"));
    QCOMPARE(archive.fileData(QStringLiteral("truncated_files.txt")),
             QByteArray("huge.log: the last 16777216 of 4294967296 bytes\n"));
    QVERIFY(JxCrashLog::parse(archive.fileData(QStringLiteral("crashinfo.xml")))
                .functions.contains(QStringLiteral("jxTestWorkerThreadBody(JxFaults::Kind)")));
}

QTEST_GUILESS_MAIN(tst_CrashUnattended)
#include "tst_crashunattended.moc"
