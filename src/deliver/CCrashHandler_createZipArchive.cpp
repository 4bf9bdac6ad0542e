#include "CCrashHandler.h"

#include "CJxZipWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

void CCrashHandler::createZipArchive(const QString &name)
{
    if (m_reportFiles.isEmpty() || name.isEmpty())
        return;

    // Set before anything is written: the upload and the fallback copy read
    // the archive from here even when writing fails.
    m_zipPath = name + QStringLiteral(".zip");
    CJxZipWriter writer(m_zipPath, QIODevice::WriteOnly | QIODevice::Truncate);

    // Relative report paths belong to the temporary folder. They are joined
    // to it rather than changing the current directory, which every other
    // thread of the host would see move.
    const QDir tempDir(QDir::tempPath());
    for (const auto &entry : m_reportFiles) {
        QFile file(tempDir.filePath(entry.first));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        writer.addFile(QFileInfo(entry.first).fileName(), file.readAll());
        file.close();
    }
    writer.close();
}
