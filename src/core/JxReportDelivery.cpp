#include "JxReportDelivery.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <unistd.h>

#include "CCrashHandler.h"
#include "JxPrivateFiles.h"
#include "JxReportAssembly.h"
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

// A report that was not sent must not be lost: keep the archive where the
// application's support can ask the user for it.
void keepFallbackCopy(CCrashHandler *handler)
{
    if (handler->m_zipPath.isEmpty())
        handler->createZipArchive(handler->temporaryArchiveName());
    // An empty folder would make the name relative to the current directory.
    const QString folder = JxReportDelivery::fallbackFolder();
    if (folder.isEmpty())
        return;
    // Never over an existing file: an earlier crash's copy stays as it is.
    JxPrivateFiles::copyToNewFile(handler->m_zipPath, folder + handler->m_crashGuid + QStringLiteral(".zip"));
}

// Widgets must not be touched without a QApplication: no instance yet, one
// already destroyed, or a QCoreApplication only.
bool dialogsPossible()
{
    return qobject_cast<QApplication *>(QCoreApplication::instance()) != nullptr;
}

void deliverWithoutDialog(CCrashHandler *handler)
{
    // The upload waits on the event loop, which needs an application object.
    if (QCoreApplication::instance() && userAgreedToSendAlways() && handler->mailCrashReport())
        return;
    keepFallbackCopy(handler);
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

QString JxReportDelivery::fallbackFolder()
{
    const QString temp = QDir::tempPath();
    const QString usual = QStringLiteral("%1/Tessaline_crashreports/").arg(temp);
    if (JxPrivateFiles::ensureOwnFolder(usual))
        return usual;
    // Someone else's, a link, or open to others: the archive would be theirs
    // to read or swap. A folder of the user's own instead, under a name that
    // support can still find.
    const QString own = QStringLiteral("%1/Tessaline_crashreports-%2/").arg(temp).arg(geteuid());
    if (JxPrivateFiles::ensureOwnFolder(own))
        return own;
    return JxPrivateFiles::makeFolder(temp, QStringLiteral("Tessaline_crashreports-%1-").arg(geteuid()));
}

void JxReportDelivery::runUnattended(CCrashHandler *handler)
{
    JxReportAssembly assembly(handler);
    assembly.run();
    keepFallbackCopy(handler);
}

void JxReportDelivery::decideAndDeliver(CCrashHandler *handler, const JxCrashContext &context)
{
    if (!dialogsPossible()) {
        deliverWithoutDialog(handler);
        return;
    }
    const int result = userAgreedToSendAlways()
        ? Send
        : handler->ShowDialog(context.appName, handler->m_reportFiles, context.mailTo, false);
    switch (result) {
    case Send:
        if (!handler->mailCrashReport())
            keepFallbackCopy(handler);
        break;
    case Save:
        saveWhereTheUserChooses(handler, context);
        break;
    default: // Exit, and Debug, which the workflow never offers
        break;
    }
}
