// SPDX-License-Identifier: MIT
#ifndef JXCOLLECTORFIXTURE_H
#define JXCOLLECTORFIXTURE_H

#include "JxCrashRun.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

// The collection service as a child process on a free loopback port, with a
// store folder of its own. Stopped when the fixture goes.
class JxCollectorFixture
{
public:
    enum class Wait { Listening, Not };
    // With sameStoreAs, on that fixture's store, which must outlive this one.
    // With Wait::Not started only: waitListening() before use, so that a
    // test starts several at the same moment.
    explicit JxCollectorFixture(const QStringList &extraArgs = {}, const JxCollectorFixture *sameStoreAs = nullptr,
                                Wait wait = Wait::Listening)
        : m_storePath(sameStoreAs ? sameStoreAs->storePath() : m_store.path())
    {
        const QString program = jxCollectorPath();
        if (program.isEmpty() || !m_store.isValid())
            return;
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start(program, QStringList{QStringLiteral("--port"), QStringLiteral("0"),
                                             QStringLiteral("--store"), m_storePath}
                                     + extraArgs);
        if (wait == Wait::Listening)
            waitListening();
    }

    bool waitListening()
    {
        if (!m_process.waitForStarted(10000))
            return false;
        static const QRegularExpression listening(QStringLiteral("^listening on ([^ ]+):(\\d+)(/\\S*)"),
                                                  QRegularExpression::MultilineOption);
        QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired()) {
            m_out += m_process.readAllStandardOutput();
            const auto match = listening.match(QString::fromUtf8(m_out));
            if (match.hasMatch()) {
                m_port = match.captured(2).toUShort();
                m_path = match.captured(3);
                // Printed in the same flush as the listening line.
                static const QRegularExpression dashboard(QStringLiteral("^dashboard on [^ ]+:(\\d+)$"),
                                                          QRegularExpression::MultilineOption);
                m_dashboardPort = dashboard.match(QString::fromUtf8(m_out)).captured(1).toUShort();
                return true;
            }
            if (!m_process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
                break;
        }
        return false;
    }

    ~JxCollectorFixture()
    {
        jxStopProcess(m_process);
    }

    bool isRunning() const { return m_port != 0 && m_process.state() == QProcess::Running; }
    // When started with --dashboard.
    quint16 dashboardPort() const { return m_dashboardPort; }
    QUrl dashboardUrl(const QString &pathAndQuery = QStringLiteral("/")) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_dashboardPort) + pathAndQuery);
    }
    quint16 port() const { return m_port; }
    qint64 processId() const { return m_process.processId(); }
    // Exit code and status once it ended by itself, e.g. at its start.
    bool hasExited() const { return m_process.state() == QProcess::NotRunning; }
    // The most memory the process has held so far, in bytes (Linux).
    qint64 peakMemory() const
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(m_process.processId()));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmHWM:"))
                return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
        }
        return -1;
    }
    // Sends SIGTERM and waits for the exit code; -1 when it did not end.
    int stop(int ms = 10000)
    {
        m_process.terminate();
        if (!m_process.waitForFinished(ms))
            return -1;
        m_err += m_process.readAllStandardError();
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }
    // Host, port and path without a scheme, as the library is given it.
    QString uploadAddress() const { return QStringLiteral("127.0.0.1:%1%2").arg(m_port).arg(m_path); }
    QUrl url() const { return QUrl(QStringLiteral("http://") + uploadAddress()); }
    QString storePath() const { return m_storePath; }
    // The reports' files, without the index beside them.
    QStringList storedFiles() const
    {
        return QDir(m_storePath).entryList({QStringLiteral("*.zip"), QStringLiteral("*.txt")}, QDir::Files,
                                              QDir::Name);
    }
    QByteArray log() { return m_err += m_process.readAllStandardError(); }

private:
    QTemporaryDir m_store;
    QString m_storePath;
    QProcess m_process;
    QByteArray m_out;
    QByteArray m_err;
    quint16 m_port = 0;
    quint16 m_dashboardPort = 0;
    QString m_path;
};

// A self-signed certificate for 127.0.0.1 and its key, made by the openssl
// command in a folder of its own.
class JxSelfSignedCertificate
{
public:
    JxSelfSignedCertificate()
    {
        if (!m_dir.isValid())
            return;
        const JxCrashRun::Result openssl = jxRunTool(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                       QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                       QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"),
                       QStringLiteral("-keyout"), keyPath(), QStringLiteral("-out"), certificatePath()}, 30000);
        m_ok = openssl.finished && !openssl.crashed && openssl.exitCode == 0;
    }
    bool isValid() const { return m_ok; }
    QString certificatePath() const { return m_dir.filePath(QStringLiteral("cert.pem")); }
    QString keyPath() const { return m_dir.filePath(QStringLiteral("key.pem")); }
    // The collector's options that serve HTTPS with it.
    QStringList collectorArgs() const
    {
        return {QStringLiteral("--tls-cert"), certificatePath(), QStringLiteral("--tls-key"), keyPath()};
    }

private:
    QTemporaryDir m_dir;
    bool m_ok = false;
};

// Posts body to url and returns the HTTP status, or -1 when no answer came
// (connection refused or reset, or no answer within timeoutMs).
inline int jxPostStatus(QNetworkAccessManager &manager, const QUrl &url, const QByteArray &body,
                        const QByteArray &contentType = QByteArrayLiteral("application/x-www-form-urlencoded"),
                        int timeoutMs = 20000)
{
    QNetworkRequest request(url);
    if (!contentType.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    request.setTransferTimeout(timeoutMs);
    QNetworkReply *reply = manager.post(request, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (reply->isRunning())
        loop.exec();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    reply->deleteLater();
    return status.isValid() ? status.toInt() : -1;
}

#endif
