#include "JxReportDelivery.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMutex>

#include "CCrashHandler.h"
#include "JxPendingReports.h"
#include "JxReportAssembly.h"
#include "JxReportUpload.h"
#include "PersistentSettingsService.h"

namespace {

enum DialogResult { Exit = 0, Save = 100, Debug = 101, Send = 102 };

bool userAgreedToSendAlways()
{
    QString choice;
    return PersistentSettingsService::getUserChoice(choice)
        && PersistentSettingsService::isValidUserKey(choice)
        && choice.toInt() == 1;
}

// A failed upload must not lose the report: it waits in the fallback folder
// for the next start of the host, which sends it again.
void keepPending(CCrashHandler *handler, const JxReportUpload::Outcome &outcome)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    JxPendingReport report;
    report.guid = handler->m_crashGuid;
    report.agreed = true;
    report.created = now;
    report.attempts = 1;
    report.nextAttempt = outcome.retryAt.isValid() ? outcome.retryAt : JxPendingReports::nextAttemptAfter(1, now);
    report.mailTo = handler->m_mailTo;
    report.userEmail = handler->m_userEmail;
    report.description = handler->m_userDescription;
    // Bounded: the crash may have come from a thread that holds the lock.
    QMutex &lock = JxPendingReports::lock();
    const bool locked = lock.tryLock(5000);
    JxPendingReports(JxPendingReports::defaultFolder()).keep(handler->m_zipPath, report);
    if (locked)
        lock.unlock();
}

void saveWhereTheUserChooses(CCrashHandler *handler, const JxCrashContext &context)
{
    const QString title = QCoreApplication::translate("CCrashHandler", "Save Crash Report");
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss"));
    QString proposed = QDir::toNativeSeparators(QStringLiteral("%1_%2").arg(context.appName, stamp));
    proposed.replace(QLatin1Char(' '), QLatin1Char('_'));
    const QString name = QFileDialog::getSaveFileName(nullptr, title, proposed, QString(), nullptr, {});
    // An empty name (cancelled) makes no archive.
    handler->createZipArchive(name);
}

} // namespace

void JxReportDelivery::decideAndDeliver(CCrashHandler *handler, const JxCrashContext &context)
{
    const int result = userAgreedToSendAlways()
        ? Send
        : handler->ShowDialog(context.appName, handler->m_reportFiles, context.mailTo, false);
    switch (result) {
    case Send:
    {
        const JxReportUpload::Outcome outcome = JxReportUpload::mailCrashReport(handler);
        if (!outcome.sent)
            keepPending(handler, outcome);
        break;
    }
    case Save:
        saveWhereTheUserChooses(handler, context);
        break;
    default: // Exit, and Debug, which the workflow never offers
        break;
    }
}
