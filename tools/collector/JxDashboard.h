#ifndef JXDASHBOARD_H
#define JXDASHBOARD_H

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QHostAddress>

class JxReportDatabase;
class JxReportQueries;
class JxReportStore;
class QTcpServer;

// The team's view of the stored reports, on an address of its own. Every
// request needs the token: as "Authorization: Bearer TOKEN", as the cookie
// the dashboard sets, or once as "?token=TOKEN" (which sets the cookie).
class JxDashboard : public QAbstractHttpServer
{
    Q_OBJECT

public:
    JxDashboard(JxReportDatabase *database, JxReportStore *store, const QByteArray &token,
                QObject *parent = nullptr);
    ~JxDashboard() override;

    quint16 start(const QHostAddress &address, quint16 port);

    // Reads the token: the file's first line, trimmed. False when the file
    // cannot be read or holds no token.
    static bool readTokenFile(const QString &path, QByteArray *token, QString *why);
    // Equal or not, in a time that does not depend on where they differ.
    static bool sameToken(const QByteArray &given, const QByteArray &expected);

    static constexpr int GroupPageSize = 1000;
    static constexpr int DescriptionStart = 120;
    static constexpr qint64 FileViewBytes = 1024 * 1024;

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    bool authorised(const QHttpServerRequest &request, bool *fromQuery) const;

    JxReportDatabase *m_database;
    JxReportStore *m_store;
    JxReportQueries *m_queries;
    QByteArray m_token;
    QTcpServer *m_tcpServer = nullptr;
};

#endif
