// SPDX-License-Identifier: MIT
#ifndef JXREPORTQUERIES_H
#define JXREPORTQUERIES_H

#include "JxCrashFrame.h"

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>

class JxReportDatabase;

// What the dashboard asks of the index.
class JxReportQueries
{
public:
    explicit JxReportQueries(JxReportDatabase *database);

    struct Filter
    {
        QString application; // empty: any
        QString version;     // empty: any
    };
    enum class Order { Count, LastSeen };

    struct Group
    {
        QString signature;
        qint64 count = 0;
        qint64 firstSeen = 0; // ms since the epoch
        qint64 lastSeen = 0;
        QMap<QString, qint64> versions; // application version -> reports
        QList<int> perDay;              // reports on each of the last Days days, oldest first
    };
    static constexpr int Days = 30;
    static constexpr int MaxGroups = 500;

    struct Report
    {
        QString guid;
        qint64 received = 0;
        QString appName;
        QString appVersion;
        QString operatingSystem;
        QString reason;
        QString signature;
        bool readable = false;
        QString why;
        QString description;
        bool hasDescription = false;
        qint64 archiveSize = 0;
        QString md5;
        JxCrashFrames frames;
    };

    bool groups(const Filter &filter, Order order, qint64 nowMs, QList<Group> *groups, QString *why) const;
    // Newest first; descriptions cut to descriptionLength characters.
    bool reportsOf(const QString &signature, int offset, int limit, int descriptionLength, QList<Report> *reports,
                   qint64 *total, QString *why) const;
    bool report(const QString &guid, Report *report, QString *why) const;
    // (application, version) pairs known to the index, for the filters.
    bool applications(QList<QPair<QString, QString>> *pairs, QString *why) const;

private:
    JxReportDatabase *m_database;
};

#endif
