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

JxWebhooks::JxWebhooks(JxReportDatabase *database, const Options &options)
    : m_database(database)
    , m_options(options)
    , m_states(database)
{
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
        delete m_timer;
        delete m_network;
        m_timer = nullptr;
        m_network = nullptr;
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

void JxWebhooks::post(const QList<JxGroupStates::Event> &events)
{
    QMetaObject::invokeMethod(this, [this, events] {
        for (const JxGroupStates::Event &event : events) {
            if (event.kind == JxGroupStates::Event::Kind::Regressed)
                enqueue("regression", event.group, event.version);
        }
        send();
    });
}

void JxWebhooks::poll()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QString why;
    QList<JxGroupStates::Event> events;
    if (m_states.review(now, &events, &why)) {
        for (const JxGroupStates::Event &event : events) {
            if (event.kind == JxGroupStates::Event::Kind::Regressed)
                enqueue("regression", event.group, event.version);
        }
    }
    QSqlQuery query(m_database->connection());
    query.setForwardOnly(true);
    // Groups made before the start are not new.
    if (m_lastGroup < 0) {
        m_lastGroup = query.exec(QStringLiteral("SELECT COALESCE(MAX(id), 0) FROM jx_groups")) && query.next()
            ? query.value(0).toLongLong()
            : -1;
        return;
    }
    query.prepare(QStringLiteral("SELECT id FROM jx_groups WHERE id > ? AND merged_into IS NULL ORDER BY id LIMIT 100"));
    query.addBindValue(m_lastGroup);
    if (query.exec()) {
        while (query.next()) {
            m_lastGroup = query.value(0).toLongLong();
            enqueue("new group", m_lastGroup, QString());
        }
    }
    if (m_options.spikeReports <= 0)
        return;
    // The reports of the window, by the received index: bounded by the window.
    query.prepare(QStringLiteral("SELECT COALESCE(g.merged_into, g.id), COUNT(*) FROM jx_reports r"
                                 " JOIN jx_groups g ON g.signature = r.signature WHERE r.received >= ?"
                                 " GROUP BY COALESCE(g.merged_into, g.id) HAVING COUNT(*) >= ? LIMIT 100"));
    query.addBindValue(now - m_options.spikeWindowMs);
    query.addBindValue(m_options.spikeReports);
    if (!query.exec())
        return;
    while (query.next()) {
        const qint64 group = query.value(0).toLongLong();
        // Once a window for each group.
        if (now - m_lastSpike.value(group, 0) < m_options.spikeWindowMs)
            continue;
        m_lastSpike.insert(group, now);
        enqueue("spike", group, QString());
    }
    for (auto it = m_lastSpike.begin(); it != m_lastSpike.end();)
        it = now - it.value() >= m_options.spikeWindowMs ? m_lastSpike.erase(it) : std::next(it);
}

void JxWebhooks::enqueue(const QByteArray &event, qint64 group, const QString &version)
{
    JxReportQueries queries(m_database);
    JxReportQueries::GroupDetail detail;
    QString why;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (!queries.group(group, now, &detail, &why))
        return;
    QJsonObject object{{QStringLiteral("event"), QString::fromLatin1(event)},
                       {QStringLiteral("time"), JxApi::isoTime(now)},
                       {QStringLiteral("group"), JxApi::group(detail.group)}};
    if (!version.isEmpty())
        object.insert(QStringLiteral("version"), version);
    if (event == "spike")
        object.insert(QStringLiteral("window"),
                      QJsonObject{{QStringLiteral("reports"), m_options.spikeReports},
                                  {QStringLiteral("seconds"), m_options.spikeWindowMs / 1000}});
    const QByteArray body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    for (const QUrl &url : m_options.urls) {
        if (int(m_queue.size()) + m_inFlight >= MaxQueued) {
            JxCollectorLog::line("webhook " + JxCollectorLog::url(url) + " queue full: dropped " + event + " of group "
                                 + QByteArray::number(group));
            continue;
        }
        m_queue.push_back(Delivery{url, event, body, 0, 0});
    }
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
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply = m_network->post(request, delivery.body);
    ++m_inFlight;
    connect(reply, &QNetworkReply::finished, this, [this, reply, delivery] {
        --m_inFlight;
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray where = "webhook " + JxCollectorLog::url(delivery.url) + ' ' + delivery.event + " attempt "
            + QByteArray::number(delivery.attempt + 1) + ": ";
        const QByteArray outcome = status > 0 ? QByteArray::number(status) : JxCollectorLog::word(reply->errorString().toUtf8());
        if (status >= 200 && status < 300) {
            JxCollectorLog::line(where + "delivered " + outcome);
            return;
        }
        Delivery again = delivery;
        ++again.attempt;
        if (again.attempt >= MaxAttempts || int(m_queue.size()) + m_inFlight >= MaxQueued) {
            JxCollectorLog::line(where + outcome + ", given up");
            return;
        }
        const qint64 wait = qint64(m_options.retryMs) << (again.attempt - 1);
        again.dueMs = QDateTime::currentMSecsSinceEpoch() + wait;
        JxCollectorLog::line(where + outcome + ", again in " + QByteArray::number(wait) + " ms");
        m_queue.push_back(again);
        QTimer::singleShot(wait, this, [this] { send(); });
    });
}
