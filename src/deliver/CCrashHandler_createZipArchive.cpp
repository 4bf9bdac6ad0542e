// SPDX-License-Identifier: MIT
#include "CCrashHandler.h"

#include "CJxZipWriter_p.h"
#include "JxCrashContext_p.h"
#include "JxArchivePlan_p.h"
#include "JxPrivateFiles_p.h"

#include <QDir>
#include <QFile>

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

    // Relative report paths belong to the temporary folder. They are joined
    // to it rather than changing the current directory, which every other
    // thread of the host would see move. One file in memory at a time, and
    // never more of it than the plan allows.
    const JxArchivePlan plan(m_reportFiles, QDir::tempPath());
    for (qsizetype i = 0; i < plan.items().size(); ++i) {
        if (plan.items().at(i).fd >= 0)
            writer.addFile(plan.items().at(i).entryName, plan.read(i));
    }
    const QByteArray cuts = plan.cutList();
    if (!cuts.isEmpty())
        writer.addFile(JxArchivePlan::cutListName(), cuts);
    writer.close();
}

QString CCrashHandler::temporaryArchiveName() const
{
    const QString &folder = JxCrashContext::current().crashFolder;
    return (folder.isEmpty() ? QDir::tempPath() + QDir::separator() : folder) + m_crashGuid;
}
