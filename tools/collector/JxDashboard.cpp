// SPDX-License-Identifier: MIT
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
#include <QRandomGenerator>
#include <QUrlQuery>

namespace {

// Answers the dashboard's HTTP requests out of the report index and the store. A request passes
// the method check, then the token check, and only then is its path matched to a page, a file of
// an archive or the archive itself. Headers gathered on the way, such as a new session's cookie,
// travel in a list that goes with whichever answer is given after the token check. Each answer is
// logged with its status and gets the same protective headers. Logins live in a session table in
// memory that threads share, so it is touched only under its lock.
const QByteArray s_cookieName = QByteArrayLiteral("jx_dashboard_session");

// The extra headers are appended to the fixed ones and replace none of them, so a caller should
// not pass a name already set here.
JxHttpResponse response(int status, const QByteArray &contentType, const QByteArray &body,
                        const QList<QPair<QByteArray, QByteArray>> &extra = {})
{
    JxHttpResponse r;
    r.status = status;
    r.contentType = contentType;
    r.body = body;
    // The pages need nothing but their own inline styles and images.
    r.headers = {{"Content-Security-Policy",
                  "default-src 'none'; style-src 'unsafe-inline'; img-src data:; form-action 'self'; "
                  "frame-ancestors 'none'"},
                 {"X-Content-Type-Options", "nosniff"},
                 {"Referrer-Policy", "no-referrer"},
                 {"Cache-Control", "no-store"}};
    r.headers += extra;
    return r;
}

// Only the part before '?' is written: "/group?sig=abc" is logged as "/group". This keeps a token
// given as ?token= out of the log.
void logLine(const QHostAddress &peer, const JxHttpRequest &request, int status)
{
    // The path as the client sent it, escaped like the upload endpoint's.
    JxCollectorLog::line("dashboard " + peer.toString().toLatin1() + ' '
                         + JxCollectorLog::word(request.target.left(request.target.indexOf('?') < 0
                                                                        ? request.target.size()
                                                                        : request.target.indexOf('?')))
                         + ' ' + QByteArray::number(status));
}

// What a file of an archive is served as: text and pictures as what they
// are, anything else as bytes; never as a page of the dashboard's own.
QByteArray downloadType(const QString &name)
{
    // The text after the last dot decides, in any case: "shot.old.PNG" gives "png". A name without
    // a dot is taken whole, so a file called "log" counts as text.
    const QString suffix = name.section(QLatin1Char('.'), -1).toLower();
    if (suffix == QLatin1String("txt") || suffix == QLatin1String("log"))
        return "text/plain; charset=utf-8";
    if (suffix == QLatin1String("xml"))
        return "application/xml";
    if (suffix == QLatin1String("png"))
        return "image/png";
    if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg"))
        return "image/jpeg";
    return "application/octet-stream";
}

// The file's own name without its folders: plain ASCII in filename, the
// whole name in filename* (RFC 6266).
QByteArray attachment(const QString &name)
{
    // Both kinds of slash separate folders: "logs\old/a.txt" becomes "a.txt". A name that ends in
    // a slash leaves an empty base, for which the plain filename falls back to "file".
    const QString base = name.section(QLatin1Char('/'), -1).section(QLatin1Char('\\'), -1);
    QByteArray ascii;
    // Each UTF-16 unit outside printable ASCII, and each quote or backslash, becomes '_', so
    // nothing in the name can end the quoted string or the header line. "é.txt" turns into
    // "_.txt"; filename* still carries the real name.
    for (const QChar c : base)
        ascii += c.unicode() >= 0x20 && c.unicode() < 0x7f && c != QLatin1Char('"') && c != QLatin1Char('\\')
            ? char(c.unicode())
            : '_';
    return "attachment; filename=\"" + (ascii.isEmpty() ? QByteArray("file") : ascii) + "\"; filename*=UTF-8''"
        + base.toUtf8().toPercentEncoding();
}

// /file, a page of TextPageBytes of one file, and /download, the whole file.
JxHttpResponse fileOfArchive(const QHostAddress &peer, const JxHttpRequest &request, const QByteArray &archive,
                             const QString &guid, const QString &name, const QString &pageText, bool download,
                             QList<QPair<QByteArray, QByteArray>> extra)
{
    auto html = [&](int status, const QByteArray &body) {
        logLine(peer, request, status);
        return response(status, "text/html; charset=utf-8", body, extra);
    };
    // Text that is no number, and a negative number, mean page 0. The page number is kept in 64
    // bits so that multiplying it by the page size does not overflow an int.
    const qint64 pageNumber = download ? 0 : qMax(0, pageText.toInt());
    const qint64 offset = pageNumber * JxDashboard::TextPageBytes;
    // A page is read from the file's start up to the page's own end, because the bytes before it
    // are cut off only afterwards. Page 2 therefore reads three pages' worth and shows the last.
    const qint64 upTo = download ? JxDashboard::FileDownloadBytes : offset + JxDashboard::TextPageBytes;
    QByteArray data;
    bool truncated = false;
    // The size limit is tested first, so a page ending beyond it costs no read. The last test
    // refuses pages past the end: a file of exactly one page has size equal to offset on page 1
    // and gets a 404. Page 0 is exempt, so an empty file can still be shown.
    if (upTo > JxDashboard::FileDownloadBytes
        || !JxReportContent::readFile(archive, name, upTo, &data, download ? nullptr : &truncated)
        || (pageNumber > 0 && data.size() <= offset)) {
        return html(404, JxDashboardPages::message(
                             QStringLiteral("Not found"),
                             QStringLiteral("The archive holds no readable file of this name and size, up to %1 bytes; "
                                            "the whole archive is one download away.")
                                 .arg(JxDashboard::FileDownloadBytes)));
    }
    if (download) {
        logLine(peer, request, 200);
        extra.append(qMakePair(QByteArray("Content-Disposition"), attachment(name)));
        return response(200, downloadType(name), data, extra);
    }
    return html(200, JxDashboardPages::file(guid, name, data.mid(offset), offset, int(pageNumber), truncated));
}

// Sessions are stored and looked up under this digest, so the table never holds a value that would
// work as a cookie.
QByteArray digest(const QByteArray &text)
{
    return QCryptographicHash::hash(text, QCryptographicHash::Sha256);
}

} // namespace

// The database and the store are borrowed and must outlive this object; the queries object is
// created here and deleted in the destructor.
JxDashboard::JxDashboard(JxReportDatabase *database, JxReportStore *store, const QByteArray &token, bool secure)
    : m_database(database)
    , m_store(store)
    , m_queries(new JxReportQueries(database))
    , m_token(token)
    , m_secure(secure)
{
}

JxDashboard::~JxDashboard()
{
    delete m_queries;
}

// Takes the first line of the file, trimmed, as the token. On false, why holds the reason, but
// token may already hold the rejected text, so callers must use it only after true.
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
        // Bytes from 0x80 up fail as well: where char is signed they are negative and below '!',
        // where it is unsigned they are above '~'.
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
    // Stays 0 only if all 32 byte pairs match: 0x41 ^ 0x41 adds nothing, while 0x41 ^ 0x43 sets
    // 0x02, which no later byte can clear.
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
    return difference == 0;
}

// Returns the session's plain value for the cookie. Eight 32-bit words make 64 hexadecimal digits,
// which need no quoting in a cookie.
QByteArray JxDashboard::newSession()
{
    quint32 words[8];
    QRandomGenerator::system()->fillRange(words);
    const QByteArray session = QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Held from the sweep to the insertion, so that two logins at once cannot both find room for
    // one. Expired sessions go first, and a live one is pushed out only if the table is still
    // full.
    QMutexLocker lock(&m_sessionsLock);
    for (auto it = m_sessions.begin(); it != m_sessions.end();)
        it = it.value() < now ? m_sessions.erase(it) : std::next(it);
    // A flood of logins pushes out the oldest session, not the memory bound.
    if (m_sessions.size() >= MaxSessions) {
        // The values are expiry times and every session gets the same lifetime, so the smallest
        // value belongs to the session created first.
        auto oldest = m_sessions.begin();
        for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it)
            if (it.value() < oldest.value())
                oldest = it;
        m_sessions.erase(oldest);
    }
    // The expiry is fixed here; using a session does not extend it.
    m_sessions.insert(digest(session), now + SessionMs);
    return session;
}

// Tries the Authorization header, then the session cookies, then ?token=. fromQuery becomes true
// only when the last one decided, so a browser that already has a live session does not get
// another for reloading a link with the token in it.
bool JxDashboard::authorised(const JxHttpRequest &request, bool *fromQuery)
{
    *fromQuery = false;
    const QByteArray authorization = request.header("authorization");
    // The scheme is case-insensitive.
    const qsizetype space = authorization.indexOf(' ');
    if (space > 0 && authorization.left(space).toLower() == "bearer"
        && sameToken(authorization.mid(space + 1).trimmed(), m_token))
        return true;
    for (const auto &header : request.headers) {
        // The comparison is exact, so header names have to arrive in lower case. The search goes
        // on through further Cookie headers.
        if (header.first != "cookie")
            continue;
        for (const QByteArray &cookie : header.second.split(';')) {
            const QByteArray pair = cookie.trimmed();
            // The '=' is part of the comparison, so a cookie whose longer name merely starts the
            // same way is passed over.
            if (!pair.startsWith(s_cookieName + '='))
                continue;
            const QByteArray key = digest(pair.mid(s_cookieName.size() + 1));
            // Guards the iterator too, which another thread's login could invalidate. An expired
            // entry is only ignored here; the next login removes it.
            QMutexLocker lock(&m_sessionsLock);
            const auto it = m_sessions.constFind(key);
            if (it != m_sessions.cend() && it.value() >= QDateTime::currentMSecsSinceEpoch())
                return true;
        }
    }
    // The query is still percent-encoded at this point and is decoded when the item is read.
    // QUrlQuery leaves '+' as it is, so a token containing one matches without being escaped.
    const QUrlQuery query(QString::fromLatin1(request.query));
    if (query.hasQueryItem(QStringLiteral("token"))
        && sameToken(query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded).toUtf8(), m_token)) {
        *fromQuery = true;
        return true;
    }
    return false;
}

// Builds a refusal from the status and text alone, without checking a token or reading the index.
JxHttpResponse JxDashboard::plain(const QHostAddress &peer, const JxHttpRequest &request, int status,
                                  const QString &text)
{
    logLine(peer, request, status);
    return response(status, "text/html; charset=utf-8", JxDashboardPages::message(QStringLiteral("Refused"), text));
}

JxHttpResponse JxDashboard::handle(const QHostAddress &peer, const JxHttpRequest &request)
{
    auto html = [&](int status, const QByteArray &body, const QList<QPair<QByteArray, QByteArray>> &extra = {}) {
        logLine(peer, request, status);
        return response(status, "text/html; charset=utf-8", body, extra);
    };
    // Comes before the token check, so a POST gets 405 whether or not it carries a token. HEAD
    // takes the same path as GET.
    if (request.method != "GET" && request.method != "HEAD") {
        JxHttpResponse r = html(405, JxDashboardPages::message(QStringLiteral("Method not allowed"),
                                                               QStringLiteral("The dashboard only answers GET.")));
        r.headers.append(qMakePair(QByteArray("Allow"), QByteArray("GET, HEAD")));
        return r;
    }
    bool fromQuery = false;
    if (!authorised(request, &fromQuery))
        return html(401, JxDashboardPages::message(QStringLiteral("Token needed"),
                                                   QStringLiteral("Open this page with ?token=… or send "
                                                                  "\"Authorization: Bearer …\".")),
                    {{"WWW-Authenticate", "Bearer realm=\"crash reports\""}});
    // Every answer below passes this list on, error pages included, so a login by ?token= holds
    // even if the page asked for is not found.
    QList<QPair<QByteArray, QByteArray>> extra;
    if (fromQuery) {
        // The token itself never travels in a cookie: a session of its own
        // that ends.
        extra.append(qMakePair(QByteArray("Set-Cookie"),
                               s_cookieName + '=' + newSession() + "; Path=/; Max-Age="
                                   + QByteArray::number(SessionMs / 1000) + "; HttpOnly; SameSite=Strict"
                                   + (m_secure ? "; Secure" : "")));
    }

    const QString path = request.path;
    const QUrlQuery query(QString::fromLatin1(request.query));
    // A missing parameter reads as an empty string, and a longer one is cut to 4096 characters
    // after decoding.
    auto value = [&query](const char *name) {
        return query.queryItemValue(QLatin1String(name), QUrl::FullyDecoded).left(4096);
    };
    // Shared by reference: the query that fails writes its reason here, and failed() reads it when
    // called.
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
        // One reading of the clock serves both the query and the page, so the two agree on what
        // "now" is.
        view.nowMs = QDateTime::currentMSecsSinceEpoch();
        if (!m_queries->groups(view.filter, view.order, view.nowMs, &view.groups, &why)
            || !m_queries->applications(&view.applications, &why))
            return failed();
        return html(200, JxDashboardPages::groups(view), extra);
    }
    if (path == QLatin1String("/group")) {
        JxDashboardPages::GroupView view;
        view.signature = value("sig");
        // Text that is no number counts as 0 and a negative offset is raised to 0.
        view.offset = qMax(0, value("offset").toInt());
        view.limit = GroupPageSize;
        view.descriptionLength = DescriptionStart;
        if (!m_queries->reportsOf(view.signature, view.offset, view.limit, view.descriptionLength, &view.reports,
                                  &view.total, &why))
            return failed();
        // Symbols that came late renamed the group: its old name leads on.
        if (view.total == 0 && view.offset == 0) {
            // Asked only when the name has no reports at all, so a group that still has some is
            // shown under the name given.
            const QString renamed = m_store->aliasOf(view.signature);
            if (!renamed.isEmpty()) {
                // The signature is encoded because it may hold spaces and bars: "a | b" becomes
                // "a%20%7C%20b". The new address does not repeat the token; the cookie already in
                // the list stands in for it.
                extra.append(qMakePair(QByteArray("Location"),
                                       "/group?sig=" + QUrl::toPercentEncoding(renamed)));
                return html(303, JxDashboardPages::message(QStringLiteral("Renamed"),
                                                           QStringLiteral("Symbols renamed this group.")), extra);
            }
        }
        if (view.total == 0)
            return notFound(QStringLiteral("No reports have this signature."));
        return html(200, JxDashboardPages::group(view), extra);
    }

    if (path == QLatin1String("/symbols")) {
        JxDashboardPages::MissingSymbolsView view;
        if (!JxMissingSymbols::ranking(m_database, &view.ids, &why))
            return failed();
        return html(200, JxDashboardPages::missingSymbols(view), extra);
    }
    // The four paths left all need a report, so they share the lookups below; other paths are
    // turned away before the index is asked.
    const QString guid = value("guid");
    if (path != QLatin1String("/report") && path != QLatin1String("/file") && path != QLatin1String("/archive")
        && path != QLatin1String("/download"))
        return notFound(QStringLiteral("No such page."));
    JxDashboardPages::ReportView view;
    // The form is checked first, so malformed text never reaches the index. Both a malformed and
    // an unknown GUID leave why empty and end in 404; a reason in why means the index itself
    // failed, which is a 500.
    if (!JxUploadForm::isCrashGuid(guid.toLatin1()) || !m_queries->report(guid.toLower(), &view.report, &why)) {
        if (!why.isEmpty())
            return failed();
        return notFound(QStringLiteral("No report has this GUID."));
    }
    QByteArray archive;
    // The index can know a report whose archive the store no longer delivers, so this is a 404 of
    // its own.
    if (!m_store->archive(view.report.guid, &archive))
        return notFound(QStringLiteral("The archive of this report is gone."));
    if (path == QLatin1String("/archive")) {
        // This answer is not HTML and bypasses the helper that logs, so it logs itself.
        logLine(peer, request, 200);
        extra.append(qMakePair(QByteArray("Content-Disposition"),
                               "attachment; filename=\"" + view.report.guid.toLatin1() + ".zip\""));
        return response(200, "application/zip", archive, extra);
    }
    if (path == QLatin1String("/file") || path == QLatin1String("/download"))
        return fileOfArchive(peer, request, archive, view.report.guid, value("name"), value("page"),
                             path == QLatin1String("/download"), extra);
    // Bounded: the crash log's reading stops at its limits, on a thread
    // that takes no uploads.
    view.content = JxReportContent::read(archive);
    if (!JxMissingSymbols::ofReport(m_database, view.report.guid, &view.missingSymbols, &why))
        return failed();
    return html(200, JxDashboardPages::report(view), extra);
}
