// SPDX-License-Identifier: MIT
#include "JxCrashRun.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <sys/resource.h>
#include <sys/stat.h>

#ifndef JX_TEST_HOST_PATH
// Lets this file compile in a target whose build defines no host path. The macro has to expand to
// a string literal, because jxTestHostPath() wraps it in QStringLiteral.
#define JX_TEST_HOST_PATH ""
#endif

JxCrashRun::JxCrashRun()
    : m_env(QProcessEnvironment::systemEnvironment())
{
    // The folders must exist before a child starts, and their names must match those in tmpDir(),
    // homeDir() and configDir().
    QDir dir(m_root.path());
    dir.mkpath(QStringLiteral("tmp"));
    dir.mkpath(QStringLiteral("home"));
    dir.mkpath(QStringLiteral("config"));
    // These go into this object's copy of the environment, so the test process keeps its own. A
    // later setEnv() or unsetEnv() overrides them for the runs that follow.
    m_env.insert(QStringLiteral("TMPDIR"), tmpDir());
    m_env.insert(QStringLiteral("HOME"), homeDir());
    m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), configDir());
    m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Most tests read the report files where the crash made them; the test
    // of what a crash leaves behind unsets this.
    m_env.insert(QStringLiteral("JXCRASHRPT_KEEP_CRASH_FOLDER"), QStringLiteral("1"));
    // Sanitized builds: leave the crash signals to the library, and keep a
    // child's leak report from turning its exit status non-zero.
    m_env.insert(QStringLiteral("ASAN_OPTIONS"),
                 QStringLiteral("handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:"
                                "handle_abort=0:allow_user_segv_handler=1:detect_leaks=0:use_sigaltstack=0"));
    m_env.insert(QStringLiteral("UBSAN_OPTIONS"), QStringLiteral("print_stacktrace=1"));
}

namespace {

// Shared by run() and jxRunTool(), which differ only in how they prepare the process. When the
// program cannot be started, the result keeps its defaults (not finished, exit code -1, pid 0) and
// err holds Qt's error text.
JxCrashRun::Result runToEnd(QProcess &process, const QString &program, const QStringList &args, int timeoutMs,
                            const std::function<void(qint64)> &onStarted)
{
    JxCrashRun::Result result;
    // Runs in the child between fork and exec, so the limit binds the child alone and only
    // async-signal-safe calls belong here. It has to be set before start().
    process.setChildProcessModifier([] {
        struct rlimit none = {0, 0};
        setrlimit(RLIMIT_CORE, &none);
    });
    process.start(program, args);
    if (!process.waitForStarted(10000)) {
        result.err = process.errorString().toUtf8();
        return result;
    }
    // Taken now because processId() is 0 again once the child has ended.
    result.pid = process.processId();
    if (onStarted)
        onStarted(result.pid);
    result.finished = process.waitForFinished(timeoutMs);
    if (!result.finished) {
        // The second wait collects the killed child, so that the status read below is final.
        // finished stays false, crashed becomes true and exitCode is 9 for SIGKILL.
        process.kill();
        process.waitForFinished(5000);
    }
    result.crashed = process.exitStatus() == QProcess::CrashExit;
    result.exitCode = process.exitCode();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

} // namespace

JxCrashRun::Result JxCrashRun::run(const QString &program, const QStringList &args, int timeoutMs,
                                   const std::function<void(qint64)> &onStarted)
{
    QProcess process;
    process.setProcessEnvironment(m_env);
    process.setWorkingDirectory(m_root.path());
    return runToEnd(process, program, args, timeoutMs, onStarted);
}

JxCrashRun::Result jxRunTool(const QString &program, const QStringList &args, int timeoutMs)
{
    QProcess process;
    return runToEnd(process, program, args, timeoutMs, {});
}

JxCrashRun::Result JxCrashRun::runHost(const QStringList &args, int timeoutMs,
                                       const std::function<void(qint64)> &onStarted)
{
    // Without this, a host that dies before writing would leave observations() returning the
    // previous run's values.
    QFile::remove(observationsFile());
    return run(jxTestHostPath(), QStringList{QStringLiteral("--out"), observationsFile()} + args,
               timeoutMs, onStarted);
}

QMap<QString, QString> JxCrashRun::observations() const
{
    QMap<QString, QString> values;
    QFile file(observationsFile());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return values;
    while (!file.atEnd()) {
        // readLine() keeps the newline and the chop removes it, so the host must end its last line
        // with one too.
        const QString line = QString::fromUtf8(file.readLine()).chopped(1);
        // Only the first '=' splits: "a=b=c" gives key "a" and value "b=c". A line with no '='
        // (-1) or an empty key (0) is skipped.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq > 0)
            values.insert(line.left(eq), line.mid(eq + 1));
    }
    return values;
}

QString JxCrashRun::crashFolder() const
{
    // QDir::Time sorts newest first, so the first entry belongs to the latest crash when several
    // runs share this root.
    const QFileInfoList folders = QDir(tmpDir()).entryInfoList({QStringLiteral("jxcrashrpt-*")}, QDir::Dirs,
                                                               QDir::Time);
    return folders.isEmpty() ? QString() : folders.first().filePath() + QLatin1Char('/');
}

QByteArray jxReadFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int jxFileMode(const QString &path)
{
    struct stat info;
    // cleanPath() drops a trailing slash such as crashFolder() adds; with it, lstat() would follow
    // a link to a folder.
    if (lstat(QFile::encodeName(QDir::cleanPath(path)).constData(), &info) != 0)
        return -1;
    // The mask drops the file type but keeps the setuid, setgid and sticky bits: mode 040700 gives
    // 0700.
    return int(info.st_mode & 07777);
}

QString jxTestHostPath()
{
    return QStringLiteral(JX_TEST_HOST_PATH);
}

QString jxCollectorPath()
{
#ifdef JX_COLLECTOR_PATH
    return QStringLiteral(JX_COLLECTOR_PATH);
#else
    return QString();
#endif
}

QByteArray describe(const JxCrashRun::Result &result)
{
    QByteArray text = result.finished ? QByteArray() : QByteArray("TIMED OUT; ");
    text += result.crashed ? "killed by signal " : "exit status ";
    text += QByteArray::number(result.exitCode);
    text += "\n--- stdout:\n" + result.out.right(4000) + "\n--- stderr:\n" + result.err.right(4000);
    return text;
}

bool jxSucceeds(const QString &program, const QStringList &args)
{
    // A tool that cannot be started counts as failed too, since finished stays false.
    const JxCrashRun::Result result = jxRunTool(program, args);
    return result.finished && !result.crashed && result.exitCode == 0;
}

int jxMarkedLine(const QString &sourcePath, const QString &marker)
{
    const QStringList lines = QString::fromUtf8(jxReadFile(sourcePath)).split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i)
        if (lines[i].contains(marker))
            return i + 1;
    return -1;
}

void jxStopProcess(QProcess &process)
{
    // Covers a process that never started or that was already stopped.
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}
