// SPDX-License-Identifier: MIT
#include "JxUnfinishedReports_p.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <memory>
#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include "CJxZipWriter_p.h"
#include "JxFrameEnricher_p.h"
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

// A minimal crash log names no function: where a module's file is still
// the one that was loaded (the same build id), its frames are named from
// it, as the crash log of a finished report names them.
QByteArray namedFrames(const QByteArray &log)
{
    if (!log.contains("<MinimalReport"))
        return log;
    const std::unique_ptr<JxFrameEnricher> enricher = JxFrameEnricher::offline({});
    QList<quint64> addresses;
    bool placed = false;
    QXmlStreamReader in(log);
    while (!in.atEnd()) {
        if (in.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QXmlStreamAttributes attributes = in.attributes();
        if (in.name() == QLatin1String("Frame")) {
            addresses << attributes.value(QLatin1String("Address")).toULongLong(nullptr, 16);
        } else if (in.name() == QLatin1String("Module")) {
            const QString path = attributes.value(QLatin1String("Path")).toString();
            const QString buildId = attributes.value(QLatin1String("BuildId")).toString();
            const quint64 base = attributes.value(QLatin1String("Base")).toULongLong(nullptr, 16);
            if (!buildId.isEmpty() && JxFrameEnricher::buildIdOfFile(path) == buildId)
                placed = enricher->addModule(path, path, base) || placed;
        }
    }
    if (in.hasError() || !placed)
        return log;
    // The first frame is where the thread stopped; the others return there.
    QList<bool> exact(addresses.size(), false);
    if (!exact.isEmpty())
        exact[0] = true;
    const QList<JxFrameDetail> details = enricher->resolve(addresses, exact);
    QByteArray named;
    QXmlStreamWriter out(&named);
    QXmlStreamReader again(log);
    qsizetype frame = 0;
    while (!again.atEnd()) {
        again.readNext();
        if (again.isStartElement() && again.name() == QLatin1String("Frame") && frame < details.size()) {
            const JxFrameDetail &detail = details.at(frame++);
            const QXmlStreamAttributes attributes = again.attributes();
            const QString address = attributes.value(QLatin1String("Address")).toString();
            out.writeStartElement(QStringLiteral("Frame"));
            out.writeAttribute(QStringLiteral("ModuleName"), attributes.value(QLatin1String("ModuleName")).toString());
            if (!detail.function.isEmpty()) {
                out.writeAttribute(QStringLiteral("Function"), detail.function);
                out.writeAttribute(QStringLiteral("Offset"),
                                   QString::number(address.toULongLong(nullptr, 16) - detail.symbolStart));
            } else {
                out.writeAttribute(QStringLiteral("Offset"), attributes.value(QLatin1String("Offset")).toString());
            }
            out.writeAttribute(QStringLiteral("Address"), address);
            if (!detail.file.isEmpty()) {
                out.writeAttribute(QStringLiteral("File"), detail.file);
                out.writeAttribute(QStringLiteral("Line"), QString::number(detail.line));
            }
            continue;
        }
        out.writeCurrentToken(again);
    }
    return again.hasError() ? log : named;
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
            writer.addFile(QStringLiteral("crashinfo.xml"), namedFrames(crashLog));
            ++entries;
        } else if (haveMinimal) {
            writer.addFile(QStringLiteral("crashinfo.xml"), namedFrames(minimal));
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
