// SPDX-License-Identifier: MIT
#ifndef JXPOSTGRESFIXTURE_H
#define JXPOSTGRESFIXTURE_H

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <memory>
#include <unistd.h>

// A PostgreSQL server of the test's own: a new cluster in a temporary
// folder, reached only through a socket in that folder, stopped when the
// fixture goes. PostgreSQL refuses to run as root, so as root the server
// runs as "nobody".
class JxPostgresFixture
{
public:
    // For a test row on PostgreSQL: a server of the row's own, and the
    // collector's arguments pointing at it; null for a row on SQLite.
    static std::unique_ptr<JxPostgresFixture> forCollector(bool postgresql, QStringList *collectorArgs)
    {
        if (!postgresql)
            return nullptr;
        auto server = std::make_unique<JxPostgresFixture>();
        // A server that failed to start is still returned, with collectorArgs left as it was, so
        // the caller has to check isRunning() and can then report why().
        if (server->isRunning())
            *collectorArgs << QStringLiteral("--database") << server->url();
        return server;
    }

    // Tests run without fsync; a benchmark asks for a durable server.
    explicit JxPostgresFixture(bool durable = false)
    {
        // Each early return below leaves m_running false, and the reason in m_why; the destructor
        // then has no server to stop.
        const QString bin = binFolder();
        if (bin.isEmpty()) {
            m_why = QStringLiteral("no initdb and pg_ctl (Debian package postgresql)");
            return;
        }
        if (!m_root.isValid()) {
            m_why = QStringLiteral("no temporary folder");
            return;
        }
        m_root.setAutoRemove(true);
        m_asRoot = geteuid() == 0;
        if (m_asRoot && QStandardPaths::findExecutable(QStringLiteral("runuser")).isEmpty()) {
            m_why = QStringLiteral("running as root without runuser to start PostgreSQL as nobody");
            return;
        }
        m_pgCtl = bin + QStringLiteral("/pg_ctl");
        // The server's user must reach its folder.
        QFile::setPermissions(m_root.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                 | QFileDevice::ExeGroup | QFileDevice::ExeOther);
        // Run as root itself, since nobody could not take over a folder it does not own. initdb,
        // run as nobody, can then create the data folder inside.
        if (m_asRoot && !run(QStringLiteral("chown"), {QStringLiteral("nobody"), m_root.path()}, false))
            return;
        // With "trust" no password is asked for, and url() carries none. The superuser made here,
        // jxtest, is the user url() names.
        if (!run(bin + QStringLiteral("/initdb"),
                 {QStringLiteral("-D"), dataDir(), QStringLiteral("-A"), QStringLiteral("trust"), QStringLiteral("-U"),
                  QStringLiteral("jxtest"), QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--no-sync"),
                  QStringLiteral("--locale=C")},
                 true))
            return;
        // An empty listen_addresses turns TCP off; -k puts the socket in the temporary folder, the
        // same path url() passes as host.
        const QString options = QStringLiteral("-c listen_addresses='' -k %1 -c fsync=%2 -c max_connections=100")
                                    .arg(m_root.path(), durable ? QStringLiteral("on") : QStringLiteral("off"));
        // -w returns only once the server accepts connections or 60 seconds have gone, which is
        // within the 90 seconds run() allows, so pg_ctl can report its own timeout.
        if (!run(m_pgCtl, {QStringLiteral("-D"), dataDir(), QStringLiteral("-o"), options, QStringLiteral("-l"),
                           m_root.path() + QStringLiteral("/server.log"), QStringLiteral("-w"), QStringLiteral("-t"),
                           QStringLiteral("60"), QStringLiteral("start")},
                 true))
            return;
        m_running = true;
    }

    ~JxPostgresFixture()
    {
        // Stopped here because m_root is destroyed after this body, and removes the folder the
        // server still uses. "immediate" skips the shutdown checkpoint: the data is thrown away
        // anyway.
        if (m_running)
            run(m_pgCtl, {QStringLiteral("-D"), dataDir(), QStringLiteral("-m"), QStringLiteral("immediate"),
                          QStringLiteral("-w"), QStringLiteral("stop")},
                true);
    }

    bool isRunning() const { return m_running; }
    // Why the server is not running.
    QString why() const { return m_why; }
    QString url() const
    {
        // For libpq the host parameter replaces localhost, and a value starting with a slash is a
        // socket folder, not a host name.
        return QStringLiteral("postgresql://jxtest@localhost/postgres?host=") + m_root.path();
    }

private:
    static QString binFolder()
    {
        const QString onPath = QStandardPaths::findExecutable(QStringLiteral("pg_ctl"));
        if (!onPath.isEmpty())
            return QFileInfo(onPath).absolutePath();
        // Debian keeps the server's programs off PATH, one folder per version.
        const QDir versions(QStringLiteral("/usr/lib/postgresql"));
        // Reversed name order tries 16 before 15. A folder counts only with both programs in it;
        // if /usr/lib/postgresql is missing, the list is empty and so is the result.
        for (const QString &version : versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::Reversed)) {
            const QString bin = versions.filePath(version + QStringLiteral("/bin"));
            if (QFileInfo::exists(bin + QStringLiteral("/pg_ctl")) && QFileInfo::exists(bin + QStringLiteral("/initdb")))
                return bin;
        }
        return QString();
    }

    QString dataDir() const { return m_root.path() + QStringLiteral("/data"); }

    // Runs a program to its end, true only for a normal exit with status 0; otherwise m_why gets
    // the reason. asServerUser matters only when the test is root.
    bool run(const QString &program, const QStringList &args, bool asServerUser)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        // The test's own working directory may be closed to nobody; this folder is not.
        process.setWorkingDirectory(m_root.path());
        // The "--" ends runuser's own options, so that -D and the rest reach the program.
        if (asServerUser && m_asRoot)
            process.start(QStringLiteral("runuser"), QStringList{QStringLiteral("-u"), QStringLiteral("nobody"),
                                                                 QStringLiteral("--"), program} + args);
        else
            process.start(program, args);
        // Also false when the program could not be started at all.
        if (!process.waitForFinished(90000)) {
            process.kill();
            process.waitForFinished(5000);
            m_why = program + QStringLiteral(" did not finish");
            return false;
        }
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            m_why = program + QStringLiteral(" failed: ") + QString::fromLocal8Bit(process.readAll());
            // The log exists only once a start was tried; its last 2000 bytes tell why the server
            // gave up.
            QFile log(m_root.path() + QStringLiteral("/server.log"));
            if (log.open(QIODevice::ReadOnly))
                m_why += QString::fromLocal8Bit(log.readAll().right(2000));
            return false;
        }
        return true;
    }

    QTemporaryDir m_root{QDir::tempPath() + QStringLiteral("/jxpg-XXXXXX")};
    QString m_pgCtl;
    QString m_why;
    bool m_asRoot = false;
    bool m_running = false;
};

#endif
