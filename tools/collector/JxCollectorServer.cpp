// SPDX-License-Identifier: MIT
#include "JxCollectorServer.h"

#include "JxCollectorLog.h"
#include "JxDashboard.h"
#include "JxHttpConnection.h"
#include "JxReportStore.h"
#ifdef JX_COLLECTOR_SYMBOLS
#include "JxSymbolEndpoint.h"
#endif
#include "JxUploadForm.h"

#include <QDateTime>
#include <QFile>
#include <QPointer>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QThread>
#include <arpa/inet.h>
#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

static void logLine(const QHostAddress &peer, const QByteArray &method, const QByteArray &path,
                    const QByteArray &status, const QByteArray &text)
{
    JxCollectorLog::line(peer.toString().toLatin1() + ' ' + JxCollectorLog::word(method) + ' ' + JxCollectorLog::word(path) + ' ' + status
                         + ' ' + text);
}

// How long a closing connection may take to go: its answer goes out and
// what it still sends is drained meanwhile.
static constexpr qint64 closingMs = 2000;
// The most of a body held at once: one read and the decoder's pieces.
static constexpr qint64 bodyWindow = 256 * 1024;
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
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return nullptr;
    }
    socket->setSslConfiguration(tls);
    QObject::connect(socket, &QSslSocket::sslErrors, socket, &QSslSocket::abort);
    socket->startServerEncryption();
    return JxHttpConnection::fromTls(socket, nullptr);
}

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

// What the connection threads share: the counts their limits are on, the
// rate limiter.
struct JxCollectorServer::Shared
{
    explicit Shared(int perMinute)
        : rateLimiter(perMinute)
    {
    }
    QMutex mutex; // for the counts and the rate limiter
    QHash<QHostAddress, int> perClient;
    int uploadSlots = 0;
    int connectionLimit = 0;
    JxRateLimiter rateLimiter;
    std::atomic<qint64> buffered{0};
    QList<JxCollectorServer *> parts; // the connection threads', fixed once started
};

// A thread reading upload connections: its part of the server is made, runs
// and ends there.
class JxCollectorServer::ConnectionThread : public QThread
{
public:
    ConnectionThread(const Options &options, JxCollectorServer *front)
        : m_options(options)
        , m_front(front)
    {
    }
    // Starts the thread and gives its part once made.
    JxCollectorServer *begin()
    {
        start();
        m_made.acquire();
        return m_part;
    }

protected:
    void run() override
    {
        JxCollectorServer part(m_options, m_front);
        m_part = &part;
        m_made.release();
        exec();
    }

private:
    Options m_options;
    JxCollectorServer *m_front;
    JxCollectorServer *m_part = nullptr;
    QSemaphore m_made;
};

// An upload's body as it streams in: the form reader and the file its
// archive goes to.
struct JxCollectorServer::Incoming
{
    QString path; // empty once the store has taken the file
    QFile file;
    std::unique_ptr<JxUploadStream> stream;

    ~Incoming()
    {
        file.close();
        if (!path.isEmpty() && !JxReportStore::isUnnamed(path))
            QFile::remove(path);
    }
};

// Made by a worker: created and opened there, so that the thread reading
// connections neither waits for ext4 to find an inode nor takes the store
// folder's lock, which every create, rename and unlink in it holds.
static JxCollectorServer::SpareFile makeSpareFile(const JxReportStore *reports)
{
    JxCollectorServer::SpareFile spare;
    spare.descriptor = reports->openIncoming(&spare.path);
    return spare;
}

JxCollectorServer::JxCollectorServer(const Options &options, QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_shared(std::make_shared<Shared>(options.rateLimitPerMinute))
{
    m_workers.setMaxThreadCount(options.workers > 0 ? options.workers : qMax(2, QThread::idealThreadCount()));
    m_pages.setMaxThreadCount(2);
    m_sweep.setInterval(200);
    connect(&m_sweep, &QTimer::timeout, this, &JxCollectorServer::sweep);
}

JxCollectorServer::JxCollectorServer(const Options &options, JxCollectorServer *front)
    : m_options(options)
    , m_front(front)
    , m_shared(front->m_shared)
{
    m_sweep.setInterval(200);
    connect(&m_sweep, &QTimer::timeout, this, &JxCollectorServer::sweep);
    m_sweep.start();
}

JxCollectorServer::~JxCollectorServer()
{
    if (!m_front) {
        // The workers post their results to the connection threads and to
        // this object; each thread's part goes with its thread.
        m_workers.waitForDone();
        m_pages.waitForDone();
        for (const auto &thread : m_threads) {
            thread->quit();
            thread->wait();
        }
    }
    for (const SpareFile &spare : std::as_const(m_spareFiles)) {
        ::close(spare.descriptor);
        if (!JxReportStore::isUnnamed(spare.path))
            QFile::remove(spare.path);
    }
    const QList<JxHttpConnection *> connections = m_slots.keys();
    for (JxHttpConnection *connection : connections)
        delete connection;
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
    auto take = [this, dashboard, tls](qintptr descriptor) {
        if (dashboard) {
            if (JxHttpConnection *connection = makeConnection(descriptor, tls))
                addDashboardConnection(connection);
            return;
        }
        // Let in or turned away here, on the one thread that closes idle
        // connections of any other to make room.
        const QHostAddress peer = peerOf(int(descriptor));
        const QByteArray refusal = admitUpload(peer);
        JxCollectorServer *part = quietestPart();
        ++part->m_open;
        QMetaObject::invokeMethod(part, [part, descriptor, tls, peer, refusal] {
            if (JxHttpConnection *connection = makeConnection(descriptor, tls)) {
                part->addConnection(connection, peer, refusal);
                return;
            }
            ::close(int(descriptor));
            --part->m_open;
            part->uncount(peer, true);
        }, Qt::QueuedConnection);
    };
    auto *server = new JxTcpServer(take, this);
    // The connection bound keeps descriptors free, so this is rare; accepting
    // again after a pause beats never accepting again.
    connect(server, &QTcpServer::acceptError, this, [server](QAbstractSocket::SocketError) {
        logLine(QHostAddress(), "-", "-", "-", "cannot accept: " + server->errorString().toUtf8());
        server->pauseAccepting();
        QTimer::singleShot(100, server, &QTcpServer::resumeAccepting);
    });
    if (!server->listen(address, port)) {
        delete server;
        return nullptr;
    }
    return server;
}

quint16 JxCollectorServer::start(const QHostAddress &address, quint16 port)
{
    m_descriptorLimit = raiseDescriptorLimit();
    const int threads = m_options.connectionThreads > 0 ? m_options.connectionThreads
                                                        : qBound(1, QThread::idealThreadCount() / 2, 4);
    // Each thread keeps spare files of its own.
    m_shared->connectionLimit = qMax(
        1, qMin(m_options.maxConnections, m_descriptorLimit - descriptorReserve - spareFiles * threads));
    if (m_threads.empty()) {
        for (int i = 0; i < threads; ++i) {
            m_threads.push_back(std::make_unique<ConnectionThread>(m_options, this));
            m_shared->parts << m_threads.back()->begin();
        }
    }
    m_tcpServer = listen(address, port, false);
    if (!m_tcpServer)
        return 0;
    m_sweep.start();
    return m_tcpServer->serverPort();
}

quint16 JxCollectorServer::startDashboard(const QHostAddress &address, quint16 port)
{
    if (!m_options.dashboard)
        return 0;
    m_dashboardServer = listen(address, port, true);
    return m_dashboardServer ? m_dashboardServer->serverPort() : 0;
}

void JxCollectorServer::stop()
{
    if (m_stopping)
        return;
    for (QTcpServer *server : {m_tcpServer, m_dashboardServer}) {
        if (server)
            server->close();
    }
    int open = m_slots.size();
    for (JxCollectorServer *part : std::as_const(m_shared->parts))
        open += part->m_open;
    logLine(QHostAddress(), "-", "-", "-",
            "stopping: " + QByteArray::number(open) + " connections open, waiting up to "
                + QByteArray::number(m_options.drainTimeoutMs) + " ms for those in progress");
    const qint64 deadline = jxNowMs() + m_options.drainTimeoutMs;
    for (JxCollectorServer *part : std::as_const(m_shared->parts))
        QMetaObject::invokeMethod(part, [part, deadline] { part->beginStop(deadline); }, Qt::QueuedConnection);
    beginStop(deadline);
}

void JxCollectorServer::beginStop(qint64 deadline)
{
    m_stopping = true;
    m_stopDeadline = deadline;
    m_sweep.start();
    sweep();
}

void JxCollectorServer::partDrained()
{
    if (++m_partsDrained == 1 + int(m_shared->parts.size()))
        Q_EMIT drained();
}

JxCollectorServer *JxCollectorServer::quietestPart() const
{
    JxCollectorServer *quietest = m_shared->parts.value(0);
    for (JxCollectorServer *part : std::as_const(m_shared->parts)) {
        if (part->m_open < quietest->m_open)
            quietest = part;
    }
    return quietest;
}

QThreadPool &JxCollectorServer::workers()
{
    return m_front ? m_front->m_workers : m_workers;
}

qint64 JxCollectorServer::buffered() const
{
    return m_shared->buffered;
}

bool JxCollectorServer::count(const QHostAddress &peer, bool upload, bool mustFit)
{
    QMutexLocker lock(&m_shared->mutex);
    if (mustFit && upload && m_shared->uploadSlots >= m_shared->connectionLimit)
        return false;
    ++m_shared->perClient[peer];
    if (upload)
        ++m_shared->uploadSlots;
    return true;
}

void JxCollectorServer::uncount(const QHostAddress &peer, bool upload)
{
    QMutexLocker lock(&m_shared->mutex);
    if (--m_shared->perClient[peer] <= 0)
        m_shared->perClient.remove(peer);
    if (upload)
        --m_shared->uploadSlots;
}

QByteArray JxCollectorServer::limitsText() const
{
    const QByteArray off("off");
    auto ms = [&](int value) { return value > 0 ? QByteArray::number(value) + " ms" : off; };
    return "limits: body " + QByteArray::number(m_options.maxBody) + " bytes, buffered "
        + QByteArray::number(m_options.maxBuffered) + " bytes (" + QByteArray::number(bodyWindow)
        + " per body read), description " + QByteArray::number(m_options.maxDescription)
        + " bytes, connections " + QByteArray::number(m_shared->connectionLimit)
        + " (descriptors " + QByteArray::number(m_descriptorLimit) + "), per client "
        + QByteArray::number(m_options.maxConnectionsPerClient) + ", header section "
        + QByteArray::number(JxHttpParser::maxHeaderBytes) + " bytes and "
        + QByteArray::number(JxHttpParser::maxHeaders) + " headers within " + ms(m_options.headerTimeoutMs)
        + ", body rate "
        + (m_options.minBodyRate > 0 ? QByteArray::number(m_options.minBodyRate) + " bytes/s over "
                                           + ms(m_options.rateWindowMs)
                                     : off)
        + ", idle " + ms(m_options.idleTimeoutMs) + ", connection threads "
        + QByteArray::number(m_shared->parts.size()) + ", workers " + QByteArray::number(m_workers.maxThreadCount())
        + (m_options.reports && m_options.reports->writesOutOnly()
               ? QByteArray(", files written out and made durable by one folder sync a group")
               : QByteArray(", files synced each and one folder sync a group"));
}

bool JxCollectorServer::tooManyFrom(const QHostAddress &peer) const
{
    if (m_options.maxConnectionsPerClient <= 0)
        return false;
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->perClient.value(peer) >= m_options.maxConnectionsPerClient;
}

QByteArray JxCollectorServer::admitUpload(const QHostAddress &peer)
{
    QByteArray refusal;
    if (tooManyFrom(peer))
        refusal = "too many connections from this client";
    else if (!count(peer, true, true) && (!evictForUpload() || !count(peer, true, true)))
        refusal = "too many connections";
    // A refused connection holds its slot until its answer is out.
    if (!refusal.isEmpty())
        count(peer, true, false);
    return refusal;
}

void JxCollectorServer::refuse(JxHttpConnection *connection, const QHostAddress &peer, const QByteArray &why)
{
    // Told, not just cut: the answer goes out before the close.
    Slot slot;
    slot.peer = peer;
    m_slots.insert(connection, slot);
    connect(connection, &JxHttpConnection::gone, this, [this, connection] { forget(connection); });
    logLine(peer, "-", "-", "503", why + ", connection refused");
    JxHttpResponse response;
    response.status = 503;
    response.body = "too busy; try again shortly\n";
    response.headers.append(qMakePair(QByteArray("Retry-After"), QByteArray::number(retryAfterSeconds)));
    response.close = true;
    connection->answer(response);
}

void JxCollectorServer::addDashboardConnection(JxHttpConnection *connection)
{
    connection->setParent(this);
    const QHostAddress peer = connection->peer();
    QByteArray refusal;
    if (tooManyFrom(peer))
        refusal = "too many connections from this client";
    else if (m_dashboardConnections >= maxDashboardConnections && !evictIdlest(true))
        refusal = "too many dashboard connections";
    if (!refusal.isEmpty()) {
        count(peer, true, false);
        return refuse(connection, peer, refusal);
    }
    count(peer, false, false);
    ++m_dashboardConnections;
    listenTo(connection, peer, true);
}

void JxCollectorServer::addConnection(JxHttpConnection *connection, const QHostAddress &peer, const QByteArray &refusal)
{
    connection->setParent(this);
    if (!refusal.isEmpty())
        return refuse(connection, peer, refusal);
    listenTo(connection, peer, false);
}

void JxCollectorServer::listenTo(JxHttpConnection *connection, const QHostAddress &peer, bool dashboard)
{
    Slot slot;
    slot.dashboard = dashboard;
    slot.peer = peer;
    m_slots.insert(connection, slot);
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
    JxHttpResponse response;
    response.status = status;
    response.body = text + '\n';
    response.close = close;
    if (status == 405)
        response.headers.append(qMakePair(QByteArray("Allow"), QByteArray("POST")));
    if (retryAfter > 0)
        response.headers.append(qMakePair(QByteArray("Retry-After"), QByteArray::number(retryAfter)));
    send(connection, std::move(response));
}

void JxCollectorServer::send(JxHttpConnection *connection, JxHttpResponse response)
{
    release(connection);
    auto it = m_slots.find(connection);
    if (it != m_slots.end())
        it->upload.reset();
    response.close = response.close || m_stopping;
    connection->answer(response, m_options.maxBody);
}

void JxCollectorServer::onHeaders(JxHttpConnection *connection)
{
    if (m_slots.value(connection).dashboard)
        return onDashboard(connection);
    const JxHttpRequest &request = connection->request();
    int wait = 0;
    {
        QMutexLocker lock(&m_shared->mutex);
        wait = m_shared->rateLimiter.secondsToWait(connection->peer(), jxNowMs());
    }
    if (wait > 0)
        return reply(connection, 429, "too many requests from this address", false, wait);
#ifdef JX_COLLECTOR_SYMBOLS
    if (m_options.symbols && request.path == JxSymbolEndpoint::path())
        return m_options.symbols->headers(connection, [this](JxHttpConnection *c, JxHttpResponse r, const QByteArray &log) {
            if (!m_slots.contains(c))
                return;
            logLine(c->peer(), c->request().method, c->request().target, QByteArray::number(r.status), log);
            send(c, std::move(r));
        });
#endif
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
    startUpload(connection);
}

void JxCollectorServer::startUpload(JxHttpConnection *connection)
{
    const JxHttpRequest &request = connection->request();
    // Room for what a body may hold while it streams in, not for what it
    // announces.
    if (m_shared->buffered + qMin(request.contentLength, bodyWindow) > m_options.maxBuffered)
        return reply(connection, 503, "too many bytes buffered; try again later", true, retryAfterSeconds);
    auto incoming = std::make_shared<Incoming>();
    const SpareFile spare = takeSpareFile();
    if (spare.descriptor < 0)
        return reply(connection, 503, "cannot store: " + QByteArray(strerror(errno)), false, storeRetryAfterSeconds);
    incoming->path = spare.path;
    if (!incoming->file.open(spare.descriptor, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(spare.descriptor);
        return reply(connection, 503, "cannot store: " + incoming->file.errorString().toUtf8(), false,
                     storeRetryAfterSeconds);
    }
    QFile *file = &incoming->file;
    incoming->stream = std::make_unique<JxUploadStream>(
        [file](QByteArrayView bytes) { return file->write(bytes.data(), bytes.size()) == bytes.size(); },
        m_options.maxDescription, false);
    m_slots[connection].upload = incoming;
    m_slots[connection].windowStart = 0;
    connection->readBody([this, connection, stream = incoming->stream.get()](QByteArrayView piece) {
        QByteArray why;
        stream->feed(piece, &why);
        account(connection, stream->held());
        return why;
    });
}

JxCollectorServer::SpareFile JxCollectorServer::takeSpareFile()
{
    // Making a file costs the file system a new inode, which ext4 can be
    // slow to find: the workers make them ahead, off this thread.
    if (m_spareFiles.size() < spareFiles / 2 && !m_refillingSpares) {
        m_refillingSpares = true;
        workers().start([this, reports = m_options.reports] {
            QList<SpareFile> made;
            for (int i = 0; i < spareFiles; ++i) {
                const SpareFile spare = makeSpareFile(reports);
                if (spare.descriptor < 0)
                    break;
                made << spare;
            }
            QMetaObject::invokeMethod(this, [this, made] {
                m_spareFiles += made;
                m_refillingSpares = false;
            }, Qt::QueuedConnection);
        });
    }
    return m_spareFiles.isEmpty() ? makeSpareFile(m_options.reports) : m_spareFiles.takeLast();
}

void JxCollectorServer::onDashboard(JxHttpConnection *connection)
{
    const JxHttpRequest &request = connection->request();
    // Dashboard requests are small: a POST's form or JSON at most.
    if (request.contentLength > 0) {
        if (request.method != "POST" || request.contentLength > JxDashboard::MaxBodyBytes) {
            JxHttpResponse response = m_options.dashboard->plain(connection->peer(), request, 413, "no such body is read here");
            response.close = true;
            return send(connection, std::move(response));
        }
        auto form = std::make_shared<QByteArray>();
        m_slots[connection].form = form;
        return connection->readBody([form](QByteArrayView piece) {
            if (form->size() + piece.size() > JxDashboard::MaxBodyBytes)
                return QByteArray("body too large");
            form->append(piece.data(), piece.size());
            return QByteArray();
        });
    }
    answerDashboard(connection, QByteArray());
}

void JxCollectorServer::answerDashboard(JxHttpConnection *connection, const QByteArray &body)
{
    const JxHttpRequest &request = connection->request();
    QPointer<JxHttpConnection> guard(connection);
    const QHostAddress peer = connection->peer();
    m_pages.start([this, guard, peer, request, body, dashboard = m_options.dashboard] {
        JxHttpResponse response = dashboard->handle(peer, request, body);
        QMetaObject::invokeMethod(this, [this, guard, response = std::move(response)]() mutable {
            if (guard && m_slots.contains(guard) && guard->state() == JxHttpConnection::State::Busy)
                send(guard, std::move(response));
        }, Qt::QueuedConnection);
    });
}

void JxCollectorServer::onBody(JxHttpConnection *connection)
{
#ifdef JX_COLLECTOR_SYMBOLS
    if (m_options.symbols && m_options.symbols->body(connection))
        return;
#endif
    Slot &slot = m_slots[connection];
    if (slot.dashboard) {
        const std::shared_ptr<QByteArray> form = std::move(slot.form);
        return answerDashboard(connection, form ? *form : QByteArray());
    }
    std::shared_ptr<Incoming> incoming = std::move(slot.upload);
    release(connection);
    const QHostAddress peer = connection->peer();
    const QByteArray path = connection->request().target;
    QByteArray why;
    auto upload = std::make_shared<JxUpload>();
    if (!incoming || !incoming->stream->finish(upload.get(), &why))
        return reply(connection, 400, why);
    if (!incoming->file.flush()) {
        return reply(connection, 503, "cannot store: " + incoming->file.errorString().toUtf8(), false,
                     storeRetryAfterSeconds);
    }
    // Open until the store is done: an unnamed file lives by its descriptor.
    upload->archiveFile = incoming->path;
    QPointer<JxHttpConnection> guard(connection);
    // The sync and the index take time; off this thread, one upload holds
    // up no other client.
    workers().start([this, guard, peer, path, incoming, upload]() {
        const JxOutcome outcome = store(*upload);
        const int status = httpStatus(outcome.kind);
        const QByteArray text = outcome.reason;
        // Renamed or removed by the store: another unlink would only wait
        // for the folder's lock.
        incoming->path.clear();
        QMetaObject::invokeMethod(this, [=] { finishUpload(guard, peer, path, status, text); },
                                  Qt::QueuedConnection);
    });
}

void JxCollectorServer::finishUpload(JxHttpConnection *connection, const QHostAddress &peer, const QByteArray &path,
                                     int status, const QByteArray &text)
{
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
    if (state == State::Body || state == State::Headers) {
        logLine(connection->peer(), request.method, request.target, "-",
                state == State::Body ? "the client left during the body" : "the client left during the header section");
    }
    forget(connection);
}

void JxCollectorServer::account(JxHttpConnection *connection, qint64 held)
{
    auto it = m_slots.find(connection);
    if (it == m_slots.end())
        return;
    m_shared->buffered += held - it->reserved;
    it->reserved = held;
}

void JxCollectorServer::release(JxHttpConnection *connection)
{
    auto it = m_slots.find(connection);
    if (it != m_slots.end())
        m_shared->buffered -= std::exchange(it->reserved, 0);
}

bool JxCollectorServer::Idle::before(const Idle &other) const
{
    // A closing connection is as good as gone.
    return other.lastActivity < 0 || (closing && !other.closing)
        || (closing == other.closing && lastActivity < other.lastActivity);
}

JxCollectorServer::Idle JxCollectorServer::idlest(bool dashboard, JxHttpConnection **connection) const
{
    using State = JxHttpConnection::State;
    Idle found;
    for (auto it = m_slots.cbegin(); it != m_slots.cend(); ++it) {
        JxHttpConnection *candidate = it.key();
        if (it->dashboard != dashboard || candidate->inRequest())
            continue;
        const Idle idle{candidate->state() == State::Closing, candidate->lastActivity()};
        if (idle.before(found)) {
            found = idle;
            if (connection)
                *connection = candidate;
        }
    }
    return found;
}

bool JxCollectorServer::evictIdlest(bool dashboard)
{
    JxHttpConnection *chosen = nullptr;
    const Idle idle = idlest(dashboard, &chosen);
    if (!chosen)
        return false;
    if (idle.closing)
        forget(chosen);
    else
        drop(chosen, "closed to make room for others, idle " + QByteArray::number(jxNowMs() - idle.lastActivity) + " ms");
    return true;
}

bool JxCollectorServer::evictForUpload()
{
    // The idlest of all threads, as one thread would choose: the idlest of
    // one may be a keep-alive client between two uploads while others idle
    // on. Only this thread waits for the others, so none waits for it.
    JxCollectorServer *best = nullptr;
    Idle bestIdle;
    for (JxCollectorServer *part : std::as_const(m_shared->parts)) {
        Idle idle;
        QMetaObject::invokeMethod(part, [part, &idle] { idle = part->idlest(false, nullptr); },
                                  Qt::BlockingQueuedConnection);
        if (idle.lastActivity >= 0 && idle.before(bestIdle)) {
            bestIdle = idle;
            best = part;
        }
    }
    bool evicted = false;
    if (best) {
        QMetaObject::invokeMethod(best, [best, &evicted] { evicted = best->evictIdlest(false); },
                                  Qt::BlockingQueuedConnection);
    }
    return evicted;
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
    m_shared->buffered -= it->reserved;
    const bool upload = !it->dashboard;
    const QHostAddress peer = it->peer;
    if (it->dashboard)
        --m_dashboardConnections;
    m_slots.erase(it);
    uncount(peer, upload);
    if (m_front)
        --m_open;
    connection->disconnect(this);
    connection->abort();
    connection->deleteLater();
}

void JxCollectorServer::sweep()
{
    const qint64 now = jxNowMs();
    const QList<JxHttpConnection *> connections = m_slots.keys();
    bool inProgress = false;
    for (JxHttpConnection *connection : connections) {
        if (m_slots.contains(connection))
            inProgress = sweepOne(connection, now) || inProgress;
    }
    if (m_stopping && (!inProgress || now >= m_stopDeadline)) {
        // A connection thread's part sweeps on for what is left.
        if (!m_front)
            m_sweep.stop();
        m_stopping = false; // once
        if (m_front)
            QMetaObject::invokeMethod(m_front, &JxCollectorServer::partDrained, Qt::QueuedConnection);
        else
            partDrained();
    }
}

bool JxCollectorServer::sweepOne(JxHttpConnection *connection, qint64 now)
{
    using State = JxHttpConnection::State;
    const qint64 inState = now - connection->stateSince();
    const qint64 quiet = now - connection->lastActivity();
    const bool idleTooLong = m_options.idleTimeoutMs > 0 && quiet > m_options.idleTimeoutMs;
    const auto headerLate = [this] {
        return "header section not complete within " + QByteArray::number(m_options.headerTimeoutMs) + " ms";
    };
    switch (connection->state()) {
    case State::Waiting:
        // A new connection has the header deadline for its first
        // request; between requests nothing is lost, nothing to log.
        if (!connection->servedAny() && m_options.headerTimeoutMs > 0 && inState > m_options.headerTimeoutMs
            && !m_stopping) {
            reply(connection, 408, headerLate(), true);
        } else if (idleTooLong || m_stopping) {
            forget(connection);
        }
        return false;
    case State::Headers:
        if (m_options.headerTimeoutMs > 0 && inState > m_options.headerTimeoutMs) {
            reply(connection, 408, headerLate(), true);
            return false;
        }
        return true;
    case State::Body:
    case State::Discard:
        if (bodyTooSlow(connection, m_slots[connection], now)) {
            const qint64 window = m_options.rateWindowMs > 0 ? m_options.rateWindowMs : 10000;
            reply(connection, 408, "body slower than " + QByteArray::number(m_options.minBodyRate)
                  + " bytes/s over " + QByteArray::number(window) + " ms", true);
        } else if (idleTooLong) {
            reply(connection, 408, "nothing received for " + QByteArray::number(quiet) + " ms", true);
        } else {
            return true;
        }
        return false;
    case State::Busy:
        return true;
    case State::Closing:
        if (inState > closingMs) {
            forget(connection);
            return false;
        }
        return true;
    }
    return false;
}

// Judged window by window: a body that came fast at first and then
// trickles loses its slot as soon as a window falls short.
bool JxCollectorServer::bodyTooSlow(JxHttpConnection *connection, Slot &slot, qint64 now)
{
    const qint64 inState = now - connection->stateSince();
    if (m_options.minBodyRate <= 0 || inState <= m_options.headerTimeoutMs)
        return false;
    const qint64 window = m_options.rateWindowMs > 0 ? m_options.rateWindowMs : 10000;
    qint64 span = 0;
    if (slot.windowStart < connection->stateSince() + m_options.headerTimeoutMs)
        span = inState; // the grace period's end: judged on its average first
    else if (now - slot.windowStart >= window)
        span = now - slot.windowStart;
    else
        return false;
    const qint64 bytes = connection->takeWindowBytes();
    slot.windowStart = now;
    return bytes * 1000 < m_options.minBodyRate * span;
}

JxOutcome JxCollectorServer::store(const JxUpload &upload)
{
    return m_options.reports->store(upload, QDateTime::currentMSecsSinceEpoch());
}
