// SPDX-License-Identifier: MIT
// The dashboard's JSON API: the same tokens, the same filters as the pages.
#include "JxApi.h"
#include "JxDashboard.h"
#include "JxGroupStates.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

// Answers the JSON requests about crash groups and single reports. Each handler matches the path
// first, then reads the query or the JSON body, asks m_queries or m_states, and has JxApi turn the
// result into JSON. The lookups by id or GUID tell two failures apart by the error text: empty
// means nothing was found and gives 404, anything else is a failed query and gives 500. A change
// is written first and the group read again afterwards, so the answer shows the stored state.
JxHttpResponse jsonResponse(int status, const QJsonObject &object, const QList<QPair<QByteArray, QByteArray>> &extra)
{
    JxHttpResponse r;
    r.status = status;
    r.contentType = "application/json";
    r.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    r.headers = {{"X-Content-Type-Options", "nosniff"}, {"Cache-Control", "no-store"}};
    r.headers += extra;
    return r;
}

QJsonObject jsonError(const QString &text)
{
    return {{QStringLiteral("error"), text}};
}

// GET /api/groups: the groups page's filters, as JSON.
JxHttpResponse JxDashboard::apiGroups(Call &call)
{
    JxReportQueries::Filter filter = JxApi::filterFrom(call.query);
    // A limit that is missing, 0 or not a number reads as 0 and falls back to GroupsPageSize. A
    // negative one is not 0, so it passes the ?: and is raised to 1: limit=-5 gives one group.
    // Large values stop at MaxGroups.
    filter.limit = qBound(1, call.value("limit").toInt() ?: GroupsPageSize, JxReportQueries::MaxGroups);
    filter.offset = qMax(0, call.value("offset").toInt());
    const auto order = call.value("sort") == QLatin1String("last") ? JxReportQueries::Order::LastSeen
                                                                    : JxReportQueries::Order::Count;
    QList<JxReportQueries::Group> groups;
    qint64 total = 0;
    QString why;
    if (!m_queries->groups(filter, order, call.now, &groups, &why, &total))
        return json(call, 500, jsonError(why));
    return json(call, 200, JxApi::groups(groups, total));
}

// GET /api/groups/ID: one group and a page of its reports.
JxHttpResponse JxDashboard::apiGroup(Call &call)
{
    // At most 18 digits, so the id stays below 10^18 and toLongLong cannot overflow a qint64.
    static const QRegularExpression groupPath(QStringLiteral("^/api/groups/(\\d{1,18})(/state|/merge)?$"));
    const QRegularExpressionMatch match = groupPath.match(call.request.path);
    if (!match.hasMatch())
        return json(call, 404, jsonError(QStringLiteral("not found")));
    // The path exists but takes changes only, hence 405 with Allow rather than 404.
    if (!match.captured(2).isEmpty())
        return json(call, 405, jsonError(QStringLiteral("POST only")), {{"Allow", "POST"}});
    const qint64 id = match.captured(1).toLongLong();
    JxReportQueries::GroupDetail detail;
    QString why;
    if (!m_queries->group(id, call.now, &detail, &why))
        return why.isEmpty() ? json(call, 404, jsonError(QStringLiteral("not found"))) : json(call, 500, jsonError(why));
    QList<JxReportQueries::Report> reports;
    const int offset = qMax(0, call.value("offset").toInt());
    if (!m_queries->reportsOfGroup(id, offset, GroupsPageSize, DescriptionStart, false, &reports, &why))
        return json(call, 500, jsonError(why));
    return json(call, 200, JxApi::groupDetail(detail, reports));
}

// POST /api/groups/ID/state and /api/groups/ID/merge, a JSON body.
JxHttpResponse JxDashboard::apiChange(Call &call)
{
    // The same paths as in apiGroup, with the roles turned round: here the bare group path gets
    // the 405 and the two suffixes go on.
    static const QRegularExpression changePath(QStringLiteral("^/api/groups/(\\d{1,18})(/state|/merge)?$"));
    const QRegularExpressionMatch match = changePath.match(call.request.path);
    if (!match.hasMatch())
        return json(call, 404, jsonError(QStringLiteral("not found")));
    if (match.captured(2).isEmpty())
        return json(call, 405, jsonError(QStringLiteral("GET only")), {{"Allow", "GET, HEAD"}});
    const qint64 id = match.captured(1).toLongLong();
    const bool state = match.captured(2) == QLatin1String("/state");
    QJsonParseError error;
    const QJsonObject object = QJsonDocument::fromJson(call.body, &error).object();
    if (error.error != QJsonParseError::NoError)
        return json(call, 400, jsonError(QStringLiteral("the body is not a JSON object")));
    // Used by a merge only. A missing or non-numeric member reads as 0.
    const qint64 into = qint64(object.value(QStringLiteral("into")).toDouble());
    QString why;
    JxOutcome::Kind outcome;
    if (state) {
        JxGroupStates::Change change;
        change.state = object.value(QStringLiteral("state")).toString();
        change.version = object.value(QStringLiteral("version")).toString();
        const QString until = object.value(QStringLiteral("until")).toString();
        // Without until, ignoreUntilMs keeps its default; a text that does not parse is refused
        // before anything is stored.
        if (!until.isEmpty()) {
            const QDateTime time = QDateTime::fromString(until, Qt::ISODate);
            if (!time.isValid())
                return json(call, 400, jsonError(QStringLiteral("until is not an ISO 8601 time")));
            // Milliseconds since 1970 in UTC: 1970-01-01T00:00:10Z becomes 10000. A time without a
            // zone is taken as the server's local time.
            change.ignoreUntilMs = time.toMSecsSinceEpoch();
        }
        change.ignoreReports = qint64(object.value(QStringLiteral("reports")).toDouble());
        outcome = m_states->setState(id, change, call.identity.name, call.now, &why);
    } else {
        outcome = m_states->merge(id, into, call.identity.name, call.now, &why);
    }
    if (outcome != JxOutcome::Kind::Stored)
        return json(call, httpStatus(outcome), jsonError(why));
    JxReportQueries::GroupDetail detail;
    // After a merge the answer describes the group given as into, not the one in the path. The
    // change is already stored here, so a 500 from this query does not mean it was turned down.
    if (!m_queries->group(state ? id : into, call.now, &detail, &why))
        return json(call, 500, jsonError(why));
    return json(call, 200, JxApi::group(detail.group));
}

// GET /api/reports/GUID.
JxHttpResponse JxDashboard::apiReport(Call &call)
{
    static const QRegularExpression reportPath(QStringLiteral("^/api/reports/([0-9A-Fa-f-]{36})$"));
    const QRegularExpressionMatch match = reportPath.match(call.request.path);
    JxReportQueries::Report report;
    QString why;
    // A path that does not match skips the query and leaves why empty, which makes it a 404. The
    // GUID may come in capitals and is looked up in lower case.
    if (!match.hasMatch() || !m_queries->report(match.captured(1).toLower(), &report, &why))
        return why.isEmpty() ? json(call, 404, jsonError(QStringLiteral("not found"))) : json(call, 500, jsonError(why));
    QJsonObject object = JxApi::report(report);
    object.insert(QStringLiteral("group"), m_queries->groupOf(report.signature, &why));
    return json(call, 200, object);
}
