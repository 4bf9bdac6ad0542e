#include "crPendingReports.h"

#include "JxPendingReports_p.h"
#include "JxReportDelivery_p.h"
#include "JxPendingSender_p.h"

#include <QMutexLocker>

int crGetPendingReportCount(int *awaitingAgreement)
{
    QMutexLocker locker(&JxPendingReports::lock());
    const QList<JxPendingReport> reports =
        JxPendingReports(JxReportDelivery::pendingFolder()).scan(QDateTime::currentDateTimeUtc());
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
    int removed = 0;
    for (const JxPendingReport &report : store.scan(QDateTime::currentDateTimeUtc())) {
        if (report.agreed && !alsoAgreed)
            continue;
        store.remove(report.guid);
        ++removed;
    }
    return removed;
}
