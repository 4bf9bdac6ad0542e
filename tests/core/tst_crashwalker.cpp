// SPDX-License-Identifier: MIT
// The thread walker that waits beside the host: the crash log's Threads and
// names whether it waited, was killed before the crash, or the crash came
// in a forked child; modules loaded after it started; and no walker left
// once the host is gone.
#include <QDir>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <QtTest>
#include <csignal>

#include "JxCrashLog.h"
#include "JxCrashRun.h"

namespace {

struct WalkedThread
{
    QString id;
    bool crashed = false;
    QList<QXmlStreamAttributes> frames;
};

// The Threads of a crash log; none when it has no such element.
QList<WalkedThread> threadsOf(const QString &path)
{
    QFile file(path);
    QList<WalkedThread> threads;
    if (!file.open(QIODevice::ReadOnly))
        return threads;
    QXmlStreamReader xml(&file);
    bool inThreads = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isEndElement() && xml.name() == QLatin1String("Threads"))
            inThreads = false;
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("Threads")) {
            inThreads = true;
        } else if (inThreads && xml.name() == QLatin1String("Thread")) {
            WalkedThread &thread = threads.emplaceBack();
            thread.id = xml.attributes().value(QLatin1String("Id")).toString();
            thread.crashed = xml.attributes().value(QLatin1String("Crashed")) == QLatin1String("true");
        } else if (inThreads && xml.name() == QLatin1String("Frame") && !threads.isEmpty()) {
            threads.last().frames.append(xml.attributes());
        }
    }
    return threads;
}

const WalkedThread *crashedOf(const QList<WalkedThread> &threads)
{
    for (const WalkedThread &thread : threads)
        if (thread.crashed)
            return &thread;
    return nullptr;
}

QString functions(const WalkedThread *thread)
{
    QStringList names;
    if (thread)
        for (const QXmlStreamAttributes &frame : thread->frames)
            names << frame.value(QLatin1String("Function")).toString();
    return names.join(QLatin1Char('\n'));
}

// Whether a process has ended: gone, or a zombie nobody reaped yet.
bool ended(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close < 0 || text.mid(close + 2, 1) == "Z";
}

const QStringList s_workerCrash{QStringLiteral("--signal"), QStringLiteral("bus"), QStringLiteral("--thread"),
                                QStringLiteral("worker"), QStringLiteral("--choice"), QStringLiteral("2"),
                                QStringLiteral("--answer"), QStringLiteral("exit")};

} // namespace

class tst_CrashWalker : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void walked_data();
    void walked();
    void moduleLoadedLater();
    void forkedChildWalksItself();
    void noWalkerOutlivesTheHost();
};

void tst_CrashWalker::walked_data()
{
    QTest::addColumn<QString>("walker");
    QTest::newRow("the walker waits") << "wait";
    QTest::newRow("the walker was killed before the crash") << "kill";
}

// Either way every thread is walked, the crashed one from its fault, and
// the crashed thread's frames are named with their lines.
void tst_CrashWalker::walked()
{
    QFETCH(QString, walker);
    JxCrashRun run;
    const JxCrashRun::Result result = run.runHost(s_workerCrash + QStringList{QStringLiteral("--walker"), walker});
    QVERIFY2(result.finished && !result.crashed && result.exitCode == 0, describe(result));
    const QMap<QString, QString> seen = run.observations();
    QVERIFY2(seen.value(QStringLiteral("walkerPid")).toLongLong() > 0, "no walker waited");
    if (walker == QLatin1String("kill"))
        QCOMPARE(seen.value(QStringLiteral("walkerReaped")), QStringLiteral("1"));

    const QString path = run.crashFolder() + QStringLiteral("crashinfo.xml");
    const QList<WalkedThread> threads = threadsOf(path);
    QVERIFY2(threads.size() >= 2, jxReadFile(path).constData());
    const WalkedThread *crashed = crashedOf(threads);
    QVERIFY(crashed);
    QVERIFY2(functions(crashed).startsWith(QLatin1String("JxFaults::busError()")), qPrintable(functions(crashed)));
    const JxCrashLog log = JxCrashLog::read(path);
    const int fault = log.findFrame(QStringLiteral("JxFaults::busError()"));
    QVERIFY2(fault == 0, qPrintable(log.functions.join(QLatin1Char('\n'))));
    QVERIFY(jxValue(log.frames[fault], "File").endsWith(QLatin1String("JxFaults.cpp")));
    QVERIFY(!log.modules.isEmpty());
}

// A library loaded after the walker read the modules: its frame named in
// Threads, with its line from its own debug information.
void tst_CrashWalker::moduleLoadedLater()
{
    JxCrashRun run;
    const JxCrashRun::Result result =
        run.runHost(s_workerCrash + QStringList{QStringLiteral("--late-library"), QStringLiteral(JX_LATE_LIBRARY_PATH)});
    QVERIFY2(result.finished && !result.crashed && result.exitCode == 0, describe(result));
    QCOMPARE(run.observations().value(QStringLiteral("lateLibraryLoaded")), QStringLiteral("1"));
    const QString path = run.crashFolder() + QStringLiteral("crashinfo.xml");
    bool named = false;
    for (const WalkedThread &thread : threadsOf(path))
        for (const QXmlStreamAttributes &frame : thread.frames)
            if (frame.value(QLatin1String("Function")) == QLatin1String("jxLateLibraryWait")) {
                QVERIFY(frame.value(QLatin1String("ModuleName")).endsWith(QLatin1String("libjxlatelibrary.so")));
                QVERIFY(frame.value(QLatin1String("File")).endsWith(QLatin1String("jxlatelibrary.cpp")));
                named = true;
            }
    QVERIFY2(named, jxReadFile(path).constData());
}

// A forked child's crash is walked by a walker of its own, not by its
// parent's, which still walks the parent's crash afterwards.
void tst_CrashWalker::forkedChildWalksItself()
{
    JxCrashRun run;
    const JxCrashRun::Result result = run.runHost({QStringLiteral("--signal"), QStringLiteral("bus"),
                                                   QStringLiteral("--thread"), QStringLiteral("main"),
                                                   QStringLiteral("--fork-first"), QStringLiteral("--walker"),
                                                   QStringLiteral("wait"), QStringLiteral("--choice"),
                                                   QStringLiteral("2"), QStringLiteral("--answer"),
                                                   QStringLiteral("exit")});
    QVERIFY2(result.finished && !result.crashed && result.exitCode == 0, describe(result));
    QCOMPARE(run.observations().value(QStringLiteral("childStatus")), QStringLiteral("0"));
    const QStringList folders =
        QDir(run.tmpDir()).entryList({QStringLiteral("jxcrashrpt-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(folders.size(), 2);
    QStringList crashedIds;
    for (const QString &folder : folders) {
        const QString path = run.tmpDir() + QLatin1Char('/') + folder + QStringLiteral("/crashinfo.xml");
        const WalkedThread *crashed = nullptr;
        const QList<WalkedThread> threads = threadsOf(path);
        crashed = crashedOf(threads);
        QVERIFY2(crashed, jxReadFile(path).constData());
        QVERIFY2(functions(crashed).startsWith(QLatin1String("JxFaults::busError()")), qPrintable(functions(crashed)));
        crashedIds << crashed->id;
    }
    // Each main thread's id is its process's.
    QVERIFY2(crashedIds.contains(QString::number(result.pid)), qPrintable(crashedIds.join(QLatin1Char(','))));
    QVERIFY(crashedIds.value(0) != crashedIds.value(1));
}

// The host exits while a forked child of its, which never ran exec, lives
// on: the walker ends with the host all the same.
void tst_CrashWalker::noWalkerOutlivesTheHost()
{
    JxCrashRun run;
    const JxCrashRun::Result result = run.runHost(
        {QStringLiteral("--walker"), QStringLiteral("wait"), QStringLiteral("--fork-sleeper-and-exit"), QStringLiteral("8000")});
    QVERIFY2(result.finished && !result.crashed && result.exitCode == 0, describe(result));
    const QMap<QString, QString> seen = run.observations();
    const qint64 walker = seen.value(QStringLiteral("walkerPid")).toLongLong();
    const qint64 sleeper = seen.value(QStringLiteral("sleeperPid")).toLongLong();
    QVERIFY(walker > 0 && sleeper > 0);
    const auto stopSleeper = qScopeGuard([sleeper] { ::kill(pid_t(sleeper), SIGKILL); });
    QTRY_VERIFY_WITH_TIMEOUT(ended(walker), 5000);
    QVERIFY2(!ended(sleeper), "the child ended before it could show anything");
}

QTEST_GUILESS_MAIN(tst_CrashWalker)
#include "tst_crashwalker.moc"
