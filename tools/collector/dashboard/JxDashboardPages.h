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

// Frames with a file link to the team's repository: {file}, {line} and
// {version} in the template are filled, the file without the build
// folder's prefix.
struct SourceLinks
{
    QString urlTemplate; // empty: no links
    QString prefix;
};

struct GroupsView
{
    QList<JxReportQueries::Group> groups;
    QList<QPair<QString, QString>> applications; // (name, version), for the filter
    JxReportQueries::Filter filter;
    JxReportQueries::Order order = JxReportQueries::Order::Count;
    qint64 nowMs = 0;
    qint64 total = 0; // groups that pass the filter, on every page
    qint64 beingIndexed = 0; // reports answered, not in any group yet
};

struct GroupView
{
    QString signature;
    JxReportQueries::GroupDetail detail;
    QString csrf; // the session's, for the forms; empty: no forms
    SourceLinks links;
    QList<JxReportQueries::Report> samples; // the latest, with frames
    QList<JxReportQueries::Report> reports;
    // A hang group's latest freezes: (milliseconds, ended).
    QList<QPair<qint64, bool>> freezes;
    qint64 total = 0;
    int offset = 0;
    int limit = 0;
    int descriptionLength = 0;
};

struct ReportView
{
    JxReportQueries::Report report;
    JxReportContent content; // the row's details
    QList<QPair<QString, QString>> missingSymbols; // (path, build id)
    SourceLinks links;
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
// "file:line" of a frame, a link when the template gives one.
QString sourceText(const JxCrashFrame &frame, const QString &version, const SourceLinks &links);
// How long freezes lasted, as a table of ranges with a bar each; the ones
// that never ended (killed, or frozen still) in a row of their own.
QString freezeDistribution(const QList<QPair<qint64, bool>> &freezes);
// Lines of reports per day, one a series, with a legend, as inline SVG.
QString seriesChart(const QMap<QString, QList<int>> &series, const QString &title);

} // namespace JxDashboardPages

#endif
