#include "JxCollectorServer.h"

#include "JxHttpConnection.h"
#include "JxReportStore.h"
#include "JxUploadForm.h"

#include <QDateTime>
#include <QPointer>
#include <QScopeGuard>
#include "JxCollectorLog.h"

#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <cstdio>
#include <sys/resource.h>

static void logLine(const QHostAddress &peer, const QByteArray &method, const QByteArray &path,
                    const QByteArray &status, const QByteArray &text)
{
    JxCollectorLog::line(peer.toString().toLatin1() + ' ' + JxCollectorLog::word(method) + ' ' + JxCollectorLog::word(path) + ' ' + status
                         + ' ' + text);
}

// A connection must be idle this long before it may be closed to make room.
static constexpr qint64 evictableAfterMs = 1000;
// How long a closing connection may take to go.
static constexpr qint64 closingMs = 2000;
// Descriptors kept free for the store's files and for refusing clients.
static constexpr int descriptorReserve = 64;
static constexpr int retryAfterSeconds = 5;
static constexpr int storeRetryAfterSeconds = 60;

// Raises the soft descriptor limit as far as the hard one allows, and gives
// the limit then in force.
static int raiseDescriptorLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1024;
    rlim_t wanted = limit.rlim_max;
#ifdef OPEN_MAX
    // macOS refuses a soft limit above OPEN_MAX even when the hard one is
    // unlimited.
    if (wanted == RLIM_INFINITY || wanted > OPEN_MAX)
        wanted = OPEN_MAX;
#endif
    if (wanted != RLIM_INFINITY && wanted > limit.rlim_cur) {
        rlimit raised = limit;
        raised.rlim_cur = wanted;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > rlim_t(1) << 30)
        return 1 << 30;
    return int(limit.rlim_cur);
}

class JxTcpServer : public QTcpServer
{
public:
    JxTcpServer(std::function<void(QTcpSocket *)> take, const QSslConfiguration &tls, QObject *parent)
        : QTcpServer(parent)
        , m_take(std::move(take))
        , m_tls(tls)
    {
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        // With TLS every bound sees the decrypted stream; a handshake that
        // fails ends the connection, one that stalls is a stalled header
        // section.
        QTcpSocket *socket = m_tls.isNull() ? new QTcpSocket : new QSslSocket;
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        if (auto *tls = qobject_cast<QSslSocket *>(socket)) {
            tls->setSslConfiguration(m_tls);
            QObject::connect(tls, &QSslSocket::sslErrors, tls, &QSslSocket::abort);
            tls->startServerEncryption();
        }
        m_take(socket);
    }

private:
    std::function<void(QTcpSocket *)> m_take;
    QSslConfiguration m_tls;
};

JxCollectorServer::JxCollectorServer(const Options &options, QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_rateLimiter(options.rateLimitPerMinute)
{
    m_workers.setMaxThreadCount(options.workers > 0 ? options.workers : qMax(2, QThread::idealThreadCount()));
    m_sweep.setInterval(200);
    connect(&m_sweep, &QTimer::timeout, this, &JxCollectorServer::sweep);
}

JxCollectorServer::~JxCollectorServer()
{
    // The workers post their results to this object.
    m_workers.waitForDone();
}

quint16 JxCollectorServer::start(const QHostAddress &address, quint16 port)
{
    // A body the budget cannot hold would be told to come back forever.
    m_options.maxBody = qMin(m_options.maxBody, m_options.maxBuffered);
    m_descriptorLimit = raiseDescriptorLimit();
    m_connectionLimit = qMax(1, qMin(m_options.maxConnections, m_descriptorLimit - descriptorReserve));
    QSslConfiguration tls;
    if (!m_options.tlsCertificate.isNull()) {
        tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(m_options.tlsCertificate);
        tls.setPrivateKey(m_options.tlsKey);
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    }
    m_tcpServer = new JxTcpServer([this](QTcpSocket *socket) { addConnection(socket); }, tls, this);
    // The connection bound keeps descriptors free, so this is rare; accepting
    // again after a pause beats never accepting again.
    connect(m_tcpServer, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError) {
        logLine(QHostAddress(), "-", "-", "-", "cannot accept: " + m_tcpServer->errorString().toUtf8());
        m_tcpServer->pauseAccepting();
        QTimer::singleShot(100, m_tcpServer, &QTcpServer::resumeAccepting);
    });
    if (!m_tcpServer->listen(address, port))
        return 0;
    m_sweep.start();
    return m_tcpServer->serverPort();
}

QByteArray JxCollectorServer::limitsText() const
{
    const QByteArray off("off");
    auto ms = [&](int value) { return value > 0 ? QByteArray::number(value) + " ms" : off; };
    return "limits: body " + QByteArray::number(m_options.maxBody) + " bytes, buffered "
        + QByteArray::number(m_options.maxBuffered) + " bytes, connections " + QByteArray::number(m_connectionLimit)
        + " (descriptors " + QByteArray::number(m_descriptorLimit) + "), per client "
        + QByteArray::number(m_options.maxConnectionsPerClient) + ", header section "
        + QByteArray::number(JxHttpConnection::maxHeaderBytes) + " bytes and "
        + QByteArray::number(JxHttpConnection::maxHeaders) + " headers within " + ms(m_options.headerTimeoutMs)
        + ", body rate "
        + (m_options.minBodyRate > 0 ? QByteArray::number(m_options.minBodyRate) + " bytes/s" : off) + ", idle "
        + ms(m_options.idleTimeoutMs) + ", workers " + QByteArray::number(m_workers.maxThreadCount());
}

static void refuseConnection(QTcpSocket *socket, const QByteArray &why)
{
    logLine(socket->peerAddress(), "-", "-", "503", why + ", connection refused");
    static const char response[] = "HTTP/1.1 503 Service Unavailable\r\n"
                                   "Content-Type: text/plain; charset=utf-8\r\n"
                                   "Content-Length: 28\r\n"
                                   "Retry-After: 5\r\n"
                                   "Connection: close\r\n\r\n"
                                   "too busy; try again shortly\n";
    socket->write(response, sizeof response - 1);
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    socket->disconnectFromHost();
    // A client that reads nothing must not keep the descriptor.
    QTimer::singleShot(closingMs, socket, [socket] { socket->abort(); });
}

void JxCollectorServer::addConnection(QTcpSocket *socket)
{
    const QHostAddress peer = socket->peerAddress();
    if (m_options.maxConnectionsPerClient > 0 && m_perClient.value(peer) >= m_options.maxConnectionsPerClient)
        return refuseConnection(socket, "too many connections from this client");
    if (m_slots.size() >= m_connectionLimit && !evictIdlest(false))
        return refuseConnection(socket, "too many connections");

    auto *connection = new JxHttpConnection(socket, this);
    m_slots.insert(connection, Slot());
    ++m_perClient[peer];
    connect(connection, &JxHttpConnection::headersReady, this, [this, connection] { onHeaders(connection); });
    connect(connection, &JxHttpConnection::bodyReady, this, [this, connection] { onBody(connection); });
    connect(connection, &JxHttpConnection::refused, this,
            [this, connection](int status, const QByteArray &why) { reply(connection, status, why, true); });
    connect(connection, &JxHttpConnection::gone, this, [this, connection] { onGone(connection); });
}

void JxCollectorServer::reply(JxHttpConnection *connection, int status, const QByteArray &text, bool close,
                              int retryAfter)
{
    const JxHttpRequest &request = connection->request();
    logLine(connection->peer(), request.method, request.target, QByteArray::number(status), text);
    release(connection);
    connection->answer(status, text, close, retryAfter, m_options.maxBody);
}

void JxCollectorServer::onHeaders(JxHttpConnection *connection)
{
    const JxHttpRequest &request = connection->request();
    if (const int wait = m_rateLimiter.secondsToWait(connection->peer(), jxNowMs()))
        return reply(connection, 429, "too many requests from this address", false, wait);
    if (request.path != m_options.path)
        return reply(connection, 404, "no such path");
    if (request.method != "POST")
        return reply(connection, 405, "uploads are POSTed");
    if (request.contentLength > m_options.maxBody)
        return reply(connection, 413, "request too large", true);
    const QByteArray contentType = request.header("content-type").split(';').first().trimmed().toLower();
    if (contentType != "application/x-www-form-urlencoded")
        return reply(connection, 415, "expected application/x-www-form-urlencoded");
    switch (m_options.mode) {
    case Mode::Fail:
        return reply(connection, 500, "refused (fail mode)");
    case Mode::NoAnswer:
        logLine(connection->peer(), request.method, request.target, "0", "held without an answer (no-answer mode)");
        return connection->holdWithoutAnswer();
    case Mode::Store:
        break;
    }
    if (!reserve(connection, request.contentLength))
        return reply(connection, 503, "too many bytes buffered; try again later", true, retryAfterSeconds);
    // A flood of fields is refused as it arrives, not once it is all in.
    connection->readBody([pairs = qsizetype(1)](QByteArrayView piece) mutable {
        pairs += piece.count('&');
        return pairs > JxUploadForm::maxPairs ? QByteArray("too many fields") : QByteArray();
    });
}

void JxCollectorServer::onBody(JxHttpConnection *connection)
{
    Slot &slot = m_slots[connection];
    const qint64 reserved = std::exchange(slot.reserved, 0);
    const QHostAddress peer = connection->peer();
    const QByteArray path = connection->request().target;
    QPointer<JxHttpConnection> guard(connection);
    // Decoding, the digest and the write take time in proportion to the
    // upload; off this thread, one large upload holds up no other client.
    m_workers.start([this, guard, peer, path, reserved, body = connection->takeBody()]() mutable {
        int status;
        QByteArray text;
        {
            JxUpload upload;
            if (JxUploadForm::readUpload(std::move(body), &upload, &text))
                status = store(upload, &text);
            else
                status = 400;
        }
        QMetaObject::invokeMethod(this, [=] { finishUpload(guard, peer, path, reserved, status, text); },
                                  Qt::QueuedConnection);
    });
}

void JxCollectorServer::finishUpload(JxHttpConnection *connection, const QHostAddress &peer, const QByteArray &path,
                                     qint64 reserved, int status, const QByteArray &text)
{
    m_buffered -= reserved;
    if (!connection || !m_slots.contains(connection)
        || connection->state() != JxHttpConnection::State::Busy) {
        logLine(peer, "POST", path, QByteArray::number(status), text + " (the client has gone)");
        return;
    }
    // A store that cannot be written now may be again soon (a full disk
    // cleared, a mount back): the client is asked to come back.
    reply(connection, status, text, false, status == 503 ? storeRetryAfterSeconds : 0);
}

void JxCollectorServer::onGone(JxHttpConnection *connection)
{
    using State = JxHttpConnection::State;
    const State state = connection->state();
    const JxHttpRequest &request = connection->request();
    if (state == State::Body || (state == State::Headers && connection->received() > 0)) {
        logLine(connection->peer(), request.method, request.target, "-",
                state == State::Body ? "the client left during the body" : "the client left during the header section");
    }
    forget(connection);
}

bool JxCollectorServer::reserve(JxHttpConnection *connection, qint64 bytes)
{
    while (m_buffered + bytes > m_options.maxBuffered) {
        if (!evictIdlest(true))
            return false;
    }
    m_buffered += bytes;
    m_slots[connection].reserved += bytes;
    return true;
}

void JxCollectorServer::release(JxHttpConnection *connection)
{
    auto it = m_slots.find(connection);
    if (it != m_slots.end())
        m_buffered -= std::exchange(it->reserved, 0);
}

bool JxCollectorServer::evictIdlest(bool holdingBudget)
{
    using State = JxHttpConnection::State;
    const qint64 now = jxNowMs();
    JxHttpConnection *idlest = nullptr;
    for (auto it = m_slots.cbegin(); it != m_slots.cend(); ++it) {
        JxHttpConnection *candidate = it.key();
        const State state = candidate->state();
        if (state == State::Busy || (holdingBudget && it->reserved == 0))
            continue;
        // A closing connection is as good as gone; any other must have been
        // quiet for a while.
        if (state != State::Closing && now - candidate->lastActivity() < evictableAfterMs)
            continue;
        if (!idlest || candidate->lastActivity() < idlest->lastActivity())
            idlest = candidate;
    }
    if (!idlest)
        return false;
    const State state = idlest->state();
    if (state == State::Closing || state == State::Waiting)
        forget(idlest);
    else
        drop(idlest, "closed to make room for others, idle " + QByteArray::number(now - idlest->lastActivity()) + " ms");
    return true;
}

void JxCollectorServer::drop(JxHttpConnection *connection, const QByteArray &why)
{
    const JxHttpRequest &request = connection->request();
    logLine(connection->peer(), request.method, request.target, "-", why);
    forget(connection);
}

void JxCollectorServer::forget(JxHttpConnection *connection)
{
    auto it = m_slots.find(connection);
    if (it == m_slots.end())
        return;
    m_buffered -= it->reserved;
    m_slots.erase(it);
    const QHostAddress peer = connection->peer();
    if (--m_perClient[peer] <= 0)
        m_perClient.remove(peer);
    connection->disconnect(this);
    connection->abort();
    connection->deleteLater();
}

void JxCollectorServer::sweep()
{
    using State = JxHttpConnection::State;
    const qint64 now = jxNowMs();
    const QList<JxHttpConnection *> connections = m_slots.keys();
    for (JxHttpConnection *connection : connections) {
        const qint64 inState = now - connection->stateSince();
        const qint64 quiet = now - connection->lastActivity();
        const bool idleTooLong = m_options.idleTimeoutMs > 0 && quiet > m_options.idleTimeoutMs;
        switch (connection->state()) {
        case State::Waiting:
            // Between requests: nothing is lost, nothing to log.
            if (idleTooLong)
                forget(connection);
            break;
        case State::Headers:
            if (m_options.headerTimeoutMs > 0 && inState > m_options.headerTimeoutMs) {
                reply(connection, 408, "header section not complete within "
                      + QByteArray::number(m_options.headerTimeoutMs) + " ms", true);
            }
            break;
        case State::Body:
        case State::Discard: {
            const bool tooSlow = m_options.minBodyRate > 0 && inState > m_options.headerTimeoutMs
                && connection->received() * 1000 < m_options.minBodyRate * inState;
            if (tooSlow) {
                reply(connection, 408, "body slower than " + QByteArray::number(m_options.minBodyRate)
                      + " bytes/s", true);
            } else if (idleTooLong) {
                reply(connection, 408, "nothing received for " + QByteArray::number(quiet) + " ms", true);
            }
            break;
        }
        case State::Busy:
            break;
        case State::Closing:
            if (inState > closingMs)
                forget(connection);
            break;
        }
    }
}

int JxCollectorServer::store(const JxUpload &upload, QByteArray *text)
{
    {
        QMutexLocker lock(&m_storing);
        while (m_storingGuids.contains(upload.crashGuid))
            m_stored.wait(&m_storing);
        m_storingGuids.insert(upload.crashGuid);
    }
    const auto done = qScopeGuard([&] {
        QMutexLocker lock(&m_storing);
        m_storingGuids.remove(upload.crashGuid);
        m_stored.wakeAll();
    });
    return m_options.reports->store(upload, QDateTime::currentMSecsSinceEpoch(), text);
}
