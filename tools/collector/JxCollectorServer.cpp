// SPDX-License-Identifier: MIT
#include "JxCollectorServer.h"

#include "JxConnectionLimits.h"
#include "JxDashboardPort.h"
#include "JxHttpConnection.h"
#include "JxReportStore.h"
#include "JxUploadPort.h"

#include <QSemaphore>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QThread>
#include <QTimer>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

// Descriptors kept free for the store's files and for refusing clients.
static constexpr int descriptorReserve = 64;
// Files each connection thread keeps made ahead for the next bodies.
static constexpr int spareFilesPerThread = 32;

// Raises the soft descriptor limit as far as the hard one allows, and gives
// the limit then in force.
static int raiseDescriptorLimit()
{
    // The soft limit is what the process really gets. If it cannot be read, 1024 is assumed; if
    // raising it fails, the old soft limit is what the caller plans with.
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
    // An unlimited hard limit is not requested where OPEN_MAX is undefined; the soft limit then
    // stays as it is. With soft 1024 and hard 4096, the soft limit becomes 4096.
    if (wanted != RLIM_INFINITY && wanted > limit.rlim_cur) {
        rlimit raised = limit;
        raised.rlim_cur = wanted;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    // start() subtracts from this value as an int, so an unlimited or huge limit is cut to 2^30
    // before the conversion could overflow.
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > rlim_t(1) << 30)
        return 1 << 30;
    return int(limit.rlim_cur);
}

// Reads the client's address from the bare descriptor, so that admission can count the client
// before any connection object exists. On failure the address is null, and all such clients share
// one count.
static QHostAddress peerOf(int descriptor)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(descriptor, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return QHostAddress();
    QHostAddress peer(reinterpret_cast<const sockaddr *>(&address));
    // A v4 client on a dual-stack socket counts as its v4 address.
    bool isV4 = false;
    const quint32 v4 = peer.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4) : peer;
}

// A connection on an accepted descriptor, made on the thread that is to
// read it; null when TLS cannot take the descriptor.
static JxHttpConnection *makeConnection(qintptr descriptor, const QSslConfiguration &tls)
{
    // A null configuration means plain HTTP. The descriptor must not block, because one thread
    // serves many connections, and TCP_NODELAY sends short answers at once instead of holding them
    // back to be merged with later data.
    if (tls.isNull()) {
        const int fd = int(descriptor);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        return JxHttpConnection::fromDescriptor(fd, peerOf(fd), nullptr);
    }
    // With TLS every bound sees the decrypted stream; a handshake that
    // fails ends the connection, one that stalls is a stalled header
    // section.
    auto *socket = new QSslSocket;
    // On failure only the socket object is deleted here; the descriptor stays with the caller,
    // which closes it.
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return nullptr;
    }
    // The certificate and key have to be in place before startServerEncryption(), which begins the
    // handshake with whatever configuration the socket has then.
    socket->setSslConfiguration(tls);
    QObject::connect(socket, &QSslSocket::sslErrors, socket, &QSslSocket::abort);
    socket->startServerEncryption();
    return JxHttpConnection::fromTls(socket, nullptr);
}

// Overriding incomingConnection() keeps QTcpServer from building a socket on the accepting thread.
// The raw descriptor goes to m_take instead, which owns it from then on and may pass it to another
// thread.
class JxTcpServer : public QTcpServer
{
public:
    JxTcpServer(std::function<void(qintptr)> take, QObject *parent)
        : QTcpServer(parent)
        , m_take(std::move(take))
    {
    }

protected:
    void incomingConnection(qintptr descriptor) override { m_take(descriptor); }

private:
    std::function<void(qintptr)> m_take;
};

// A thread reading upload connections: its connection set and upload port
// are made, run and end there.
class JxCollectorServer::ConnectionThread : public QThread
{
public:
    ConnectionThread(const Options &options, const JxConnectionSet::Timeouts &timeouts, JxConnectionLimits *limits,
                     QThreadPool *workers)
        : m_options(options)
        , m_timeouts(timeouts)
        , m_limits(limits)
        , m_workers(workers)
    {
    }
    // Starts the thread and gives its connection set once made.
    JxConnectionSet *begin()
    {
        start();
        m_made.acquire();
        return m_set;
    }

protected:
    void run() override
    {
        auto set = std::make_unique<JxConnectionSet>(m_timeouts, m_limits);
        auto port = std::make_unique<JxUploadPort>(m_options, set.get(), m_limits, m_workers);
        set->setHandler(port.get());
        m_set = set.get();
        m_made.release();
        exec();
        // The connections before the port that answers them.
        set.reset();
    }

private:
    const Options m_options;
    const JxConnectionSet::Timeouts m_timeouts;
    JxConnectionLimits *m_limits;
    QThreadPool *m_workers;
    JxConnectionSet *m_set = nullptr;
    QSemaphore m_made;
};

JxCollectorServer::JxCollectorServer(const Options &options, QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_timeouts{options.headerTimeoutMs, options.minBodyRate, options.rateWindowMs, options.idleTimeoutMs,
                 options.maxBody}
    , m_limits(std::make_unique<JxConnectionLimits>(options.maxConnectionsPerClient, options.rateLimitPerMinute,
                                                    options.maxBuffered))
{
    m_workers.setMaxThreadCount(options.workers > 0 ? options.workers : qMax(2, QThread::idealThreadCount()));
}

JxCollectorServer::~JxCollectorServer()
{
    // The workers post their results to the connection threads; each
    // thread's set and port go with it.
    m_workers.waitForDone();
    for (const auto &thread : m_threads) {
        thread->quit();
        thread->wait();
    }
    m_dashboardConnections.reset();
}

QTcpServer *JxCollectorServer::listen(const QHostAddress &address, quint16 port, bool dashboard)
{
    QSslConfiguration tls;
    if (!dashboard && !m_options.tlsCertificate.isNull()) {
        tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(m_options.tlsCertificate);
        tls.setPrivateKey(m_options.tlsKey);
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    }
    auto *server = new JxTcpServer([this, dashboard, tls](qintptr descriptor) {
        if (dashboard)
            takeDashboard(descriptor, tls);
        else
            takeUpload(descriptor, tls);
    }, this);
    // The connection bound keeps descriptors free, so this is rare; accepting
    // again after a pause beats never accepting again.
    connect(server, &QTcpServer::acceptError, this, [server](QAbstractSocket::SocketError) {
        jxLogRequest(QHostAddress(), "-", "-", "-", "cannot accept: " + server->errorString().toUtf8());
        server->pauseAccepting();
        QTimer::singleShot(100, server, &QTcpServer::resumeAccepting);
    });
    if (!server->listen(address, port)) {
        delete server;
        return nullptr;
    }
    return server;
}

void JxCollectorServer::takeUpload(qintptr descriptor, const QSslConfiguration &tls)
{
    // Let in or turned away here, on the one thread that closes idle
    // connections of any other to make room.
    const QHostAddress peer = peerOf(int(descriptor));
    const QByteArray refusal = admitUpload(peer);
    JxConnectionSet *set = quietestSet();
    set->expect();
    QMetaObject::invokeMethod(set, [set, descriptor, tls, peer, refusal] {
        if (JxHttpConnection *connection = makeConnection(descriptor, tls))
            return set->add(connection, peer, true, refusal);
        ::close(int(descriptor));
        set->unexpect(peer, true);
    }, Qt::QueuedConnection);
}

void JxCollectorServer::takeDashboard(qintptr descriptor, const QSslConfiguration &tls)
{
    JxHttpConnection *connection = makeConnection(descriptor, tls);
    if (!connection)
        return;
    const QHostAddress peer = connection->peer();
    QByteArray refusal;
    if (m_limits->tooManyFrom(peer))
        refusal = "too many connections from this client";
    else if (m_dashboardConnections->admitted() >= maxDashboardConnections && !m_dashboardConnections->evictIdlest())
        refusal = "too many dashboard connections";
    // A refused connection holds an upload slot until its answer is out.
    m_limits->count(peer, !refusal.isEmpty(), false);
    m_dashboardConnections->expect();
    m_dashboardConnections->add(connection, peer, !refusal.isEmpty(), refusal);
}

quint16 JxCollectorServer::start(const QHostAddress &address, quint16 port)
{
    m_descriptorLimit = raiseDescriptorLimit();
    const int threads = m_options.connectionThreads > 0 ? m_options.connectionThreads
                                                        : qBound(1, QThread::idealThreadCount() / 2, 4);
    // Each thread keeps spare files of its own.
    m_limits->setConnectionLimit(qMax(
        1, qMin(m_options.maxConnections, m_descriptorLimit - descriptorReserve - spareFilesPerThread * threads)));
    if (m_threads.empty()) {
        for (int i = 0; i < threads; ++i) {
            m_threads.push_back(std::make_unique<ConnectionThread>(m_options, m_timeouts, m_limits.get(), &m_workers));
            JxConnectionSet *set = m_threads.back()->begin();
            connect(set, &JxConnectionSet::drained, this, &JxCollectorServer::setDrained, Qt::QueuedConnection);
            m_uploadSets << set;
        }
    }
    m_tcpServer = listen(address, port, false);
    return m_tcpServer ? m_tcpServer->serverPort() : 0;
}

quint16 JxCollectorServer::startDashboard(const QHostAddress &address, quint16 port)
{
    if (!m_options.dashboard)
        return 0;
    if (!m_dashboardConnections) {
        m_dashboardConnections = std::make_unique<JxConnectionSet>(m_timeouts, m_limits.get());
        m_dashboardPort = std::make_unique<JxDashboardPort>(m_options.dashboard, m_dashboardConnections.get());
        m_dashboardConnections->setHandler(m_dashboardPort.get());
        connect(m_dashboardConnections.get(), &JxConnectionSet::drained, this, &JxCollectorServer::setDrained);
    }
    m_dashboardServer = listen(address, port, true);
    return m_dashboardServer ? m_dashboardServer->serverPort() : 0;
}

void JxCollectorServer::stop()
{
    if (m_stopping)
        return;
    m_stopping = true;
    for (QTcpServer *server : {m_tcpServer, m_dashboardServer}) {
        if (server)
            server->close();
    }
    int open = m_dashboardConnections ? m_dashboardConnections->open() : 0;
    for (JxConnectionSet *set : std::as_const(m_uploadSets))
        open += set->open();
    jxLogRequest(QHostAddress(), "-", "-", "-",
                 "stopping: " + QByteArray::number(open) + " connections open, waiting up to "
                     + QByteArray::number(m_options.drainTimeoutMs) + " ms for those in progress");
    const qint64 deadline = jxNowMs() + m_options.drainTimeoutMs;
    for (JxConnectionSet *set : std::as_const(m_uploadSets))
        QMetaObject::invokeMethod(set, [set, deadline] { set->beginStop(deadline); }, Qt::QueuedConnection);
    if (m_dashboardConnections)
        m_dashboardConnections->beginStop(deadline);
}

void JxCollectorServer::setDrained()
{
    if (++m_setsDrained == int(m_uploadSets.size()) + (m_dashboardConnections ? 1 : 0))
        Q_EMIT drained();
}

JxConnectionSet *JxCollectorServer::quietestSet() const
{
    JxConnectionSet *quietest = m_uploadSets.value(0);
    for (JxConnectionSet *set : std::as_const(m_uploadSets)) {
        if (set->open() < quietest->open())
            quietest = set;
    }
    return quietest;
}

QByteArray JxCollectorServer::admitUpload(const QHostAddress &peer)
{
    QByteArray refusal;
    if (m_limits->tooManyFrom(peer)) {
        refusal = "too many connections from this client";
    } else if (!m_limits->count(peer, true, true)) {
        // Counted again whether room was made or not: a closing connection
        // may have gone by itself meanwhile.
        evictForUpload();
        if (!m_limits->count(peer, true, true))
            refusal = "too many connections";
    }
    // A refused connection holds its slot until its answer is out.
    if (!refusal.isEmpty())
        m_limits->count(peer, true, false);
    return refusal;
}

bool JxCollectorServer::evictForUpload()
{
    // The idlest of one thread may be a keep-alive client between two
    // uploads while others idle on. Only this thread waits for the others,
    // so none waits for it.
    JxConnectionSet *best = nullptr;
    JxConnectionSet::Idle bestIdle;
    for (JxConnectionSet *set : std::as_const(m_uploadSets)) {
        JxConnectionSet::Idle idle;
        QMetaObject::invokeMethod(set, [set, &idle] { idle = set->idlest(); }, Qt::BlockingQueuedConnection);
        if (idle.lastActivity >= 0 && idle.before(bestIdle)) {
            bestIdle = idle;
            best = set;
        }
    }
    bool evicted = false;
    if (best)
        QMetaObject::invokeMethod(best, [best, &evicted] { evicted = best->evictIdlest(); }, Qt::BlockingQueuedConnection);
    return evicted;
}

QByteArray JxCollectorServer::limitsText() const
{
    const QByteArray off("off");
    auto ms = [&](int value) { return value > 0 ? QByteArray::number(value) + " ms" : off; };
    return "limits: body " + QByteArray::number(m_options.maxBody) + " bytes, buffered "
        + QByteArray::number(m_options.maxBuffered) + " bytes (" + QByteArray::number(JxUploadPort::bodyWindow)
        + " per body read), description " + QByteArray::number(m_options.maxDescription)
        + " bytes, connections " + QByteArray::number(m_limits->connectionLimit())
        + " (descriptors " + QByteArray::number(m_descriptorLimit) + "), per client "
        + QByteArray::number(m_options.maxConnectionsPerClient) + ", header section "
        + QByteArray::number(JxHttpParser::maxHeaderBytes) + " bytes and "
        + QByteArray::number(JxHttpParser::maxHeaders) + " headers within " + ms(m_options.headerTimeoutMs)
        + ", body rate "
        + (m_options.minBodyRate > 0 ? QByteArray::number(m_options.minBodyRate) + " bytes/s over "
                                           + ms(m_options.rateWindowMs)
                                     : off)
        + ", idle " + ms(m_options.idleTimeoutMs) + ", connection threads "
        + QByteArray::number(m_uploadSets.size()) + ", workers " + QByteArray::number(m_workers.maxThreadCount())
        + (m_options.reports && m_options.reports->writesOutOnly()
               ? QByteArray(", files written out and made durable by one folder sync a group")
               : QByteArray(", files synced each and one folder sync a group"));
}
