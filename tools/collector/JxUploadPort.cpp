// SPDX-License-Identifier: MIT
#include "JxUploadPort.h"

#include "JxConnectionLimits.h"
#ifdef JX_COLLECTOR_SYMBOLS
#include "JxSymbolEndpoint.h"
#endif

#include <QPointer>

// Takes the upload port's requests from their headers to an answer. headers() refuses what the
// request head alone rules out, and startUpload() opens a body that is fed piece by piece. body()
// then hands it to the intake, whose outcome answer() turns into a status. m_bodies owns an
// upload's body from startUpload() until body() takes it or ended() drops it, so a connection that
// ends midway leaves nothing behind in the map.
static constexpr int retryAfterSeconds = 5;
static constexpr int storeRetryAfterSeconds = 60;

JxUploadPort::JxUploadPort(const JxCollectorServer::Options &options, JxConnectionSet *connections,
                           JxConnectionLimits *limits, QThreadPool *workers)
    : m_options(options)
    , m_connections(connections)
    , m_limits(limits)
    , m_intake(options.reports, workers, options.maxDescription)
{
}

void JxUploadPort::headers(JxHttpConnection *connection)
{
    const JxHttpRequest &request = connection->request();
    if (const int wait = m_limits->secondsToWait(connection->peer(), jxNowMs()); wait > 0)
        return m_connections->reply(connection, 429, "too many requests from this address", false, wait);
#ifdef JX_COLLECTOR_SYMBOLS
    if (m_options.symbols && request.path == JxSymbolEndpoint::path())
        return m_options.symbols->headers(connection, [this](JxHttpConnection *c, JxHttpResponse r, const QByteArray &log) {
            // The symbol endpoint may answer after the connection has left the set, so c is looked
            // up before anything is read from it.
            if (!m_connections->holds(c))
                return;
            jxLogRequest(c->peer(), c->request().method, c->request().target, QByteArray::number(r.status), log);
            m_connections->send(c, std::move(r));
        });
#endif
    if (request.path != m_options.path)
        return m_connections->reply(connection, 404, "no such path");
    if (request.method != "POST")
        return m_connections->reply(connection, 405, "uploads are POSTed", false, 0, "POST");
    if (request.contentLength > m_options.maxBody)
        return m_connections->reply(connection, 413, "request too large", true);
    // Parameters are cut off before comparing: "Application/X-WWW-Form-Urlencoded; charset=UTF-8"
    // passes as the plain lower-case type.
    const QByteArray contentType = request.header("content-type").split(';').first().trimmed().toLower();
    if (contentType != "application/x-www-form-urlencoded")
        return m_connections->reply(connection, 415, "expected application/x-www-form-urlencoded");
    // The mode is looked at after the checks above, so a malformed request gets its usual refusal
    // in the test modes too.
    switch (m_options.mode) {
    case JxCollectorServer::Mode::Fail:
        return m_connections->reply(connection, 500, "refused (fail mode)");
    case JxCollectorServer::Mode::NoAnswer:
        jxLogRequest(connection->peer(), request.method, request.target, "0", "held without an answer (no-answer mode)");
        return connection->holdWithoutAnswer();
    case JxCollectorServer::Mode::Store:
        break;
    }
    startUpload(connection);
}

void JxUploadPort::startUpload(JxHttpConnection *connection)
{
    const JxHttpRequest &request = connection->request();
    // Room for what a body may hold while it streams in, not for what it
    // announces.
    if (!m_limits->bufferFits(qMin(request.contentLength, bodyWindow)))
        return m_connections->reply(connection, 503, "too many bytes buffered; try again later", true,
                                    retryAfterSeconds);
    JxOutcome refusal;
    const std::shared_ptr<JxUploadIntake::Body> body = m_intake.begin(&refusal);
    if (!body)
        return answer(connection, refusal);
    m_bodies.insert(connection, body);
    m_connections->startBody(connection);
    // The reader holds a bare pointer; the entry in m_bodies keeps the body alive while pieces
    // arrive, so it must be inserted first.
    connection->readBody([this, connection, body = body.get()](QByteArrayView piece) {
        const QByteArray why = JxUploadIntake::feed(*body, piece);
        m_connections->account(connection, JxUploadIntake::held(*body));
        return why;
    });
}

void JxUploadPort::body(JxHttpConnection *connection)
{
#ifdef JX_COLLECTOR_SYMBOLS
    if (m_options.symbols && m_options.symbols->body(connection))
        return;
#endif
    m_connections->release(connection);
    QPointer<JxHttpConnection> guard(connection);
    // Copied now, because the connection may be gone by the time the outcome comes and the log
    // line still needs both.
    const QHostAddress peer = connection->peer();
    const QByteArray path = connection->request().target;
    // take() moves ownership to the intake: a later ended() finds no entry, and the worker can
    // finish storing although the client has left.
    m_intake.finish(m_bodies.take(connection), [this, guard, peer, path](const JxOutcome &outcome) {
        if (!guard || !m_connections->holds(guard) || guard->state() != JxHttpConnection::State::Busy) {
            jxLogRequest(peer, "POST", path, QByteArray::number(httpStatus(outcome.kind)),
                         outcome.reason + " (the client has gone)");
            return;
        }
        answer(guard, outcome);
    });
}

void JxUploadPort::answer(JxHttpConnection *connection, const JxOutcome &outcome)
{
    const int status = httpStatus(outcome.kind);
    // A store that cannot be written now may be again soon (a full disk
    // cleared, a mount back): the client is asked to come back.
    m_connections->reply(connection, status, outcome.reason, false, status == 503 ? storeRetryAfterSeconds : 0);
}

void JxUploadPort::ended(JxHttpConnection *connection)
{
    // For an upload still streaming this drops the map's reference; with the last one gone, the
    // body's destructor closes the file and removes it if it has a name.
    m_bodies.remove(connection);
}
