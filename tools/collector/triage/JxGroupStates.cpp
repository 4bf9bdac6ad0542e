// SPDX-License-Identifier: MIT
#include "JxGroupStates.h"

#include "JxOutbox.h"
#include "JxReportDatabase.h"
#include "JxSqlExec.h"

#include <QDateTime>
#include <QMap>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <tuple>

namespace {

using JxSql::exec;

// Runs on the caller's query, so the row commits or rolls back with the change it records. The
// INSERT replaces whatever result the query held.
bool addHistory(QSqlQuery &query, qint64 group, qint64 at, const QString &who, const QString &action,
                const QString &detail, QString *why)
{
    return exec(query,
                QStringLiteral("INSERT INTO jx_group_history (group_id, at, who, action, detail) VALUES (?, ?, ?, ?, ?)"),
                // A null QString would bind as NULL.
                {group, at, who, action, detail.isNull() ? QStringLiteral("") : detail}, why);
}

// Zero or less becomes a typed NULL. In review() a NULL ignore_until makes the comparison with the
// time neither true nor false, so an ignore without a date does not end by date.
QVariant nullable(qint64 value)
{
    return value > 0 ? QVariant(value) : QVariant(QMetaType::fromType<qint64>());
}

// A transaction that rolls back unless committed.
class Transaction
{
public:
    explicit Transaction(QSqlDatabase db)
        : m_db(db)
        , m_open(m_db.transaction())
    {
    }
    ~Transaction()
    {
        if (m_open)
            m_db.rollback();
    }
    bool isOpen() const { return m_open; }
    bool commit()
    {
        // A failed commit leaves m_open set, so the destructor still rolls back.
        m_open = !m_db.commit();
        return !m_open;
    }

private:
    QSqlDatabase m_db;
    bool m_open;
};

} // namespace

JxGroupStates::JxGroupStates(JxReportDatabase *database)
    : m_database(database)
{
}

// Splits both versions into runs of digits and runs of other text, drops the separators, and
// compares pair by pair until one differs. "2.10" against "2.9" is decided by 10 against 9, so the
// result is 1; "rc10" splits into "rc" and "10" and comes after "rc9".
int JxGroupStates::compareVersions(const QString &a, const QString &b)
{
    static const QRegularExpression parts(QStringLiteral("(\\d+)|([^\\d.\\-+_]+)"));
    auto split = [](const QString &text) {
        QStringList list;
        for (auto it = parts.globalMatch(text); it.hasNext();)
            list << it.next().captured(0);
        return list;
    };
    const QStringList left = split(a);
    const QStringList right = split(b);
    // The longer list sets the count. For "2.5.0-beta" against "2.5" the third pair is 0 against a
    // filled-in 0, the fourth is "beta" against 0, and the text loses: -1.
    for (qsizetype i = 0; i < qMax(left.size(), right.size()); ++i) {
        // A missing part counts as 0: "2.5" is "2.5.0".
        const QString x = left.value(i, QStringLiteral("0"));
        const QString y = right.value(i, QStringLiteral("0"));
        bool xNumber = false;
        bool yNumber = false;
        const qulonglong xValue = x.toULongLong(&xNumber);
        const qulonglong yValue = y.toULongLong(&yNumber);
        if (xNumber && yNumber) {
            if (xValue != yValue)
                return xValue < yValue ? -1 : 1;
        } else if (xNumber != yNumber) {
            // "2.5.0-beta" comes before "2.5.0".
            return xNumber ? 1 : -1;
        } else if (const int c = x.compare(y)) {
            return c < 0 ? -1 : 1;
        }
    }
    return 0;
}

// Gives the history's detail text from the parts that were set: version "2.5" alone gives "in
// version 2.5", and a change with none of them gives an empty text. The date is in UTC.
QString JxGroupStates::describe(const Change &change)
{
    QStringList parts;
    if (!change.version.isEmpty())
        parts << QStringLiteral("in version %1").arg(change.version);
    if (change.ignoreUntilMs > 0)
        parts << QStringLiteral("until %1")
                     .arg(QDateTime::fromMSecsSinceEpoch(change.ignoreUntilMs, Qt::UTC).toString(Qt::ISODate));
    if (change.ignoreReports > 0)
        parts << QStringLiteral("for %1 more reports").arg(change.ignoreReports);
    return parts.join(QLatin1String(", "));
}

// Checks the change before touching the database, then updates the group and adds its history row
// in one transaction; a failure before the commit undoes both. Setting reviewed to nowMs makes
// review() weigh only reports later than this decision.
JxOutcome::Kind JxGroupStates::setState(qint64 id, const Change &change, const QString &who, qint64 nowMs, QString *why)
{
    const bool resolved = change.state == QLatin1String("resolved");
    const bool ignored = change.state == QLatin1String("ignored");
    if (!resolved && !ignored && change.state != QLatin1String("open")) {
        *why = QStringLiteral("the state is open, resolved or ignored");
        return JxOutcome::Kind::Invalid;
    }
    // Zero stands for a limit that was not given, and negative ones are refused. An ignore with
    // neither limit passes, and review() does not end it.
    if ((!resolved && !change.version.isEmpty()) || change.version.size() > MaxVersionLength
        || (!ignored && (change.ignoreUntilMs > 0 || change.ignoreReports > 0)) || change.ignoreReports < 0
        || change.ignoreReports > MaxIgnoreReports || change.ignoreUntilMs < 0) {
        *why = QStringLiteral("a version goes with resolved, a date or a number of reports with ignored");
        return JxOutcome::Kind::Invalid;
    }
    QSqlDatabase db = m_database->connection();
    Transaction transaction(db);
    QSqlQuery query(db);
    if (!transaction.isOpen()) {
        *why = db.lastError().text();
        return JxOutcome::Kind::Unavailable;
    }
    // The number of reports that ends an ignore counts from now.
    if (!exec(query,
              QStringLiteral("UPDATE jx_groups SET state = ?, state_version = ?, state_changed = ?, reviewed = ?,"
                             " ignore_until = ?, ignore_reports = CASE WHEN ? > 0 THEN reports + ? ELSE NULL END"
                             " WHERE id = ? AND merged_into IS NULL"),
              {change.state, change.version.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : change.version, nowMs,
               nowMs, nullable(change.ignoreUntilMs), change.ignoreReports, change.ignoreReports, id},
              why))
        return JxOutcome::Kind::Unavailable;
    // No row matches when the id is unknown or the group was merged into another: an alias cannot
    // be given a state.
    if (query.numRowsAffected() == 0) {
        *why = QStringLiteral("no such group");
        return JxOutcome::Kind::Missing;
    }
    if (!addHistory(query, id, nowMs, who, change.state, describe(change), why))
        return JxOutcome::Kind::Unavailable;
    if (!transaction.commit()) {
        *why = db.lastError().text();
        return JxOutcome::Kind::Unavailable;
    }
    return JxOutcome::Kind::Stored;
}

// One transaction: every aggregate of both groups moves together or not
// at all.
JxOutcome::Kind JxGroupStates::merge(qint64 from, qint64 into, const QString &who, qint64 nowMs, QString *why)
{
    // Without this check the group would end up as an alias of itself with no reports.
    if (from == into) {
        *why = QStringLiteral("a group cannot be merged into itself");
        return JxOutcome::Kind::Invalid;
    }
    QSqlDatabase db = m_database->connection();
    Transaction transaction(db);
    QSqlQuery query(db);
    if (!transaction.isOpen()) {
        *why = db.lastError().text();
        return JxOutcome::Kind::Unavailable;
    }
    // Index 0 is the group that goes, 1 the one that stays; the three counts are reports,
    // first_seen and last_seen, in the SELECT's order.
    QString signatures[2];
    qint64 counts[2][3] = {};
    for (int i = 0; i < 2; ++i) {
        if (!exec(query,
                  QStringLiteral("SELECT signature, reports, first_seen, last_seen FROM jx_groups"
                                 " WHERE id = ? AND merged_into IS NULL"),
                  {i == 0 ? from : into}, why))
            return JxOutcome::Kind::Unavailable;
        if (!query.next()) {
            *why = QStringLiteral("no such group");
            return JxOutcome::Kind::Missing;
        }
        signatures[i] = query.value(0).toString();
        for (int c = 0; c < 3; ++c)
            counts[i][c] = query.value(c + 1).toLongLong();
    }
    // The aggregates move over, so that pages keep reading one row a group.
    using VersionKey = std::pair<QString, QString>;
    // Rows of both groups with the same application and version become one: reports add up, the
    // earliest first_seen and the latest last_seen win. 3 reports seen from 100 to 200 and 5 from
    // 50 to 150 give 8 from 50 to 200.
    QMap<VersionKey, std::tuple<qint64, qint64, qint64>> versions;
    if (!exec(query,
              QStringLiteral("SELECT app_name, app_version, reports, first_seen, last_seen FROM jx_group_versions"
                             " WHERE group_id IN (?, ?)"),
              {from, into}, why))
        return JxOutcome::Kind::Unavailable;
    while (query.next()) {
        const VersionKey key{query.value(0).toString(), query.value(1).toString()};
        auto it = versions.find(key);
        const qint64 n = query.value(2).toLongLong();
        const qint64 first = query.value(3).toLongLong();
        const qint64 last = query.value(4).toLongLong();
        if (it == versions.end())
            versions.insert(key, {n, first, last});
        else
            *it = {std::get<0>(*it) + n, qMin(std::get<1>(*it), first), qMax(std::get<2>(*it), last)};
    }
    using DayKey = std::tuple<qint64, QString, QString>;
    QMap<DayKey, qint64> days;
    if (!exec(query,
              QStringLiteral("SELECT day, app_version, operating_system, reports FROM jx_group_days WHERE group_id IN (?, ?)"),
              {from, into}, why))
        return JxOutcome::Kind::Unavailable;
    while (query.next())
        days[{query.value(0).toLongLong(), query.value(1).toString(), query.value(2).toString()}] +=
            query.value(3).toLongLong();
    // Deleted only after the maps hold both groups' rows, and before the sums go in under into;
    // otherwise its old rows would stand beside the sums and count twice.
    for (const char *table : {"jx_group_versions", "jx_group_days"}) {
        if (!exec(query, QStringLiteral("DELETE FROM %1 WHERE group_id IN (?, ?)").arg(QLatin1String(table)),
                  {from, into}, why))
            return JxOutcome::Kind::Unavailable;
    }
    for (auto it = versions.cbegin(); it != versions.cend(); ++it) {
        if (!exec(query,
                  QStringLiteral("INSERT INTO jx_group_versions (group_id, app_name, app_version, reports, first_seen,"
                                 " last_seen) VALUES (?, ?, ?, ?, ?, ?)"),
                  {into, it.key().first, it.key().second, std::get<0>(*it), std::get<1>(*it), std::get<2>(*it)},
                  why))
            return JxOutcome::Kind::Unavailable;
    }
    for (auto it = days.cbegin(); it != days.cend(); ++it) {
        if (!exec(query,
                  QStringLiteral("INSERT INTO jx_group_days (group_id, day, app_version, operating_system, reports)"
                                 " VALUES (?, ?, ?, ?, ?)"),
                  {into, std::get<0>(it.key()), std::get<1>(it.key()), std::get<2>(it.key()), *it}, why))
            return JxOutcome::Kind::Unavailable;
    }
    // The target's state and reviewed stay as they are while its last_seen can rise, so a resolved
    // target whose merged reports are later than reviewed is taken up by review() like one with
    // new reports. Earlier aliases are repointed too, which keeps each one step away from its live
    // group.
    if (!exec(query,
              QStringLiteral("UPDATE jx_groups SET reports = ?, first_seen = ?, last_seen = ? WHERE id = ?"),
              {counts[0][0] + counts[1][0], qMin(counts[0][1], counts[1][1]), qMax(counts[0][2], counts[1][2]), into},
              why)
        // Aliases of the merged group follow it.
        || !exec(query, QStringLiteral("UPDATE jx_groups SET merged_into = ?, reports = 0 WHERE id = ? OR merged_into = ?"),
                 {into, from, from}, why)
        || !addHistory(query, into, nowMs, who, QStringLiteral("merged"),
                       QStringLiteral("#%1 %2").arg(from).arg(signatures[0]), why)
        || !addHistory(query, from, nowMs, who, QStringLiteral("merged into"),
                       QStringLiteral("#%1 %2").arg(into).arg(signatures[1]), why))
        return JxOutcome::Kind::Unavailable;
    if (!transaction.commit()) {
        *why = db.lastError().text();
        return JxOutcome::Kind::Unavailable;
    }
    return JxOutcome::Kind::Stored;
}

// One transaction per group reviewed, each deciding on what it read
// itself: the steps share its rows.
bool JxGroupStates::review(qint64 nowMs, QList<Event> *events, QString *why)
{
    events->clear();
    // Lets one review at a time run on this object. Other instances on the same database are dealt
    // with by the WHERE clauses of the updates below.
    QMutexLocker lock(&m_reviewing);
    QSqlDatabase db = m_database->connection();
    QSqlQuery query(db);
    query.setForwardOnly(true);
    // Picks resolved groups with a report later than the last look, and ignored ones whose limit
    // is reached: an ignore for 10 more reports set at 40 stored 50, so it qualifies once reports
    // is 50. Groups beyond the 1000 are left for a later call.
    if (!exec(query,
              QStringLiteral("SELECT id, signature, state, state_version, reviewed, last_seen, reports, ignore_until,"
                             " ignore_reports FROM jx_groups WHERE merged_into IS NULL AND"
                             " ((state = 'resolved' AND last_seen > reviewed)"
                             " OR (state = 'ignored' AND (ignore_until <= ? OR ignore_reports <= reports)))"
                             " LIMIT 1000"),
              {nowMs}, why))
        return false;
    struct Candidate
    {
        qint64 id;
        QString signature;
        QString state;
        QString version;
        qint64 reviewed;
        qint64 lastSeen;
    };
    // Copied out in full first, because the loop below runs other statements on the same query,
    // which ends this result.
    QList<Candidate> candidates;
    while (query.next())
        candidates << Candidate{query.value(0).toLongLong(), query.value(1).toString(), query.value(2).toString(),
                                query.value(3).toString(), query.value(4).toLongLong(), query.value(5).toLongLong()};
    for (const Candidate &candidate : candidates) {
        // Lives for one pass of the loop, so a failure undoes this group only. Groups committed
        // before it stay changed, and their events stay in the list although the call returns
        // false.
        Transaction transaction(db);
        if (!transaction.isOpen()) {
            *why = db.lastError().text();
            return false;
        }
        Event event;
        event.group = candidate.id;
        event.signature = candidate.signature;
        bool changed = false;
        if (candidate.state == QLatin1String("ignored")) {
            event.kind = Event::Kind::Reopened;
            // The state is tested again because the candidate was read before this transaction: if
            // the group is no longer ignored, no row changes, and neither history nor event is
            // written.
            if (!exec(query,
                      QStringLiteral("UPDATE jx_groups SET state = 'open', state_version = NULL, state_changed = ?,"
                                     " ignore_until = NULL, ignore_reports = NULL WHERE id = ? AND state = 'ignored'"),
                      {nowMs, candidate.id}, why))
                return false;
            changed = query.numRowsAffected() > 0;
            if (changed && !addHistory(query, candidate.id, nowMs, QStringLiteral("collector"), QStringLiteral("open"),
                                       QStringLiteral("the ignore ended"), why))
                return false;
        } else {
            // The versions that had reports since the last look.
            if (!exec(query,
                      QStringLiteral("SELECT app_version FROM jx_group_versions WHERE group_id = ? AND last_seen > ?"),
                      {candidate.id, candidate.reviewed}, why))
                return false;
            // Ends as the highest new version at or above the one resolved in. For a group
            // resolved in 2.5 with new reports from 2.4, 2.6 and 2.10, it passes over 2.4, takes
            // 2.6 and ends at 2.10.
            QString regressedIn;
            while (query.next()) {
                const QString version = query.value(0).toString();
                if (candidate.version.isEmpty() || compareVersions(version, candidate.version) >= 0) {
                    if (regressedIn.isEmpty() || compareVersions(version, regressedIn) > 0)
                        regressedIn = version;
                }
            }
            // Without a resolved version the later last_seen is enough, even if no version was
            // found. In the other case the new reports came from older versions, such as 2.4 for a
            // group resolved in 2.5: the group stays resolved and only reviewed moves up, so they
            // are not weighed again.
            if (!regressedIn.isEmpty() || candidate.version.isEmpty()) {
                // reviewed moves to the last_seen that was read, not to nowMs, so a report stamped
                // later than that still counts as news. The test on the old reviewed lets one of
                // several instances win: its update changes the value, and the others then match
                // no row.
                if (!exec(query,
                          QStringLiteral("UPDATE jx_groups SET state = 'regressed', state_changed = ?, reviewed = ?"
                                         " WHERE id = ? AND state = 'resolved' AND reviewed = ?"),
                          {nowMs, candidate.lastSeen, candidate.id, candidate.reviewed}, why))
                    return false;
                // Read before addHistory() runs its INSERT on the same query and replaces the
                // count.
                changed = query.numRowsAffected() > 0;
                event.version = regressedIn;
                // Only the instance whose update changed the state tells it.
                if (changed
                    && (!addHistory(query, candidate.id, nowMs, QStringLiteral("collector"), QStringLiteral("regressed"),
                                    regressedIn.isEmpty() ? QString()
                                                          : QStringLiteral("a report from version %1").arg(regressedIn),
                                    why)
                        || !JxOutbox::add(query, QStringLiteral("regression"), candidate.id, regressedIn, nowMs, why)))
                    return false;
            } else if (!exec(query, QStringLiteral("UPDATE jx_groups SET reviewed = ? WHERE id = ? AND reviewed = ?"),
                             {candidate.lastSeen, candidate.id, candidate.reviewed}, why)) {
                return false;
            }
        }
        if (!transaction.commit()) {
            *why = db.lastError().text();
            return false;
        }
        // Added only after the commit, so the list names no change that was rolled back.
        if (changed)
            events->append(event);
    }
    return true;
}
