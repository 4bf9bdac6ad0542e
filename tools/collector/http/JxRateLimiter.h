// SPDX-License-Identifier: MIT
#ifndef JXRATELIMITER_H
#define JXRATELIMITER_H

#include <QHash>
#include <QHostAddress>

// Uploads allowed per client address and minute: a bucket of that many
// tokens per address, refilled evenly over the minute.
class JxRateLimiter
{
public:
    explicit JxRateLimiter(int perMinute = 0);

    bool isOn() const { return m_perMinute > 0; }
    // 0 when the client may go on; otherwise the seconds until it may.
    int secondsToWait(const QHostAddress &client, qint64 nowMs);

private:
    struct Bucket
    {
        double tokens;
        qint64 lastMs;
    };
    void forgetIdle(qint64 nowMs);

    int m_perMinute;
    QHash<QHostAddress, Bucket> m_buckets;
};

#endif
