// SPDX-License-Identifier: MIT
#ifndef JXWEBHOOKS_H
#define JXWEBHOOKS_H

#include "JxGroupStates.h"
#include "JxOutbox.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <deque>
#include <memory>

class JxReportDatabase;
class QNetworkAccessManager;
class QThread;
class QTimer;

// Tells the team's services of new groups, regressions and spikes: a JSON
// POST to each URL, signed with HMAC-SHA256 when there is a secret. It
// claims the events of the index's outbox, so that of several instances on
// one database one sends each event, and delivers on a thread of its own
// from a bounded queue, so an upload never waits for a webhook; a delivery
// that fails is tried again later, a few times, each wait longer. Every
// attempt is logged.
class JxWebhooks : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        QList<QUrl> urls;
        QByteArray secret;     // empty: unsigned
        int spikeReports = 0;  // reports of one group within spikeWindowMs; 0: no spikes
        qint64 spikeWindowMs = 60 * 60 * 1000;
        int pollMs = 1000;
        int retryMs = 1000; // the first wait; it doubles
    };
    static constexpr int MaxQueued = 1000;
    static constexpr int MaxAttempts = 6;
    static constexpr int TimeoutMs = 10000;
    static constexpr int ClaimBatch = 200;
    // Longer than every attempt of an event with its waits.
    static constexpr qint64 LeaseMs = 10 * 60 * 1000;
    static constexpr const char *SignatureHeader = "X-JxCrash-Signature";

    JxWebhooks(JxReportDatabase *database, const Options &options);
    ~JxWebhooks() override;

    static QByteArray sign(const QByteArray &secret, const QByteArray &body);
    static bool readSecretFile(const QString &path, QByteArray *secret, QString *why);

private:
    struct Delivery
    {
        QUrl url;
        QByteArray event;
        QByteArray body;
        qint64 outboxId = 0;
        int attempt = 0;
        qint64 dueMs = 0;
    };
    void poll();
    void send();
    void findSpikes(qint64 now);
    void enqueue(const JxOutbox::Event &event);
    // One URL is done with the event; the last one finishes it.
    void delivered(qint64 outboxId);
    void deliver(const Delivery &delivery);

    JxReportDatabase *m_database;
    Options m_options;
    JxOutbox m_outbox;
    QThread *m_thread = nullptr;
    QNetworkAccessManager *m_network = nullptr; // of m_thread
    QTimer *m_timer = nullptr;                  // of m_thread
    std::deque<Delivery> m_queue;
    int m_inFlight = 0;
    QHash<qint64, int> m_pending; // outbox id -> URLs still to deliver to
    qint64 m_droppedAt = 0;
};

#endif
