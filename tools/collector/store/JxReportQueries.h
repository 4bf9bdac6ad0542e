// SPDX-License-Identifier: MIT
#ifndef JXREPORTQUERIES_H
#define JXREPORTQUERIES_H

#include "JxCrashFrame.h"

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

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
        QString state;       // empty: any; "open" takes in the regressed
        QString kind;        // empty: any; "crash", "hang" or "ended unexpectedly" (JxReportKind)
        // Part of a function, module or file (3 characters at least), or of
        // a description (on PostgreSQL: its words in order), or a report's
        // GUID.
        QString search;
        qint64 from = 0; // ms; groups seen on or after
        qint64 to = 0;   // ms; groups seen before; 0: no end
        int offset = 0;
        int limit = MaxGroups;
    };
    enum class Order { Count, LastSeen };

    struct Group
    {
        qint64 id = 0;
        QString signature;
        QString state;
        QString stateVersion; // resolved in this version, when given
        qint64 stateChanged = 0;
        qint64 ignoreUntil = 0;   // ms; 0: no date
        qint64 ignoreReports = 0; // the count that ends an ignore; 0: none
        qint64 count = 0;
        qint64 firstSeen = 0; // ms since the epoch
        qint64 lastSeen = 0;
        QMap<QString, qint64> versions; // application version -> reports
        QList<int> perDay;              // reports on each of the last Days days, oldest first
    };
    static constexpr int Days = 30;
    static constexpr int MaxGroups = 500;
    // Stacks and reports a search looks at: its groups come from the first
    // ones found.
    static constexpr int MaxSearchReports = 10000;
    static constexpr int MinSearchLength = 3;

    struct VersionRow
    {
        QString application;
        QString version;
        qint64 reports = 0;
        qint64 firstSeen = 0;
        qint64 lastSeen = 0;
    };
    struct HistoryRow
    {
        qint64 at = 0;
        QString who;
        QString action;
        QString detail;
    };
    // One group with what its own page shows.
    struct GroupDetail
    {
        Group group;
        QList<VersionRow> versions;
        QStringList aliases; // signatures merged into it
        // Reports per day of the last Days days, by version and by system.
        QMap<QString, QList<int>> daysByVersion;
        QMap<QString, QList<int>> daysBySystem;
        QList<HistoryRow> history; // newest first
    };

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
        QByteArray details; // by report() alone; empty for a row indexed before details were kept
    };

    bool groups(const Filter &filter, Order order, qint64 nowMs, QList<Group> *groups, QString *why,
                qint64 *total = nullptr) const;
    // The group a signature's reports count in; 0 when none.
    qint64 groupOf(const QString &signature, QString *why) const;
    // False with an empty *why when there is no such group.
    bool group(qint64 id, qint64 nowMs, GroupDetail *detail, QString *why) const;
    // The reports of a group and of those merged into it, newest first;
    // descriptions cut to descriptionLength characters.
    // How long the freezes of a hang group lasted, of its latest limit
    // reports: (milliseconds, whether the main thread answered again).
    // Read from each report's details; rows without them are left out.
    bool freezeDurations(qint64 id, int limit, QList<QPair<qint64, bool>> *durations, QString *why) const;
    bool reportsOfGroup(qint64 id, int offset, int limit, int descriptionLength, bool withFrames,
                        QList<Report> *reports, QString *why) const;
    // Newest first; descriptions cut to descriptionLength characters.
    bool reportsOf(const QString &signature, int offset, int limit, int descriptionLength, QList<Report> *reports,
                   qint64 *total, QString *why) const;
    bool report(const QString &guid, Report *report, QString *why) const;
    // Fills in the details of a row indexed before they were kept.
    bool keepDetails(const QString &guid, const QByteArray &details, QString *why) const;
    // (application, version) pairs known to the index, for the filters.
    bool applications(QList<QPair<QString, QString>> *pairs, QString *why) const;

private:
    // The parts of group(): its versions, and its reports by day.
    bool groupVersions(qint64 id, GroupDetail *detail, QString *why) const;
    bool groupDays(qint64 id, qint64 nowMs, GroupDetail *detail, QString *why) const;

    JxReportDatabase *m_database;
};

#endif
