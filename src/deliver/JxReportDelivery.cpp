// SPDX-License-Identifier: MIT
#include "JxReportDelivery_p.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMutex>
#include <pthread.h>
#include <unistd.h>

#include "CCrashHandler.h"
#include "CJxBacktrace.h"
#include "CJxNetworkAccessManager.h"
#include "CJxSystemServices.h"
#include "JxCrashRecord_p.h"
#include "JxPendingReports_p.h"
#include "JxPrivateFiles_p.h"
#include "JxLastRun_p.h"
#include "JxPendingSender_p.h"
#include "JxReportAssembly_p.h"
#include "JxReportUpload_p.h"
#include "JxUnfinishedReports_p.h"
#include "PersistentSettingsService.h"

namespace {

enum DialogResult { Exit = 0, Save = 100, Debug = 101, Send = 102 };

void enterStep(JxCrashRecord::Phase phase)
{
    JxCrashRecords::enterPhase(phase, JxCrashRecords::stepTimeout(phase));
}

// The upload has its own timeout; the archive is made first, within the step.
void enterUpload()
{
    CJxNetworkAccessManager *network = GetJxSystemServices()->getNetworkAccessManager();
    const qint64 transfer = network ? network->transferTimeout() : 30000;
    JxCrashRecords::enterPhase(JxCrashRecord::Upload,
                               transfer + JxCrashRecords::stepTimeout(JxCrashRecord::Archive) + 5000);
}

// A report that was not sent must not be lost: it waits in the fallback
// folder, and goes at a later start of the host when the user agreed to
// send it (the host may ask for the others). attempts counts the sends
// that failed already.
void keepPending(CCrashHandler *handler, bool agreed, int attempts, const JxReportUpload::Outcome &outcome = {})
{
    enterStep(JxCrashRecord::Archive);
    if (handler->m_zipPath.isEmpty())
        handler->createZipArchive(handler->temporaryArchiveName());
    const QDateTime now = QDateTime::currentDateTimeUtc();
    JxPendingReport report;
    report.guid = handler->m_crashGuid;
    report.agreed = agreed;
    report.created = now;
    report.attempts = attempts;
    report.nextAttempt =
        outcome.retryAt.isValid() ? outcome.retryAt : JxPendingReports::nextAttemptAfter(attempts, now);
    report.mailTo = handler->m_mailTo;
    report.userEmail = handler->m_userEmail;
    report.description = handler->m_userDescription;
    // Bounded: the thread that holds the lock may be the one that crashed,
    // or a main thread that does not come back.
    QMutex &lock = JxPendingReports::lock();
    const bool locked = lock.tryLock(5000);
    // An empty folder (none could be made) keeps nothing.
    const bool kept = JxPendingReports(JxReportDelivery::fallbackFolder()).keep(handler->m_zipPath, report);
    if (locked)
        lock.unlock();
    if (!kept)
        JxCrashContext::current().keptNowhere = true;
}

using JxReportDelivery::userAgreedToSendAlways;

// Widgets must not be touched without a QApplication: no instance yet, one
// already destroyed, or a QCoreApplication only.
bool dialogsPossible()
{
    return qobject_cast<QApplication *>(QCoreApplication::instance()) != nullptr;
}

// The upload's network thread must be able to start: with the process
// limit reached it never would, and the send would wait out its whole
// transfer timeout for nothing.
bool threadsCanStart()
{
    pthread_t thread;
    if (pthread_create(&thread, nullptr, [](void *) -> void * { return nullptr; }, nullptr) != 0)
        return false;
    pthread_join(thread, nullptr);
    return true;
}

// A failed send stays pending with the user's agreement, for the next start.
void sendOrKeep(CCrashHandler *handler)
{
    if (!threadsCanStart()) {
        keepPending(handler, true, 0);
        return;
    }
    enterUpload();
    const JxReportUpload::Outcome outcome = JxReportUpload::mailCrashReport(handler);
    if (!outcome.sent)
        keepPending(handler, true, 1, outcome);
}

void deliverWithoutDialog(CCrashHandler *handler)
{
    const bool agreed = userAgreedToSendAlways();
    // The upload waits on the event loop, which needs an application object.
    if (!agreed || !QCoreApplication::instance()) {
        keepPending(handler, agreed, 0);
        return;
    }
    sendOrKeep(handler);
}

void saveWhereTheUserChooses(CCrashHandler *handler, const JxCrashContext &context)
{
    const QString title = QCoreApplication::translate("CCrashHandler", "Save Crash Report");
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss"));
    QString proposed = QDir::toNativeSeparators(QStringLiteral("%1_%2").arg(context.appName, stamp));
    proposed.replace(QLatin1Char(' '), QLatin1Char('_'));
    JxCrashRecords::enterPhase(JxCrashRecord::Dialog, 0);
    const QString name = QFileDialog::getSaveFileName(nullptr, title, proposed, QString(), nullptr, {});
    enterStep(JxCrashRecord::Archive);
    // An empty name (cancelled) makes no archive.
    handler->createZipArchive(name);
}

} // namespace

// The usual folder, and when that is someone else's, a link, or open to
// others (the archive would be theirs to read or swap), a folder of the
// user's own under a name that support can still find.
static QStringList lastingFallbackFolders()
{
    // Qt names no temporary folder when TMPDIR does not exist: never the root.
    const QString temp = QDir::tempPath();
    if (temp.isEmpty())
        return {};
    return {QStringLiteral("%1/Tessaline_crashreports/").arg(temp),
            QStringLiteral("%1/Tessaline_crashreports-%2/").arg(temp).arg(geteuid())};
}

bool JxReportDelivery::userAgreedToSendAlways()
{
    QString choice;
    return PersistentSettingsService::getUserChoice(choice) && PersistentSettingsService::isValidUserKey(choice)
        && choice.toInt() == 1;
}

QString JxReportDelivery::fallbackFolder()
{
    if (QDir::tempPath().isEmpty())
        return QString();
    for (const QString &folder : lastingFallbackFolders())
        if (JxPrivateFiles::ensureOwnFolder(folder))
            return folder;
    return JxPrivateFiles::makeFolder(QDir::tempPath(), QStringLiteral("Tessaline_crashreports-%1-").arg(geteuid()));
}

QString JxReportDelivery::pendingFolder()
{
    // Looked for, never made: a start with nothing pending leaves no trace.
    for (const QString &folder : lastingFallbackFolders())
        if (QFileInfo::exists(QDir::cleanPath(folder)) && JxPrivateFiles::ensureOwnFolder(folder))
            return folder;
    return QString();
}

void JxReportDelivery::runWorkflow(CCrashHandler *handler, Party party)
{
    enterStep(JxCrashRecord::Capture);
    CJxBacktrace::instance()->buildCrashLog();
    if (party == Party::MainThread) {
        // The host's last word comes before any report file exists.
        enterStep(JxCrashRecord::Callback);
        if (handler->m_crashCallback)
            handler->m_crashCallback(nullptr);
    }
    enterStep(JxCrashRecord::ReportFiles);
    JxReportAssembly assembly(handler);
    assembly.run();
    if (party == Party::Unattended) {
        // The stored choice is the user's agreement; without it the report
        // waits for the host to ask.
        keepPending(handler, userAgreedToSendAlways(), 0);
        JxReportAssembly::removeTemporaryFiles(handler, assembly.context());
    } else {
        decideAndDeliver(handler, assembly.context());
    }
    assembly.finish();
}

void JxReportDelivery::decideAndDeliver(CCrashHandler *handler, const JxCrashContext &context)
{
    int result = Send;
    if (!dialogsPossible()) {
        deliverWithoutDialog(handler);
        JxReportAssembly::removeTemporaryFiles(handler, context);
        return;
    }
    if (!userAgreedToSendAlways()) {
        // The user has all the time they need.
        JxCrashRecords::enterPhase(JxCrashRecord::Dialog, 0);
        result = handler->ShowDialog(context.appName, handler->m_reportFiles, context.mailTo, false);
    }
    switch (result) {
    case Send:
        sendOrKeep(handler);
        break;
    case Save:
        saveWhereTheUserChooses(handler, context);
        break;
    default: // Exit, and Debug, which the workflow never offers
        break;
    }
    JxReportAssembly::removeTemporaryFiles(handler, context);
}

void JxReportDelivery::startPendingSender()
{
    // What a crash could not finish becomes a pending report like the others.
    JxUnfinishedReports::adopt({QDir::tempPath(), pendingFolder()}, CCrashHandler::GetInstance()->m_mailTo);
    // And a run that ended with no report at all, when runs are recorded.
    JxLastRun::atStart();
    JxPendingSender::instance()->start();
}
