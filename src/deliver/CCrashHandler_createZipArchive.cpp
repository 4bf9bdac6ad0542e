// SPDX-License-Identifier: MIT
#include "CCrashHandler.h"

#include "CJxZipWriter_p.h"
#include "JxCrashContext_p.h"
#include "JxArchivePlan_p.h"
#include "JxPrivateFiles_p.h"
#include "JxReportUpload_p.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

namespace {

// Relative report paths belong to the temporary folder. They are joined
// to it rather than changing the current directory, which every other
// thread of the host would see move. One file in memory at a time, and
// never more of it than the plan allows. The number of entries.
int writeEntries(CJxZipWriter &writer, const JxReportFileList &files)
{
    int entries = 0;
    const JxArchivePlan plan(files, QDir::tempPath());
    for (qsizetype i = 0; i < plan.items().size(); ++i) {
        if (plan.items().at(i).fd >= 0) {
            writer.addFile(plan.items().at(i).entryName, plan.read(i));
            ++entries;
        }
    }
    const QByteArray cuts = plan.cutList();
    if (!cuts.isEmpty())
        writer.addFile(JxArchivePlan::cutListName(), cuts);
    return entries;
}

bool wholeXmlFile(const QString &path)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return false;
    QXmlStreamReader xml(&file);
    bool root = false;
    while (!xml.atEnd())
        root = xml.readNext() == QXmlStreamReader::StartElement || root;
    return root && !xml.hasError();
}

} // namespace

QByteArray JxReportUpload::archiveInMemory(const CCrashHandler *handler, const QByteArray &crashLog)
{
    // The crash log is what matters most: the one in memory stands in for a
    // file that could not be written whole.
    JxReportFileList files;
    bool logListed = false;
    for (const auto &file : handler->m_reportFiles) {
        const bool isLog = QFileInfo(file.first).fileName() == QLatin1String("crashinfo.xml");
        if (isLog && !wholeXmlFile(file.first))
            continue;
        logListed = logListed || isLog;
        files.append(file);
    }
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    int entries = 0;
    {
        CJxZipWriter writer(&buffer);
        if (!logListed && !crashLog.isEmpty()) {
            writer.addFile(QStringLiteral("crashinfo.xml"), crashLog);
            ++entries;
        }
        entries += writeEntries(writer, files);
        writer.close();
    }
    return entries > 0 ? buffer.data() : QByteArray();
}

bool JxReportUpload::archiveComplete(const QString &path)
{
    // Whole when it ends with the end record the writer writes last, and
    // its central directory lies inside it.
    QFile file(path);
    const qint64 size = file.size();
    if (size < 22 || !file.open(QIODevice::ReadOnly) || !file.seek(size - 22))
        return false;
    const QByteArray end = file.read(22);
    if (end.size() != 22 || !end.startsWith("PK\x05\x06"))
        return false;
    const auto le32 = [&end](int at) {
        return quint32(quint8(end[at])) | quint32(quint8(end[at + 1])) << 8 | quint32(quint8(end[at + 2])) << 16
            | quint32(quint8(end[at + 3])) << 24;
    };
    const quint16 entries = quint16(quint8(end[10]) | quint8(end[11]) << 8);
    return entries > 0 && qint64(le32(12)) + qint64(le32(16)) == size - 22;
}

void CCrashHandler::createZipArchive(const QString &name)
{
    if (m_reportFiles.isEmpty() || name.isEmpty())
        return;

    // Set before anything is written: the upload and the fallback copy read
    // the archive from here even when writing fails.
    m_zipPath = name + QStringLiteral(".zip");
    // The user's Save may replace a file of the user's own, never write
    // through a link; an archive that cannot be made so gets no entries.
    QFile archive;
    if (!JxPrivateFiles::openForWriting(archive, m_zipPath))
        return;
    CJxZipWriter writer(&archive);
    writeEntries(writer, m_reportFiles);
    writer.close();
}

QString CCrashHandler::temporaryArchiveName() const
{
    const QString &folder = JxCrashContext::current().crashFolder;
    return (folder.isEmpty() ? QDir::tempPath() + QDir::separator() : folder) + m_crashGuid;
}
