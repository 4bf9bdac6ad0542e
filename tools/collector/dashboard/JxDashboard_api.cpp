// SPDX-License-Identifier: MIT
// The dashboard's JSON API: the same tokens, the same filters as the pages.
#include "JxApi.h"
#include "JxDashboard.h"
#include "JxGroupStates.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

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

JxHttpResponse JxDashboard::api(const JxHttpRequest &request, const QByteArray &body, const Identity &identity)
{
    static const QRegularExpression groupPath(QStringLiteral("^/api/groups/(\\d{1,18})(/state|/merge)?$"));
    static const QRegularExpression reportPath(QStringLiteral("^/api/reports/([0-9A-Fa-f-]{36})$"));
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const QUrlQuery query = JxApi::formQuery(request.query);
    const bool post = request.method == "POST";
    QString why;
    auto failed = [&] { return jsonResponse(500, jsonError(why)); };
    auto notFound = [] { return jsonResponse(404, jsonError(QStringLiteral("not found"))); };
    auto onlyGet = [] {
        return jsonResponse(405, jsonError(QStringLiteral("GET only")), {{"Allow", "GET, HEAD"}});
    };

    if (request.path == QLatin1String("/api/groups")) {
        if (post)
            return onlyGet();
        JxReportQueries::Filter filter = JxApi::filterFrom(query);
        filter.limit = qBound(1, query.queryItemValue(QStringLiteral("limit")).toInt() ?: GroupsPageSize,
                              JxReportQueries::MaxGroups);
        filter.offset = qMax(0, query.queryItemValue(QStringLiteral("offset")).toInt());
        const auto order = query.queryItemValue(QStringLiteral("sort")) == QLatin1String("last")
            ? JxReportQueries::Order::LastSeen
            : JxReportQueries::Order::Count;
        QList<JxReportQueries::Group> groups;
        qint64 total = 0;
        if (!m_queries->groups(filter, order, now, &groups, &why, &total))
            return failed();
        return jsonResponse(200, JxApi::groups(groups, total));
    }
    const QRegularExpressionMatch reportMatch = reportPath.match(request.path);
    if (reportMatch.hasMatch()) {
        if (post)
            return onlyGet();
        JxReportQueries::Report report;
        if (!m_queries->report(reportMatch.captured(1).toLower(), &report, &why))
            return why.isEmpty() ? notFound() : failed();
        QJsonObject object = JxApi::report(report);
        object.insert(QStringLiteral("group"), m_queries->groupOf(report.signature, &why));
        return jsonResponse(200, object);
    }
    const QRegularExpressionMatch groupMatch = groupPath.match(request.path);
    if (!groupMatch.hasMatch())
        return notFound();
    const qint64 id = groupMatch.captured(1).toLongLong();
    const QString action = groupMatch.captured(2);
    if (action.isEmpty()) {
        if (post)
            return onlyGet();
        JxReportQueries::GroupDetail detail;
        if (!m_queries->group(id, now, &detail, &why))
            return why.isEmpty() ? notFound() : failed();
        QList<JxReportQueries::Report> reports;
        const int offset = qMax(0, query.queryItemValue(QStringLiteral("offset")).toInt());
        if (!m_queries->reportsOfGroup(id, offset, GroupsPageSize, DescriptionStart, false, &reports, &why))
            return failed();
        return jsonResponse(200, JxApi::groupDetail(detail, reports));
    }
    if (!post)
        return jsonResponse(405, jsonError(QStringLiteral("POST only")), {{"Allow", "POST"}});
    QJsonParseError error;
    const QJsonObject object = QJsonDocument::fromJson(body, &error).object();
    if (error.error != QJsonParseError::NoError)
        return jsonResponse(400, jsonError(QStringLiteral("the body is not a JSON object")));
    int status = 0;
    if (action == QLatin1String("/state")) {
        JxGroupStates::Change change;
        change.state = object.value(QStringLiteral("state")).toString();
        change.version = object.value(QStringLiteral("version")).toString();
        const QString until = object.value(QStringLiteral("until")).toString();
        if (!until.isEmpty()) {
            const QDateTime time = QDateTime::fromString(until, Qt::ISODate);
            if (!time.isValid())
                return jsonResponse(400, jsonError(QStringLiteral("until is not an ISO 8601 time")));
            change.ignoreUntilMs = time.toMSecsSinceEpoch();
        }
        change.ignoreReports = qint64(object.value(QStringLiteral("reports")).toDouble());
        status = httpStatus(m_states->setState(id, change, identity.name, now, &why));
    } else {
        status = httpStatus(m_states->merge(id, qint64(object.value(QStringLiteral("into")).toDouble()), identity.name, now, &why));
    }
    if (status != 200)
        return jsonResponse(status, jsonError(why));
    JxReportQueries::GroupDetail detail;
    const qint64 shown = action == QLatin1String("/state") ? id : qint64(object.value(QStringLiteral("into")).toDouble());
    if (!m_queries->group(shown, now, &detail, &why))
        return failed();
    return jsonResponse(200, JxApi::group(detail.group));
}
