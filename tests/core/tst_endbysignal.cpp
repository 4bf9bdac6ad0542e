// SPDX-License-Identifier: MIT
// How a crashed host ends once its report is made: exit status 0 by
// default, or, on request, by the crash's own signal, so that the kernel
// writes its core as RLIMIT_CORE allows and the parent sees the signal.
#include <QDir>
#include <QFile>
#include <QtTest>
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "JxCollectorFixture.h"
#include "JxCrashRun.h"

namespace {

struct Ended
{
    bool finished = false;
    int status = 0; // as waitpid gives it
};

// The test host run in the run's private world, as JxCrashRun does, but
// with the wait status whole (QProcess hides the core flag) and a core
// limit and a working folder of the test's choosing.
Ended runHostWithStatus(const JxCrashRun &run, const QStringList &args, rlim_t coreLimit, const QString &folder)
{
    QList<QByteArray> argv = {QFile::encodeName(jxTestHostPath()), "--out", QFile::encodeName(run.observationsFile())};
    for (const QString &arg : args)
        argv << arg.toLocal8Bit();
    QList<QByteArray> envp;
    for (const QString &entry : run.environment().toStringList())
        envp << entry.toLocal8Bit();
    // Made before the fork: the child calls only async-signal-safe functions.
    std::vector<char *> argPointers, envPointers;
    for (QByteArray &arg : argv)
        argPointers.push_back(arg.data());
    argPointers.push_back(nullptr);
    for (QByteArray &entry : envp)
        envPointers.push_back(entry.data());
    envPointers.push_back(nullptr);
    const QByteArray where = QFile::encodeName(folder);
    const struct rlimit limit = {coreLimit, coreLimit};

    Ended ended;
    const pid_t child = fork();
    if (child < 0)
        return ended;
    if (child == 0) {
        setrlimit(RLIMIT_CORE, &limit);
        if (chdir(where.constData()) != 0)
            _exit(127);
        execve(argPointers[0], argPointers.data(), envPointers.data());
        _exit(127);
    }
    QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired()) {
        if (waitpid(child, &ended.status, WNOHANG) == child) {
            ended.finished = true;
            return ended;
        }
        usleep(10000);
    }
    kill(child, SIGKILL);
    waitpid(child, &ended.status, 0);
    return ended;
}

QByteArray describe(const Ended &ended)
{
    if (!ended.finished)
        return "timed out";
    if (WIFSIGNALED(ended.status))
        return "signal " + QByteArray::number(WTERMSIG(ended.status)) + (WCOREDUMP(ended.status) ? ", core" : "");
    return "exit status " + QByteArray::number(WEXITSTATUS(ended.status));
}

// A core goes into the crashed process's working folder only when the
// pattern is a plain relative name; a pipe or an absolute path is the
// system's, and no test writes there.
bool coreGoesToWorkingFolder()
{
    const QByteArray pattern = jxReadFile(QStringLiteral("/proc/sys/kernel/core_pattern")).trimmed();
    return !pattern.isEmpty() && !pattern.startsWith('|') && !pattern.contains('/');
}

} // namespace

class tst_EndBySignal : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void endsBySignal_data();
    void endsBySignal();
    void writesCore();
};

void tst_EndBySignal::endsBySignal_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("option");
    QTest::addColumn<int>("signal");
    const QStringList segv = {QStringLiteral("--signal"), QStringLiteral("segv"), QStringLiteral("--segv-opt-in")};
    const QStringList bus = {QStringLiteral("--signal"), QStringLiteral("bus")};
    const QStringList main = {QStringLiteral("--thread"), QStringLiteral("main")};
    // The main thread never comes: the crash helper makes the report, and
    // the watchdog ends the process.
    const QStringList helper = {QStringLiteral("--main-waits"), QStringLiteral("mutex"),
                                QStringLiteral("--workflow-timeout"), QStringLiteral("200")};
    QTest::newRow("off: exit status 0") << bus << false << 0;
    QTest::newRow("on, a worker's bus error") << bus << true << int(SIGBUS);
    QTest::newRow("on, the main thread's null write") << segv + main << true << int(SIGSEGV);
    QTest::newRow("on, abort on the main thread") << QStringList{QStringLiteral("--signal"), QStringLiteral("abrt"),
                                                                 QStringLiteral("--segv-opt-in")} + main
                                                  << true << int(SIGABRT);
    QTest::newRow("on, the helper reports a worker's fault") << segv + helper << true << int(SIGSEGV);
    QTest::newRow("on, an exception nothing caught") << QStringList{QStringLiteral("--signal"), QStringLiteral("usr1")}
                                                     << true << int(SIGUSR1);
}

// Whatever the option, the report is made and sent first; with core dumps
// off (RLIMIT_CORE 0) the end by signal writes none.
void tst_EndBySignal::endsBySignal()
{
    QFETCH(QStringList, args);
    QFETCH(bool, option);
    QFETCH(int, signal);
    JxCollectorFixture collector;
    QVERIFY(collector.isRunning());
    JxCrashRun run;
    args << QStringLiteral("--upload") << collector.uploadAddress() << QStringLiteral("--choice") << QStringLiteral("1");
    if (option)
        args << QStringLiteral("--end-by-signal");
    const Ended ended = runHostWithStatus(run, args, 0, run.root());
    QVERIFY2(ended.finished, describe(ended));
    if (signal == 0) {
        QVERIFY2(WIFEXITED(ended.status) && WEXITSTATUS(ended.status) == 0, describe(ended));
    } else {
        QVERIFY2(WIFSIGNALED(ended.status) && WTERMSIG(ended.status) == signal, describe(ended));
        if (coreGoesToWorkingFolder())
            QVERIFY2(!WCOREDUMP(ended.status), describe(ended));
        QCOMPARE(QDir(run.root()).entryList({QStringLiteral("core*")}, QDir::Files), QStringList());
    }
    const QString guid = run.observations().value(QStringLiteral("crashGuid"));
    QVERIFY(!guid.isEmpty());
    QVERIFY2(QFile::exists(collector.storePath() + QLatin1Char('/') + guid + QStringLiteral(".zip")),
             collector.log());
}

// With a core limit, the kernel writes the core the signal asks for, here
// into the crashed host's own working folder.
void tst_EndBySignal::writesCore()
{
    if (!coreGoesToWorkingFolder())
        QSKIP("the core pattern sends cores elsewhere than the working folder");
    // AddressSanitizer turns core dumps off itself: its shadow memory would
    // make them terabytes.
    if (qEnvironmentVariableIsSet("JX_SANITIZED"))
        QSKIP("a sanitized host writes no core");
    JxCollectorFixture collector;
    QVERIFY(collector.isRunning());
    JxCrashRun run;
    const QString folder = run.root() + QStringLiteral("/cwd");
    QVERIFY(QDir().mkdir(folder));
    const Ended ended = runHostWithStatus(
        run, {QStringLiteral("--signal"), QStringLiteral("bus"), QStringLiteral("--end-by-signal"),
              QStringLiteral("--upload"), collector.uploadAddress(), QStringLiteral("--choice"), QStringLiteral("1")},
        RLIM_INFINITY, folder);
    QVERIFY2(ended.finished && WIFSIGNALED(ended.status) && WTERMSIG(ended.status) == SIGBUS, describe(ended));
    QVERIFY2(WCOREDUMP(ended.status), describe(ended));
    const QStringList cores = QDir(folder).entryList({QStringLiteral("core*")}, QDir::Files);
    QCOMPARE(cores.size(), 1);
    QVERIFY(QFileInfo(folder + QLatin1Char('/') + cores.first()).size() > 0);
}

QTEST_GUILESS_MAIN(tst_EndBySignal)
#include "tst_endbysignal.moc"
