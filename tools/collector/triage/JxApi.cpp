// SPDX-License-Identifier: MIT
#include "JxApi.h"

#include "JxCrashSignature.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

// Turns the results of report queries into JSON objects, and a page's query string into the filter
// for such queries. group() and report() build the single objects, which groups() and
// groupDetail() reuse for the list and the detail answers, so a key added to either shows up there
// too. Times in the objects pass through isoTime(), which expects milliseconds since the epoch.
// Nothing is kept between calls.
QString JxApi::isoTime(qint64 ms)
{
    // Zero or less counts as no time and appears in the JSON as an empty string, not as null.
    if (ms <= 0)
        return QString();
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
}

QUrlQuery JxApi::formQuery(const QByteArray &encoded)
{
    // The plus signs are replaced while the text is still percent-encoded, so an encoded plus
    // survives: "q=a+b%2Bc" is read by filterFrom() as "a b+c". Decoding first would make both of
    // them spaces.
    return QUrlQuery(QString::fromUtf8(QByteArray(encoded).replace('+', ' ')));
}

QJsonObject JxApi::group(const JxReportQueries::Group &group)
{
    QJsonObject versions;
    for (auto it = group.versions.cbegin(); it != group.versions.cend(); ++it)
        versions.insert(it.key(), it.value());
    QJsonObject object{{QStringLiteral("id"), group.id},
                       {QStringLiteral("signature"), group.signature},
                       {QStringLiteral("state"), group.state},
                       {QStringLiteral("reports"), group.count},
                       {QStringLiteral("firstSeen"), isoTime(group.firstSeen)},
                       {QStringLiteral("lastSeen"), isoTime(group.lastSeen)},
                       {QStringLiteral("versions"), versions}};
    // This key and the two below are left out when they have no value, so a reader has to test for
    // their presence.
    if (!group.stateVersion.isEmpty())
        object.insert(QStringLiteral("stateVersion"), group.stateVersion);
    if (group.ignoreUntil > 0)
        object.insert(QStringLiteral("ignoredUntil"), isoTime(group.ignoreUntil));
    if (group.ignoreReports > 0)
        object.insert(QStringLiteral("ignoredUntilReports"), group.ignoreReports);
    return object;
}

QJsonObject JxApi::report(const JxReportQueries::Report &report)
{
    QJsonArray frames;
    for (const JxCrashFrame &frame : report.frames) {
        QJsonObject object{{QStringLiteral("function"), frame.function}, {QStringLiteral("module"), frame.module},
                           {QStringLiteral("offset"), frame.offset}};
        if (!frame.file.isEmpty())
            object.insert(QStringLiteral("file"), frame.file);
        if (frame.line > 0)
            object.insert(QStringLiteral("line"), frame.line);
        // The frames inlined at this one, when symbols gave them.
        object.insert(QStringLiteral("inlined"), QJsonArray());
        frames.append(object);
    }
    // A report without a description gives null, which keeps it apart from one whose description
    // is empty.
    return {{QStringLiteral("guid"), report.guid},
            {QStringLiteral("application"), report.appName},
            {QStringLiteral("version"), report.appVersion},
            {QStringLiteral("operatingSystem"), report.operatingSystem},
            {QStringLiteral("reason"), report.reason},
            {QStringLiteral("received"), isoTime(report.received)},
            {QStringLiteral("signature"), report.signature},
            {QStringLiteral("description"), report.hasDescription ? QJsonValue(report.description) : QJsonValue()},
            {QStringLiteral("frames"), frames}};
}

JxReportQueries::Filter JxApi::filterFrom(const QUrlQuery &query)
{
    // A parameter that is absent gives an empty string. The cut to 1024 characters comes before
    // the trim, so leading blanks count towards it.
    auto value = [&query](const char *name) {
        return query.queryItemValue(QLatin1String(name), QUrl::FullyDecoded).left(1024).trimmed();
    };
    // Midnight UTC at the start of the day, moved by plusDays, in milliseconds; 0 when the text is
    // no ISO date. For 1970-01-02, "from" gives 86400000 and "to", one day on, 172800000.
    auto day = [&](const char *name, int plusDays) -> qint64 {
        const QDate date = QDate::fromString(value(name), Qt::ISODate);
        return date.isValid() ? QDateTime(date.addDays(plusDays), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch() : 0;
    };
    JxReportQueries::Filter filter;
    filter.application = value("app");
    filter.version = value("version");
    filter.state = value("state");
    filter.kind = value("kind");
    filter.search = value("q");
    filter.from = day("from", 0);
    // "to" takes in its whole day.
    filter.to = day("to", 1);
    return filter;
}

// The total comes from the caller and is not derived from the list, so the two may differ, as when
// the list is one page of many.
QJsonObject JxApi::groups(const QList<JxReportQueries::Group> &groups, qint64 total)
{
    QJsonArray list;
    for (const JxReportQueries::Group &g : groups)
        list.append(group(g));
    return {{QStringLiteral("groups"), list}, {QStringLiteral("total"), total}};
}

QJsonObject JxApi::groupDetail(const JxReportQueries::GroupDetail &detail, const QList<JxReportQueries::Report> &reports)
{
    QJsonObject object = group(detail.group);
    QJsonArray reportList;
    for (const JxReportQueries::Report &r : reports) {
        // Built by report() so that the fields agree with the single report's, then stripped of
        // its frames.
        QJsonObject item = report(r);
        item.remove(QStringLiteral("frames"));
        reportList.append(item);
    }
    QJsonArray history;
    for (const JxReportQueries::HistoryRow &row : detail.history)
        history.append(QJsonObject{{QStringLiteral("at"), isoTime(row.at)},
                                   {QStringLiteral("who"), row.who},
                                   {QStringLiteral("action"), row.action},
                                   {QStringLiteral("detail"), row.detail}});
    // Takes the place of the number group() put under the same key: "reports" is a count in the
    // list of groups and an array here.
    object.insert(QStringLiteral("reports"), reportList);
    object.insert(QStringLiteral("history"), history);
    object.insert(QStringLiteral("aliases"), QJsonArray::fromStringList(detail.aliases));
    return object;
}
