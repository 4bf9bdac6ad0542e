// SPDX-License-Identifier: MIT
#include "JxRunReports_p.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QMutex>
#include <QXmlStreamWriter>

#include "CCrashHandler.h"
#include "CJxBacktrace.h"
#include "CJxEnvironmentUnix.h"
#include "CJxZipWriter_p.h"
#include "JxCrashHelper_p.h"
#include "JxHostNames_p.h"
#include "JxPendingReports_p.h"
#include "JxPrivateFiles_p.h"
#include "JxReportDelivery_p.h"
#include "JxXmlText_p.h"

namespace {

QByteArray descriptor(const QString &guid, const char *kind, const QString &appVersion, int loopCount,
                      const QList<JxRunReports::File> &files)
{
    QString text;
    QXmlStreamWriter writer(&text);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("CrashRpt"));
    auto value = [&writer](const QString &name, const QString &v) {
        writer.writeTextElement(name, JxXmlText::withoutInvalidCharacters(v));
    };
    value(QStringLiteral("CrashGUID"), guid);
    value(QStringLiteral("ReportKind"), QString::fromLatin1(kind));
    const JxHostNames names = JxHostNames::resolve(CCrashHandler::GetInstance()->m_appName);
    value(QStringLiteral("AppName"), names.appName);
    // An earlier run's report names the version that ran then.
    value(QStringLiteral("AppVersion"), appVersion.isEmpty() ? names.appVersion : appVersion);
    if (!names.organization.isEmpty())
        value(QStringLiteral("Organization"), names.organization);
    value(QStringLiteral("ImageName"), JxCrashHelper::hostImagePath());
    value(QStringLiteral("OperatingSystem"), CJxEnvironmentUnix::getMacOSVersion());
    value(QStringLiteral("SystemTimeUTC"), QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")));
    if (loopCount >= 0)
        value(QStringLiteral("CrashLoopCount"), QString::number(loopCount));
    writer.writeStartElement(QStringLiteral("FileList"));
    for (const JxRunReports::File &file : files) {
        writer.writeEmptyElement(QStringLiteral("FileItem"));
        writer.writeAttribute(QStringLiteral("name"), file.name);
        writer.writeAttribute(QStringLiteral("description"),
                              file.name == QLatin1String("crashinfo.xml") ? QStringLiteral("Crash Log")
                                                                          : QStringLiteral("Qt Messages"));
    }
    writer.writeEndElement();
    writer.writeEndElement();
    writer.writeEndDocument();
    return text.toUtf8();
}

} // namespace

bool JxRunReports::keep(const QString &guid, const char *kind, const QString &appVersion, int loopCount,
                        const QList<File> &files, bool replace)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        CJxZipWriter writer(&buffer);
        for (const File &file : files)
            writer.addFile(file.name, file.bytes);
        writer.addFile(QStringLiteral("crashrpt.xml"), descriptor(guid, kind, appVersion, loopCount, files));
        if (!writer.close())
            return false;
    }
    const QString folder = JxReportDelivery::fallbackFolder();
    if (folder.isEmpty())
        return false;
    // The store copies from a file; this one is ours alone for a moment.
    const QString staged = JxPrivateFiles::makeFolder(folder, QStringLiteral(".jxrun-"));
    if (staged.isEmpty())
        return false;
    const QString archive = staged + guid + QStringLiteral(".zip");
    QFile file;
    bool kept = false;
    if (JxPrivateFiles::openForWriting(file, archive, JxPrivateFiles::MustBeNew) && file.write(buffer.data()) == buffer.size()
        && file.flush()) {
        file.close();
        JxPendingReport report;
        report.guid = guid;
        report.agreed = JxReportDelivery::userAgreedToSendAlways();
        report.created = QDateTime::currentDateTimeUtc();
        report.nextAttempt = report.created;
        report.mailTo = CCrashHandler::GetInstance()->m_mailTo;
        QMutexLocker locker(&JxPendingReports::lock());
        JxPendingReports store(folder);
        if (store.lockAcrossProcesses(JxPendingReports::hostWaitMs)) {
            if (replace)
                store.remove(guid);
            kept = store.keep(archive, report);
        }
    }
    QDir(staged).removeRecursively();
    return kept;
}

QString JxRunReports::crashLogStart(const QString &reason, qint64 timeMs)
{
    QString xml;
    QXmlStreamWriter writer(&xml);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("Exception"));
    writer.writeEmptyElement(QStringLiteral("ExceptionRecord"));
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(timeMs);
    // The crash log's own form of the time.
    writer.writeAttribute(QStringLiteral("DateTime"), QLocale::system().toString(at, QStringLiteral("ddd MMM"))
                                                          + at.toString(QStringLiteral(" d hh:mm:ss yyyy")));
    writer.writeAttribute(QStringLiteral("Reason"), reason);
    CJxBacktrace::instance()->getSystemInfo(&writer);
    writer.writeCharacters(QString()); // closes the last start tag
    return xml;
}

QString JxRunReports::callStackOf(const QString &threads, qint64 tid)
{
    QString stack = QStringLiteral("\n    <CallStack>");
    const QString start = QStringLiteral("<Thread Id=\"%1\"").arg(tid);
    const qsizetype at = threads.indexOf(start);
    const qsizetype open = at < 0 ? -1 : threads.indexOf(QLatin1Char('>'), at);
    const qsizetype end = open < 0 || threads.at(open - 1) == QLatin1Char('/')
        ? -1
        : threads.indexOf(QLatin1String("</Thread>"), open);
    if (end > open) {
        // One level out: the thread's frames sit two levels in.
        QString frames = threads.mid(open + 1, end - open - 1);
        frames.replace(QLatin1String("\n            <Frame"), QLatin1String("\n        <Frame"));
        stack += frames.trimmed().isEmpty() ? QString() : frames.left(frames.lastIndexOf(QLatin1String("/>")) + 2);
    }
    return stack + QStringLiteral("\n    </CallStack>");
}
