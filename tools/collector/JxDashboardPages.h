// SPDX-License-Identifier: MIT
#ifndef JXDASHBOARDPAGES_H
#define JXDASHBOARDPAGES_H

#include "JxMissingSymbols.h"
#include "JxReportContent.h"
#include "JxReportQueries.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The dashboard's pages as HTML, rendered on the server. Every value that
// came with a report is escaped: strangers write descriptions and files.
namespace JxDashboardPages {

struct GroupsView
{
    QList<JxReportQueries::Group> groups;
    QList<QPair<QString, QString>> applications; // (name, version), for the filter
    JxReportQueries::Filter filter;
    JxReportQueries::Order order = JxReportQueries::Order::Count;
    qint64 nowMs = 0;
};

struct GroupView
{
    QString signature;
    QList<JxReportQueries::Report> reports;
    qint64 total = 0;
    int offset = 0;
    int limit = 0;
    int descriptionLength = 0;
};

struct ReportView
{
    JxReportQueries::Report report;
    JxReportContent content; // read from the archive just now
    QList<QPair<QString, QString>> missingSymbols; // (path, build id)
};

struct MissingSymbolsView
{
    QList<JxMissingSymbols::BuildId> ids;
};

QByteArray groups(const GroupsView &view);
QByteArray group(const GroupView &view);
QByteArray report(const ReportView &view);
// Build ids without symbols, by the reports they affect.
QByteArray missingSymbols(const MissingSymbolsView &view);
// One page of a file of the archive, data from offset, with links to the
// pages around it and to the whole file.
QByteArray file(const QString &guid, const QString &name, const QByteArray &data, qint64 offset, int pageNumber,
                bool more);
QByteArray message(const QString &title, const QString &text);

// "<" as "&lt;" and so on, quotes included, for text and attribute values.
QString escaped(const QString &text);
// The bar chart of reports per day, as inline SVG.
QString barChart(const QList<int> &perDay);

} // namespace JxDashboardPages

#endif
