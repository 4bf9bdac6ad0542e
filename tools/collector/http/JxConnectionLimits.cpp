// SPDX-License-Identifier: MIT
#include "JxConnectionLimits.h"

// Keeps the connection count of each address, the upload slots and the rate limiter under one
// mutex, while the buffered bytes are a separate atomic.
JxConnectionLimits::JxConnectionLimits(int perClient, int perMinute, qint64 maxBuffered)
    : m_perClient(perClient)
    , m_maxBuffered(maxBuffered)
    , m_rateLimiter(perMinute)
{
}

bool JxConnectionLimits::count(const QHostAddress &peer, bool upload, bool mustFit)
{
    QMutexLocker lock(&m_mutex);
    // Checked and counted under one lock, so two threads cannot both take the last slot.
    if (mustFit && upload && m_uploadSlots >= m_connectionLimit)
        return false;
    ++m_connections[peer];
    if (upload)
        ++m_uploadSlots;
    return true;
}

void JxConnectionLimits::uncount(const QHostAddress &peer, bool upload)
{
    QMutexLocker lock(&m_mutex);
    // Dropping the entry at 0 keeps the hash from growing with every address ever seen.
    if (--m_connections[peer] <= 0)
        m_connections.remove(peer);
    if (upload)
        --m_uploadSlots;
}

bool JxConnectionLimits::tooManyFrom(const QHostAddress &peer) const
{
    if (m_perClient <= 0)
        return false;
    QMutexLocker lock(&m_mutex);
    return m_connections.value(peer) >= m_perClient;
}

int JxConnectionLimits::secondsToWait(const QHostAddress &peer, qint64 nowMs)
{
    QMutexLocker lock(&m_mutex);
    return m_rateLimiter.secondsToWait(peer, nowMs);
}
