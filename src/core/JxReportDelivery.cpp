#include "JxReportDelivery.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>

#include "CCrashHandler.h"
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

// A failed upload must not lose the report: keep the archive where the
// application's support can ask the user for it.
void keepFallbackCopy(CCrashHandler *handler)
{
    const QString folder = QStringLiteral("%1/Tessaline_crashreports/").arg(QDir::tempPath());
    if (!QDir(folder).exists())
        QDir().mkdir(folder);
    QFile::copy(handler->m_zipPath, folder + handler->m_crashGuid + QStringLiteral(".zip"));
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
