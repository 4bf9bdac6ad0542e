// SPDX-License-Identifier: MIT
#ifndef JXAPI_H
#define JXAPI_H

#include "JxReportQueries.h"

#include <QJsonObject>
#include <QUrlQuery>

// The dashboard's JSON: the groups, a group, a report, as the API gives
// them. Times are ISO 8601 in UTC.
namespace JxApi {

QString isoTime(qint64 ms);
// A query or form body as browsers encode it: "+" is a space there.
QUrlQuery formQuery(const QByteArray &encoded);
QJsonObject group(const JxReportQueries::Group &group);
QJsonObject report(const JxReportQueries::Report &report);
// The filter and search of a groups page or API call.
JxReportQueries::Filter filterFrom(const QUrlQuery &query);
// GET /api/groups and GET /api/groups/ID.
QJsonObject groups(const QList<JxReportQueries::Group> &groups, qint64 total);
QJsonObject groupDetail(const JxReportQueries::GroupDetail &detail, const QList<JxReportQueries::Report> &reports);

} // namespace JxApi

#endif
