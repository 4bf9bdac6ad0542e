// SPDX-License-Identifier: MIT
#include "crPendingReports.h"

#include "JxPendingReports_p.h"
#include "JxReportDelivery_p.h"
#include "JxPendingSender_p.h"

#include <QMutexLocker>

int crGetPendingReportCount(int *awaitingAgreement)
{
    QMutexLocker locker(&JxPendingReports::lock());
    JxPendingReports store(JxReportDelivery::pendingFolder());
    // Counted all the same when another process holds the store too long,
    // only without tidying it.
    const bool locked = store.lockAcrossProcesses(JxPendingReports::hostWaitMs);
    const QList<JxPendingReport> reports = store.scan(QDateTime::currentDateTimeUtc(),
                                                      locked ? JxPendingReports::Tidy : JxPendingReports::LookOnly);
    if (awaitingAgreement)
        *awaitingAgreement = int(std::count_if(reports.cbegin(), reports.cend(),
                                               [](const JxPendingReport &r) { return !r.agreed; }));
    return int(reports.size());
}

int crSendPendingReports()
{
    return JxPendingSender::instance()->sendAll();
}

int crDiscardPendingReports(bool alsoAgreed)
{
    QMutexLocker locker(&JxPendingReports::lock());
    JxPendingReports store(JxReportDelivery::pendingFolder());
    // Removing is safe without it: a report another process sends meanwhile
    // still goes once.
    const bool locked = store.lockAcrossProcesses(JxPendingReports::hostWaitMs);
    int removed = 0;
    for (const JxPendingReport &report : store.scan(QDateTime::currentDateTimeUtc(),
                                                    locked ? JxPendingReports::Tidy : JxPendingReports::LookOnly)) {
        if (report.agreed && !alsoAgreed)
            continue;
        store.remove(report.guid);
        ++removed;
    }
    return removed;
}
