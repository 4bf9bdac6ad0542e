// SPDX-License-Identifier: MIT
#ifndef JXOUTBOX_H
#define JXOUTBOX_H

#include <QList>
#include <QString>

class JxReportDatabase;
class QSqlQuery;

// The events the webhooks tell, kept in the index until one instance has
// sent them. An event is added in the transaction that made it (a new
// group by the index's own trigger), so none is lost or made twice. An
// instance claims a batch for a lease; what it has not finished when the
// lease ends (it stopped, or crashed) is claimed again by any instance.
// Rows are claimed by their state, never by "after the last id seen": ids
// of concurrent transactions commit out of order.
class JxOutbox
{
public:
    explicit JxOutbox(JxReportDatabase *database);

    struct Event
    {
        qint64 id = 0;
        QString kind; // "new group", "regression", "spike"
        qint64 group = 0;
        QString version;
    };

    // Adds an event on query's connection, inside the caller's transaction.
    static bool add(QSqlQuery &query, const QString &kind, qint64 group, const QString &version, qint64 nowMs,
                    QString *why);
    // Tells a group's spike once a window across every instance: true in
    // *told when this call is the one that added the event.
    bool addSpike(qint64 group, qint64 nowMs, qint64 windowMs, bool *told, QString *why);

    // Up to max events no one holds, held until nowMs + leaseMs, oldest first.
    bool claim(int max, qint64 nowMs, qint64 leaseMs, QList<Event> *events, QString *why);
    // Sent, or given up: gone for every instance.
    bool finish(qint64 id, QString *why);
    // Back to the others at once, for a stop.
    bool release(const QList<qint64> &ids, QString *why);
    // Events no instance took for so long (none sends webhooks) are dropped.
    int dropOlderThan(qint64 cutoffMs, QString *why);

    static constexpr qint64 KeepMs = 24 * 60 * 60 * 1000;

private:
    JxReportDatabase *m_database;
};

#endif
