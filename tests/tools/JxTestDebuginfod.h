// SPDX-License-Identifier: MIT
#ifndef JXTESTDEBUGINFOD_H
#define JXTESTDEBUGINFOD_H

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include "JxCrashRun.h"

// Debian's debuginfod on a free loopback port, serving a folder of debug
// files of its own; stopped when it goes. The loopback library keeps it off
// every other address.
class JxTestDebuginfod
{
public:
    // Lets a test skip itself where the server is not there, before it constructs one.
    static bool installed() { return QFileInfo(QStringLiteral("/usr/bin/debuginfod")).isExecutable(); }

    // Serves copies of files.
    JxTestDebuginfod(const QStringList &files, const QString &loopbackLibrary)
    {
        // A failed step returns with m_port still 0 and no process started, so isRunning() is how
        // a caller learns of it.
        if (!m_dir.isValid() || !QDir(m_dir.path()).mkpath(QStringLiteral("served")))
            return;
        for (const QString &file : files)
            if (!QFile::copy(file, m_dir.filePath(QStringLiteral("served/") + QFileInfo(file).fileName())))
                return;
        {
            // Port 0 lets the system pick a free port. The inner scope closes the probe before
            // debuginfod starts, or its own bind to that port would fail.
            QTcpServer probe;
            if (!probe.listen(QHostAddress::LocalHost))
                return;
            m_port = probe.serverPort();
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Replaces an LD_PRELOAD inherited from the test's environment.
        env.insert(QStringLiteral("LD_PRELOAD"), loopbackLibrary);
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        // The index lies in the temporary folder beside the served files, so one run leaves
        // nothing for the next.
        m_process.start(QStringLiteral("/usr/bin/debuginfod"),
                        {QStringLiteral("-F"), m_dir.filePath(QStringLiteral("served")), QStringLiteral("-p"),
                         QString::number(m_port), QStringLiteral("-d"), m_dir.filePath(QStringLiteral("index.sqlite")),
                         QStringLiteral("-t"), QStringLiteral("0"), QStringLiteral("-g"), QStringLiteral("0"),
                         QStringLiteral("-c"), QStringLiteral("1")});
        // Back to 0, the mark for a server that did not start.
        if (!m_process.waitForStarted(10000))
            m_port = 0;
    }
    ~JxTestDebuginfod()
    {
        // Runs before the members are destroyed, so the server has stopped when its folder is
        // removed.
        jxStopProcess(m_process);
    }

    bool isRunning() const { return m_port != 0 && m_process.state() == QProcess::Running; }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/").arg(m_port); }
    // Drains the merged output: a second call returns only what came since.
    QByteArray output() { return m_process.readAll(); }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
};

#endif
