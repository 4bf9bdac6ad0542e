// SPDX-License-Identifier: MIT
#include "JxUnfinishedReports_p.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QXmlStreamReader>
#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include "CJxZipWriter_p.h"
#include "JxMinimalReport_p.h"
#include "JxPendingReports_p.h"
#include "JxPrivateFiles_p.h"
#include "JxReportDelivery_p.h"

namespace {

// A report file is small; whatever is larger was never the report's.
const qint64 s_largestFile = 16 * 1024 * 1024;

bool readSmall(const QString &path, qint64 limit, QByteArray *bytes)
{
    QFile file(path);
    if (QFileInfo(path).isSymLink() || !QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return false;
    *bytes = file.read(limit);
    return true;
}

bool wholeXml(const QByteArray &text)
{
    if (text.isEmpty())
        return false;
    QXmlStreamReader xml(text);
    while (!xml.atEnd())
        xml.readNext();
    return !xml.hasError();
}

// Another process of this user still writing there, or this one.
bool processAlive(qint64 pid)
{
    return pid == getpid() || (pid > 0 && (kill(pid_t(pid), 0) == 0 || errno == EPERM));
}

// A folder of the user's own that nobody else may enter.
bool privateFolder(const QString &path)
{
    struct stat info;
    return lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid()
        && (info.st_mode & 077) == 0;
}

// The folder's report files in one archive; a crash log cut short gives way
// to the minimal one the watchdog wrote beside it.
QByteArray archiveOf(const QDir &folder)
{
    QByteArray crashLog;
    QByteArray minimal;
    const bool haveLog = readSmall(folder.filePath(QStringLiteral("crashinfo.xml")), s_largestFile, &crashLog);
    const bool haveMinimal = readSmall(folder.filePath(QLatin1String(JxMinimalReport::s_minimalLogName)), s_largestFile, &minimal);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    int entries = 0;
    {
        CJxZipWriter writer(&buffer);
        if (haveLog && (wholeXml(crashLog) || !haveMinimal)) {
            writer.addFile(QStringLiteral("crashinfo.xml"), crashLog);
            ++entries;
        } else if (haveMinimal) {
            writer.addFile(QStringLiteral("crashinfo.xml"), minimal);
            ++entries;
        }
        for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
            if (name == QLatin1String("crashinfo.xml") || name == QLatin1String(JxMinimalReport::s_minimalLogName)
                || name == QLatin1String(JxMinimalReport::s_markerName) || name.endsWith(QLatin1String(".zip"))
                || name.startsWith(QLatin1Char('.')))
                continue;
            QByteArray bytes;
            if (readSmall(folder.filePath(name), s_largestFile, &bytes)) {
                writer.addFile(name, bytes);
                ++entries;
            }
        }
        writer.close();
    }
    return entries > 0 ? buffer.data() : QByteArray();
}

bool adoptOne(const QString &path, const QString &mailTo)
{
    const QDir folder(path);
    QByteArray markerText;
    QString guid;
    bool agreed = false;
    qint64 pid = 0;
    const QString markerPath = folder.filePath(QLatin1String(JxMinimalReport::s_markerName));
    if (!readSmall(markerPath, 4096, &markerText) || !JxMinimalReport::readMarker(markerText, &guid, &agreed, &pid)
        || processAlive(pid))
        return false;
    const QByteArray archive = archiveOf(folder);
    const QString archivePath = folder.filePath(guid + QStringLiteral(".zip"));
    QFile file;
    if (archive.isEmpty() || !JxPrivateFiles::openForWriting(file, archivePath) || file.write(archive) != archive.size()
        || !file.flush())
        return false;
    file.close();
    JxPendingReport report;
    report.guid = guid;
    report.agreed = agreed || JxReportDelivery::userAgreedToSendAlways();
    report.created = QFileInfo(markerPath).lastModified().toUTC();
    report.nextAttempt = QDateTime::currentDateTimeUtc();
    report.mailTo = mailTo;
    bool kept = false;
    {
        QMutexLocker locker(&JxPendingReports::lock());
        JxPendingReports store(JxReportDelivery::fallbackFolder());
        kept = store.lockAcrossProcesses(JxPendingReports::hostWaitMs) && store.keep(archivePath, report);
    }
    if (kept)
        QDir(path).removeRecursively();
    return kept;
}

} // namespace

int JxUnfinishedReports::adopt(const QStringList &parents, const QString &mailTo)
{
    int adopted = 0;
    for (const QString &parent : parents) {
        if (parent.isEmpty())
            continue;
        const QDir dir(parent);
        for (const QString &name : dir.entryList({QStringLiteral("jxcrashrpt-*")}, QDir::Dirs | QDir::NoSymLinks)) {
            const QString path = dir.filePath(name);
            if (privateFolder(path) && adoptOne(path, mailTo))
                ++adopted;
        }
    }
    return adopted;
}
