// SPDX-License-Identifier: MIT
#include "JxConnectionSet.h"

#include "JxCollectorLog.h"
#include "JxConnectionLimits.h"

// How long a closing connection may take to go: its answer goes out and
// what it still sends is drained meanwhile.
static constexpr qint64 closingMs = 2000;
// Deadlines are looked at on these ticks only, so one may take effect about 200 ms late.
static constexpr int sweepMs = 200;
static constexpr int refusedRetryAfterSeconds = 5;
// Used when rateWindowMs is 0: that does not switch the rate check off, only a minBodyRate of 0
// does.
static constexpr int defaultRateWindowMs = 10000;

// Method and path come from the client and go through word; status and text are written as the
// caller gives them, apart from the masking of secrets.
void jxLogRequest(const QHostAddress &peer, const QByteArray &method, const QByteArray &path,
                  const QByteArray &status, const QByteArray &text)
{
    JxCollectorLog::line(peer.toString().toLatin1() + ' ' + JxCollectorLog::word(method) + ' '
                         + JxCollectorLog::word(path) + ' ' + status + ' ' + text);
}

// The handler has to be set before the first add: the signal handlers, send and forget call
// m_handler without a check.
JxConnectionSet::JxConnectionSet(const Timeouts &timeouts, JxConnectionLimits *limits, QObject *parent)
    : QObject(parent)
    , m_timeouts(timeouts)
    , m_limits(limits)
{
    m_sweep.setInterval(sweepMs);
    connect(&m_sweep, &QTimer::timeout, this, &JxConnectionSet::sweep);
    m_sweep.start();
}

JxConnectionSet::~JxConnectionSet()
{
    // QObject would delete these children as well, but only after m_slots and the other members
    // were destroyed.
    const QList<JxHttpConnection *> connections = m_slots.keys();
    for (JxHttpConnection *connection : connections)
        delete connection;
}

// Takes back expect and the count in the limits for a connection that never got a slot; for one
// that did, forget does this.
void JxConnectionSet::unexpect(const QHostAddress &peer, bool upload)
{
    --m_open;
    m_limits->uncount(peer, upload);
}

void JxConnectionSet::add(JxHttpConnection *connection, const QHostAddress &peer, bool upload,
                          const QByteArray &refusal)
{
    connection->setParent(this);
    Slot slot;
    slot.peer = peer;
    slot.upload = upload;
    slot.admitted = refusal.isEmpty();
    // A refused connection gets a slot too, so that forget can give back what was counted for it.
    m_slots.insert(connection, slot);
    if (!slot.admitted)
        return refuse(connection, refusal);
    ++m_admitted;
    listenTo(connection);
}

void JxConnectionSet::refuse(JxHttpConnection *connection, const QByteArray &why)
{
    // Told, not just cut: the answer goes out before the close.
    connect(connection, &JxHttpConnection::gone, this, [this, connection] { forget(connection); });
    jxLogRequest(m_slots.value(connection).peer, "-", "-", "503", why + ", connection refused");
    JxHttpResponse response;
    response.status = 503;
    response.body = "too busy; try again shortly\n";
    response.headers.append(qMakePair(QByteArray("Retry-After"), QByteArray::number(refusedRetryAfterSeconds)));
    response.close = true;
    // Answered directly and not through send: no buffer is reserved yet and the handler has not
    // heard of any request.
    connection->answer(response);
}

void JxConnectionSet::listenTo(JxHttpConnection *connection)
{
    connect(connection, &JxHttpConnection::headersReady, this, [this, connection] { m_handler->headers(connection); });
    connect(connection, &JxHttpConnection::bodyReady, this, [this, connection] { m_handler->body(connection); });
    connect(connection, &JxHttpConnection::refused, this,
            [this, connection](int status, const QByteArray &why) { reply(connection, status, why, true); });
    connect(connection, &JxHttpConnection::gone, this, [this, connection] { onGone(connection); });
}

// The text goes to the log and, as the body, to the client, so it must suit both. A retryAfter of
// 0 and an empty allow leave their headers out.
void JxConnectionSet::reply(JxHttpConnection *connection, int status, const QByteArray &text, bool close,
                            int retryAfter, const QByteArray &allow)
{
    const JxHttpRequest &request = connection->request();
    jxLogRequest(connection->peer(), request.method, request.target, QByteArray::number(status), text);
    JxHttpResponse response;
    response.status = status;
    response.body = text + '\n';
    response.close = close;
    if (!allow.isEmpty())
        response.headers.append(qMakePair(QByteArray("Allow"), allow));
    if (retryAfter > 0)
        response.headers.append(qMakePair(QByteArray("Retry-After"), QByteArray::number(retryAfter)));
    send(connection, std::move(response));
}

void JxConnectionSet::send(JxHttpConnection *connection, JxHttpResponse response)
{
    // The body's share of the budget and whatever the handler keeps are given up before the answer
    // goes out. During a stop every answer closes its connection, so no further request follows on
    // it.
    release(connection);
    m_handler->ended(connection);
    response.close = response.close || m_stopping;
    connection->answer(response, m_timeouts.maxBody);
}

void JxConnectionSet::onGone(JxHttpConnection *connection)
{
    using State = JxHttpConnection::State;
    const State state = connection->state();
    const JxHttpRequest &request = connection->request();
    // Only a request cut off halfway is worth a line; in the other states the connection just
    // goes.
    if (state == State::Body || state == State::Headers) {
        jxLogRequest(connection->peer(), request.method, request.target, "-",
                     state == State::Body ? "the client left during the body"
                                          : "the client left during the header section");
    }
    forget(connection);
}

void JxConnectionSet::account(JxHttpConnection *connection, qint64 held)
{
    auto it = m_slots.find(connection);
    if (it == m_slots.end())
        return;
    // held is the total now, not an increase: with 1000 reserved, a held of 5000 adds 4000, and
    // the same call again adds 0.
    m_limits->addBuffered(held - it->reserved);
    it->reserved = held;
}

void JxConnectionSet::release(JxHttpConnection *connection)
{
    auto it = m_slots.find(connection);
    // The exchange leaves 0 behind, so a second release, or a forget after it, takes nothing off
    // twice.
    if (it != m_slots.end())
        m_limits->addBuffered(-std::exchange(it->reserved, 0));
}

void JxConnectionSet::startBody(JxHttpConnection *connection)
{
    auto it = m_slots.find(connection);
    // 0 lies before the end of any grace period, which makes bodyTooSlow judge the new body on its
    // average first.
    if (it != m_slots.end())
        it->windowStart = 0;
}

bool JxConnectionSet::Idle::before(const Idle &other) const
{
    // A closing connection is as good as gone.
    return other.lastActivity < 0 || (closing && !other.closing)
        || (closing == other.closing && lastActivity < other.lastActivity);
}

// Without a candidate *connection is left untouched, so the caller sets it to null beforehand. The
// initial lastActivity of -1 lets the first candidate win.
JxConnectionSet::Idle JxConnectionSet::idlest(JxHttpConnection **connection) const
{
    using State = JxHttpConnection::State;
    Idle found;
    for (auto it = m_slots.cbegin(); it != m_slots.cend(); ++it) {
        JxHttpConnection *candidate = it.key();
        if (candidate->inRequest())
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

bool JxConnectionSet::evictIdlest()
{
    JxHttpConnection *chosen = nullptr;
    const Idle idle = idlest(&chosen);
    if (!chosen)
        return false;
    // A closing connection has had its answer and its log line already, so it goes without
    // another.
    if (idle.closing)
        forget(chosen);
    else
        drop(chosen, "closed to make room for others, idle " + QByteArray::number(jxNowMs() - idle.lastActivity) + " ms");
    return true;
}

void JxConnectionSet::drop(JxHttpConnection *connection, const QByteArray &why)
{
    const JxHttpRequest &request = connection->request();
    jxLogRequest(connection->peer(), request.method, request.target, "-", why);
    forget(connection);
}

// Gives back all that the slot holds: buffer share, connection count, upload slot, admission. A
// second call finds no slot and does nothing.
void JxConnectionSet::forget(JxHttpConnection *connection)
{
    auto it = m_slots.find(connection);
    if (it == m_slots.end())
        return;
    m_limits->addBuffered(-it->reserved);
    const Slot slot = *it;
    // Erased before the handler is told and the socket aborted, so a call that comes back here
    // finds nothing. The copy above is needed because erasing ends the iterator.
    m_slots.erase(it);
    m_handler->ended(connection);
    if (slot.admitted)
        --m_admitted;
    m_limits->uncount(slot.peer, slot.upload);
    --m_open;
    connection->disconnect(this);
    connection->abort();
    // Not deleted at once, since forget may be running inside one of this connection's own
    // signals.
    connection->deleteLater();
}

void JxConnectionSet::beginStop(qint64 deadline)
{
    m_stopping = true;
    m_stopDeadline = deadline;
    // With nothing in progress drained is emitted from within this call, so connect to it before
    // beginStop.
    sweep();
}

void JxConnectionSet::sweep()
{
    const qint64 now = jxNowMs();
    const QList<JxHttpConnection *> connections = m_slots.keys();
    bool inProgress = false;
    for (JxHttpConnection *connection : connections) {
        // The list is a copy, and sweeping one connection calls the handler, which may lead to
        // others being forgotten.
        if (m_slots.contains(connection))
            inProgress = sweepOne(connection, now) || inProgress;
    }
    if (m_stopping && (!inProgress || now >= m_stopDeadline)) {
        // Swept on for what is left.
        m_stopping = false; // once
        Q_EMIT drained();
    }
}

// The result tells sweep whether this connection still holds up a stop.
bool JxConnectionSet::sweepOne(JxHttpConnection *connection, qint64 now)
{
    using State = JxHttpConnection::State;
    const qint64 inState = now - connection->stateSince();
    const qint64 quiet = now - connection->lastActivity();
    const bool idleTooLong = m_timeouts.idleMs > 0 && quiet > m_timeouts.idleMs;
    const auto headerLate = [this] {
        return "header section not complete within " + QByteArray::number(m_timeouts.headerMs) + " ms";
    };
    switch (connection->state()) {
    case State::Waiting:
        // A new connection has the header deadline for its first
        // request; between requests nothing is lost, nothing to log.
        if (!connection->servedAny() && m_timeouts.headerMs > 0 && inState > m_timeouts.headerMs && !m_stopping) {
            reply(connection, 408, headerLate(), true);
        } else if (idleTooLong || m_stopping) {
            forget(connection);
        }
        return false;
    case State::Headers:
        // Measured from the start of the state, not from the last byte, so sending slowly does not
        // extend it.
        if (m_timeouts.headerMs > 0 && inState > m_timeouts.headerMs) {
            reply(connection, 408, headerLate(), true);
            return false;
        }
        return true;
    case State::Body:
    case State::Discard:
        if (bodyTooSlow(connection, m_slots[connection], now)) {
            const qint64 window = m_timeouts.rateWindowMs > 0 ? m_timeouts.rateWindowMs : defaultRateWindowMs;
            reply(connection, 408, "body slower than " + QByteArray::number(m_timeouts.minBodyRate) + " bytes/s over "
                  + QByteArray::number(window) + " ms", true);
        } else if (idleTooLong) {
            reply(connection, 408, "nothing received for " + QByteArray::number(quiet) + " ms", true);
        } else {
            return true;
        }
        return false;
    case State::Busy:
        // No deadline of this sweep applies here; only the stop deadline ends the wait for it.
        return true;
    case State::Closing:
        if (inState > closingMs) {
            forget(connection);
            return false;
        }
        // A closing answer may hold up a stop too, for closingMs at most.
        return true;
    }
    return false;
}

// Judged window by window: a body that came fast at first and then
// trickles loses its slot as soon as a window falls short.
bool JxConnectionSet::bodyTooSlow(JxHttpConnection *connection, Slot &slot, qint64 now)
{
    const qint64 inState = now - connection->stateSince();
    // For its first headerMs a body is not judged at all.
    if (m_timeouts.minBodyRate <= 0 || inState <= m_timeouts.headerMs)
        return false;
    const qint64 window = m_timeouts.rateWindowMs > 0 ? m_timeouts.rateWindowMs : defaultRateWindowMs;
    qint64 span = 0;
    // True once per body, as windowStart is then set to now, past the grace period. With a
    // headerMs of 5000 and a sweep at 5200, the first span is 5200; the next check waits for a
    // full window after that.
    if (slot.windowStart < connection->stateSince() + m_timeouts.headerMs)
        span = inState; // the grace period's end: judged on its average first
    else if (now - slot.windowStart >= window)
        span = now - slot.windowStart;
    else
        return false;
    const qint64 bytes = connection->takeWindowBytes();
    slot.windowStart = now;
    // Multiplied out to avoid a division that rounds: at 100 bytes/s over 10000 ms, 1000 bytes
    // pass and 999 are too slow.
    return bytes * 1000 < m_timeouts.minBodyRate * span;
}
