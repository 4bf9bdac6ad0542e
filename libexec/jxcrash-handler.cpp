// SPDX-License-Identifier: MIT
// The crash helper: reports the crash of a process that cannot finish its
// own report (a heap or loader lock held, a step past its deadline, exit
// under way). The crashed process's watchdog starts it with the crash record
// and the crash context at fixed descriptors; it reads the rest from /proc
// and the modules' files, runs the library's own workflow in this process,
// marks the report safe in the record, and leaves the crashed process to
// its watchdog, or ends it when nothing there answers.
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <algorithm>
#include <memory>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "CCrashHandler.h"
#include "CJxBacktrace.h"
#include "CJxNetworkAccessManager.h"
#include "CJxSystemServices.h"
#include "JxCrashHelper_p.h"
#include "JxCrashRecord_p.h"
#include "JxHostNames_p.h"
#include "JxReportDelivery_p.h"
#include "JxRunRecord_p.h"
#include "JxThreadUnwinder_p.h"

namespace {

void sleepMs(long ms)
{
    struct timespec pause = {ms / 1000, (ms % 1000) * 1000000};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

int intOption(int argc, char **argv, const char *name, int fallback)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return std::atoi(argv[i + 1]);
    return fallback;
}

// A dialog only on a real display: an offscreen or minimal platform has no
// user to answer it, and the report would wait for ever; a display that is
// named nowhere would stop the helper before any report.
bool userCanAnswer()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    const bool x11 = !qgetenv("DISPLAY").isEmpty();
    const bool wayland = !qgetenv("WAYLAND_DISPLAY").isEmpty();
    if (platform.isEmpty())
        return x11 || wayland;
    if (platform.startsWith("xcb"))
        return x11;
    if (platform.startsWith("wayland"))
        return wayland;
    return !platform.startsWith("offscreen") && !platform.startsWith("minimal") && !platform.startsWith("vnc");
}

// Stops every thread of the crashed process but its watchdog, so that an
// in-process workflow that was merely slow cannot deliver the same report.
void freezeThreads(pid_t pid, const JxCrashRecord *record)
{
    for (int i = 0; i < 500 && !record->ptracerSet.load(); ++i)
        sleepMs(2);
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/task", int(pid));
    DIR *tasks = opendir(path);
    if (!tasks)
        return;
    while (const dirent *entry = readdir(tasks)) {
        const int tid = std::atoi(entry->d_name);
        if (tid <= 0 || tid == record->watchdogTid)
            continue;
        if (ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) == 0)
            ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr);
    }
    closedir(tasks);
}

// The crashed thread's stack read from outside, for a capture that did not
// finish in the process (a fault inside it): from the registers of its
// signal context where the handler got to copy them.
void unwindFromOutside(pid_t pid, JxCrashRecord *record)
{
    JxUnwindLimits limits;
    limits.frames = JxCrashRecord::s_maxFrames;
    for (const JxUnwoundThread &thread : JxThreadUnwinder::unwind(pid, record->crashTid, limits, nullptr, &record->registers)) {
        if (!thread.crashed || thread.pcs.isEmpty())
            continue;
        const int count = int(qMin<qsizetype>(thread.pcs.size(), JxCrashRecord::s_maxFrames));
        std::copy_n(thread.pcs.cbegin(), count, record->addresses);
        record->frameCount.store(count);
        record->serial.fetch_add(1);
        record->complete.store(1);
    }
}

// The crashed process has ended when this one was handed to another parent.
bool crashedProcessGone(pid_t pid)
{
    return getppid() != pid;
}

void fillHandler(const JxHelperContext &context)
{
    CCrashHandler *handler = CCrashHandler::GetInstance();
    handler->m_appName = context.appName;
    handler->m_mailTo = context.mailTo;
    handler->m_mailSubject = context.mailSubject;
    handler->m_reportFolder = context.reportFolder;
    handler->m_uploadAddress = context.uploadAddress;
    handler->m_crashGuid = context.guid;
    handler->m_reportFiles = context.files;
    QCoreApplication::setOrganizationName(context.organizationName);
    QCoreApplication::setApplicationName(context.applicationName);
    QCoreApplication::setApplicationVersion(context.appVersion);
    JxCrashHelper::setHostImagePath(context.imagePath);
    JxHostNames::adopt(context.names);
    JxRunRecord::adoptLoopCount(context.crashLoopCount);
    CJxNetworkAccessManager *network = GetJxSystemServices()->getNetworkAccessManager();
    if (context.transferTimeout > 0 && network)
        network->setTransferTimeout(context.transferTimeout);
    if (!context.profiler.isEmpty() && qEnvironmentVariableIsEmpty("JXCRASHRPT_SYSTEM_PROFILER"))
        qputenv("JXCRASHRPT_SYSTEM_PROFILER", QFile::encodeName(context.profiler));
    CJxBacktrace::instance()->setExceptionInformation(context.exceptionInformation);
}

} // namespace

// Every thread as walked just before the helper held them still: libdw
// attaches each thread itself, and cannot walk threads held already.
static QList<JxUnwoundThread> s_threads;
static bool s_threadsCut = false;

static void threadsWalked(QString &xml, qint64 pid, qint64)
{
    JxThreadUnwinder::appendThreads(xml, pid, s_threads, s_threadsCut);
}

int main(int argc, char **argv)
{
    const pid_t pid = intOption(argc, argv, "--pid", 0);
    JxCrashRecord *record = JxCrashRecords::map(intOption(argc, argv, "--record-fd", JxCrashHelper::s_recordFdInHelper));
    if (pid <= 0 || !record || record->magic != JxCrashRecord::s_magic || record->version != JxCrashRecord::s_version
        || record->pid != pid) {
        std::fprintf(stderr, "jxcrash-handler: no crash record of a process %d\n", int(pid));
        return 2;
    }
    // Where the capture did not finish (a fault inside it), the crashed
    // thread is unwound from outside; then the process is held still.
    for (int i = 0; i < 500 && !record->ptracerSet.load(); ++i)
        sleepMs(2);
    if (!record->complete.load() || record->frameCount.load() <= 0)
        unwindFromOutside(pid, record);
    s_threads = JxThreadUnwinder::unwind(pid, record->crashTid, {}, &s_threadsCut, &record->registers);
    freezeThreads(pid, record);

    const JxHelperContext context =
        JxCrashHelper::readContext(intOption(argc, argv, "--context-fd", JxCrashHelper::s_contextFdInHelper));
    const bool dialog = userCanAnswer();
    std::unique_ptr<QCoreApplication> app;
    if (dialog)
        app = std::make_unique<QApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);
    fillHandler(context);

    // Each step under the deadline the crashed process would have had.
    JxCrashRecords::loadStepTimeouts();
    JxCrashRecords::adopt(record);
    CJxBacktrace::instance()->setCrashedProcess(pid);
    JxThreadUnwinder::setThreadsWriter(threadsWalked);
    // Without a dialog: sent when the stored choice says so, kept pending
    // (awaiting agreement otherwise) for the next start.
    JxReportDelivery::runWorkflow(CCrashHandler::GetInstance(), JxReportDelivery::Party::Helper);
    JxCrashRecords::markReportSafe();

    // The watchdog ends the crashed process on seeing the report safe; one
    // beyond help is ended here.
    for (int i = 0; i < 1000 && !crashedProcessGone(pid); ++i) {
        // The threads held still end with the process; their last news is
        // taken here, or the process could not be reaped.
        int status = 0;
        while (waitpid(-1, &status, __WALL | WNOHANG) > 0) {
        }
        sleepMs(2);
    }
    if (!crashedProcessGone(pid))
        kill(pid, SIGKILL);
    return 0;
}
