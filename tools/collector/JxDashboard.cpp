#include "JxDashboard.h"

#include "JxCollectorLog.h"
#include "JxDashboardPages.h"
#include "JxReportContent.h"
#include "JxReportDatabase.h"
#include "JxReportQueries.h"
#include "JxReportStore.h"
#include "JxUploadForm.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>
#include <cstdio>

namespace {

const QByteArray s_cookieName = QByteArrayLiteral("jx_dashboard_token");

// Dashboard requests are small GETs from a few people: a connection that
// sends more than this, or nothing for a while, is dropped, and so are
// connections past the limit.
constexpr qint64 RequestBudget = 64 * 1024;
constexpr int IdleTimeoutMs = 30000;
constexpr int MaxConnections = 64;

// Watches one connection: drops it when it sends more than a request may
// or goes quiet.
class JxDashboardConnection : public QObject
{
public:
    explicit JxDashboardConnection(QTcpSocket *socket)
        : QObject(socket)
    {
        m_idle.setSingleShot(true);
        m_idle.setInterval(IdleTimeoutMs);
        connect(&m_idle, &QTimer::timeout, socket, &QTcpSocket::abort);
        m_idle.start();
        // Connected before the HTTP server's own slot, so this one sees the
        // bytes first.
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            m_idle.start();
            m_received += socket->bytesAvailable();
            if (m_received > RequestBudget)
                socket->abort();
        });
        // An answer ends a request; the next one starts with a full budget.
        connect(socket, &QTcpSocket::bytesWritten, this, [this] {
            m_received = 0;
            m_idle.start();
        });
    }

private:
    QTimer m_idle;
    qint64 m_received = 0;
};

class JxDashboardTcpServer : public QTcpServer
{
public:
    using QTcpServer::QTcpServer;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor) || m_open >= MaxConnections) {
            delete socket;
            return;
        }
        ++m_open;
        connect(socket, &QObject::destroyed, this, [this] { --m_open; });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        new JxDashboardConnection(socket);
        addPendingConnection(socket);
    }

private:
    int m_open = 0;
};

void respond(QHttpServerResponder &responder, int status, const QByteArray &contentType, const QByteArray &body,
             const QList<QPair<QByteArray, QByteArray>> &extra = {})
{
    responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(status));
    responder.writeHeader("Content-Type", contentType);
    responder.writeHeader("Content-Length", QByteArray::number(body.size()));
    // The pages need nothing but their own inline styles and images.
    responder.writeHeader("Content-Security-Policy",
                          "default-src 'none'; style-src 'unsafe-inline'; img-src data:; form-action 'self'; "
                          "frame-ancestors 'none'");
    responder.writeHeader("X-Content-Type-Options", "nosniff");
    responder.writeHeader("Referrer-Policy", "no-referrer");
    responder.writeHeader("Cache-Control", "no-store");
    for (const auto &header : extra)
        responder.writeHeader(header.first, header.second);
    responder.writeBody(body);
}

void logLine(const QHttpServerRequest &request, int status)
{
    // The path as the client sent it, escaped like the upload endpoint's.
    JxCollectorLog::line("dashboard " + request.remoteAddress().toString().toLatin1() + ' '
                         + JxCollectorLog::word(request.url().path(QUrl::FullyEncoded).toUtf8()) + ' '
                         + QByteArray::number(status));
}

} // namespace

JxDashboard::JxDashboard(JxReportDatabase *database, JxReportStore *store, const QByteArray &token, QObject *parent)
    : QAbstractHttpServer(parent)
    , m_database(database)
    , m_store(store)
    , m_queries(new JxReportQueries(database))
    , m_token(token)
{
}

JxDashboard::~JxDashboard()
{
    delete m_queries;
}

quint16 JxDashboard::start(const QHostAddress &address, quint16 port)
{
    m_tcpServer = new JxDashboardTcpServer(this);
    if (!m_tcpServer->listen(address, port))
        return 0;
    bind(m_tcpServer);
    return m_tcpServer->serverPort();
}

bool JxDashboard::readTokenFile(const QString &path, QByteArray *token, QString *why)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("cannot read the token file %1: %2").arg(path, file.errorString());
        return false;
    }
    *token = file.read(4096).split('\n').value(0).trimmed();
    if (token->size() < 16) {
        *why = QStringLiteral("the token file %1 holds no token of at least 16 characters").arg(path);
        return false;
    }
    // It travels in a cookie and a header: printable, and no separators.
    for (const char c : *token) {
        if (c < '!' || c > '~' || c == ';' || c == ',' || c == '"' || c == '\\') {
            *why = QStringLiteral("the token in %1 holds a space, a control character, ; , \" or \\").arg(path);
            return false;
        }
    }
    return true;
}

bool JxDashboard::sameToken(const QByteArray &given, const QByteArray &expected)
{
    // Digests of equal length, compared byte for byte without an early way
    // out: the time tells nothing about the token.
    const QByteArray a = QCryptographicHash::hash(given, QCryptographicHash::Sha256);
    const QByteArray b = QCryptographicHash::hash(expected, QCryptographicHash::Sha256);
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
    return difference == 0;
}

bool JxDashboard::authorised(const QHttpServerRequest &request, bool *fromQuery) const
{
    *fromQuery = false;
    const QByteArray authorization = request.value("Authorization");
    if (authorization.startsWith("Bearer ") && sameToken(authorization.mid(7).trimmed(), m_token))
        return true;
    for (const QByteArray &cookie : request.value("Cookie").split(';')) {
        const QByteArray pair = cookie.trimmed();
        if (pair.startsWith(s_cookieName + '=') && sameToken(pair.mid(s_cookieName.size() + 1), m_token))
            return true;
    }
    const QUrlQuery query(request.url());
    if (query.hasQueryItem(QStringLiteral("token"))
        && sameToken(query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded).toUtf8(), m_token)) {
        *fromQuery = true;
        return true;
    }
    return false;
}

bool JxDashboard::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    QHttpServerResponder responder = makeResponder(request, socket);
    auto html = [&](int status, const QByteArray &body, const QList<QPair<QByteArray, QByteArray>> &extra = {}) {
        logLine(request, status);
        respond(responder, status, "text/html; charset=utf-8", body, extra);
        return true;
    };
    if (request.method() != QHttpServerRequest::Method::Get)
        return html(405, JxDashboardPages::message(QStringLiteral("Method not allowed"),
                                                   QStringLiteral("The dashboard only answers GET.")));
    bool fromQuery = false;
    if (!authorised(request, &fromQuery))
        return html(401, JxDashboardPages::message(QStringLiteral("Token needed"),
                                                   QStringLiteral("Open this page with ?token=… or send "
                                                                  "\"Authorization: Bearer …\".")),
                    {{"WWW-Authenticate", "Bearer realm=\"crash reports\""}});
    QList<QPair<QByteArray, QByteArray>> extra;
    if (fromQuery)
        extra.append({"Set-Cookie", s_cookieName + '=' + m_token + "; Path=/; HttpOnly; SameSite=Strict"});

    const QString path = request.url().path();
    const QUrlQuery query(request.url());
    auto value = [&query](const char *name) {
        return query.queryItemValue(QLatin1String(name), QUrl::FullyDecoded).left(4096);
    };
    QString why;
    auto failed = [&] {
        return html(500, JxDashboardPages::message(QStringLiteral("Index unavailable"), why), extra);
    };
    auto notFound = [&](const QString &what) {
        return html(404, JxDashboardPages::message(QStringLiteral("Not found"), what), extra);
    };

    if (path == QLatin1String("/")) {
        JxDashboardPages::GroupsView view;
        view.filter.application = value("app");
        view.filter.version = value("version");
        view.order = value("sort") == QLatin1String("last") ? JxReportQueries::Order::LastSeen
                                                             : JxReportQueries::Order::Count;
        view.nowMs = QDateTime::currentMSecsSinceEpoch();
        if (!m_queries->groups(view.filter, view.order, view.nowMs, &view.groups, &why)
            || !m_queries->applications(&view.applications, &why))
            return failed();
        return html(200, JxDashboardPages::groups(view), extra);
    }
    if (path == QLatin1String("/group")) {
        JxDashboardPages::GroupView view;
        view.signature = value("sig");
        view.offset = qMax(0, value("offset").toInt());
        view.limit = GroupPageSize;
        view.descriptionLength = DescriptionStart;
        if (!m_queries->reportsOf(view.signature, view.offset, view.limit, view.descriptionLength, &view.reports,
                                  &view.total, &why))
            return failed();
        if (view.total == 0)
            return notFound(QStringLiteral("No reports have this signature."));
        return html(200, JxDashboardPages::group(view), extra);
    }

    const QString guid = value("guid");
    if (path != QLatin1String("/report") && path != QLatin1String("/file") && path != QLatin1String("/archive"))
        return notFound(QStringLiteral("No such page."));
    JxDashboardPages::ReportView view;
    if (!JxUploadForm::isCrashGuid(guid.toLatin1()) || !m_queries->report(guid.toLower(), &view.report, &why)) {
        if (!why.isEmpty())
            return failed();
        return notFound(QStringLiteral("No report has this GUID."));
    }
    QByteArray archive;
    if (!m_store->archive(view.report.guid, &archive))
        return notFound(QStringLiteral("The archive of this report is gone."));
    if (path == QLatin1String("/archive")) {
        logLine(request, 200);
        extra.append({"Content-Disposition", "attachment; filename=\"" + view.report.guid.toLatin1() + ".zip\""});
        respond(responder, 200, "application/zip", archive, extra);
        return true;
    }
    if (path == QLatin1String("/file")) {
        const QString name = value("name");
        QByteArray data;
        bool truncated = false;
        if (!JxReportContent::readFile(archive, name, FileViewBytes, &data, &truncated))
            return notFound(QStringLiteral("The archive holds no readable file of this name."));
        return html(200, JxDashboardPages::file(view.report.guid, name, data, truncated), extra);
    }
    view.content = JxReportContent::read(archive);
    return html(200, JxDashboardPages::report(view), extra);
}

void JxDashboard::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    QHttpServerResponder responder = makeResponder(request, socket);
    logLine(request, 404);
    respond(responder, 404, "text/plain", "not found\n");
}
