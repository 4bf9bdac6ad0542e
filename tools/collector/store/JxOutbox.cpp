// SPDX-License-Identifier: MIT
#include "JxOutbox.h"

#include "JxReportDatabase.h"
#include "JxSqlExec.h"

#include <QSqlDatabase>
#include <QStringList>
#include <QVariant>

using JxSql::exec;

namespace {

// "id IN (1, 2, 3)" from numbers only.
QString idList(const QList<qint64> &ids)
{
    // {4, 7} gives "4, 7"; the callers add the parentheses. They must skip an empty list, as
    // PostgreSQL rejects "IN ()".
    QStringList numbers;
    for (const qint64 id : ids)
        numbers << QString::number(id);
    return numbers.join(QStringLiteral(", "));
}

// Keeps the message exec() left, if any, and otherwise asks the connection before the rollback can
// change its last error.
bool fail(QSqlDatabase &db, QString *why)
{
    if (why->isEmpty())
        *why = db.lastError().text();
    db.rollback();
    return false;
}

} // namespace

JxOutbox::JxOutbox(JxReportDatabase *database)
    : m_database(database)
{
}

// Runs on the caller's query, so the event joins the transaction open there.
bool JxOutbox::add(QSqlQuery &query, const QString &kind, qint64 group, const QString &version, qint64 nowMs,
                   QString *why)
{
    // A null string would be bound as SQL NULL, so it is stored as an empty one.
    return exec(query, QStringLiteral("INSERT INTO jx_outbox (event, group_id, version, created) VALUES (?, ?, ?, ?)"),
                {kind, group, version.isNull() ? QStringLiteral("") : version, nowMs}, why);
}

// Queues one spike event per group and window. With a window of 3600000 and a spike told at
// 10000000, a call at 12000000 adds nothing, and one at 13600000 does.
bool JxOutbox::addSpike(qint64 group, qint64 nowMs, qint64 windowMs, bool *told, QString *why)
{
    *told = false;
    QSqlDatabase db = m_database->connection();
    if (!db.transaction()) {
        *why = db.lastError().text();
        return false;
    }
    QSqlQuery query(db);
    // The row's lock orders instances that see the same spike: the second
    // finds it told already.
    if (!exec(query, QStringLiteral("UPDATE jx_spikes SET told = ? WHERE group_id = ? AND told <= ?"),
              {nowMs, group, nowMs - windowMs}, why))
        return fail(db, why);
    bool changed = query.numRowsAffected() > 0;
    // No row updated means a first spike or one told too recently. The INSERT tells them apart: in
    // the second case it conflicts and changes nothing.
    if (!changed) {
        if (!exec(query, QStringLiteral("INSERT INTO jx_spikes (group_id, told) VALUES (?, ?) ON CONFLICT (group_id) DO NOTHING"),
                  {group, nowMs}, why))
            return fail(db, why);
        changed = query.numRowsAffected() > 0;
    }
    if (changed && !add(query, QStringLiteral("spike"), group, QString(), nowMs, why))
        return fail(db, why);
    if (!db.commit()) {
        *why = db.lastError().text();
        db.rollback();
        return false;
    }
    *told = changed;
    // Success even when nothing was queued; *told is set only after the commit.
    return true;
}

// Leases the oldest free events until nowMs + leaseMs. Those neither finished nor released by then
// can be claimed again, so an event may be handed out twice.
bool JxOutbox::claim(int max, qint64 nowMs, qint64 leaseMs, QList<Event> *events, QString *why)
{
    events->clear();
    QSqlDatabase db = m_database->connection();
    if (!db.transaction()) {
        *why = db.lastError().text();
        return false;
    }
    QSqlQuery query(db);
    // Rows another instance is claiming are passed over, not waited for.
    const QString skipLocked = m_database->engine() == JxReportDatabase::Engine::PostgreSQL
        ? QStringLiteral(" FOR UPDATE SKIP LOCKED")
        : QString();
    if (!exec(query,
              QStringLiteral("SELECT id, event, group_id, version FROM jx_outbox WHERE claimed_until <= ?"
                             " ORDER BY id LIMIT ?")
                  + skipLocked,
              {nowMs, max}, why))
        return fail(db, why);
    // Read whole before the next statement on this connection.
    QList<qint64> ids;
    while (query.next()) {
        events->append({query.value(0).toLongLong(), query.value(1).toString(), query.value(2).toLongLong(),
                        query.value(3).toString()});
        ids << events->constLast().id;
    }
    query.finish();
    if (!ids.isEmpty()
        && !exec(query, QStringLiteral("UPDATE jx_outbox SET claimed_until = ? WHERE id IN (%1)").arg(idList(ids)),
                 {nowMs + leaseMs}, why)) {
        // The rollback undoes the lease, so the caller must not see these events.
        events->clear();
        return fail(db, why);
    }
    if (!db.commit()) {
        *why = db.lastError().text();
        db.rollback();
        events->clear();
        return false;
    }
    return true;
}

bool JxOutbox::finish(qint64 id, QString *why)
{
    QSqlQuery query(m_database->connection());
    return exec(query, QStringLiteral("DELETE FROM jx_outbox WHERE id = ?"), {id}, why);
}

// Sets the lease to 0, so the events can be claimed at once.
bool JxOutbox::release(const QList<qint64> &ids, QString *why)
{
    if (ids.isEmpty())
        return true;
    QSqlQuery query(m_database->connection());
    return exec(query, QStringLiteral("UPDATE jx_outbox SET claimed_until = 0 WHERE id IN (%1)").arg(idList(ids)), {},
                why);
}

// Goes by age alone, claimed or not. Returns the number removed, or -1 on failure.
int JxOutbox::dropOlderThan(qint64 cutoffMs, QString *why)
{
    QSqlQuery query(m_database->connection());
    if (!exec(query, QStringLiteral("DELETE FROM jx_outbox WHERE created < ?"), {cutoffMs}, why))
        return -1;
    return query.numRowsAffected();
}
