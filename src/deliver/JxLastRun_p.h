// SPDX-License-Identifier: MIT
// Internal to the library, not part of its interface.
#ifndef JXLASTRUN_P_H
#define JXLASTRUN_P_H

#include <QByteArray>
#include <QList>
#include <QString>

#include "JxRunRecord_p.h"
#include "JxRunReports_p.h"

// At a start with runs recorded: the earlier runs that ended unexpectedly
// become reports, the crash loop is counted, and this run's record begins.
// Never in a signal handler.
namespace JxLastRun {

// Once per process, from the installation; nothing while runs are not
// recorded.
void atStart();

struct Cause
{
    QString text;         // "out of memory", "killed while frozen", …, "unknown"
    QString freezeReport; // the run's hang report still kept, if any
    qint64 oomKills = 0;  // the cgroup's out-of-memory kills since the run began
};
// What the system tells of why run ended: the cgroup's count of
// out-of-memory kills now, the boot now, whether its freeze report is kept.
Cause causeOf(const JxEndedRun &run, qint64 oomKillsNow, const QByteArray &bootNow, bool freezeReportKept);

// The loop count of the run after run.
int nextLoopCount(const JxEndedRun &run);

// The report's crash log and messages.
QList<JxRunReports::File> reportFiles(const JxEndedRun &run, const Cause &cause);

}

#endif
