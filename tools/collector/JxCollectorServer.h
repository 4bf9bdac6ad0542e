// SPDX-License-Identifier: MIT
#ifndef JXCOLLECTORSERVER_H
#define JXCOLLECTORSERVER_H

#include <QHash>
#include <QHostAddress>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QThreadPool>
#include <QTimer>
#include <QWaitCondition>
#include <atomic>
#include <memory>
#include <vector>

#include "JxOutcome.h"
#include "JxRateLimiter.h"

class JxDashboard;
class JxHttpConnection;
class JxReportStore;
class JxSymbolEndpoint;
class QTcpServer;
struct JxHttpResponse;
struct JxUpload;

// The collection service: takes upload forms on one path and stores each
// archive once, as <crashguid>.zip in the store folder, and serves the
// dashboard on an address of its own through the same connection layer.
// Strangers talk to it, so every size, count and time it spends on them
// has a bound. The object made by its user (the front) accepts, admits and
// serves the dashboard on its thread; each connection thread has an object
// of its own (a part) for the upload connections it reads, and the bounds
// are counted across them.
class JxCollectorServer : public QObject
{
    Q_OBJECT

public:
    enum class Mode {
        Store,    // the service itself
        Fail,     // answers every upload with 500 and stores nothing
        NoAnswer, // accepts every upload and never answers
    };

    // A bound of 0 switches it off, except for the body and buffer sizes.
    struct Options
    {
        QString path = QStringLiteral("/crashupload");
        QString storeDir;
        qint64 maxBody = 64 * 1024 * 1024;
        qint64 maxBuffered = 256 * 1024 * 1024; // request bytes held, across connections
        qint64 maxDescription = 64 * 1024;      // bytes of a description kept
        int maxConnections = 512;
        int maxConnectionsPerClient = 32;
        int headerTimeoutMs = 10000;
        // Bytes per second a body must bring in each window, once it is
        // headerTimeoutMs old.
        qint64 minBodyRate = 4096;
        int rateWindowMs = 10000;
        int idleTimeoutMs = 30000;
        int drainTimeoutMs = 30000; // for uploads in progress at a stop
        int workers = 0; // 0: one per processor, at least two
        // Threads that read and answer upload connections; 0: half the
        // processors, at most four.
        int connectionThreads = 0;
        Mode mode = Mode::Store;
        // Requests per client address and minute; 0: no limit.
        int rateLimitPerMinute = 0;
        // HTTPS when both are set.
        QSslCertificate tlsCertificate;
        QSslKey tlsKey;
        JxReportStore *reports = nullptr; // stores and indexes; required in Store mode
        JxDashboard *dashboard = nullptr;  // served when startDashboard is called
        JxSymbolEndpoint *symbols = nullptr; // POST /symbols, when set
    };
    // The dashboard's connections: a few people's small GETs.
    static constexpr int maxDashboardConnections = 64;

    explicit JxCollectorServer(const Options &options, QObject *parent = nullptr);
    ~JxCollectorServer() override;

    // The port listened on, or 0 when listening failed.
    quint16 start(const QHostAddress &address, quint16 port);
    quint16 startDashboard(const QHostAddress &address, quint16 port);
    // Stops accepting, lets the requests in progress end within the drain
    // timeout, then signals drained.
    void stop();
    // The bounds in force, one line; the connection bound may be lower than
    // asked when the process may not open that many descriptors.
    QByteArray limitsText() const;

    // Stores one validated upload: what the store made of it.
    // Runs on a worker thread, any number at once.
    JxOutcome store(const JxUpload &upload);
    // Request bytes held now, as counted against maxBuffered.
    qint64 buffered() const;

    // A temporary file of the store, created and open for the next body.
    struct SpareFile
    {
        QString path;
        int descriptor = -1;
    };

Q_SIGNALS:
    void drained();

private:
    struct Incoming;
    struct Shared;
    class ConnectionThread;
    // A connection that may be closed to make room, for choosing among them.
    struct Idle
    {
        bool closing = false;
        qint64 lastActivity = -1; // -1: none
        // Whether this one is to be closed before other.
        bool before(const Idle &other) const;
    };
    struct Slot
    {
        qint64 reserved = 0; // of the buffer budget, for the body being read
        bool dashboard = false;
        qint64 windowStart = 0; // of the body rate's current window
        QHostAddress peer; // as counted
        std::shared_ptr<Incoming> upload; // the body streaming in
        std::shared_ptr<QByteArray> form;  // a dashboard POST's small body
    };

    // A connection thread's part: its upload connections, with the counts,
    // the limits and the workers of front.
    JxCollectorServer(const Options &options, JxCollectorServer *front);
    QTcpServer *listen(const QHostAddress &address, quint16 port, bool dashboard);
    // The part of the connection thread with the fewest connections.
    JxCollectorServer *quietestPart() const;
    QThreadPool &workers();
    // Counts a slot across the threads; with mustFit, only below the limit.
    bool count(const QHostAddress &peer, bool upload, bool mustFit);
    void uncount(const QHostAddress &peer, bool upload);
    void beginStop(qint64 deadline);
    void partDrained();
    // Whether the address has all the connections one client may have.
    bool tooManyFrom(const QHostAddress &peer) const;
    // Counts an upload connection's slot, closing an idle one of any thread
    // to make room; the reason it is turned away, or empty.
    QByteArray admitUpload(const QHostAddress &peer);
    void addDashboardConnection(JxHttpConnection *connection);
    // In a connection thread, for one the front admitted or turned away.
    void addConnection(JxHttpConnection *connection, const QHostAddress &peer, const QByteArray &refusal);
    void refuse(JxHttpConnection *connection, const QHostAddress &peer, const QByteArray &why);
    void listenTo(JxHttpConnection *connection, const QHostAddress &peer, bool dashboard);
    void onHeaders(JxHttpConnection *connection);
    // An admitted upload: a spare file and a stream for its body.
    void startUpload(JxHttpConnection *connection);
    void onDashboard(JxHttpConnection *connection);
    void answerDashboard(JxHttpConnection *connection, const QByteArray &body);
    // An empty temporary file of the store for the next body, open.
    SpareFile takeSpareFile();
    void onBody(JxHttpConnection *connection);
    void onGone(JxHttpConnection *connection);
    void finishUpload(JxHttpConnection *connection, const QHostAddress &peer, const QByteArray &path,
                      int status, const QByteArray &text);
    void sweep();
    bool sweepOne(JxHttpConnection *connection, qint64 now); // whether it is still in progress
    bool bodyTooSlow(JxHttpConnection *connection, Slot &slot, qint64 now);
    // Logs and answers the connection's current request.
    void reply(JxHttpConnection *connection, int status, const QByteArray &text, bool close = false,
               int retryAfterSeconds = 0);
    void send(JxHttpConnection *connection, JxHttpResponse response);
    // What a body holds now, counted against maxBuffered.
    void account(JxHttpConnection *connection, qint64 held);
    void release(JxHttpConnection *connection);
    // Closes the connection with no request in progress that was idle
    // longest. False when there is none: an upload under way is never
    // closed to make room.
    bool evictIdlest(bool dashboard);
    // The one evictIdlest would close, and what it is like.
    Idle idlest(bool dashboard, JxHttpConnection **connection) const;
    // The same for an upload connection, in whichever connection thread
    // has it; on the front's thread only.
    bool evictForUpload();
    void drop(JxHttpConnection *connection, const QByteArray &why);
    void forget(JxHttpConnection *connection);

    Options m_options;
    JxCollectorServer *m_front = nullptr; // null for the one that listens
    std::shared_ptr<Shared> m_shared;
    std::vector<std::unique_ptr<ConnectionThread>> m_threads; // the front's
    std::atomic<int> m_open{0}; // connections of this part
    int m_partsDrained = 0;
    int m_descriptorLimit = 0;
    QTcpServer *m_tcpServer = nullptr;
    QTcpServer *m_dashboardServer = nullptr;
    int m_dashboardConnections = 0;
    bool m_stopping = false;
    qint64 m_stopDeadline = 0;
    QHash<JxHttpConnection *, Slot> m_slots;
    static constexpr int spareFiles = 32;
    QList<SpareFile> m_spareFiles;
    bool m_refillingSpares = false;
    QTimer m_sweep;
    QThreadPool m_workers;
    // Pages are rendered here, never on the thread that takes uploads.
    QThreadPool m_pages;
};

#endif
