// SPDX-License-Identifier: MIT
#include "JxMissingSymbols.h"

#include "JxReportDatabase.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace JxMissingSymbols {

// Reads the table of missing symbols in two ways: the modules that one report lacked symbols for,
// and the build ids that the most reports lack. Both append to the caller's list without clearing
// it and stop at MaxListed rows. When the query does not run, they return false with the
// database's text in why.
bool ofReport(JxReportDatabase *database, const QString &guid, QList<QPair<QString, QString>> *missing, QString *why)
{
    QSqlQuery query(database->connection());
    query.prepare(QStringLiteral("SELECT path, build_id FROM jx_missing_symbols WHERE guid = ? ORDER BY path LIMIT %1")
                      .arg(MaxListed));
    query.addBindValue(guid);
    if (!query.exec()) {
        *why = query.lastError().text();
        return false;
    }
    while (query.next())
        missing->append({query.value(0).toString(), query.value(1).toString()});
    return true;
}

bool ranking(JxReportDatabase *database, QList<BuildId> *ids, QString *why)
{
    QSqlQuery query(database->connection());
    // A report listing one build id under two paths counts once, because guids are counted as
    // distinct. The join drops rows whose report is not in jx_reports; equal counts are ordered by
    // the latest received.
    if (!query.exec(QStringLiteral("SELECT m.build_id, MIN(m.path), COUNT(DISTINCT m.guid), MAX(r.received)"
                                   " FROM jx_missing_symbols m JOIN jx_reports r ON r.guid = m.guid"
                                   " GROUP BY m.build_id ORDER BY 3 DESC, 4 DESC LIMIT %1")
                        .arg(MaxListed))) {
        *why = query.lastError().text();
        return false;
    }
    while (query.next()) {
        BuildId id;
        id.buildId = query.value(0).toString();
        id.path = query.value(1).toString();
        id.reports = query.value(2).toLongLong();
        id.lastSeen = query.value(3).toLongLong();
        ids->append(id);
    }
    return true;
}

} // namespace JxMissingSymbols
