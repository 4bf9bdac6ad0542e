#ifndef JXCOLLECTORSERVER_H
#define JXCOLLECTORSERVER_H

#include <QAbstractHttpServer>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

#include "JxRateLimiter.h"

class QTcpServer;
struct JxUpload;

// The collection service: takes upload forms on one path and stores each
// archive once, as <crashguid>.zip in the store folder.
class JxCollectorServer : public QAbstractHttpServer
{
    Q_OBJECT

public:
    enum class Mode {
        Store,    // the service itself
        Fail,     // answers every upload with 500 and stores nothing
        NoAnswer, // accepts every upload and never answers
    };

    struct Options
    {
        QString path = QStringLiteral("/crashupload");
        QString storeDir;
        qint64 maxBody = 64 * 1024 * 1024;
        int idleTimeoutMs = 30000;
        Mode mode = Mode::Store;
        // Uploads per client address and minute; 0: no limit.
        int rateLimitPerMinute = 0;
        // HTTPS when both are set.
        QSslCertificate tlsCertificate;
        QSslKey tlsKey;
    };

    explicit JxCollectorServer(const Options &options, QObject *parent = nullptr);

    // The port listened on, or 0 when listening failed.
    quint16 start(const QHostAddress &address, quint16 port);

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    void reply(const QHttpServerRequest &request, QTcpSocket *socket, int status,
                const QByteArray &text, int retryAfterSeconds = 0);
    // The status and log text for a valid upload: stored, or why not.
    int store(const JxUpload &upload, QByteArray *text);

    Options m_options;
    QTcpServer *m_tcpServer = nullptr;
    JxRateLimiter m_rateLimiter;
    QElapsedTimer m_clock;
};

#endif
