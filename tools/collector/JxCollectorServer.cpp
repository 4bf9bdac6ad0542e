#include "JxCollectorServer.h"

#include "JxReportStore.h"
#include "JxUploadForm.h"

#include <QDateTime>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <cstdio>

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
    JxGuardedTcpServer(qint64 budget, int idleTimeoutMs, QObject *parent)
        : QTcpServer(parent)
        , m_budget(budget)
        , m_idleTimeoutMs(idleTimeoutMs)
    {
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        new JxConnectionGuard(socket, m_budget, m_idleTimeoutMs);
        addPendingConnection(socket);
    }

private:
    qint64 m_budget;
    int m_idleTimeoutMs;
};

JxCollectorServer::JxCollectorServer(const Options &options, QObject *parent)
    : QAbstractHttpServer(parent)
    , m_options(options)
{
}

quint16 JxCollectorServer::start(const QHostAddress &address, quint16 port)
{
    static const qint64 headerRoom = 64 * 1024;
    m_tcpServer = new JxGuardedTcpServer(m_options.maxBody + headerRoom, m_options.idleTimeoutMs, this);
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
                              const QByteArray &text)
{
    logLine(request.remoteAddress(), methodName(request.method()), request.url().path().toUtf8(), status, text);
    QHttpServerResponder responder = makeResponder(request, socket);
    responder.write(text + '\n', QByteArrayLiteral("text/plain"),
                    static_cast<QHttpServerResponder::StatusCode>(status));
}

bool JxCollectorServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    // The guard has answered this one already.
    if (JxConnectionGuard::isRejected(socket))
        return true;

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
    reply(request, socket, status, text);
    return true;
}

void JxCollectorServer::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    reply(request, socket, 404, "no such path");
}

int JxCollectorServer::store(const JxUpload &upload, QByteArray *text)
{
    return m_options.reports->store(upload, QDateTime::currentMSecsSinceEpoch(), text);
}
