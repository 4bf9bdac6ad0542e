// SPDX-License-Identifier: MIT
#ifndef JXCONNECTIONLIMITS_H
#define JXCONNECTIONLIMITS_H

#include "JxRateLimiter.h"

#include <QHash>
#include <QHostAddress>
#include <QMutex>
#include <atomic>

// The bounds counted across every thread that reads connections: the
// connections of each client and the upload slots in all, the request
// bytes held, and the requests per client and minute. Any thread may call.
class JxConnectionLimits
{
public:
    // 0 switches a count off, except for the buffer budget.
    JxConnectionLimits(int perClient, int perMinute, qint64 maxBuffered);

    // The upload slots; set once before the first connection.
    void setConnectionLimit(int limit) { m_connectionLimit = limit; }
    int connectionLimit() const { return m_connectionLimit; }

    // Counts a connection; with mustFit an upload one only below the limit.
    bool count(const QHostAddress &peer, bool upload, bool mustFit);
    void uncount(const QHostAddress &peer, bool upload);
    // Whether the address has all the connections one client may have.
    bool tooManyFrom(const QHostAddress &peer) const;
    // 0, or the seconds the client is to wait before its next request.
    int secondsToWait(const QHostAddress &peer, qint64 nowMs);

    // Request bytes held now, across connections.
    qint64 buffered() const { return m_buffered; }
    void addBuffered(qint64 delta) { m_buffered += delta; }
    // Whether a body that may hold this much at once still fits.
    bool bufferFits(qint64 bytes) const { return m_buffered + bytes <= m_maxBuffered; }

private:
    const int m_perClient;
    const qint64 m_maxBuffered;
    int m_connectionLimit = 0;
    mutable QMutex m_mutex; // for the counts and the rate limiter
    QHash<QHostAddress, int> m_connections;
    int m_uploadSlots = 0;
    JxRateLimiter m_rateLimiter;
    std::atomic<qint64> m_buffered{0};
};

#endif
