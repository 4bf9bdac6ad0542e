// SPDX-License-Identifier: MIT
#include "CCrashHandler.h"

#include "CJxNetworkAccessManager.h"
#include "CJxSystemServices.h"
#include "JxCrashRecord_p.h"
#include "JxMinimalReport_p.h"
#include "JxReportUpload_p.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QNetworkReply>

#ifdef __GLIBC__
#include <malloc.h>
#endif

JxReportUpload::Outcome JxReportUpload::mailCrashReport(CCrashHandler *handler)
{
    if (handler->m_zipPath.isEmpty())
        handler->createZipArchive(handler->temporaryArchiveName());
#ifdef __GLIBC__
    // The archive step's buffers, freed inside the heap, stay resident; the
    // upload's are larger and come from fresh pages, so without this the two
    // peaks add up.
    malloc_trim(0);
#endif

    // Only a whole archive leaves the machine: one that no folder could take
    // whole is made again in memory, and with nothing to send, nothing is
    // posted. Read from disk as it is encoded, never whole.
    const Fields fields{handler->m_mailTo, handler->m_userEmail, handler->m_crashGuid,
                        handler->m_userDescription};
    QFile archiveFile(handler->m_zipPath);
    CJxNetworkAccessManager::PostRequest post;
    if (!handler->m_zipPath.isEmpty() && archiveComplete(handler->m_zipPath) && archiveFile.open(QIODevice::ReadOnly)) {
        post = makePost(handler->m_uploadAddress, archiveFile, fields);
    } else {
        const QByteArray inMemory = archiveInMemory(handler, JxMinimalReport::logText(JxCrashRecords::current()));
        if (inMemory.isEmpty())
            return {};
        post = makePost(handler->m_uploadAddress, inMemory, fields);
    }
    archiveFile.close();

    CJxNetworkAccessManager *manager = GetJxSystemServices()->getNetworkAccessManager();
    if (!manager)
        return {};
    QNetworkReply *reply = manager->postForm(post);
    if (!reply)
        return {};

    // The host's windows, timers and network objects keep working meanwhile.
    // Waiting for the next event instead of polling keeps the wait off the
    // processor; the reply's own progress is an event, so the loop wakes.
    while (reply->isRunning())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const Outcome outcome = outcomeOf(reply, QDateTime::currentDateTimeUtc());
    reply->deleteLater();
    return outcome;
}

bool CCrashHandler::mailCrashReport()
{
    return JxReportUpload::mailCrashReport(this).sent;
}
