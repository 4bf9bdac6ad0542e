// SPDX-License-Identifier: MIT
// The crash helper on its own, against a live process whose capture never
// finished: it unwinds the thread from outside, makes the report from the
// record and the context it is handed, keeps it, and marks it safe.
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include "JxTestZip.h"
#include <csignal>
#include <sys/mman.h>
#include <unistd.h>

#include "JxCrashHelper_p.h"
#include "JxCrashLog.h"
#include "JxCrashRecord_p.h"
#include "JxCrashRun.h"

namespace {

// Makes a file in memory that can be handed to another process by descriptor alone. The bytes from
// ftruncate are zero, and pwrite leaves the file position at 0, so a reader that gets a duplicate
// starts at the beginning. The caller owns the descriptor; -1 means failure.
int memfdWith(const QByteArray &bytes, qint64 size)
{
    const int fd = memfd_create("tst-crashhelper", 0);
    if (fd < 0 || ftruncate(fd, size) != 0)
        return -1;
    if (!bytes.isEmpty() && pwrite(fd, bytes.constData(), size_t(bytes.size()), 0) != bytes.size())
        return -1;
    return fd;
}

} // namespace

class tst_CrashHelper : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void unwindsWhereTheCaptureDidNotFinish();
};

// Plays the part of the crashed process: it fills in the record and the context by hand, starts
// the helper on a host that is alive and has not crashed, and then reads the result from the
// shared record and the kept files.
void tst_CrashHelper::unwindsWhereTheCaptureDidNotFinish()
{
    JxCrashRun world;
    QProcess host;
    host.start(jxTestHostPath(), {QStringLiteral("--no-install"), QStringLiteral("--wait-for-kill"),
                                  QStringLiteral("--app"), QStringLiteral("core")});
    QVERIFY(host.waitForStarted(10000));
    QDeadlineTimer ready(10000);
    // Waits for the host to say it is ready, so the helper does not meet a process still starting
    // up. The deadline covers the whole loop, and the minimum of 1 ms keeps the wait a valid one
    // once the time is up.
    while (!host.readAllStandardOutput().contains("ready") && host.waitForReadyRead(int(qMax<qint64>(1, ready.remainingTime())))) {
    }
    const pid_t pid = pid_t(host.processId());

    const int recordFd = memfdWith({}, sizeof(JxCrashRecord));
    QVERIFY(recordFd >= 0);
    JxCrashRecord *record = JxCrashRecords::map(recordFd);
    QVERIFY(record);
    // Filled in before the helper starts, as it reads the record from its own process. The rest
    // stays zero, which stands for a capture that left no frames.
    record->magic = JxCrashRecord::s_magic;
    record->version = JxCrashRecord::s_version;
    record->pid = pid;
    // On Linux the main thread's id equals the process id.
    record->crashTid = pid; // the main thread, in its event loop
    record->signal = SIGBUS;
    record->state.store(JxCrashRecord::HelperRunning);
    record->ptracerSet.store(1);

    const QString guid = QStringLiteral("0badf00d-0000-4000-8000-000000000001");
    QJsonObject context{{QStringLiteral("appName"), QStringLiteral("Helper Test")},
                        {QStringLiteral("guid"), guid},
                        {QStringLiteral("files"), QJsonArray()}};
    // Size 0 lets the write set the length, so no zero bytes follow the JSON.
    const int contextFd = memfdWith(QJsonDocument(context).toJson(QJsonDocument::Compact), 0);
    QVERIFY(contextFd >= 0);

    QProcess helper;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), world.tmpDir());
    env.insert(QStringLiteral("HOME"), world.homeDir());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), world.configDir());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    helper.setProcessEnvironment(env);
    // Runs in the child between fork and exec. dup2 puts both files at the numbers named in the
    // arguments, and the copies stay open across exec.
    helper.setChildProcessModifier([recordFd, contextFd] {
        dup2(recordFd, JxCrashHelper::s_recordFdInHelper);
        dup2(contextFd, JxCrashHelper::s_contextFdInHelper);
    });
    helper.start(JxCrashHelper::programPath(),
                 {QStringLiteral("--pid"), QString::number(pid), QStringLiteral("--record-fd"),
                  QString::number(JxCrashHelper::s_recordFdInHelper), QStringLiteral("--context-fd"),
                  QString::number(JxCrashHelper::s_contextFdInHelper)});
    const bool finished = helper.waitForFinished(30000);
    if (!finished)
        helper.kill();
    // Ended before the checks, since a failed one returns at once.
    host.kill();
    host.waitForFinished(5000);
    QVERIFY2(finished && helper.exitStatus() == QProcess::NormalExit && helper.exitCode() == 0,
             helper.readAllStandardError().constData());

    // The helper has exited, so this is its last word, seen through the mapping.
    QCOMPARE(record->state.load(), int(JxCrashRecord::ReportSafe));
    QVERIFY(record->complete.load() && record->frameCount.load() > 3);
    // No agreement stored and no user to ask: kept, awaiting it.
    const QString kept = world.tmpDir() + QStringLiteral("/Tessaline_crashreports/") + guid;
    QVERIFY(QFile::exists(kept + QStringLiteral(".pending")));
    const JxCrashLog log = JxCrashLog::parse(JxTestZip::fromFile(kept + QStringLiteral(".zip")).fileData(QStringLiteral("crashinfo.xml")));
    QVERIFY(log.wellFormed);
    QCOMPARE(log.reason(), QStringLiteral("Segmentation Violation"));
    // Finding main shows that the unwinding went from the event loop down to the bottom of the
    // program's own code.
    QVERIFY2(log.functions.contains(QStringLiteral("main")), qPrintable(log.functions.join(QLatin1Char('\n'))));
    QVERIFY(!log.modules.isEmpty());
    munmap(record, sizeof(JxCrashRecord));
    close(recordFd);
    close(contextFd);
}

QTEST_GUILESS_MAIN(tst_CrashHelper)
#include "tst_crashhelper.moc"
