// SPDX-License-Identifier: MIT
#include "JxReportQueries.h"

#include "JxReportContent.h"
#include "JxReportKind.h"
#include "JxReportDatabase.h"
#include "JxReportStore.h"
#include "JxSqlExec.h"
#include "JxUploadForm.h"

#include <QHash>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

namespace {

// Dividing milliseconds since the epoch by this gives a UTC day number, which is what the day
// column of jx_group_days is compared with: 1,700,000,000,000 ms falls in day 19675.
constexpr qint64 DayMs = 24 * 60 * 60 * 1000;

using JxSql::exec;

// The search's terms for the engine: an FTS5 phrase, or an ILIKE pattern.
QString searchTerm(JxReportDatabase::Engine engine, const QString &text)
{
    // Inside the quotes FTS5 reads operators such as AND or * as plain text. A quote in the text
    // is doubled so that it does not end the phrase early: a"b becomes "a""b".
    if (engine == JxReportDatabase::Engine::SQLite)
        return QLatin1Char('"') + QString(text).replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
    // The backslash has to be escaped first; done last, it would double the backslashes just put
    // before % and _. So my_func is searched as %my\_func%, where the underscore matches only
    // itself.
    QString pattern = text;
    pattern.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
        .replace(QLatin1Char('%'), QLatin1String("\\%"))
        .replace(QLatin1Char('_'), QLatin1String("\\_"));
    return QLatin1Char('%') + pattern + QLatin1Char('%');
}

// The ids go into the SQL text itself, which works because they are integers. An empty list gives
// an empty text, and IN () is a syntax error in PostgreSQL, so groups() does not get here without
// a group.
QString inList(const QList<qint64> &ids)
{
    QStringList texts;
    for (const qint64 id : ids)
        texts << QString::number(id);
    return texts.join(QLatin1Char(','));
}

} // namespace

JxReportQueries::JxReportQueries(JxReportDatabase *database)
    : m_database(database)
{
}

// The order is a contract with groupFrom(), which reads by position. These seven are columns 0 to
// 6, and each query appends the count, first seen and last seen as 7 to 9. A column added here
// also shifts the ORDER BY positions in groups().
static const char s_groupColumns[] = "g.id, g.signature, g.state, g.state_version, g.state_changed, g.ignore_until,"
                                     " g.ignore_reports";

// Fills only what the group's own row holds. The versions and perDay stay as they were, for the
// callers to fill from the aggregate tables.
static void groupFrom(const QSqlQuery &query, JxReportQueries::Group *group)
{
    group->id = query.value(0).toLongLong();
    group->signature = query.value(1).toString();
    group->state = query.value(2).toString();
    group->stateVersion = query.value(3).toString();
    group->stateChanged = query.value(4).toLongLong();
    group->ignoreUntil = query.value(5).toLongLong();
    group->ignoreReports = query.value(6).toLongLong();
    group->count = query.value(7).toLongLong();
    group->firstSeen = query.value(8).toLongLong();
    group->lastSeen = query.value(9).toLongLong();
}

namespace {

// The groups a filter asks for, as a query's parts: what to join, which
// counts to take, the conditions and the values bound to them.
struct GroupSelect
{
    // Starts as the plain table; selectVersions() may append a join to it. The alias g is what the
    // conditions and s_groupColumns refer to.
    QString from = QStringLiteral("jx_groups g");
    // Counts from the aggregates: of the group, or of its versions that
    // pass the filter.
    QString counts = QStringLiteral("g.reports, g.first_seen, g.last_seen");
    // A merged group is left out, as its reports show under the group it was merged into. These
    // two conditions also mean that the list is never empty, so whereText() needs no case for
    // that.
    QStringList where{QStringLiteral("g.merged_into IS NULL"), QStringLiteral("g.reports > 0")};
    // Bound by position, so values must be added in the order in which their question marks stand
    // in the final statement: those of the join in from first, then those of where.
    QVariantList values;

    QString whereText() const { return QStringLiteral(" WHERE ") + where.join(QLatin1String(" AND ")); }
};

// Narrows the groups to those with reports of the application or version asked for, and switches
// the counts to these reports alone.
void selectVersions(const JxReportQueries::Filter &filter, GroupSelect *select)
{
    // Without either filter the totals kept in jx_groups serve as they are, and no join is needed.
    if (filter.application.isEmpty() && filter.version.isEmpty())
        return;
    QStringList terms;
    if (!filter.application.isEmpty()) {
        terms << QStringLiteral("app_name = ?");
        select->values << filter.application;
    }
    if (!filter.version.isEmpty()) {
        terms << QStringLiteral("app_version = ?");
        select->values << filter.version;
    }
    // The subquery gives one row per group, so the join does not repeat a group, and being an
    // inner join it drops groups without a matching version. A group with 5 reports in 1.0 and 3
    // in 1.1 shows 3 when the filter asks for 1.1.
    select->from += QStringLiteral(" JOIN (SELECT group_id, SUM(reports) AS n, MIN(first_seen) AS f, MAX(last_seen) AS l"
                                   " FROM jx_group_versions WHERE %1 AND reports > 0 GROUP BY group_id) v"
                                   " ON v.group_id = g.id")
                        .arg(terms.join(QLatin1String(" AND ")));
    select->counts = QStringLiteral("v.n, v.f, v.l");
}

// Adds a condition and its bound value together for each filter that is set, which keeps the
// question marks and the values in step.
void selectStateKindAndTime(const JxReportQueries::Filter &filter, GroupSelect *select)
{
    if (filter.state == QLatin1String("open")) {
        select->where << QStringLiteral("g.state IN ('open', 'regressed')");
    } else if (!filter.state.isEmpty()) {
        select->where << QStringLiteral("g.state = ?");
        select->values << filter.state;
    }
    // A kind is the start of its groups' signatures; a crash has none of them.
    // One not known filters nothing.
    const QString kind = JxReportKind::normalized(filter.kind);
    // normalized() gives back a known kind. When its result differs from the trimmed input, the
    // input was not a kind as written, and no condition is added.
    if (kind == filter.kind.trimmed()) {
        for (const QString &other : {JxReportKind::hang(), JxReportKind::endedUnexpectedly()}) {
            // For a crash both prefixes are kept and excluded with <>, which adds two conditions.
            // For a hang only its own prefix is kept and required with =, which adds one.
            if (kind != JxReportKind::crash() && other != kind)
                continue;
            const QString prefix = JxReportKind::signaturePrefix(other);
            select->where << QStringLiteral("SUBSTR(g.signature, 1, %1) %2 ?")
                                 .arg(prefix.size())
                                 .arg(kind == JxReportKind::crash() ? QStringLiteral("<>") : QStringLiteral("="));
            select->values << prefix;
        }
    }
    // The two time conditions keep groups whose span from first to last report overlaps the range
    // from (included) to to (excluded). With 100 and 200, a group seen from 50 to 150 passes, and
    // one first seen at 200 does not. A group seen only at 50 and 250 passes too, as just the ends
    // of its span are compared.
    if (filter.from > 0) {
        select->where << QStringLiteral("g.last_seen >= ?");
        select->values << filter.from;
    }
    if (filter.to > 0) {
        select->where << QStringLiteral("g.first_seen < ?");
        select->values << filter.to;
    }
}

// False for a search too short to look for: no group then.
bool selectSearch(const QString &search, JxReportDatabase::Engine engine, GroupSelect *select)
{
    if (search.isEmpty())
        return true;
    // A match may be on the signature of a group merged into another. COALESCE then gives the id
    // of the group it went into, since the merged one itself is filtered out by GroupSelect.
    const QString groupsOfSignatures =
        QStringLiteral("g.id IN (SELECT COALESCE(s.merged_into, s.id) FROM jx_groups s WHERE s.signature IN (%1))");
    // A GUID is tried before the text search and is looked up as a whole. It is lowered because
    // the comparison is exact, and reindexing in the store takes only archives with lower-case
    // GUID names.
    if (JxUploadForm::isCrashGuid(search.toLatin1())) {
        select->where << groupsOfSignatures.arg(QStringLiteral("SELECT signature FROM jx_reports WHERE guid = ?"));
        select->values << search.toLower();
    } else if (search.size() < JxReportQueries::MinSearchLength) {
        // No condition was added at this point, so the caller has to stop here: running the query
        // anyway would list the groups as if nothing had been searched for.
        return false;
    } else if (engine == JxReportDatabase::Engine::SQLite) {
        // Stack text and descriptions are searched apart, and UNION joins the signatures found.
        // Each side has its own limit, so one very common word can use up one side without hiding
        // matches of the other. The inner arg() fills both uses of %1 before the text is put into
        // the outer one.
        select->where << groupsOfSignatures.arg(
            QStringLiteral("SELECT signature FROM jx_stacks WHERE reports > 0 AND id IN"
                           " (SELECT rowid FROM jx_stack_search WHERE jx_stack_search MATCH ? LIMIT %1)"
                           " UNION SELECT r.signature FROM jx_reports r WHERE r.rowid IN"
                           " (SELECT rowid FROM jx_search WHERE jx_search MATCH ? LIMIT %1)")
                .arg(JxReportQueries::MaxSearchReports));
        // One value for each MATCH, in the order of the two halves of the UNION.
        select->values << searchTerm(engine, search) << searchTerm(engine, search);
    } else {
        // PostgreSQL finds any part of the frames' text with ILIKE, but whole words in order in a
        // description. The inner selects are there so that each half of the UNION can have a LIMIT
        // of its own.
        select->where << groupsOfSignatures.arg(
            QStringLiteral("SELECT signature FROM (SELECT signature FROM jx_stacks WHERE reports > 0 AND frames ILIKE ?"
                           " LIMIT %1) st UNION SELECT signature FROM (SELECT r.signature FROM jx_reports r"
                           " WHERE to_tsvector('simple', r.description) @@ phraseto_tsquery('simple', ?)"
                           " LIMIT %1) de")
                .arg(JxReportQueries::MaxSearchReports));
        // Only ILIKE needs the escaped pattern; phraseto_tsquery takes the text as typed and
        // splits it into words itself.
        select->values << searchTerm(engine, search) << search;
    }
    return true;
}

// Each group's reports by version and by day, the days ending at the next
// midnight UTC, so that today is the last bar.
bool addVersionsAndDays(QSqlQuery &query, qint64 nowMs, QList<JxReportQueries::Group> *groups, QString *why)
{
    // The rows come back in no set order, so each is led to its group's place in the list by id.
    // The caller's groups must already hold Days zeros in perDay.
    QHash<qint64, qsizetype> byId;
    for (qsizetype i = 0; i < groups->size(); ++i)
        byId.insert(groups->at(i).id, i);
    const QString ids = inList(byId.keys());
    // The table also tells applications apart; summing by version alone adds up the reports of two
    // applications that share a version number.
    if (!exec(query,
              QStringLiteral("SELECT group_id, app_version, SUM(reports) FROM jx_group_versions"
                             " WHERE group_id IN (%1) AND reports > 0 GROUP BY group_id, app_version")
                  .arg(ids),
              {}, why))
        return false;
    while (query.next())
        (*groups)[byId.value(query.value(0).toLongLong())].versions.insert(query.value(1).toString(),
                                                                            query.value(2).toLongLong());
    const int days = JxReportQueries::Days;
    // The first of Days days that end with today. If today is day 20000, this is 19971, and today
    // gets index 29.
    const qint64 firstDay = nowMs / DayMs - days + 1;
    if (!exec(query,
              QStringLiteral("SELECT group_id, day, SUM(reports) FROM jx_group_days"
                             " WHERE group_id IN (%1) AND day >= ? GROUP BY group_id, day")
                  .arg(ids),
              {firstDay}, why))
        return false;
    while (query.next()) {
        const qint64 day = query.value(1).toLongLong() - firstDay;
        // The query bounds the days only from below. A row dated after nowMs would fall past the
        // end of perDay and is passed over.
        if (day >= 0 && day < days)
            (*groups)[byId.value(query.value(0).toLongLong())].perDay[int(day)] += query.value(2).toInt();
    }
    return true;
}

} // namespace

// Builds one GroupSelect from the filter, uses it for the total and for the page, then fills in
// versions and days with two further queries for all the page's groups together. A failed
// statement gives false; a search that is too short gives true with an empty list and a total of
// 0.
bool JxReportQueries::groups(const Filter &filter, Order order, qint64 nowMs, QList<Group> *groups, QString *why,
                             qint64 *total) const
{
    groups->clear();
    if (total)
        *total = 0;
    GroupSelect select;
    // This has to run before the other two: its values belong to the join, which stands before the
    // WHERE in the statement.
    selectVersions(filter, &select);
    selectStateKindAndTime(filter, &select);
    if (!selectSearch(filter.search.trimmed(), m_database->engine(), &select))
        return true;
    QSqlQuery query(m_database->connection());
    const QString whereText = select.whereText();
    // The total ignores limit and offset, so it tells how many groups there are to page through.
    // It uses the same parts and values as the page's query, so the two agree on which groups
    // pass.
    if (total) {
        if (!exec(query, QStringLiteral("SELECT COUNT(*) FROM %1%2").arg(select.from, whereText), select.values, why))
            return false;
        *total = query.next() ? query.value(0).toLongLong() : 0;
    }
    // Positions in the select list, counted from 1: 8 is the count, 10 the last seen time and 1
    // the id. The id settles ties, without which a group could appear on two pages or on none.
    const QString orderBy = order == Order::Count ? QStringLiteral("8 DESC, 10 DESC, 1") : QStringLiteral("10 DESC, 8 DESC, 1");
    // The five texts are filled in by one arg() call, then the numbers into what remains. A limit
    // of 0 becomes 1 and one of 5000 becomes MaxGroups; a negative offset becomes 0.
    if (!exec(query,
              QStringLiteral("SELECT %1, %2 FROM %3%4 ORDER BY %5 LIMIT %6 OFFSET %7")
                  .arg(QLatin1String(s_groupColumns), select.counts, select.from, whereText, orderBy)
                  .arg(qBound(1, filter.limit, MaxGroups))
                  .arg(qMax(0, filter.offset)),
              select.values, why))
        return false;
    while (query.next()) {
        Group group;
        groupFrom(query, &group);
        // Days without reports have no row in jx_group_days, so the bars start at zero, and
        // addVersionsAndDays() can add by index.
        for (int i = 0; i < Days; ++i)
            group.perDay << 0;
        groups->append(group);
    }
    // No group on the page is a success, and the short circuit keeps an empty id list out of the
    // next queries.
    return groups->isEmpty() || addVersionsAndDays(query, nowMs, groups, why);
}

// A signature of a merged group gives the id of the group it went into, which is the id group()
// accepts. The result is 0 both for an unknown signature and for a failed query.
qint64 JxReportQueries::groupOf(const QString &signature, QString *why) const
{
    QSqlQuery query(m_database->connection());
    if (!exec(query, QStringLiteral("SELECT COALESCE(merged_into, id) FROM jx_groups WHERE signature = ?"), {signature},
              why))
        return 0;
    return query.next() ? query.value(0).toLongLong() : 0;
}

// Fills two views from the same rows: the list for the page's table, and the map in the group.
// Both cover the 200 versions seen last, so their sum can be below the group's count.
bool JxReportQueries::groupVersions(qint64 id, GroupDetail *detail, QString *why) const
{
    QSqlQuery query(m_database->connection());
    if (!exec(query,
              QStringLiteral("SELECT app_name, app_version, reports, first_seen, last_seen FROM jx_group_versions"
                             " WHERE group_id = ? AND reports > 0 ORDER BY last_seen DESC LIMIT 200"),
              {id}, why))
        return false;
    while (query.next()) {
        VersionRow row;
        row.application = query.value(0).toString();
        row.version = query.value(1).toString();
        row.reports = query.value(2).toLongLong();
        row.firstSeen = query.value(3).toLongLong();
        row.lastSeen = query.value(4).toLongLong();
        detail->versions << row;
        // The rows are per application and version, the map per version only. Two applications
        // with 4 and 2 reports in 1.0 give two rows but one entry of 6.
        detail->group.versions.insert(row.version, detail->group.versions.value(row.version) + row.reports);
    }
    return true;
}

// Each row counts three times: for its version, for its operating system and for the group's day.
// group() must have put Days zeros into perDay before, as the days are added by index.
bool JxReportQueries::groupDays(qint64 id, qint64 nowMs, GroupDetail *detail, QString *why) const
{
    QSqlQuery query(m_database->connection());
    const qint64 firstDay = nowMs / DayMs - Days + 1;
    if (!exec(query,
              QStringLiteral("SELECT day, app_version, operating_system, reports FROM jx_group_days"
                             " WHERE group_id = ? AND day >= ? AND reports > 0"),
              {id, firstDay}, why))
        return false;
    auto add = [](QMap<QString, QList<int>> &series, const QString &key, int day, int reports) {
        QList<int> &days = series[key];
        // A key seen for the first time gets a full row of zeros, so every series has Days
        // entries. A version without reports in these days has no series.
        if (days.isEmpty())
            days.fill(0, Days);
        days[day] += reports;
    };
    while (query.next()) {
        const qint64 day = query.value(0).toLongLong() - firstDay;
        // A day after nowMs is skipped; it would be an index past the end of all three lists.
        if (day < 0 || day >= Days)
            continue;
        const int reports = query.value(3).toInt();
        add(detail->daysByVersion, query.value(1).toString(), int(day), reports);
        add(detail->daysBySystem, query.value(2).toString(), int(day), reports);
        detail->group.perDay[int(day)] += reports;
    }
    return true;
}

// Reads the group's own row first, then its versions, aliases, days and history. When a later step
// fails, *detail is left partly filled, so it is of use only after true.
bool JxReportQueries::group(qint64 id, qint64 nowMs, GroupDetail *detail, QString *why) const
{
    *detail = GroupDetail();
    // Cleared here so that false with an empty *why can mean that there is no such group. The id
    // of a merged group counts as not found as well.
    why->clear();
    QSqlQuery query(m_database->connection());
    if (!exec(query,
              QStringLiteral("SELECT %1, g.reports, g.first_seen, g.last_seen FROM jx_groups g"
                             " WHERE g.id = ? AND g.merged_into IS NULL")
                  .arg(QLatin1String(s_groupColumns)),
              {id}, why))
        return false;
    if (!query.next())
        return false;
    groupFrom(query, &detail->group);
    query.finish(); // done with it before the next statement on this connection
    // Before groupDays(), which adds into these entries and does not make them.
    for (int i = 0; i < Days; ++i)
        detail->group.perDay << 0;

    if (!groupVersions(id, detail, why))
        return false;

    if (!exec(query, QStringLiteral("SELECT signature FROM jx_groups WHERE merged_into = ? ORDER BY id LIMIT 1000"),
              {id}, why))
        return false;
    while (query.next())
        detail->aliases << query.value(0).toString();

    if (!groupDays(id, nowMs, detail, why))
        return false;

    // The id orders entries made within the same millisecond, so the later one still comes first.
    if (!exec(query,
              QStringLiteral("SELECT at, who, action, detail FROM jx_group_history WHERE group_id = ?"
                             " ORDER BY at DESC, id DESC LIMIT 200"),
              {id}, why))
        return false;
    while (query.next())
        detail->history << HistoryRow{query.value(0).toLongLong(), query.value(1).toString(),
                                      query.value(2).toString(), query.value(3).toString()};
    return true;
}

// Reads by position, so the queries that use it must select the same twelve columns in this order,
// 0 to 11. Frames are column 12 and are read only when asked for, as reportsOf() does not select
// them.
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
    // NULL means that the report came without a description, while an empty text is one that was
    // sent empty. The text alone would not tell them apart.
    report.hasDescription = !query.value(9).isNull();
    report.description = query.value(9).toString();
    report.archiveSize = query.value(10).toLongLong();
    report.md5 = query.value(11).toString();
    if (withFrames)
        report.frames = JxReportStore::framesFromJson(query.value(12).toString().toUtf8());
    return report;
}

// Takes the reports of exactly this signature, without those of groups merged with it. It asks for
// one character more than descriptionLength, so a length of 200 gives up to 201, and a text that
// was cut can be told from one that just fits.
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

// The id is bound twice: once for the group's own signature and once for those of the groups
// merged into it.
bool JxReportQueries::reportsOfGroup(qint64 id, int offset, int limit, int descriptionLength, bool withFrames,
                                     QList<Report> *reports, QString *why) const
{
    reports->clear();
    QSqlQuery query(m_database->connection());
    // Each arg() fills the lowest number still left, not the first in the text, so %4 comes last
    // although it stands before %2. Without frames an empty text takes their column, which spares
    // reading and parsing them.
    if (!exec(query,
              QStringLiteral("SELECT guid, received, app_name, app_version, operating_system, reason, signature,"
                             " readable, why, SUBSTR(description, 1, %1), archive_size, md5, %4"
                             " FROM jx_reports WHERE signature IN"
                             " (SELECT signature FROM jx_groups WHERE id = ? OR merged_into = ?)"
                             " ORDER BY received DESC, guid LIMIT %2 OFFSET %3")
                  .arg(descriptionLength + 1)
                  .arg(limit)
                  .arg(offset)
                  .arg(withFrames ? QStringLiteral("frames") : QStringLiteral("''")),
              {id, id}, why))
        return false;
    while (query.next())
        reports->append(reportFrom(query, withFrames));
    return true;
}

// The limit, held between 1 and 10000, counts reports with details. Those that turn out to have no
// freeze time are dropped afterwards, so fewer durations may come back than were asked for.
bool JxReportQueries::freezeDurations(qint64 id, int limit, QList<QPair<qint64, bool>> *durations, QString *why) const
{
    durations->clear();
    QSqlQuery query(m_database->connection());
    if (!exec(query,
              QStringLiteral("SELECT details FROM jx_reports WHERE details IS NOT NULL AND signature IN"
                             " (SELECT signature FROM jx_groups WHERE id = ? OR merged_into = ?)"
                             " ORDER BY received DESC, guid LIMIT %1")
                  .arg(qBound(1, limit, 10000)),
              {id, id}, why))
        return false;
    while (query.next()) {
        JxReportContent content;
        // Details that cannot be read are skipped rather than failing the whole call. A negative
        // freezeMs leaves the report out; 0 is kept as a duration.
        if (JxReportContent::fromDetails(query.value(0).toByteArray(), &content) && content.freezeMs >= 0)
            durations->append({content.freezeMs, content.freezeEnded});
    }
    return true;
}

bool JxReportQueries::report(const QString &guid, Report *report, QString *why) const
{
    QSqlQuery query(m_database->connection());
    if (!exec(query,
              QStringLiteral("SELECT guid, received, app_name, app_version, operating_system, reason, signature,"
                             " readable, why, description, archive_size, md5, frames, details FROM jx_reports"
                             " WHERE guid = ?"),
              {guid}, why))
        return false;
    // An unknown GUID is no error: *why is emptied so that the caller can tell it from a failed
    // query.
    if (!query.next()) {
        why->clear();
        return false;
    }
    *report = reportFrom(query, true);
    // Column 13, after the frames; the list queries do not select it.
    report->details = query.value(13).toByteArray();
    return true;
}

// The check and the write are one statement, so details written by another connection in between
// are not overwritten. Having no row to fill is a success too.
bool JxReportQueries::keepDetails(const QString &guid, const QByteArray &details, QString *why) const
{
    QSqlQuery query(m_database->connection());
    // Only where none are: a row indexed again since has its own.
    return exec(query, QStringLiteral("UPDATE jx_reports SET details = ? WHERE guid = ? AND details IS NULL"),
                {details, guid}, why);
}

// Read from the per-version aggregates, where a pair stands once for each group it has reports in,
// hence the DISTINCT. At most 1000 pairs come back, the first by name and version.
bool JxReportQueries::applications(QList<QPair<QString, QString>> *pairs, QString *why) const
{
    pairs->clear();
    QSqlQuery query(m_database->connection());
    if (!exec(query,
              QStringLiteral("SELECT DISTINCT app_name, app_version FROM jx_group_versions WHERE reports > 0"
                             " ORDER BY app_name, app_version LIMIT 1000"),
              {}, why))
        return false;
    while (query.next())
        pairs->append({query.value(0).toString(), query.value(1).toString()});
    return true;
}
