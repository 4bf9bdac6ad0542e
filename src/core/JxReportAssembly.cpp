// SPDX-License-Identifier: MIT
#include "JxReportAssembly_p.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <fcntl.h>
#include <unistd.h>

#include "CCrashHandler.h"
#include "CJxBacktrace.h"
#include "CJxCrashInfo.h"
#include "JxCrashHelper_p.h"
#include "JxCrashRecord_p.h"
#include "JxHostNames_p.h"
#include "JxMessageLog_p.h"
#include "JxMinimalReport_p.h"
#include "JxReportDelivery_p.h"
#include "JxPrivateFiles_p.h"
#include "JxSystemProfiler_p.h"

namespace {

// Qt reports a TMPDIR that does not exist as an empty path; the prefix would
// then be "/" and the report files would land in the root folder. Keep the
// missing folder instead, so that the writes into it fail.
QString temporaryFolder()
{
    const QString path = QDir::tempPath();
    return path.isEmpty() ? QDir::cleanPath(qEnvironmentVariable("TMPDIR")) : path;
}

// Room for the report files, taken for real and given back: a folder that
// can be made on a full disk cannot take them.
bool hasRoom(const QString &folder)
{
    const QByteArray probe = QFile::encodeName(folder + QStringLiteral(".room"));
    const int fd = open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool room = posix_fallocate(fd, 0, 256 * 1024) == 0;
    close(fd);
    unlink(probe.constData());
    return room;
}

// The crash's own folder: the one a party before began (a helper that
// ended early), so that it is finished and not left behind; otherwise a new
// one where the report fits, under the temporary folder or else under the
// fallback folder. Marked unfinished until the report is sent, kept or
// decided on. Empty when nothing can be written.
QString crashFolderFor(const QString &temp, const QString &guid)
{
    const QString begun = QFile::decodeName(JxCrashRecords::crashFolder());
    if (!begun.isEmpty() && QFileInfo(begun).isDir() && JxPrivateFiles::ensureOwnFolder(begun))
        return begun.endsWith(QLatin1Char('/')) ? begun : begun + QLatin1Char('/');
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The fallback folder is made only when it is needed.
        const QString parent = attempt == 0 ? temp : JxReportDelivery::fallbackFolder();
        if (parent.isEmpty())
            continue;
        const QString folder = JxPrivateFiles::makeFolder(parent, QStringLiteral("jxcrashrpt-"));
        if (folder.isEmpty())
            continue;
        if (!hasRoom(folder)) {
            QDir(folder).removeRecursively();
            continue;
        }
        JxCrashRecords::setCrashFolder(QFile::encodeName(folder));
        QFile marker;
        if (JxPrivateFiles::openForWriting(marker, folder + QLatin1String(JxMinimalReport::s_markerName),
                                           JxPrivateFiles::MustBeNew))
            marker.write(JxMinimalReport::markerText(guid, JxReportDelivery::userAgreedToSendAlways(),
                                                     QCoreApplication::applicationPid()));
        return folder;
    }
    return QString();
}

} // namespace

void JxReportAssembly::finish()
{
    // The report is sent, kept or decided on: nothing to take up later.
    if (!m_context.crashFolder.isEmpty() && !m_context.keptNowhere)
        QFile::remove(m_context.crashFolder + QLatin1String(JxMinimalReport::s_markerName));
}

JxCrashContext &JxCrashContext::current()
{
    static JxCrashContext context;
    return context;
}

JxReportAssembly::JxReportAssembly(CCrashHandler *handler)
    : m_handler(handler)
    , m_context(JxCrashContext::current())
{
}

// The last Qt messages and the host's breadcrumbs, listed only when there
// are any. The crash helper reads them out of the crashed process.
void JxReportAssembly::writeMessageLog(const QString &path)
{
    const JxCrashRecord *record = JxCrashRecords::current();
    const QByteArray text = record && record->pid != getpid() ? JxMessageLog::textOfProcess(record->pid, record)
                                                              : JxMessageLog::text();
    if (text.isEmpty())
        return;
    QFile file;
    if (JxPrivateFiles::openForWriting(file, path, JxPrivateFiles::ReplaceExisting))
        file.write(text);
    m_handler->AddFile(path, QStringLiteral("Qt Messages"));
}

// Destroying a process object kills a profiler that is still running.
JxReportAssembly::~JxReportAssembly() = default;

void JxReportAssembly::run()
{
    // Copies taken after the crash callback: what the host set up to then is
    // what the whole rest of the workflow uses.
    // An empty name is the one the host gave Qt.
    m_context.appName = JxHostNames::resolve(m_handler->m_appName).appName;
    m_context.mailTo = m_handler->m_mailTo;
    m_context.reportFolder = m_handler->m_reportFolder;
    m_context.firstOwnFile = m_handler->m_reportFiles.size();
    m_context.keptNowhere = false;
    // Each crash has a folder of its own, 0700 under a name no one can guess:
    // two crashes never share or swap files, nobody else reads them, and
    // nothing planted under a fixed name is written through. Should it fail,
    // the temporary folder itself, where the files are still made safely.
    const QString temp = temporaryFolder();
    m_context.crashFolder = crashFolderFor(temp, m_handler->m_crashGuid);
    m_context.tempPrefix = m_context.crashFolder.isEmpty() ? temp + QDir::separator() : m_context.crashFolder;
    // A plain prefix: the host gives it with its trailing separator. A folder
    // that does not exist is not made; the writes into it just fail.
    m_context.collectionFolder = m_context.reportFolder.isEmpty() ? m_context.tempPrefix : m_context.reportFolder;
    const QString &folder = m_context.collectionFolder;

    // The profiler's two runs take longer than all the rest: they go first,
    // side by side, and are collected last. A profiler that is missing or
    // too slow leaves its file unwritten, but the file is listed all the
    // same.
    const QString profiler = JxSystemProfiler::programPath();
    const QString printerInfo = folder + QStringLiteral("printer_info.txt");
    const QString machineInfo = folder + QStringLiteral("mac_info.txt");
    m_printerProcess = std::make_unique<QProcess>();
    m_machineProcess = std::make_unique<QProcess>();
    const bool printerStarted =
        JxSystemProfiler::start(*m_printerProcess, profiler, {QStringLiteral("SPPrintersDataType")});
    const bool machineStarted = JxSystemProfiler::start(*m_machineProcess, profiler, {});

    // Every thread is walked by another process meanwhile; the crash log,
    // listed first, is written once the other files are.
    JxCrashHelper::startThreadsWalk();
    const QString crashLog = folder + QStringLiteral("crashinfo.xml");
    m_handler->AddFile(crashLog, QStringLiteral("Crash Log"));

    // Written by the host, if at all; listed whether it exists or not.
    m_handler->AddFile(folder + QStringLiteral("gl_info.txt"), QStringLiteral("GL Info"));
    m_handler->AddFile(printerInfo, QStringLiteral("Printer Info"));
    m_handler->AddFile(machineInfo, QStringLiteral("Mac Info"));
    writeMessageLog(folder + QStringLiteral("qt_messages.txt"));

    const QString summary = m_context.tempPrefix + m_handler->m_crashGuid + QStringLiteral("upload.xml");
    if (CJxCrashInfo::CreateSummary(summary, m_context.appName, m_handler->m_reportFiles))
        m_handler->AddFile(summary, QStringLiteral("HV Crash Report"));

    // Listed before it is written, so that it names itself.
    const QString descriptor = m_context.tempPrefix + QStringLiteral("crashrpt.xml");
    m_handler->AddFile(descriptor, QStringLiteral("Report Log"));
    m_handler->GenerateCrashDescriptorXML(descriptor);

    // The summary and the descriptor name the files, never read them.
    CJxBacktrace::instance()->saveCrashReport(crashLog);
    if (printerStarted)
        JxSystemProfiler::collectOutput(*m_printerProcess, printerInfo);
    if (machineStarted)
        JxSystemProfiler::collectOutput(*m_machineProcess, machineInfo);
}

void JxReportAssembly::removeTemporaryFiles(CCrashHandler *handler, const JxCrashContext &context)
{
    // A report the pending store could not take is only here.
    if (context.keptNowhere || qEnvironmentVariableIntValue("JXCRASHRPT_KEEP_CRASH_FOLDER") == 1)
        return;
    // The folder is 0700 and the workflow's alone; nothing in it is a link
    // that removal could follow.
    if (!context.crashFolder.isEmpty()) {
        QDir(context.crashFolder).removeRecursively();
        return;
    }
    // No folder of its own could be made: the files lie in the temporary
    // folder itself, by name. The host's files and a report folder it chose
    // are the host's.
    if (context.tempPrefix.isEmpty())
        return;
    const JxReportFileList &files = handler->m_reportFiles;
    for (qsizetype i = context.firstOwnFile; i < files.size(); ++i) {
        if (files.at(i).first.startsWith(context.tempPrefix))
            QFile::remove(files.at(i).first);
    }
    const QString archive = handler->temporaryArchiveName() + QStringLiteral(".zip");
    if (handler->m_zipPath == archive)
        QFile::remove(archive);
}
