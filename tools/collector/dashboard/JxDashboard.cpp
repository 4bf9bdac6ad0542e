// SPDX-License-Identifier: MIT
#include "JxDashboard.h"

#include "JxReportKind.h"
#include "JxApi.h"
#include "JxCollectorLog.h"
#include "JxGroupReview.h"
#include "JxGroupStates.h"
#include "JxDashboardPages.h"
#include "JxReportContent.h"
#include "JxReportDatabase.h"
#include "JxReportQueries.h"
#include "JxReportStore.h"
#include "JxSqlExec.h"
#include "JxUploadForm.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QRandomGenerator>
#include <QUrlQuery>
#include <optional>

namespace {

// Answers the dashboard's requests, as HTML pages, JSON or files out of a report's archive.
// handle() first lets refusal() check method, credentials and forged forms, which fills the call's
// identity, then looks up the route, turns a token given in the query into a session, and runs the
// route's handler. Handlers read through the query and state helpers and answer through page() or
// json(), which log the request and add the headers gathered in the call. Sessions live in the
// database as digests, while the token list is kept in memory under a lock, and a session counts
// just as long as its token is in that list.
const QByteArray s_cookieName = QByteArrayLiteral("jx_dashboard_session");

// Headers in extra are appended after the fixed ones and replace none of them. The policy allows
// no scripts, so a page that needs one would not work without a change here.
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
                 // Same-origin: form POSTs then carry this origin, not "null".
                 {"Referrer-Policy", "same-origin"},
                 {"Cache-Control", "no-store"}};
    r.headers += extra;
    return r;
}

// The query is cut off before logging, since it may carry the token: "/?token=abc" has its "?" at
// index 1 and is logged as "/". A target without a query is logged whole.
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
    // The part after the last dot decides: "a.tar.gz" gives "gz" and is served as bytes. A name
    // without a dot is its own suffix, so a file called just "log" is served as text.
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
    // Archives may use either separator, so both are cut: "a/b\c.txt" becomes "b\c.txt" and then
    // "c.txt". A name that ends in a separator leaves an empty base, for which the plain filename
    // falls back to "file".
    const QString base = name.section(QLatin1Char('/'), -1).section(QLatin1Char('\\'), -1);
    QByteArray ascii;
    // Quotes and backslashes would end or escape the quoted string, and control characters could
    // break the header line, so each becomes "_". The loop runs over UTF-16 units, so a character
    // outside the basic plane yields two underscores.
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
    // Page numbers count from 0; text that is no number, or a negative one, gives the first page.
    const qint64 pageNumber = download ? 0 : qMax(0, pageText.toInt());
    const qint64 offset = pageNumber * JxDashboard::TextPageBytes;
    // A page is read from the start of the file up to its own end and then cut with mid(): page 2
    // reads three pages' worth and shows the third. The cost grows with the page number, up to
    // FileDownloadBytes, past which the page is refused.
    const qint64 upTo = download ? JxDashboard::FileDownloadBytes : offset + JxDashboard::TextPageBytes;
    QByteArray data;
    bool truncated = false;
    // An empty file still shows as page 0, while a later page that starts at or past the end of
    // the data is not found.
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

// The lower-case hex form, 64 characters, is what the sessions table holds for session ids and
// tokens. Both lookups and comparisons rely on this exact form, so changing it would end the
// existing sessions.
QByteArray digest(const QByteArray &text)
{
    return QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex();
}

// The sign-out form in a page's header, for a session's pages.
QByteArray withSignOut(const QByteArray &page, const QByteArray &csrf)
{
    // The token goes into the markup unescaped, which holds because newSession() makes it of hex
    // digits. A page without the marker comes back unchanged.
    QByteArray signedIn = page;
    return signedIn.replace("<!--signout-->",
                            "<form class=\"signout\" method=\"post\" action=\"/logout\"><input type=\"hidden\""
                            " name=\"csrf\" value=\"" + csrf + "\"><button>Sign out</button></form>");
}

} // namespace

JxDashboard::JxDashboard(JxReportDatabase *database, JxReportStore *store, const QList<Token> &tokens, bool secure)
    : m_database(database)
    , m_store(store)
    , m_queries(new JxReportQueries(database))
    , m_states(new JxGroupStates(database))
    , m_tokens(tokens)
    , m_secure(secure)
{
    for (const Token &token : tokens)
        JxCollectorLog::addSecret(token.secret);
}

JxDashboard::JxDashboard(JxReportDatabase *database, JxReportStore *store, const QByteArray &token, bool secure)
    : JxDashboard(database, store, QList<Token>{{QByteArrayLiteral("dashboard"), token}}, secure)
{
}

JxDashboard::~JxDashboard()
{
    // The two helpers were made in the constructor and belong to this object; the database and the
    // store are borrowed and must outlive it.
    delete m_states;
    delete m_queries;
}

void JxDashboard::setTokens(const QList<Token> &tokens)
{
    QStringList kept;
    for (const Token &token : tokens) {
        JxCollectorLog::addSecret(token.secret);
        kept << QStringLiteral("'") + QString::fromLatin1(digest(token.secret)) + QStringLiteral("'");
    }
    {
        // The lock covers just the swap, so requests checking a token do not wait for the
        // database. Swapping before the delete matters as well: from here on sessionOf() turns
        // away sessions of removed tokens, even if the delete below fails.
        const QMutexLocker lock(&m_tokensLock);
        m_tokens = tokens;
    }
    // Digests are hex: nothing in them to escape.
    QSqlQuery query(m_database->connection());
    QString why;
    if (!JxSql::exec(query, QStringLiteral("DELETE FROM jx_sessions WHERE token NOT IN (%1)").arg(kept.join(QLatin1Char(','))),
                     {}, &why))
        JxCollectorLog::line("dashboard cannot end the sessions of removed tokens: " + why.toUtf8());
}

bool JxDashboard::readTokenFile(const QString &path, QList<Token> *tokens, QString *why)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("cannot read the token file %1: %2").arg(path, file.errorString());
        return false;
    }
    // The read is bounded, whatever the path points at. On failure the parser's reason is kept and
    // put behind the file's path.
    if (!parseTokens(file.read(MaxTokens * 256), tokens, why)) {
        *why = QStringLiteral("the token file %1: %2").arg(path, *why);
        return false;
    }
    return true;
}

// Reads one token a line, as "NAME TOKEN" or a lone token, which is named "dashboard"; blank lines
// and lines starting with "#" are skipped. The first bad line stops the parsing, and the list then
// still holds the lines before it, so a caller must go by the return value.
bool JxDashboard::parseTokens(const QByteArray &text, QList<Token> *tokens, QString *why)
{
    tokens->clear();
    const QList<QByteArray> lines = text.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        // simplified() turns tabs and runs of spaces into one space, so split() gives no empty
        // fields: "alice", two tabs and a token are two fields, not three.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 2 || tokens->size() >= MaxTokens) {
            *why = QStringLiteral("line %1 is not NAME TOKEN").arg(i + 1);
            return false;
        }
        const Token token{fields.size() == 2 ? fields.at(0) : QByteArrayLiteral("dashboard"), fields.last()};
        if (token.secret.size() < 16) {
            *why = QStringLiteral("line %1 holds no token of at least 16 characters").arg(i + 1);
            return false;
        }
        // It travels in a cookie and a header: printable, and no separators.
        for (const char c : token.secret) {
            // The range also shuts out bytes above 0x7F, whether char is signed or not: they are
            // then either below "!" or above "~".
            if (c < '!' || c > '~' || c == ';' || c == ',' || c == '"' || c == '\\') {
                *why = QStringLiteral("the token on line %1 holds a control character, ; , \" or \\").arg(i + 1);
                return false;
            }
        }
        if (token.name.size() > 64) {
            *why = QStringLiteral("the name on line %1 is longer than 64 characters").arg(i + 1);
            return false;
        }
        tokens->append(token);
    }
    if (tokens->isEmpty()) {
        *why = QStringLiteral("no token");
        return false;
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
    // Both digests are 32 bytes whatever the lengths of the inputs, so the size of a bounds b too.
    // Each differing bit stays set in difference, which ends at 0 when all 32 pairs match.
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
    return difference == 0;
}

// Returns the value for the cookie and sets the anti-forgery token, or returns an empty array when
// the row could not be kept. The anti-forgery token is set even then, so the caller has to clear
// it. The table gets the digest of the session, not the cookie's value.
QByteArray JxDashboard::newSession(const QString &name, const QByteArray &tokenDigest, QByteArray *csrf)
{
    auto randomHex = [] {
        // Eight 32-bit words are 256 bits, or 64 hex characters, drawn from the system's generator
        // because both values must be unguessable.
        quint32 words[8];
        QRandomGenerator::system()->fillRange(words);
        return QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex();
    };
    const QByteArray session = randomHex();
    *csrf = randomHex();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QSqlQuery query(m_database->connection());
    QString why;
    // A flood of logins pushes out the oldest sessions, not the bound.
    qint64 count = 0;
    // Expired rows go first, so that they do not count towards MaxSessions and push out live ones.
    // The test is the exact opposite of the one in sessionOf(), which accepts expiry >= now.
    bool kept = JxSql::exec(query, QStringLiteral("DELETE FROM jx_sessions WHERE expiry < ?"), {now}, &why)
        && JxSql::exec(query, QStringLiteral("SELECT COUNT(*) FROM jx_sessions"), {}, &why);
    if (kept && query.next())
        count = query.value(0).toLongLong();
    query.finish();
    // Makes room for one more row: with count equal to MaxSessions one row is deleted, with two
    // above it three are, and the insert brings the table back to MaxSessions. Sessions all get
    // the same lifetime, so the earliest expiry is the oldest login. The chain stops at the first
    // failure, and the insert is then not tried.
    kept = kept
        && (count < MaxSessions
            || JxSql::exec(query,
                           QStringLiteral("DELETE FROM jx_sessions WHERE id IN"
                                          " (SELECT id FROM jx_sessions ORDER BY expiry LIMIT ?)"),
                           {count - MaxSessions + 1}, &why))
        && JxSql::exec(query, QStringLiteral("INSERT INTO jx_sessions (id, name, token, csrf, expiry) VALUES (?, ?, ?, ?, ?)"),
                       {QString::fromLatin1(digest(session)), name, QString::fromLatin1(tokenDigest),
                        QString::fromLatin1(*csrf), now + SessionMs},
                       &why);
    if (!kept) {
        JxCollectorLog::line("dashboard cannot keep a session: " + why.toUtf8());
        return QByteArray();
    }
    return session;
}

// The caller must hold m_tokensLock, and keep it while it uses the returned index, because
// setTokens() may replace the list. Returns -1 when nothing matches; of equal secrets the first
// one wins.
int JxDashboard::matchToken(const QByteArray &given) const
{
    // Every token is compared, so that the time tells nothing of which matched.
    int found = -1;
    // The comparison stands left of the test of found on purpose: the other way round, && would
    // skip the remaining comparisons after a match.
    for (int i = 0; i < m_tokens.size(); ++i)
        if (sameToken(given, m_tokens.at(i).secret) && found < 0)
            found = i;
    return found;
}

// Finds the live session a cookie value belongs to. The identity is written just before success,
// so after a failed cookie the caller can try the next with a clean one.
bool JxDashboard::sessionOf(const QByteArray &cookie, Identity *identity)
{
    const QString key = QString::fromLatin1(digest(cookie));
    QSqlQuery query(m_database->connection());
    QString why;
    if (!JxSql::exec(query, QStringLiteral("SELECT name, csrf, token FROM jx_sessions WHERE id = ? AND expiry >= ?"),
                     {key, QDateTime::currentMSecsSinceEpoch()}, &why)
        || !query.next())
        return false;
    const QString name = query.value(0).toString();
    const QByteArray csrf = query.value(1).toString().toLatin1();
    const QByteArray token = query.value(2).toString().toLatin1();
    query.finish();
    // A token taken out of this instance's file ends its sessions here, even
    // before another instance has removed them.
    {
        // Takes the lock itself, and the mutex is locked by plain QMutexLocker scopes, so no
        // caller may hold it already. That is why authorised() locks separately around its bearer
        // and query checks and not around the cookies.
        const QMutexLocker lock(&m_tokensLock);
        bool current = false;
        for (const Token &t : std::as_const(m_tokens))
            current = current || digest(t.secret) == token;
        if (!current)
            return false;
    }
    identity->name = name;
    identity->csrf = csrf;
    // This is the row's id, the digest of the cookie, by which signOut() deletes the session. For
    // a token in the query the same field holds the token's digest instead.
    identity->session = key.toLatin1();
    identity->fromCookie = true;
    return true;
}

// Tries a bearer token, then the session cookies, then a token in the query, and the first that
// holds decides the identity. A wrong one does not end the search, so a browser with a valid
// cookie gets in even when its link carries an outdated token.
bool JxDashboard::authorised(const JxHttpRequest &request, Identity *identity)
{
    *identity = Identity();
    const QByteArray authorization = request.header("authorization");
    // The scheme is case-insensitive.
    const qsizetype space = authorization.indexOf(' ');
    if (space > 0 && authorization.left(space).toLower() == "bearer") {
        const QMutexLocker lock(&m_tokensLock);
        const int found = matchToken(authorization.mid(space + 1).trimmed());
        if (found >= 0) {
            identity->name = QString::fromUtf8(m_tokens.at(found).name);
            return true;
        }
    }
    for (const auto &header : request.headers) {
        if (header.first != "cookie")
            continue;
        // A browser may send several cookies of this name, so each is tried until one names a live
        // session.
        for (const QByteArray &cookie : header.second.split(';')) {
            const QByteArray pair = cookie.trimmed();
            if (pair.startsWith(s_cookieName + '=') && sessionOf(pair.mid(s_cookieName.size() + 1), identity))
                return true;
        }
    }
    const QUrlQuery query(QString::fromLatin1(request.query));
    if (query.hasQueryItem(QStringLiteral("token"))) {
        const QMutexLocker lock(&m_tokensLock);
        const QByteArray given = query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded).toUtf8();
        const int found = matchToken(given);
        if (found >= 0) {
            identity->name = QString::fromUtf8(m_tokens.at(found).name);
            // handle() passes this digest on to newSession(), which stores it in the session's
            // row. That ties the session to its token, so that removing the token ends it.
            identity->session = digest(m_tokens.at(found).secret);
            identity->fromQuery = true;
            return true;
        }
    }
    return false;
}

JxHttpResponse JxDashboard::plain(const QHostAddress &peer, const JxHttpRequest &request, int status,
                                  const QString &text)
{
    logLine(peer, request, status);
    return response(status, "text/html; charset=utf-8", JxDashboardPages::message(QStringLiteral("Refused"), text));
}

// Every route of the dashboard: GET also answers HEAD; a pattern ending in
// '*' is a prefix. Token: a bearer token, a session, or the token once in
// the query (GET only); Session: a browser's session alone. A POST with a
// session's cookie needs its anti-forgery token and this origin, whatever
// the route.
const JxDashboard::Route JxDashboard::s_routes[] = {
    {"GET", "/", Access::Token, &JxDashboard::groupsPage},
    {"GET", "/group", Access::Token, &JxDashboard::groupPage},
    {"GET", "/symbols", Access::Token, &JxDashboard::symbolsPage},
    {"GET", "/report", Access::Token, &JxDashboard::reportPage},
    {"GET", "/file", Access::Token, &JxDashboard::reportPage},
    {"GET", "/download", Access::Token, &JxDashboard::reportPage},
    {"GET", "/archive", Access::Token, &JxDashboard::reportPage},
    {"POST", "/group/state", Access::Token, &JxDashboard::changeGroup},
    {"POST", "/group/merge", Access::Token, &JxDashboard::changeGroup},
    {"POST", "/logout", Access::Session, &JxDashboard::signOut},
    {"GET", "/api/groups", Access::Token, &JxDashboard::apiGroups},
    {"GET", "/api/groups/*", Access::Token, &JxDashboard::apiGroup},
    {"POST", "/api/groups/*", Access::Token, &JxDashboard::apiChange},
    {"GET", "/api/reports/*", Access::Token, &JxDashboard::apiReport},
};

// Returns the route for the method and path, or null. In allowed it gathers the methods of every
// route whose path matches, so null with a non-empty list means a known path asked with the wrong
// method: POST to "/group" gives null and "GET, HEAD".
const JxDashboard::Route *JxDashboard::route(const QByteArray &method, const QString &path, QByteArray *allowed)
{
    const QByteArray asked = method == "HEAD" ? QByteArray("GET") : method;
    const Route *found = nullptr;
    for (const Route &route : s_routes) {
        const QLatin1String pattern(route.pattern);
        if (pattern.endsWith(QLatin1Char('*')) ? !path.startsWith(pattern.chopped(1)) : path != pattern)
            continue;
        if (asked == route.method && !found)
            found = &route;
        const QByteArray method = route.method == QByteArray("GET") ? "GET, HEAD" : route.method;
        // Prefix routes can match a path once per method, so "/api/groups/5" collects "GET, HEAD"
        // and then "POST". The contains() test keeps a method from being listed twice.
        if (!allowed->contains(method))
            *allowed += (allowed->isEmpty() ? "" : ", ") + method;
    }
    return found;
}

QString JxDashboard::Call::value(const char *name) const
{
    // A missing parameter gives an empty string, which the numeric conversions in the handlers
    // turn into 0. The cut at 4096 characters bounds what reaches the queries and the pages.
    return query.queryItemValue(QLatin1String(name), QUrl::FullyDecoded).left(4096);
}

JxHttpResponse JxDashboard::page(Call &call, int status, const QByteArray &body) const
{
    logLine(call.peer, call.request, status);
    // The anti-forgery token is set for sessions alone, so a client with a bearer token gets the
    // page without a sign-out form.
    return response(status, "text/html; charset=utf-8",
                    call.identity.csrf.isEmpty() ? body : withSignOut(body, call.identity.csrf), call.extra);
}

JxHttpResponse JxDashboard::json(Call &call, int status, const QJsonObject &object,
                                 const QList<QPair<QByteArray, QByteArray>> &headers) const
{
    logLine(call.peer, call.request, status);
    return jsonResponse(status, object, headers + call.extra);
}

JxHttpResponse JxDashboard::failed(Call &call, const QString &why) const
{
    return page(call, 500, JxDashboardPages::message(QStringLiteral("Index unavailable"), why));
}

JxHttpResponse JxDashboard::notFound(Call &call, const QString &what) const
{
    return page(call, 404, JxDashboardPages::message(QStringLiteral("Not found"), what));
}

// Refused before any route: an unknown method, no token, a forged form.
// Null when the request may go on.
std::optional<JxHttpResponse> JxDashboard::refusal(Call &call)
{
    const JxHttpRequest &request = call.request;
    const bool post = request.method == "POST";
    const bool isApi = request.path.startsWith(QLatin1String("/api/"));
    // Checked before the credentials, so an unknown method is answered 405 with or without a
    // token.
    if (request.method != "GET" && request.method != "HEAD" && !post) {
        JxHttpResponse r = page(call, 405, JxDashboardPages::message(QStringLiteral("Method not allowed"),
                                                                    QStringLiteral("The dashboard answers GET and POST.")));
        r.headers.append(qMakePair(QByteArray("Allow"), QByteArray("GET, HEAD, POST")));
        return r;
    }
    // On success this fills call.identity, on which the POST checks below, the session made in
    // handle() and the handlers depend.
    if (!authorised(request, &call.identity)) {
        const QList<QPair<QByteArray, QByteArray>> challenge{{"WWW-Authenticate", "Bearer realm=\"crash reports\""}};
        logLine(call.peer, request, 401);
        if (isApi)
            return jsonResponse(401, jsonError(QStringLiteral("a bearer token is needed")), challenge);
        return response(401, "text/html; charset=utf-8",
                        JxDashboardPages::message(QStringLiteral("Token needed"),
                                                  QStringLiteral("Open this page with ?token=… or send "
                                                                 "\"Authorization: Bearer …\".")),
                        challenge);
    }
    // Bearer requests skip this check: a browser attaches cookies by itself, but not an
    // Authorization header.
    if (post && call.identity.fromCookie) {
        // A page of another site can make the browser POST with the cookie:
        // it has neither this session's anti-forgery token nor our origin.
        const QByteArray origin = request.header("origin");
        const QByteArray host = request.header("host");
        // A request without an Origin header passes here and is left to the anti-forgery token.
        // Both schemes are accepted, since the Host header does not tell which one the browser
        // used.
        const bool sameOrigin = origin.isEmpty() || origin == "http://" + host || origin == "https://" + host;
        const QByteArray given = request.header("x-csrf-token").isEmpty()
            ? JxApi::formQuery(call.body).queryItemValue(QStringLiteral("csrf"), QUrl::FullyDecoded).toUtf8()
            : request.header("x-csrf-token");
        // The header goes before the form field, so scripts can send a body that is no form. An
        // empty value is refused before the comparison, whatever the session holds.
        if (!sameOrigin || given.isEmpty() || !sameToken(given, call.identity.csrf)) {
            logLine(call.peer, request, 403);
            if (isApi)
                return jsonResponse(403, jsonError(QStringLiteral("a POST with the session cookie needs its"
                                                                  " anti-forgery token and this origin")));
            return response(403, "text/html; charset=utf-8",
                            JxDashboardPages::message(QStringLiteral("Refused"),
                                                      QStringLiteral("This form is not from this dashboard.")));
        }
    } else if (post && call.identity.fromQuery) {
        // Refused before handle() makes a session, so a POST with the token in its address neither
        // changes anything nor leaves a row behind.
        logLine(call.peer, request, 403);
        return jsonResponse(403, jsonError(QStringLiteral("a POST needs a bearer token or a session")));
    }
    return std::nullopt;
}

JxHttpResponse JxDashboard::handle(const QHostAddress &peer, const JxHttpRequest &request, const QByteArray &body)
{
    Call call{peer, request, body, {}, {}, 0, {}};
    if (std::optional<JxHttpResponse> refused = refusal(call))
        return *refused;
    QByteArray allowed;
    const Route *found = route(request.method, request.path, &allowed);
    const bool isApi = request.path.startsWith(QLatin1String("/api/"));
    // A bearer token passes refusal() but has no session row to end, so routes marked Session need
    // an identity that came from the cookie.
    if (found && found->access == Access::Session && !call.identity.fromCookie) {
        logLine(peer, request, 403);
        return response(403, "text/html; charset=utf-8",
                        JxDashboardPages::message(QStringLiteral("Refused"),
                                                  QStringLiteral("Only a browser's session signs out.")));
    }
    if (call.identity.fromQuery) {
        // The token itself never travels in a cookie: a session of its own
        // that ends.
        const QByteArray session = newSession(call.identity.name, call.identity.session, &call.identity.csrf);
        // The cookie goes into call.extra, so whatever the request ends in below carries it, a 404
        // included. When no session could be kept the page is still served, but without the
        // anti-forgery token, which no row would match.
        if (!session.isEmpty())
            call.extra.append(qMakePair(QByteArray("Set-Cookie"),
                                        s_cookieName + '=' + session + "; Path=/; Max-Age="
                                            + QByteArray::number(SessionMs / 1000) + "; HttpOnly; SameSite=Strict"
                                            + (m_secure ? "; Secure" : "")));
        else
            call.identity.csrf.clear();
    }
    // A page shows what was answered before it was asked, while the
    // indexing keeps up; behind a backlog it says what is being indexed.
    if (m_store && m_store->indexingBacklog() <= FreshBacklog && m_store->waitIndexed(FreshWaitMs) && m_review)
        m_review->waitCaughtUp(FreshWaitMs);
    // Taken after the waits above, so that ages and time limits on the page are reckoned from when
    // its data is read.
    call.now = QDateTime::currentMSecsSinceEpoch();
    call.query = JxApi::formQuery(request.query);
    if (found)
        return (this->*found->handler)(call);
    // The path is known but not with this method; HTTP asks for an Allow header with a 405, so
    // both forms of the answer carry the list.
    if (!allowed.isEmpty()) {
        const QList<QPair<QByteArray, QByteArray>> allow{{"Allow", allowed}};
        if (isApi)
            return json(call, 405, jsonError(QStringLiteral("%1 only").arg(QString::fromLatin1(allowed))), allow);
        JxHttpResponse r = page(call, 405, JxDashboardPages::message(QStringLiteral("Method not allowed"),
                                                                    QStringLiteral("This page answers %1.")
                                                                        .arg(QString::fromLatin1(allowed))));
        r.headers += allow;
        return r;
    }
    if (isApi)
        return json(call, 404, jsonError(QStringLiteral("not found")));
    return notFound(call, QStringLiteral("No such page."));
}

JxHttpResponse JxDashboard::signOut(Call &call)
{
    QSqlQuery query(m_database->connection());
    QString why;
    if (!JxSql::exec(query, QStringLiteral("DELETE FROM jx_sessions WHERE id = ?"),
                     {QString::fromLatin1(call.identity.session)}, &why))
        return failed(call, why);
    // Cleared once the row is gone, so the farewell page has no sign-out form. If the delete
    // fails, the session and its cookie both stay as they were and signing out can be tried again.
    call.identity.csrf.clear();
    // Max-Age=0 makes the browser drop the cookie at once; the name and path must be those it was
    // set with, or the old cookie would stay.
    call.extra.append({"Set-Cookie", s_cookieName + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict"
                                         + QByteArray(m_secure ? "; Secure" : "")});
    return page(call, 200, JxDashboardPages::message(QStringLiteral("Signed out"),
                                                     QStringLiteral("This browser's session has ended.")));
}

JxHttpResponse JxDashboard::changeGroup(Call &call)
{
    const QUrlQuery form = JxApi::formQuery(call.body);
    auto field = [&form](const char *name) {
        return form.queryItemValue(QLatin1String(name), QUrl::FullyDecoded).left(4096).trimmed();
    };
    const qint64 id = field("id").toLongLong();
    qint64 shown = id;
    QString why;
    JxOutcome::Kind outcome;
    if (call.request.path == QLatin1String("/group/state")) {
        JxGroupStates::Change change;
        change.state = field("state");
        change.version = field("version");
        const QDate until = QDate::fromString(field("until"), Qt::ISODate);
        // The date means its first moment in UTC: "1970-01-02" gives 86400000 ms. An empty or
        // malformed date leaves the limit at the change's default.
        if (until.isValid())
            change.ignoreUntilMs = QDateTime(until, QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
        change.ignoreReports = field("more").toLongLong();
        outcome = m_states->setState(id, change, call.identity.name, call.now, &why);
    } else {
        // After a merge the redirect leads to the group merged into, not to the one the form was
        // sent from.
        shown = field("into").toLongLong();
        outcome = m_states->merge(id, shown, call.identity.name, call.now, &why);
    }
    if (outcome != JxOutcome::Kind::Stored)
        return page(call, httpStatus(outcome), JxDashboardPages::message(QStringLiteral("Not changed"), why));
    // After the POST, the page by GET: a reload does not post again.
    call.extra.append(qMakePair(QByteArray("Location"), "/group?id=" + QByteArray::number(shown)));
    return page(call, 303, JxDashboardPages::message(QStringLiteral("Changed"), QStringLiteral("See the group.")));
}

JxHttpResponse JxDashboard::groupsPage(Call &call)
{
    JxDashboardPages::GroupsView view;
    view.filter = JxApi::filterFrom(call.query);
    // Set after filterFrom(), so a limit or an offset in the address has no effect on the page.
    view.filter.limit = GroupsPageSize;
    // Pages count from 1 here: a missing page reads as 0 and gives offset 0, the same as page 1,
    // while page 3 skips two pages of groups.
    view.filter.offset = qMax(0, call.value("page").toInt() - 1) * GroupsPageSize;
    view.order = call.value("sort") == QLatin1String("last") ? JxReportQueries::Order::LastSeen
                                                             : JxReportQueries::Order::Count;
    view.nowMs = call.now;
    QString why;
    if (!m_queries->groups(view.filter, view.order, view.nowMs, &view.groups, &why, &view.total)
        || !m_queries->applications(&view.applications, &why))
        return failed(call, why);
    view.beingIndexed = m_store->beingIndexed();
    return page(call, 200, JxDashboardPages::groups(view));
}

JxHttpResponse JxDashboard::groupPage(Call &call)
{
    JxDashboardPages::GroupView view;
    QString why;
    qint64 id = call.value("id").toLongLong();
    // The id wins when both are given; the signature is looked up only when there is no positive
    // id.
    if (id <= 0 && call.query.hasQueryItem(QStringLiteral("sig"))) {
        // Symbols that came late renamed the group: its old name leads on.
        const QString renamed = m_store->aliasOf(call.value("sig"));
        id = renamed.isEmpty() ? m_queries->groupOf(call.value("sig"), &why) : 0;
        if (!why.isEmpty())
            return failed(call, why);
        if (!renamed.isEmpty()) {
            // Signatures may hold characters such as "&" or "+" that mean something in a query, so
            // the new name is encoded for the address.
            call.extra.append(qMakePair(QByteArray("Location"), "/group?sig=" + QUrl::toPercentEncoding(renamed)));
            return page(call, 303, JxDashboardPages::message(QStringLiteral("Renamed"),
                                                             QStringLiteral("Symbols renamed this group.")));
        }
    }
    view.offset = qMax(0, call.value("offset").toInt());
    view.limit = GroupPageSize;
    view.descriptionLength = DescriptionStart;
    view.csrf = QString::fromLatin1(call.identity.csrf);
    view.links = m_links;
    // A false result with an empty reason means that there is no such group, and with a reason
    // that the index failed. The reason therefore has to be empty on the way in, which the early
    // returns above see to.
    if (!m_queries->group(id, call.now, &view.detail, &why)) {
        if (!why.isEmpty())
            return failed(call, why);
        return notFound(call, QStringLiteral("No reports have this signature."));
    }
    view.signature = view.detail.group.signature;
    view.total = view.detail.group.count;
    if (!m_queries->reportsOfGroup(id, view.offset, view.limit, view.descriptionLength, false, &view.reports, &why)
        || !m_queries->reportsOfGroup(id, 0, SampleStacks, 0, true, &view.samples, &why))
        return failed(call, why);
    // Durations make sense for hangs alone, so other kinds of group skip this query.
    if (JxReportKind::ofSignature(view.signature) == JxReportKind::hang()
        && !m_queries->freezeDurations(id, FreezeDurations, &view.freezes, &why))
        return failed(call, why);
    return page(call, 200, JxDashboardPages::group(view));
}

JxHttpResponse JxDashboard::symbolsPage(Call &call)
{
    JxDashboardPages::MissingSymbolsView view;
    QString why;
    if (!JxMissingSymbols::ranking(m_database, &view.ids, &why))
        return failed(call, why);
    return page(call, 200, JxDashboardPages::missingSymbols(view));
}

// /report, and the archive's files: /file a page of one, /download one
// whole, /archive all of it.
JxHttpResponse JxDashboard::reportPage(Call &call)
{
    const QString path = call.request.path;
    const QString guid = call.value("guid");
    JxDashboardPages::ReportView view;
    QString why;
    // The GUID's form is checked before the index is asked. It is looked up in lower case, the
    // form in which uploads are stored, so a link in capitals finds its report too.
    if (!JxUploadForm::isCrashGuid(guid.toLatin1()) || !m_queries->report(guid.toLower(), &view.report, &why)) {
        if (!why.isEmpty())
            return failed(call, why);
        if (JxUploadForm::isCrashGuid(guid.toLatin1()) && m_store->isBeingIndexed(guid.toLower()))
            return page(call, 200, JxDashboardPages::message(QStringLiteral("Being indexed"),
                                                             QStringLiteral("This report has arrived and is being"
                                                                            " indexed; it shows here in a moment.")));
        return notFound(call, QStringLiteral("No report has this GUID."));
    }
    // The page from the index alone: the archive may be large, or gone.
    const bool fromIndex = path == QLatin1String("/report")
        && JxReportContent::fromDetails(view.report.details, &view.content);
    // The archive is needed for its files, and for a report whose details in the index cannot be
    // used. A plain report page normally skips this block and works even when the archive is gone.
    if (!fromIndex) {
        QByteArray archive;
        if (!m_store->archive(view.report.guid, &archive))
            return notFound(call, QStringLiteral("The archive of this report is gone."));
        if (path == QLatin1String("/archive")) {
            logLine(call.peer, call.request, 200);
            call.extra.append(qMakePair(QByteArray("Content-Disposition"),
                                        "attachment; filename=\"" + view.report.guid.toLatin1() + ".zip\""));
            // Answered with response() and not page(), since the body is no HTML and must not get
            // the sign-out form; that is why the request is logged by hand above.
            return response(200, "application/zip", archive, call.extra);
        }
        if (path == QLatin1String("/file") || path == QLatin1String("/download"))
            return fileOfArchive(call.peer, call.request, archive, view.report.guid, call.value("name"),
                                 call.value("page"), path == QLatin1String("/download"), call.extra);
        // A row indexed before the details were kept. Bounded: the crash
        // log's reading stops at its limits, on a thread that takes no
        // uploads. Shown as the index will hold it, and kept for the next
        // view.
        const QByteArray details = JxReportContent::read(archive).details();
        JxReportContent::fromDetails(details, &view.content);
        // Failing to keep the details is logged and no more: the page has its content already, and
        // the next view will read the archive again.
        if (!m_queries->keepDetails(view.report.guid, details, &why))
            JxCollectorLog::line("dashboard cannot keep the details of " + view.report.guid.toLatin1() + ": "
                                 + why.toUtf8());
        // Clears the reason of the failed write, so that it cannot be shown as the reason of the
        // query that follows.
        why.clear();
    }
    if (!JxMissingSymbols::ofReport(m_database, view.report.guid, &view.missingSymbols, &why))
        return failed(call, why);
    view.links = m_links;
    return page(call, 200, JxDashboardPages::report(view));
}
