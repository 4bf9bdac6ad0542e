// SPDX-License-Identifier: MIT
#ifndef JXCRASHRUN_H
#define JXCRASHRUN_H

#include <QMap>
#include <functional>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Runs a program (normally the test host) as a child process in a private
// world: its own TMPDIR, HOME and XDG_CONFIG_HOME, no core dumps, offscreen
// GUI, the crash's own folder kept for the test to read, and a bounded wait
// that kills a child that hangs.
class JxCrashRun
{
public:
    JxCrashRun();

    QString root() const { return m_root.path(); }
    QString tmpDir() const { return m_root.path() + QStringLiteral("/tmp"); }
    QString homeDir() const { return m_root.path() + QStringLiteral("/home"); }
    QString configDir() const { return m_root.path() + QStringLiteral("/config"); }
    // The private folder the last crash made under tmpDir() for its report
    // files, with a separator; empty when there is none.
    QString crashFolder() const;
    // Where the test host writes what it observed (key=value lines).
    QString observationsFile() const { return m_root.path() + QStringLiteral("/observations.txt"); }

    void setEnv(const QString &name, const QString &value) { m_env.insert(name, value); }
    void unsetEnv(const QString &name) { m_env.remove(name); }
    QProcessEnvironment environment() const { return m_env; }

    struct Result
    {
        bool finished = false; // false: killed after the timeout
        bool crashed = false;  // ended by a signal
        int exitCode = -1;     // exit status, or the signal number when crashed
        QByteArray out;
        QByteArray err;
        qint64 pid = 0;
    };

    // Runs program with args. onStarted, when given, is called once the child
    // runs (to send it a signal, say).
    Result run(const QString &program, const QStringList &args, int timeoutMs = 60000,
               const std::function<void(qint64 pid)> &onStarted = {});

    // Runs the test host with args and --out pointing at observationsFile().
    Result runHost(const QStringList &args, int timeoutMs = 60000,
                   const std::function<void(qint64 pid)> &onStarted = {});

    // The observations of the last runHost; later lines win for a repeated key.
    QMap<QString, QString> observations() const;

private:
    QTemporaryDir m_root;
    QProcessEnvironment m_env;
};

// The whole file, empty when it cannot be read.
QByteArray jxReadFile(const QString &path);

// A tool the test needs (openssl, objcopy, …) run to its end in the test's
// own environment, killed after timeoutMs.
JxCrashRun::Result jxRunTool(const QString &program, const QStringList &args, int timeoutMs = 60000);

// Whether a tool run with jxRunTool ended by itself with exit status 0.
bool jxSucceeds(const QString &program, const QStringList &args);

// The line number (from 1) of the first line of a source file that
// contains marker; -1 when none does.
int jxMarkedLine(const QString &sourcePath, const QString &marker);

// The permission bits of path (not following a link), -1 if it is missing.
int jxFileMode(const QString &path);

// Stops a server a test started: asked first, killed after 5 s.
void jxStopProcess(QProcess &process);

// The test host program.
QString jxTestHostPath();

// The collection service program, when it is built.
QString jxCollectorPath();

// A readable form of a result, for failure messages.
QByteArray describe(const JxCrashRun::Result &result);

#endif
