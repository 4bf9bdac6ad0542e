// SPDX-License-Identifier: MIT
// A crash always ends by itself, with a report, whatever becomes of the
// crash helper, the descriptors, the process limit or the temporary folder.
// Each row: a bounded run of the test host that ends with status 0; a report
// whose crash site is right reaches the collector, at once or at the next
// start; no empty archive is ever posted; nothing the run started is left
// running.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

#include "JxCollectorFixture.h"
#include "JxCrashLog.h"
#include "JxCrashRun.h"
#include "JxTestZip.h"

namespace {

// Kept as text because it goes to the host as the value of an environment variable. It has to stay
// well under the bound of a whole run on the next line, since several steps may each use up their
// timeout before the host ends.
const QString s_stepTimeout = QStringLiteral("1500");
const int s_boundMs = 20000;

// The folder is found from the test host's own path, so no build path is compiled in: a host at
// /b/bin/jxtesthost gives /b/bin/../lib, which cleanPath turns into /b/lib without asking the
// disk. The test host must therefore sit one folder below the build root.
QString builtLibraryFolder()
{
    return QDir::cleanPath(QFileInfo(jxTestHostPath()).absolutePath() + QStringLiteral("/../lib"));
}

// Found in the same way as the library folder. The scripts of the rows "killed" and "others-write"
// start this real helper, so those rows fail for what is done to it and not for want of a working
// one.
QString shippedHelper()
{
    return QDir::cleanPath(QFileInfo(jxTestHostPath()).absolutePath() + QStringLiteral("/../libexec/jxcrashrpt/jxcrash-handler"));
}

// Writes first and sets the permissions last, by an explicit call, so the umask has no say in
// them. The row "others-write" depends on that: a umask of 022 would otherwise take away the very
// bits it is about. False as soon as one step fails.
bool writeProgram(const QString &path, const QByteArray &text, QFile::Permissions permissions)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.setPermissions(permissions);
}

// Mode 0755: the owner alone may write, everyone may read and run. The test starts from this and
// changes only the bits a row is about.
const QFile::Permissions s_private = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
    | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;

// The processes this one adopted as their parents ended: whatever a run
// left behind. Killed and reaped here.
QList<pid_t> leftovers(qint64 collectorPid)
{
    // Works only after initTestCase has made this process a subreaper; before that, orphans would
    // go to another parent and the list would be empty for the wrong reason. The collector is a
    // child too and is meant to run on, hence the pid to leave out.
    QList<pid_t> found;
    // Up to 30 looks, 100 ms apart, give a helper that is just ending about three seconds. The
    // list is built anew each time, so only what the last look saw counts as left behind.
    for (int attempt = 0; attempt < 30; ++attempt) {
        found.clear();
        // The kernel lists children under the thread that owns them, so every thread of this
        // process is read, not just the main one.
        for (const QString &task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            for (const QByteArray &child : jxReadFile(QStringLiteral("/proc/self/task/%1/children").arg(task)).split(' '))
                if (child.toLongLong() > 0 && child.toLongLong() != collectorPid)
                    found << pid_t(child.toLongLong());
        // A helper ends a moment after the crashed process.
        for (pid_t pid : std::as_const(found))
            waitpid(pid, nullptr, WNOHANG);
        if (found.isEmpty())
            break;
        QThread::msleep(100);
    }
    // Reached with entries only when the looks ran out. They are killed so that one failed row
    // does not disturb the next, and the waitpid without WNOHANG leaves no zombie to be found
    // there.
    for (pid_t pid : std::as_const(found)) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    // Still holds the pids that were just killed: the caller takes an empty list as success.
    return found;
}

// The function's range in the test host, for a frame that only names its
// module and offset.
bool offsetInFunction(qint64 offset, const QString &function)
{
    // With -S each line reads address, size, type, name. -C turns the names into the demangled
    // form that the rows use, such as JxFaults::doubleFree().
    const JxCrashRun::Result nm = jxRunTool(QStringLiteral("nm"), {QStringLiteral("-C"), QStringLiteral("-S"),
                                                                 QStringLiteral("--defined-only"), jxTestHostPath()});
    for (const QByteArray &line : nm.out.split('\n')) {
        // A symbol without a size gives fewer than four parts and is passed over, as it has no
        // range to test. The name is compared at the end of the whole line because a demangled
        // name may itself hold spaces and be split.
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() < 4 || !line.endsWith(function.toUtf8()))
            continue;
        const qint64 start = parts[0].toLongLong(nullptr, 16);
        const qint64 size = parts[1].toLongLong(nullptr, 16);
        // A return address points behind its call, and behind the function when the call is its
        // last instruction. One is taken off for that: with start 0x1200 and size 0x40, offset
        // 0x1240 is tested as 0x123f and still counts, while 0x1241 does not.
        if (offset - 1 >= start && offset - 1 < start + size)
            return true;
    }
    return false;
}

// The crash site: the function among the named frames, or, in a minimal
// report, among the test host's frames by offset.
bool siteIsRight(const JxCrashLog &log, const QString &function)
{
    // The cheap test comes first; nm is run only for a report that does not name the function.
    if (log.functions.contains(function))
        return true;
    for (const QXmlStreamAttributes &frame : log.frames) {
        // Offsets are relative to their module, and nm reads the test host alone, so a frame of
        // another library could match by chance and is left out.
        if (!jxValue(frame, "ModuleName").endsWith(QLatin1String("/jxtesthost")))
            continue;
        bool ok = false;
        // The first character is a prefix and is dropped before the rest is read as hexadecimal. A
        // missing or malformed offset leaves ok false, and the frame is skipped instead of being
        // tested as offset 0.
        const qint64 offset = jxValue(frame, "Offset").mid(1).toLongLong(&ok, 16);
        if (ok && offsetInFunction(offset, function))
            return true;
    }
    return false;
}

// A small file system over the run's temporary folder, unmounted when done.
class TemporaryMount
{
public:
    // Never fails loudly: without root, or when mount refuses, mounted() stays false and the
    // caller skips the row. The path is kept in its encoded form for the remount and the unmount.
    TemporaryMount(const QString &where, const char *options) : m_where(QFile::encodeName(where))
    {
        m_mounted = geteuid() == 0 && mount("tmpfs", m_where.constData(), "tmpfs", 0, options) == 0;
    }
    ~TemporaryMount()
    {
        // Only a mount made here is undone. MNT_DETACH takes it out of the tree even while some
        // process still has a file open in it, where a plain unmount would fail as busy.
        if (m_mounted)
            umount2(m_where.constData(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }
    // Changes the mount in place, so it needs a mount that succeeded before. It is a step of its
    // own because the file system starts out writable.
    bool remountReadOnly()
    {
        return mount(nullptr, m_where.constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

private:
    QByteArray m_where;
    bool m_mounted = false;
};

} // namespace

// One test function runs over all rows. Each row pairs a crash with a state of the helper and a
// state of the surroundings, and the same checks follow whichever it was.
class tst_CrashEnds : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void endsWithAReport_data();
    void endsWithAReport();

private:
    QTemporaryDir m_bundle; // an application that ships the library alone
};

void tst_CrashEnds::initTestCase()
{
    // Adopts what a run leaves behind, to find it.
    QVERIFY(prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0);
    // From here on only a lib folder is filled, with no libexec beside it. The copies are real
    // files even where the build has symbolic links, as QFile::copy follows them.
    QVERIFY(m_bundle.isValid());
    QVERIFY(QDir(m_bundle.path()).mkpath(QStringLiteral("lib")));
    const QDir built(builtLibraryFolder());
    for (const QString &name : built.entryList({QStringLiteral("libJX*.so*")}, QDir::Files | QDir::System))
        QVERIFY(QFile::copy(built.filePath(name), m_bundle.filePath(QStringLiteral("lib/") + name)));
}

// The rows change one thing at a time: a broken helper comes with plain surroundings, and bad
// surroundings come with the shipped helper, so a failing row points at its cause. Only the rows
// with the trapping callback add a second condition to a missing helper.
void tst_CrashEnds::endsWithAReport_data()
{
    QTest::addColumn<QStringList>("crash");
    QTest::addColumn<QString>("function"); // the crash site
    QTest::addColumn<QString>("helper");   // shipped, missing, not-executable, hangs, dies, killed, others-write
    QTest::addColumn<QString>("world");    // plain, full-tmp, read-only-tmp, no-tracing, descriptors, descriptors-inherited

    const QStringList doubleFree{QStringLiteral("--signal"), QStringLiteral("double-free"), QStringLiteral("--thread"),
                                 QStringLiteral("main")};
    const QStringList workerMainBlocked{QStringLiteral("--signal"), QStringLiteral("bus"), QStringLiteral("--thread"),
                                        QStringLiteral("worker"), QStringLiteral("--main-waits"), QStringLiteral("mutex"),
                                        QStringLiteral("--workflow-timeout"), QStringLiteral("300")};
    const QStringList nullWrite{QStringLiteral("--signal"), QStringLiteral("segv"), QStringLiteral("--thread"),
                                QStringLiteral("main")};
    // The function is the innermost one of the test's own code that the report must show. The rows
    // below pick kinds by index, so kinds[2] has to remain the null write.
    const struct
    {
        const char *name;
        QStringList args;
        QString function;
    } kinds[] = {
        {"double free on main", doubleFree, QStringLiteral("JxFaults::doubleFree()")},
        {"worker fault, main blocked", workerMainBlocked, QStringLiteral("jxTestWorkerThreadBody(JxFaults::Kind)")},
        {"null write on main", nullWrite, QStringLiteral("jxTestMainThreadCrash(JxFaults::Kind)")},
    };
    // Three kinds by six helpers make 18 rows, named like "double free on main, helper hangs".
    for (const auto &kind : kinds)
        for (const char *helper : {"missing", "not-executable", "hangs", "dies", "killed", "others-write"})
            QTest::addRow("%s, helper %s", kind.name, helper) << kind.args << kind.function << QString::fromLatin1(helper)
                                                            << QStringLiteral("plain");
    for (const char *world : {"full-tmp", "read-only-tmp"})
        QTest::addRow("null write on main, %s", world) << nullWrite << kinds[2].function << QStringLiteral("shipped")
                                                       << QString::fromLatin1(world);
    for (const auto &kind : {kinds[0], kinds[1]})
        QTest::addRow("%s, tracing refused", kind.name) << kind.args << kind.function << QStringLiteral("shipped")
                                                        << QStringLiteral("no-tracing");
    // A thread of the crash path gives up by SIGTRAP, as GLib does.
    for (const char *helper : {"shipped", "missing"})
        QTest::addRow("null write on main, a thread of the callback traps, helper %s", helper)
            << nullWrite + QStringList{QStringLiteral("--callback-traps")} << kinds[2].function
            << QString::fromLatin1(helper) << QStringLiteral("plain");
    // Used up at the fault, by a host that leaks.
    for (const auto &kind : kinds)
        for (const char *world : {"descriptors", "descriptors-inherited", "processes-soft", "processes-hard"})
            QTest::addRow("%s, %s used up", kind.name, world) << kind.args << kind.function << QStringLiteral("shipped")
                                                             << QString::fromLatin1(world);
}

// Prepares the helper, then the surroundings, then the arguments, runs the host once to crash, and
// checks how it ended before looking at the report. If the collector has no archive yet, a second
// run without a crash has to deliver it. The checks of the archive are the same for both ways.
void tst_CrashEnds::endsWithAReport()
{
    QFETCH(QStringList, crash);
    QFETCH(QString, function);
    QFETCH(QString, helper);
    QFETCH(QString, world);
    if (qEnvironmentVariableIsSet("JX_SANITIZED") && crash.contains(QStringLiteral("double-free")))
        QSKIP("the sanitizer owns heap errors");
    // The sanitizer's runtime reads /proc itself at the fault and stops the
    // process when it cannot open it.
    if (qEnvironmentVariableIsSet("JX_SANITIZED") && world.startsWith(QLatin1String("descriptors")))
        QSKIP("the sanitizer's own runtime needs a descriptor at the fault");

    // Started before the host, which needs its address, and kept through both runs.
    JxCollectorFixture collector;
    QVERIFY(collector.isRunning());
    JxCrashRun run;
    run.setEnv(QStringLiteral("JXCRASHRPT_STEP_TIMEOUT_MS"), s_stepTimeout);
    const QString program = run.root() + QStringLiteral("/helper");
    if (helper == QLatin1String("missing")) {
        // The host is pointed at the copied libraries, which have no helper near them. No helper
        // path is set in this case, as that would name one after all.
        run.setEnv(QStringLiteral("LD_LIBRARY_PATH"), m_bundle.filePath(QStringLiteral("lib")));
    } else if (helper != QLatin1String("shipped")) {
        QByteArray script = "#!/bin/sh\n";
        QFile::Permissions permissions = s_private;
        // The file is there and its text is valid; only the right to run it is lacking, which sets
        // this apart from a missing helper.
        if (helper == QLatin1String("not-executable")) {
            permissions = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
        } else if (helper == QLatin1String("hangs")) {
            // exec puts sleep in place of the shell, under the same pid. Without it, killing the
            // helper would end the shell alone and leave sleep to be found by leftovers().
            script += "exec sleep 600\n";
        } else if (helper == QLatin1String("dies")) {
            script += "kill -SEGV $$\n";
        } else if (helper == QLatin1String("killed")) {
            // The real helper, killed once its report files are under way.
            script += "'" + QFile::encodeName(shippedHelper()) + "' \"$@\" &\nchild=$!\ni=0\n"
                      "while [ $i -lt 1000 ]; do\n"
                      "  for f in \"$TMPDIR\"/jxcrashrpt-*/crashrpt.xml; do [ -e \"$f\" ] && break 2; done\n"
                      "  sleep 0.005; i=$((i+1))\n"
                      "done\nkill -9 $child\nexit 0\n";
        } else if (helper == QLatin1String("others-write")) {
            // exec again, so the process that was started is the helper itself, with the same
            // arguments and descriptors.
            script += "exec '" + QFile::encodeName(shippedHelper()) + "' \"$@\"\n";
            permissions |= QFile::WriteGroup | QFile::WriteOther;
        }
        QVERIFY(writeProgram(program, script, permissions));
        run.setEnv(QStringLiteral("JXCRASHRPT_CRASH_HELPER"), program);
    }
    // Declared after run and so destroyed before it, on every early return as well: the folder is
    // unmounted before the run that owns it goes.
    std::unique_ptr<TemporaryMount> mount;
    if (world == QLatin1String("full-tmp") || world == QLatin1String("read-only-tmp")) {
        // Small enough to fill in a moment: 512k holds at most 128 blocks of 4096 bytes.
        mount = std::make_unique<TemporaryMount>(run.tmpDir(), "size=512k,mode=0700");
        if (!mount->mounted())
            QSKIP("no tmpfs can be mounted here (not root, or no right to mount)");
        if (world == QLatin1String("full-tmp")) {
            QFile filler(run.tmpDir() + QStringLiteral("/filler"));
            QVERIFY(filler.open(QIODevice::WriteOnly));
            const QByteArray block(4096, 'x');
            // The flush is what finds the limit, since QFile buffers and write alone can succeed
            // on a full file system. The file stays after it is closed, so the space remains used.
            while (filler.write(block) == block.size() && filler.flush()) {
            }
        } else {
            QVERIFY(mount->remountReadOnly());
        }
    }
    QStringList args = crash;
    if (world == QLatin1String("no-tracing"))
        args << QStringLiteral("--refuse-tracing");
    if (world.startsWith(QLatin1String("descriptors")))
        args << QStringLiteral("--use-up-descriptors")
             << (world.endsWith(QLatin1String("inherited")) ? QStringLiteral("inherit") : QStringLiteral("cloexec"));
    // The process limit binds only a user without the right to pass it.
    const bool asUser = world.startsWith(QLatin1String("processes"));
    // Every skip comes before anything is changed, and the setpriv trial runs test -x as the
    // target user, because root's own view of the build folder proves nothing.
    if (asUser) {
        if (geteuid() != 0 || !QFileInfo::exists(QStringLiteral("/usr/bin/setpriv")))
            QSKIP("the process limit needs a switch to an unprivileged user (root and setpriv)");
        // A build inside root's own home (a clone in /root) is closed to it.
        if (!jxSucceeds(QStringLiteral("/usr/bin/setpriv"), {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                                            QStringLiteral("--clear-groups"), QStringLiteral("--"),
                                                            QStringLiteral("test"), QStringLiteral("-x"), jxTestHostPath()}))
            QSKIP("the unprivileged user cannot reach the build folder");
        // Cuts off the ten characters of "processes-", so "processes-soft" passes soft and
        // "processes-hard" passes hard.
        args << QStringLiteral("--use-up-processes") << world.mid(int(strlen("processes-")));
        // The folder was made by root; the host under the other user has to write its observations
        // and reports there.
        QVERIFY(jxSucceeds(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("65534:65534"), run.root()}));
    }
    // Both starts of the host go through here, so the second runs as the same user as the first
    // and can reach what that one kept.
    const auto runHost = [&run, asUser](const QStringList &hostArgs) {
        if (!asUser)
            return run.runHost(hostArgs, s_boundMs);
        // The observations of an earlier run would otherwise be read as this one's if the host
        // ended before writing its own.
        QFile::remove(run.observationsFile());
        return run.run(QStringLiteral("/usr/bin/setpriv"),
                       QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                   QStringLiteral("--clear-groups"), QStringLiteral("--"), jxTestHostPath(),
                                   QStringLiteral("--out"), run.observationsFile()}
                           + hostArgs,
                       s_boundMs);
    };
    args << QStringLiteral("--segv-opt-in") << QStringLiteral("--choice") << QStringLiteral("1") << QStringLiteral("--upload")
         << collector.uploadAddress() << QStringLiteral("--transfer-timeout") << QStringLiteral("5000");
    const JxCrashRun::Result result = runHost(args);
    // The host must leave by an exit with status 0, not by the signal, and within the bound; a
    // hang shows as not finished.
    QVERIFY2(result.finished && !result.crashed && result.exitCode == 0, describe(result));
    const QMap<QString, QString> seen = run.observations();
    const QString guid = seen.value(QStringLiteral("crashGuid"));
    QVERIFY(!guid.isEmpty());
    // Only the host can tell whether the filter was accepted, so this skip has to wait until after
    // the run.
    if (world == QLatin1String("no-tracing") && seen.value(QStringLiteral("tracingRefused")) != QLatin1String("1"))
        QSKIP("this kernel takes no seccomp filter from the test host");
    if (asUser)
        QCOMPARE(seen.value(QStringLiteral("processLimitSet")), QStringLiteral("1"));
    // Guards the row against passing for nothing: without descriptors taken, the crash would have
    // been an ordinary one.
    if (world.startsWith(QLatin1String("descriptors")))
        QVERIFY(seen.value(QStringLiteral("descriptorsTaken")).toInt() > 0);
    if (helper == QLatin1String("others-write"))
        QVERIFY2(result.err.contains("not taken (others may write it)"), result.err.constData());
    // Must come before the second start, so that whatever is found belongs to the crash.
    QVERIFY(leftovers(collector.processId()).isEmpty());

    // Sent at once, or kept and sent by the next start.
    const QString stored = collector.storePath() + QLatin1Char('/') + guid + QStringLiteral(".zip");
    const bool sentByNextStart = !QFile::exists(stored);
    if (sentByNextStart) {
        // Gives the next start the plain folder beneath, writable again. What the small file
        // system held is gone with it, so a report sent now was kept somewhere else.
        mount.reset();
        const JxCrashRun::Result next =
            runHost({QStringLiteral("--pending-until"), QStringLiteral("0"), QStringLiteral("--choice"), QStringLiteral("1"),
                     QStringLiteral("--upload"), collector.uploadAddress()});
        QVERIFY2(next.finished && next.exitCode == 0, describe(next));
    }
    QVERIFY2(QFile::exists(stored), collector.log().constData());
    const JxCrashLog log = JxCrashLog::parse(JxTestZip::fromFile(stored).fileData(QStringLiteral("crashinfo.xml")));
    QVERIFY(log.wellFormed);
    QVERIFY2(siteIsRight(log, function), qPrintable(log.functions.mid(0, 30).join(QLatin1Char('\n'))));
    // A minimal report that the next start took up has its frames named there.
    if (sentByNextStart && log.first.contains(QStringLiteral("MinimalReport")))
        QVERIFY2(log.functions.contains(function), qPrintable(log.functions.mid(0, 30).join(QLatin1Char('\n'))));
    // Read at the end, so it covers both starts; a refused empty upload fails the row even when a
    // good archive followed it.
    const QByteArray collectorLog = collector.log();
    QVERIFY2(!collectorLog.contains("empty archive") && !collectorLog.contains(" 400 "), collectorLog.constData());
}

QTEST_GUILESS_MAIN(tst_CrashEnds)
#include "tst_crashends.moc"
