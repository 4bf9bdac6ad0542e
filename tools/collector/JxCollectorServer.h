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

#include "JxRateLimiter.h"

class JxHttpConnection;
class JxReportStore;
class QTcpServer;
class QTcpSocket;
struct JxUpload;

// The collection service: takes upload forms on one path and stores each
// archive once, as <crashguid>.zip in the store folder. Strangers talk to
// it, so every size, count and time it spends on them has a bound.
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
        qint64 maxBuffered = 256 * 1024 * 1024; // request bodies, across connections
        int maxConnections = 512;
        int maxConnectionsPerClient = 32;
        int headerTimeoutMs = 10000;
        qint64 minBodyRate = 4096; // bytes per second, once a body is headerTimeoutMs old
        int idleTimeoutMs = 30000;
        int workers = 0; // 0: one per processor, at least two
        Mode mode = Mode::Store;
        // Requests per client address and minute; 0: no limit.
        int rateLimitPerMinute = 0;
        // HTTPS when both are set.
        QSslCertificate tlsCertificate;
        QSslKey tlsKey;
        JxReportStore *reports = nullptr; // stores and indexes; required in Store mode
    };

    explicit JxCollectorServer(const Options &options, QObject *parent = nullptr);
    ~JxCollectorServer() override;

    // The port listened on, or 0 when listening failed.
    quint16 start(const QHostAddress &address, quint16 port);
    // The bounds in force, one line; the connection bound may be lower than
    // asked when the process may not open that many descriptors.
    QByteArray limitsText() const;

    // Stores one validated upload and gives the status and the log text.
    // Runs on a worker thread, any number at once.
    int store(const JxUpload &upload, QByteArray *text);

private:
    struct Slot
    {
        qint64 reserved = 0; // of the buffer budget, for the body being read
    };

    void addConnection(QTcpSocket *socket);
    void onHeaders(JxHttpConnection *connection);
    void onBody(JxHttpConnection *connection);
    void onGone(JxHttpConnection *connection);
    void finishUpload(JxHttpConnection *connection, const QHostAddress &peer, const QByteArray &path,
                      qint64 reserved, int status, const QByteArray &text);
    void sweep();
    // Logs and answers the connection's current request.
    void reply(JxHttpConnection *connection, int status, const QByteArray &text, bool close = false,
               int retryAfterSeconds = 0);
    bool reserve(JxHttpConnection *connection, qint64 bytes);
    void release(JxHttpConnection *connection);
    // Closes the connection idle longest (at least a second), preferring
    // those that hold buffer budget when holdingBudget is set. False when
    // none may go.
    bool evictIdlest(bool holdingBudget);
    void drop(JxHttpConnection *connection, const QByteArray &why);
    void forget(JxHttpConnection *connection);

    Options m_options;
    int m_connectionLimit = 0;
    int m_descriptorLimit = 0;
    QTcpServer *m_tcpServer = nullptr;
    QHash<JxHttpConnection *, Slot> m_slots;
    QHash<QHostAddress, int> m_perClient;
    JxRateLimiter m_rateLimiter;
    qint64 m_buffered = 0;
    QTimer m_sweep;
    QThreadPool m_workers;

    // GUIDs being stored right now: a second upload of one waits, so that
    // the first one stays whole and is never overwritten.
    QMutex m_storing;
    QWaitCondition m_stored;
    QSet<QString> m_storingGuids;
};

#endif
