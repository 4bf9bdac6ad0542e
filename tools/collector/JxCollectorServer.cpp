#include "JxCollectorServer.h"

#include "JxUploadForm.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QSaveFile>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <cstdio>

static constexpr int sStoreRetryAfterSeconds = 60;

static void logLine(const QHostAddress &peer, const QByteArray &method, const QByteArray &path,
                    int status, const QByteArray &text)
{
    const QByteArray line = QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toLatin1() + ' '
        + peer.toString().toLatin1() + ' ' + method + ' ' + path + ' ' + QByteArray::number(status) + ' '
        + text + '\n';
    fputs(line.constData(), stderr);
    fflush(stderr);
}

// Qt's HTTP server reads a whole request into memory before anyone sees it.
// This guard sits in front of it on each connection: it refuses a request
// once more bytes have come than the largest body allowed plus room for the
// headers, and drops a connection on which nothing moves for too long, so
// that neither a flood nor a stalled client can exhaust the service.
class JxConnectionGuard : public QObject
{
public:
    JxConnectionGuard(QTcpSocket *socket, qint64 budget, int idleTimeoutMs)
        : QObject(socket)
        , m_socket(socket)
        , m_budget(budget)
    {
        // Connected before the HTTP server connects its own slot, so this one
        // sees the bytes first.
        connect(socket, &QTcpSocket::readyRead, this, &JxConnectionGuard::onReadyRead);
        // A response ends a request; the next one starts with a full budget.
        connect(socket, &QTcpSocket::bytesWritten, this, [this] {
            m_received = 0;
            touch();
        });
        if (idleTimeoutMs > 0) {
            m_idle.setSingleShot(true);
            m_idle.setInterval(idleTimeoutMs);
            connect(&m_idle, &QTimer::timeout, this, [this] {
                logLine(m_socket->peerAddress(), "-", "-", 408, "idle connection dropped");
                m_socket->abort();
            });
            m_idle.start();
        }
    }

    static bool isRejected(const QTcpSocket *socket)
    {
        return socket->property("jxRejected").toBool();
    }

private:
    void touch()
    {
        if (m_idle.interval() > 0)
            m_idle.start();
    }

    void onReadyRead()
    {
        touch();
        if (isRejected(m_socket)) {
            m_socket->readAll();
            return;
        }
        m_received += m_socket->bytesAvailable();
        if (m_received <= m_budget)
            return;
        m_socket->setProperty("jxRejected", true);
        m_socket->readAll();
        static const char response[] = "HTTP/1.1 413 Payload Too Large\r\n"
                                       "Content-Type: text/plain\r\n"
                                       "Content-Length: 18\r\n"
                                       "Connection: close\r\n\r\n"
                                       "request too large\n";
        m_socket->write(response, sizeof response - 1);
        logLine(m_socket->peerAddress(), "-", "-", 413, "request too large, connection closed");
        m_socket->disconnectFromHost();
    }

    QTcpSocket *m_socket;
    qint64 m_budget;
    qint64 m_received = 0;
    QTimer m_idle;
};

class JxGuardedTcpServer : public QTcpServer
{
public:
    JxGuardedTcpServer(qint64 budget, int idleTimeoutMs, const QSslConfiguration &tls, QObject *parent)
        : QTcpServer(parent)
        , m_budget(budget)
        , m_idleTimeoutMs(idleTimeoutMs)
        , m_tls(tls)
    {
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        // With TLS the guard and the HTTP server both see the decrypted
        // stream; a failed handshake ends the connection.
        QTcpSocket *socket = m_tls.isNull() ? new QTcpSocket(this) : new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        if (auto *tls = qobject_cast<QSslSocket *>(socket)) {
            tls->setSslConfiguration(m_tls);
            connect(tls, &QSslSocket::sslErrors, tls, &QSslSocket::abort);
            tls->startServerEncryption();
        }
        new JxConnectionGuard(socket, m_budget, m_idleTimeoutMs);
        addPendingConnection(socket);
    }

private:
    qint64 m_budget;
    int m_idleTimeoutMs;
    QSslConfiguration m_tls;
};

JxCollectorServer::JxCollectorServer(const Options &options, QObject *parent)
    : QAbstractHttpServer(parent)
    , m_options(options)
    , m_rateLimiter(options.rateLimitPerMinute)
{
    m_clock.start();
}

quint16 JxCollectorServer::start(const QHostAddress &address, quint16 port)
{
    static const qint64 headerRoom = 64 * 1024;
    QSslConfiguration tls;
    if (!m_options.tlsCertificate.isNull()) {
        tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(m_options.tlsCertificate);
        tls.setPrivateKey(m_options.tlsKey);
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    }
    m_tcpServer = new JxGuardedTcpServer(m_options.maxBody + headerRoom, m_options.idleTimeoutMs, tls, this);
    if (!m_tcpServer->listen(address, port))
        return 0;
    bind(m_tcpServer);
    return m_tcpServer->serverPort();
}

static QByteArray methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get: return "GET";
    case QHttpServerRequest::Method::Put: return "PUT";
    case QHttpServerRequest::Method::Delete: return "DELETE";
    case QHttpServerRequest::Method::Post: return "POST";
    case QHttpServerRequest::Method::Head: return "HEAD";
    case QHttpServerRequest::Method::Options: return "OPTIONS";
    case QHttpServerRequest::Method::Patch: return "PATCH";
    default: return "OTHER";
    }
}

void JxCollectorServer::reply(const QHttpServerRequest &request, QTcpSocket *socket, int status,
                              const QByteArray &text, int retryAfterSeconds)
{
    logLine(request.remoteAddress(), methodName(request.method()), request.url().path().toUtf8(), status, text);
    QHttpServerResponder responder = makeResponder(request, socket);
    const auto code = static_cast<QHttpServerResponder::StatusCode>(status);
    if (retryAfterSeconds > 0)
        responder.write(text + '\n',
                        {{"Content-Type", "text/plain"}, {"Retry-After", QByteArray::number(retryAfterSeconds)}},
                        code);
    else
        responder.write(text + '\n', QByteArrayLiteral("text/plain"), code);
}

bool JxCollectorServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    // The guard has answered this one already.
    if (JxConnectionGuard::isRejected(socket))
        return true;

    if (const int wait = m_rateLimiter.secondsToWait(request.remoteAddress(), m_clock.elapsed())) {
        reply(request, socket, 429, "too many requests from this address", wait);
        return true;
    }
    if (request.url().path() != m_options.path) {
        reply(request, socket, 404, "no such path");
        return true;
    }
    if (request.method() != QHttpServerRequest::Method::Post) {
        reply(request, socket, 405, "uploads are POSTed");
        return true;
    }
    if (request.body().size() > m_options.maxBody) {
        reply(request, socket, 413, "request too large");
        return true;
    }
    const QByteArray contentType = request.value("Content-Type").split(';').first().trimmed().toLower();
    if (contentType != "application/x-www-form-urlencoded") {
        reply(request, socket, 415, "expected application/x-www-form-urlencoded");
        return true;
    }
    switch (m_options.mode) {
    case Mode::Fail:
        reply(request, socket, 500, "refused (fail mode)");
        return true;
    case Mode::NoAnswer:
        logLine(request.remoteAddress(), "POST", request.url().path().toUtf8(), 0, "held without an answer (no-answer mode)");
        return true;
    case Mode::Store:
        break;
    }

    JxUpload upload;
    QByteArray why;
    if (!JxUploadForm::readUpload(request.body(), &upload, &why)) {
        reply(request, socket, 400, why);
        return true;
    }
    QByteArray text;
    const int status = store(upload, &text);
    // A store that cannot be written now may be again soon (a full disk
    // cleared, a mount back): the client is asked to come back.
    reply(request, socket, status, text, status == 503 ? sStoreRetryAfterSeconds : 0);
    return true;
}

void JxCollectorServer::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    reply(request, socket, 404, "no such path");
}

static bool writeFile(const QString &path, const QByteArray &data)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.commit();
}

int JxCollectorServer::store(const JxUpload &upload, QByteArray *text)
{
    const QDir dir(m_options.storeDir);
    const QString zipPath = dir.filePath(upload.crashGuid + QStringLiteral(".zip"));
    const QString textPath = dir.filePath(upload.crashGuid + QStringLiteral(".txt"));
    const QByteArray guid = upload.crashGuid.toLatin1();

    // The first upload of a crash stays. A client that repeats it (its answer
    // got lost, say) is told it arrived; different bytes under the same GUID
    // are refused.
    QFile existing(zipPath);
    if (existing.exists()) {
        if (existing.open(QIODevice::ReadOnly) && existing.readAll() == upload.archive) {
            *text = "already stored " + guid;
            return 200;
        }
        *text = "a different report is stored as " + guid;
        return 409;
    }
    // The description first: once the archive is there, the report is whole.
    if (upload.hasDescription && !writeFile(textPath, upload.description)) {
        *text = "cannot write " + textPath.toUtf8();
        return 503;
    }
    if (!writeFile(zipPath, upload.archive)) {
        if (upload.hasDescription)
            QFile::remove(textPath);
        *text = "cannot write " + zipPath.toUtf8();
        return 503;
    }
    *text = "stored " + guid + " (" + QByteArray::number(upload.archive.size()) + " bytes)";
    return 200;
}
