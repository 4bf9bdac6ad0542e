// SPDX-License-Identifier: MIT
#include "JxRateLimiter.h"

#include <cmath>

// Strangers choose their addresses: the table is bounded, and a client whose
// bucket is full again is no different from one never seen.
static constexpr int sMostClients = 4096;
static constexpr double sMinuteMs = 60000.0;

JxRateLimiter::JxRateLimiter(int perMinute)
    : m_perMinute(perMinute)
{
}

void JxRateLimiter::forgetIdle(qint64 nowMs)
{
    for (auto it = m_buckets.begin(); it != m_buckets.end();) {
        if (double(nowMs - it->lastMs) * m_perMinute / sMinuteMs + it->tokens >= m_perMinute)
            it = m_buckets.erase(it);
        else
            ++it;
    }
    // Every one of them busy: a flood from many addresses starts them afresh
    // rather than growing the table.
    if (m_buckets.size() >= sMostClients)
        m_buckets.clear();
}

int JxRateLimiter::secondsToWait(const QHostAddress &client, qint64 nowMs)
{
    if (!isOn())
        return 0;
    auto it = m_buckets.find(client);
    if (it == m_buckets.end()) {
        if (m_buckets.size() >= sMostClients)
            forgetIdle(nowMs);
        it = m_buckets.insert(client, Bucket{double(m_perMinute), nowMs});
    }
    const double refill = double(nowMs - it->lastMs) * m_perMinute / sMinuteMs;
    it->tokens = qMin(double(m_perMinute), it->tokens + refill);
    it->lastMs = nowMs;
    if (it->tokens >= 1.0) {
        it->tokens -= 1.0;
        return 0;
    }
    return qMax(1, int(std::ceil((1.0 - it->tokens) * sMinuteMs / m_perMinute / 1000.0)));
}
