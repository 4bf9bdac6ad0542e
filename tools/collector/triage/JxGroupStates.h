// SPDX-License-Identifier: MIT
#ifndef JXGROUPSTATES_H
#define JXGROUPSTATES_H

#include "JxOutcome.h"

#include <QList>
#include <QMutex>
#include <QString>

class JxReportDatabase;

// What a team decides about a group, and what new reports undo: a resolved
// group that gets a report from its version or a later one (any report
// when no version was given) is regressed; an ignored one opens again at
// its date or after its number of reports. Every change goes into the
// group's history with who made it.
class JxGroupStates
{
public:
    explicit JxGroupStates(JxReportDatabase *database);

    struct Change
    {
        QString state;   // "open", "resolved" or "ignored"
        QString version; // resolved in this version; empty: any later report regresses
        qint64 ignoreUntilMs = 0;
        qint64 ignoreReports = 0; // more reports that end the ignore
    };
    // Stored; Invalid for a change that makes no sense, Missing for no such
    // group, Unavailable when the index fails; why says which.
    JxOutcome::Kind setState(qint64 id, const Change &change, const QString &who, qint64 nowMs, QString *why);
    // The reports of one group count in another from now on; its signature
    // becomes an alias of the other's.
    JxOutcome::Kind merge(qint64 from, qint64 into, const QString &who, qint64 nowMs, QString *why);

    struct Event
    {
        enum class Kind { Regressed, Reopened };
        Kind kind = Kind::Regressed;
        qint64 group = 0;
        QString signature;
        QString version;
    };
    // Applies the reports that came since the last look; cheap when
    // nothing changed: it reads only resolved and ignored groups with news.
    bool review(qint64 nowMs, QList<Event> *events, QString *why);

    // Numeric parts compared as numbers ("2.10" after "2.9"); <0, 0 or >0.
    static int compareVersions(const QString &a, const QString &b);
    static QString describe(const Change &change);
    static constexpr int MaxVersionLength = 128;
    static constexpr qint64 MaxIgnoreReports = 1000000000;

private:
    JxReportDatabase *m_database;
    QMutex m_reviewing;
};

#endif
