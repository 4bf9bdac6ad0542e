// SPDX-License-Identifier: MIT
#include "JxReportQueries.h"

#include "JxReportDatabase.h"
#include "JxReportStore.h"

#include <QHash>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

namespace {

constexpr qint64 DayMs = 24 * 60 * 60 * 1000;

// The filter as a WHERE clause and its values, in order.
QString whereClause(const JxReportQueries::Filter &filter, QVariantList *values, const QString &more = QString())
{
    // Each term with a placeholder appends its value at the same moment, so both stay in the same
    // order. The term in more comes last, and the caller appends its value after this call. With
    // no terms the result is empty, without a WHERE.
    QStringList terms;
    if (!filter.application.isEmpty()) {
        terms << QStringLiteral("app_name = ?");
        *values << filter.application;
    }
    if (!filter.version.isEmpty()) {
        terms << QStringLiteral("app_version = ?");
        *values << filter.version;
    }
    if (!more.isEmpty())
        terms << more;
    return terms.isEmpty() ? QString() : QStringLiteral(" WHERE ") + terms.join(QLatin1String(" AND "));
}

bool exec(QSqlQuery &query, const QString &statement, const QVariantList &values, QString *why)
{
    // Has to be set before the query runs. Rows are then read once from first to last, and Qt need
    // not cache them.
    query.setForwardOnly(true);
    if (!query.prepare(statement)) {
        *why = query.lastError().text();
        return false;
    }
    // Bound by position, so values must hold one entry for each question mark in the statement, in
    // the same order.
    for (const QVariant &value : values)
        query.addBindValue(value);
    if (!query.exec()) {
        *why = query.lastError().text();
        return false;
    }
    return true;
}

} // namespace

JxReportQueries::JxReportQueries(JxReportDatabase *database)
    : m_database(database)
{
}

// Fills the groups with three queries: the totals, the counts per version, and the counts per day.
// On false the list may be partly filled, so callers must go by the return value.
bool JxReportQueries::groups(const Filter &filter, Order order, qint64 nowMs, QList<Group> *groups,
                             QString *why) const
{
    groups->clear();
    QSqlDatabase db = m_database->connection();
    QSqlQuery query(db);
    QVariantList values;
    const QString where = whereClause(filter, &values);
    // The numbers are columns of the SELECT below: 2 is the count and 4 the latest received time.
    // Each order uses the other column to settle ties.
    const QString orderBy = order == Order::Count ? QStringLiteral("2 DESC, 4 DESC") : QStringLiteral("4 DESC, 2 DESC");
    if (!exec(query,
              QStringLiteral("SELECT signature, COUNT(*), MIN(received), MAX(received) FROM jx_reports%1"
                             " GROUP BY signature ORDER BY %2 LIMIT %3")
                  .arg(where, orderBy)
                  .arg(MaxGroups),
              values, why))
        return false;
    // Maps a signature to its position in the list, not to a pointer, because appending may move
    // the elements.
    QHash<QString, qsizetype> bySignature;
    while (query.next()) {
        Group group;
        group.signature = query.value(0).toString();
        group.count = query.value(1).toLongLong();
        group.firstSeen = query.value(2).toLongLong();
        group.lastSeen = query.value(3).toLongLong();
        // One zero for each day up front, so that days without reports still have an entry and the
        // indexing further down stays in range.
        for (int i = 0; i < Days; ++i)
            group.perDay << 0;
        bySignature.insert(group.signature, groups->size());
        groups->append(group);
    }
    if (groups->isEmpty())
        return true;

    // whereClause() appends, so the values of the previous query have to go first.
    values.clear();
    if (!exec(query,
              QStringLiteral("SELECT signature, app_version, COUNT(*) FROM jx_reports%1 GROUP BY signature, app_version")
                  .arg(whereClause(filter, &values)),
              values, why))
        return false;
    while (query.next()) {
        const auto it = bySignature.constFind(query.value(0).toString());
        // This query has no LIMIT and also returns signatures beyond MaxGroups; those are not in
        // the hash and are passed over.
        if (it != bySignature.cend())
            (*groups)[*it].versions.insert(query.value(1).toString(), query.value(2).toLongLong());
    }

    // Days end at the next midnight UTC, so that today is the last bar.
    const qint64 today = nowMs / DayMs;
    // Days are counted from the epoch. If today is day 20000, the 30 days start with day 19971,
    // whose reports land at index 0, and those of today at index 29.
    const qint64 since = (today - Days + 1) * DayMs;
    values.clear();
    const QString recent = whereClause(filter, &values, QStringLiteral("received >= ?"));
    // Added after whereClause() because its placeholder is the last one.
    values << since;
    if (!exec(query,
              QStringLiteral("SELECT signature, received / %1, COUNT(*) FROM jx_reports%2 GROUP BY signature, received / %1")
                  .arg(DayMs)
                  .arg(recent),
              values, why))
        return false;
    while (query.next()) {
        const auto it = bySignature.constFind(query.value(0).toString());
        const qint64 day = query.value(1).toLongLong() - (today - Days + 1);
        // There is no upper limit in the query, so a report dated after today, by a clock that was
        // ahead, would give an index of 30 or more.
        if (it != bySignature.cend() && day >= 0 && day < Days)
            (*groups)[*it].perDay[int(day)] += query.value(2).toInt();
    }
    return true;
}

// Reads columns by position, so both SELECTs that use it must keep this order. Column 12, the
// frames, may be read only if the query selected it.
static JxReportQueries::Report reportFrom(const QSqlQuery &query, bool withFrames)
{
    JxReportQueries::Report report;
    report.guid = query.value(0).toString();
    report.received = query.value(1).toLongLong();
    report.appName = query.value(2).toString();
    report.appVersion = query.value(3).toString();
    report.operatingSystem = query.value(4).toString();
    report.reason = query.value(5).toString();
    report.signature = query.value(6).toString();
    report.readable = query.value(7).toInt() != 0;
    report.why = query.value(8).toString();
    // NULL means the report came without a description, an empty text that it came with an empty
    // one. toString() gives an empty string for both, hence the separate flag.
    report.hasDescription = !query.value(9).isNull();
    report.description = query.value(9).toString();
    report.archiveSize = query.value(10).toLongLong();
    report.md5 = query.value(11).toString();
    if (withFrames)
        report.frames = JxReportStore::framesFromJson(query.value(12).toString().toUtf8());
    return report;
}

// *total counts all reports of the signature, not just this page, so that a caller can work out
// the number of pages.
bool JxReportQueries::reportsOf(const QString &signature, int offset, int limit, int descriptionLength,
                                QList<Report> *reports, qint64 *total, QString *why) const
{
    reports->clear();
    QSqlQuery query(m_database->connection());
    if (!exec(query, QStringLiteral("SELECT COUNT(*) FROM jx_reports WHERE signature = ?"), {signature}, why))
        return false;
    *total = query.next() ? query.value(0).toLongLong() : 0;
    // Only the start of each description leaves the database.
    if (!exec(query,
              QStringLiteral("SELECT guid, received, app_name, app_version, operating_system, reason, signature,"
                             " readable, why, SUBSTR(description, 1, %1), archive_size, md5"
                             " FROM jx_reports WHERE signature = ? ORDER BY received DESC, guid LIMIT %2 OFFSET %3")
                  .arg(descriptionLength + 1)
                  .arg(limit)
                  .arg(offset),
              {signature}, why))
        return false;
    while (query.next())
        reports->append(reportFrom(query, false));
    return true;
}

bool JxReportQueries::report(const QString &guid, Report *report, QString *why) const
{
    QSqlQuery query(m_database->connection());
    if (!exec(query,
              QStringLiteral("SELECT guid, received, app_name, app_version, operating_system, reason, signature,"
                             " readable, why, description, archive_size, md5, frames FROM jx_reports WHERE guid = ?"),
              {guid}, why))
        return false;
    if (!query.next()) {
        // An empty why tells a GUID that is not in the index from a query that failed.
        why->clear();
        return false;
    }
    *report = reportFrom(query, true);
    return true;
}

bool JxReportQueries::applications(QList<QPair<QString, QString>> *pairs, QString *why) const
{
    pairs->clear();
    QSqlQuery query(m_database->connection());
    // The limit bounds the list on an index with very many versions; pairs past the first 1000 in
    // sort order are left out.
    if (!exec(query,
              QStringLiteral("SELECT DISTINCT app_name, app_version FROM jx_reports ORDER BY app_name, app_version"
                             " LIMIT 1000"),
              {}, why))
        return false;
    while (query.next())
        pairs->append({query.value(0).toString(), query.value(1).toString()});
    return true;
}
