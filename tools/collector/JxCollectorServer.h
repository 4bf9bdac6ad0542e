// SPDX-License-Identifier: MIT
#ifndef JXCOLLECTORSERVER_H
#define JXCOLLECTORSERVER_H

#include <QHostAddress>
#include <QObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QThreadPool>
#include <memory>
#include <vector>

#include "JxConnectionSet.h"

class JxConnectionLimits;
class JxDashboard;
class JxDashboardPort;
class JxReportStore;
class JxSymbolEndpoint;
class QSslConfiguration;
class QTcpServer;

// The collection service's front: it listens for uploads and for the
// dashboard, admits connections within the bounds counted across threads,
// and hands each to the port that answers it. Upload connections go to
// connection threads, each a connection set with an upload port (routing,
// the intake to the store and the workers); the dashboard's are read on
// this thread and answered by its port from the page pool. What it is
// given (the store, the dashboard, the symbol endpoint) main.cpp assembles.
// Strangers talk to it, so every size, count and time it spends on them
// has a bound.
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

Q_SIGNALS:
    void drained();

private:
    class ConnectionThread;
    QTcpServer *listen(const QHostAddress &address, quint16 port, bool dashboard);
    // Hands an accepted upload connection to the connection thread with the
    // fewest, admitted or to be told why not.
    void takeUpload(qintptr descriptor, const QSslConfiguration &tls);
    void takeDashboard(qintptr descriptor, const QSslConfiguration &tls);
    JxConnectionSet *quietestSet() const;
    // Counts an upload connection's slot, closing an idle one of any thread
    // to make room; the reason it is turned away, or empty.
    QByteArray admitUpload(const QHostAddress &peer);
    // The idlest upload connection of all threads closed, as one thread
    // would choose; on this thread only.
    bool evictForUpload();
    void setDrained();

    Options m_options;
    JxConnectionSet::Timeouts m_timeouts;
    std::unique_ptr<JxConnectionLimits> m_limits;
    // Syncs and indexes: the stores of every connection thread.
    QThreadPool m_workers;
    std::vector<std::unique_ptr<ConnectionThread>> m_threads;
    QList<JxConnectionSet *> m_uploadSets; // the threads', fixed once started
    int m_setsDrained = 0;
    int m_descriptorLimit = 0;
    QTcpServer *m_tcpServer = nullptr;
    QTcpServer *m_dashboardServer = nullptr;
    bool m_stopping = false;
    std::unique_ptr<JxConnectionSet> m_dashboardConnections;
    std::unique_ptr<JxDashboardPort> m_dashboardPort;
};

#endif
