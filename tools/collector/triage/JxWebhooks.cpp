// SPDX-License-Identifier: MIT
#include "JxWebhooks.h"

#include "JxApi.h"
#include "JxCollectorLog.h"
#include "JxReportDatabase.h"
#include "JxReportQueries.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSqlQuery>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>

// Takes events from the database's outbox and posts each as one JSON body to the configured URLs.
// poll claims events, enqueue makes one Delivery per URL, send picks those that are due, and
// deliver posts one and decides in its reply handler whether it is done or goes back into m_queue.
// m_pending counts the URLs an event still waits for; at zero the event is finished in the outbox.
// The queue, the counters and the network objects are used on m_thread alone, so they need no
// lock.
JxWebhooks::JxWebhooks(JxReportDatabase *database, const Options &options)
    : m_database(database)
    , m_options(options)
    , m_outbox(database)
{
    // Registered before the thread starts, so before anything here can log. Passwords and query
    // values inside the URLs count as secrets too, since each attempt's log line names its URL.
    JxCollectorLog::addSecret(m_options.secret);
    for (const QUrl &url : std::as_const(m_options.urls)) {
        JxCollectorLog::addSecret(url.password(QUrl::FullyDecoded).toUtf8());
        for (const auto &item : QUrlQuery(url).queryItems(QUrl::FullyDecoded))
            JxCollectorLog::addSecret(item.second.toUtf8());
    }
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("webhooks"));
    moveToThread(m_thread);
    m_thread->start();
    // The timer and the network manager belong to the thread that creates them, so they are made
    // by a call queued to m_thread; the constructor returns without waiting for it.
    QMetaObject::invokeMethod(this, [this] {
        m_network = new QNetworkAccessManager(this);
        m_timer = new QTimer(this);
        connect(m_timer, &QTimer::timeout, this, [this] {
            poll();
            send();
        });
        m_timer->start(m_options.pollMs);
        poll();
    });
}

JxWebhooks::~JxWebhooks()
{
    // What is still queued is dropped: a stop does not wait for a remote server.
    QMetaObject::invokeMethod(this, [this] {
        // What this instance holds goes back to the others now, not at the
        // end of its lease.
        QString why;
        m_outbox.release(m_pending.keys(), &why);
        delete m_timer;
        delete m_network;
        m_timer = nullptr;
        m_network = nullptr;
        // An object can only be moved away by the thread it lives in, so this is the last step on
        // m_thread; the blocking call keeps the destructor waiting until then.
        moveToThread(m_thread->thread());
    }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
}

QByteArray JxWebhooks::sign(const QByteArray &secret, const QByteArray &body)
{
    return "sha256=" + QMessageAuthenticationCode::hash(body, secret, QCryptographicHash::Sha256).toHex();
}

bool JxWebhooks::readSecretFile(const QString &path, QByteArray *secret, QString *why)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("cannot read the webhook secret file %1: %2").arg(path, file.errorString());
        return false;
    }
    *secret = file.read(4096).split('\n').value(0).trimmed();
    if (secret->size() < 16) {
        *why = QStringLiteral("the webhook secret file %1 holds no secret of at least 16 characters").arg(path);
        return false;
    }
    return true;
}

void JxWebhooks::poll()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QString why;
    // Regressions are in the outbox already: the review put them there.
    if (m_options.spikeReports > 0)
        findSpikes(now);
    if (now - m_droppedAt > 60 * 60 * 1000) {
        m_droppedAt = now;
        why.clear();
        const int dropped = m_outbox.dropOlderThan(now - JxOutbox::KeepMs, &why);
        if (dropped > 0)
            JxCollectorLog::line("webhooks: dropped " + QByteArray::number(dropped) + " events no one sent for a day");
    }
    // The limit counts deliveries, but claiming is by event, and an event makes one delivery per
    // URL. With 3 URLs, 90 queued and 10 in flight there is room for (1000 - 90 - 10) / 3 = 300
    // events, of which one claim takes 200. Those in flight count because a failed one comes back
    // to the queue.
    const int room = (MaxQueued - int(m_queue.size()) - m_inFlight) / int(qMax<qsizetype>(1, m_options.urls.size()));
    if (room <= 0)
        return;
    QList<JxOutbox::Event> claimed;
    why.clear();
    if (!m_outbox.claim(qMin(room, ClaimBatch), now, LeaseMs, &claimed, &why)) {
        JxCollectorLog::line("webhooks: cannot claim events: " + why.toUtf8());
        return;
    }
    for (const JxOutbox::Event &event : std::as_const(claimed))
        enqueue(event);
    send();
    // A backlog is taken batch after batch, not one batch a poll.
    if (claimed.size() == ClaimBatch)
        QTimer::singleShot(0, this, [this] { poll(); });
}

// Reports of a merged group count for the group it was merged into: with spikeReports at 50, 30
// reports of group 7 and 25 of a group merged into 7 make 55, a spike of group 7.
void JxWebhooks::findSpikes(qint64 now)
{
    QSqlQuery query(m_database->connection());
    query.setForwardOnly(true);
    // The reports of the window, by the received index: bounded by the window.
    query.prepare(QStringLiteral("SELECT COALESCE(g.merged_into, g.id), COUNT(*) FROM jx_reports r"
                                 " JOIN jx_groups g ON g.signature = r.signature WHERE r.received >= ?"
                                 " GROUP BY COALESCE(g.merged_into, g.id) HAVING COUNT(*) >= ? LIMIT 100"));
    query.addBindValue(now - m_options.spikeWindowMs);
    query.addBindValue(m_options.spikeReports);
    if (!query.exec())
        return;
    // Read whole before the next statement on this connection.
    QList<qint64> groups;
    while (query.next())
        groups << query.value(0).toLongLong();
    query.finish();
    for (const qint64 group : std::as_const(groups)) {
        bool told = false;
        QString why;
        // Once a window for each group, whichever instance sees it first.
        if (!m_outbox.addSpike(group, now, m_options.spikeWindowMs, &told, &why))
            JxCollectorLog::line("webhooks: cannot keep a spike: " + why.toUtf8());
    }
}

void JxWebhooks::enqueue(const JxOutbox::Event &event)
{
    JxReportQueries queries(m_database);
    JxReportQueries::GroupDetail detail;
    QString why;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const QByteArray kind = event.kind.toLatin1();
    // An empty why tells a missing group from a failed read. After a failed read the event is
    // neither finished nor entered in m_pending.
    if (!queries.group(event.group, now, &detail, &why)) {
        // The group went (retention) before it was told: nothing to tell.
        if (why.isEmpty())
            m_outbox.finish(event.id, &why);
        else
            JxCollectorLog::line("webhooks: cannot read group " + QByteArray::number(event.group) + ": " + why.toUtf8());
        return;
    }
    QJsonObject object{{QStringLiteral("event"), event.kind},
                       {QStringLiteral("time"), JxApi::isoTime(now)},
                       {QStringLiteral("group"), JxApi::group(detail.group)}};
    if (!event.version.isEmpty())
        object.insert(QStringLiteral("version"), event.version);
    if (kind == "spike")
        object.insert(QStringLiteral("window"),
                      QJsonObject{{QStringLiteral("reports"), m_options.spikeReports},
                                  {QStringLiteral("seconds"), m_options.spikeWindowMs / 1000}});
    // Built once, so each URL and each retry gets the same bytes and with them the same signature.
    const QByteArray body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    m_pending.insert(event.id, int(m_options.urls.size()));
    for (const QUrl &url : m_options.urls)
        m_queue.push_back(Delivery{url, kind, body, event.id, 0, 0});
}

void JxWebhooks::delivered(qint64 outboxId)
{
    // A URL that was given up counts like one that answered, so a dead one cannot keep the event
    // open. With 3 URLs the count goes 2, 1, 0 and the third call finishes it.
    auto it = m_pending.find(outboxId);
    if (it == m_pending.end() || --it.value() > 0)
        return;
    m_pending.erase(it);
    QString why;
    if (!m_outbox.finish(outboxId, &why))
        JxCollectorLog::line("webhooks: cannot finish event " + QByteArray::number(outboxId) + ": " + why.toUtf8());
}

void JxWebhooks::send()
{
    if (!m_network)
        return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (auto it = m_queue.begin(); it != m_queue.end();) {
        if (it->dueMs > now) {
            ++it;
            continue;
        }
        const Delivery delivery = *it;
        // This loop holds an iterator into m_queue while deliver runs, so deliver must not add to
        // the queue before it returns; its reply handler does so later, from the event loop.
        it = m_queue.erase(it);
        deliver(delivery);
    }
}

void JxWebhooks::deliver(const Delivery &delivery)
{
    QNetworkRequest request(delivery.url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("User-Agent", "jxcrash-collector");
    if (!m_options.secret.isEmpty())
        request.setRawHeader(SignatureHeader, sign(m_options.secret, delivery.body));
    request.setTransferTimeout(TimeoutMs);
    // A redirect is not followed: a 3xx answer counts as a failure and is retried, and the signed
    // body goes to no other address.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply = m_network->post(request, delivery.body);
    ++m_inFlight;
    connect(reply, &QNetworkReply::finished, this, [this, reply, delivery] {
        --m_inFlight;
        reply->deleteLater();
        // Without an HTTP answer the attribute is empty and status is 0; the log then gets the
        // error text instead.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray where = "webhook " + JxCollectorLog::url(delivery.url) + ' ' + delivery.event + " attempt "
            + QByteArray::number(delivery.attempt + 1) + ": ";
        const QByteArray outcome = status > 0 ? QByteArray::number(status) : JxCollectorLog::word(reply->errorString().toUtf8());
        if (status >= 200 && status < 300) {
            JxCollectorLog::line(where + "delivered " + outcome);
            delivered(delivery.outboxId);
            return;
        }
        Delivery again = delivery;
        ++again.attempt;
        if (again.attempt >= MaxAttempts) {
            JxCollectorLog::line(where + outcome + ", given up");
            delivered(delivery.outboxId);
            return;
        }
        // attempt runs from 1 to 5 here, so with retryMs at 1000 the waits are 1, 2, 4, 8 and 16
        // seconds, 31 in all, well below LeaseMs.
        const qint64 wait = qint64(m_options.retryMs) << (again.attempt - 1);
        again.dueMs = QDateTime::currentMSecsSinceEpoch() + wait;
        JxCollectorLog::line(where + outcome + ", again in " + QByteArray::number(wait) + " ms");
        m_queue.push_back(again);
        QTimer::singleShot(wait, this, [this] { send(); });
    });
}
