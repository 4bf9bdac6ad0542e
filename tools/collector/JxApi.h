#ifndef JXAPI_H
#define JXAPI_H

#include "JxHttpConnection.h"
#include "JxReportQueries.h"

#include <QJsonObject>
#include <QUrlQuery>

// The dashboard's JSON: the groups, a group, a report, as the API gives
// them. Times are ISO 8601 in UTC.
namespace JxApi {

QString isoTime(qint64 ms);
QJsonObject group(const JxReportQueries::Group &group);
QJsonObject report(const JxReportQueries::Report &report);
// The filter and search of a groups page or API call.
JxReportQueries::Filter filterFrom(const QUrlQuery &query);

} // namespace JxApi

JxHttpResponse jsonResponse(int status, const QJsonObject &object, const QList<QPair<QByteArray, QByteArray>> &extra = {});
QJsonObject jsonError(const QString &text);

#endif
