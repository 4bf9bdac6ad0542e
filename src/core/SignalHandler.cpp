#include "signal_handler.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <csignal>
#include <unistd.h>

#include "CCrashHandler.h"
#include "CJxBacktrace.h"
#include "JxCrashSignals_p.h"
#include "JxReportDelivery_p.h"
#include "tagCR_INSTALL_INFO.h"

// The crash path, in call order. Each declaration it calls says whether it
// is safe in a signal handler.
//
// In signal context, on the thread that faulted, on that thread's alternate
// signal stack when it has one:
// 1. JxCrashSignals::enterCrash: lock-free atomics, usleep and pause only;
//    async-signal-safe. It gives this thread its part and parks or ends
//    every other thread, so a second fault anywhere never runs a second
//    capture or workflow.
// 2. CJxBacktrace::generateStackTraceReport, the capture: its address buffer
//    is static and the unwinder was loaded at installation, so it puts
//    little on this stack; but building the log uses the heap, which a fault
//    inside malloc can leave locked. Not async-signal-safe.
//    JxCrashSignals::captureDone.
// 3. The hand-off. On the main thread, straight to 4 in this handler. On a
//    worker: m_crashPending, then a queued call of CCrashHandler::handleCrash
//    (one heap event, the main thread's event-queue lock), then a poll
//    bounded by JxCrashSignals::workflowStartTimeout. Past it,
//    JxCrashSignals::claimUnattendedWorkflow and
//    JxReportDelivery::runUnattended: 5 and the fallback of 6, here.
// The workflow, everything Qt and the host's callback touch; not
// async-signal-safe, on the main thread unless the worker took over:
// 4. CCrashHandler::handleCrash (CCrashHandler_handleCrash.cpp):
//    JxCrashSignals::claimWorkflowOnMainThread, then the host's callback.
// 5. The report files, JxReportAssembly::run (JxReportAssembly.cpp):
//    JxPrivateFiles::makeFolder, the crash's private folder, kept in
//    JxCrashContext::current();
//    CJxBacktrace::saveCrashReport, crashinfo.xml; its first call
//    symbolises the log (CJxBacktrace::enrichCrashLog, JxFrameEnricher),
//    locally only: nothing there waits on the network;
//    JxSystemProfiler::writeOutput, printer_info.txt and mac_info.txt;
//    CJxCrashInfo::CreateSummary, <guid>upload.xml;
//    CCrashHandler::GenerateCrashDescriptorXML, crashrpt.xml.
// 6. The decision, JxReportDelivery::decideAndDeliver (deliver/
//    JxReportDelivery.cpp): the stored choice
//    (PersistentSettingsService::getUserChoice) or the dialog,
//    CCrashHandler::ShowDialog (ui/CCrashHandler_ShowDialog.cpp).
//    Send: JxReportUpload::mailCrashReport (JxReportUpload_mailCrashReport.cpp)
//      makes the archive, CCrashHandler::createZipArchive
//      (CCrashHandler_createZipArchive.cpp: JxArchivePlan, CJxZipWriter),
//      then the upload, JxReportUpload::makePost, the host's postForm and
//      JxReportUpload::outcomeOf.
//    Not sent (no agreement, no application object, a failed upload): the
//      fallback, keepPending: CCrashHandler::temporaryArchiveName and
//      createZipArchive, JxReportDelivery::fallbackFolder, then the pending
//      store, JxPendingReports::keep.
//    Save: createZipArchive at the name the user chose.
// 7. m_crashPending cleared; the waiting worker, or this handler, ends the
//    process with _exit(0): async-signal-safe; no exit handlers, no static
//    destructors.
// At the next start, CCrashHandler::Install calls
// JxReportDelivery::startPendingSender, and JxPendingSender sends what the
// pending store holds. Never in a signal handler.
// The handler itself: its steps are safe in a signal handler or not as the
// map above says.
void signal_handler(int sig)
{
    const JxCrashSignals::Role role = JxCrashSignals::enterCrash(sig);
    CCrashHandler *handler = CCrashHandler::GetInstance();
    const bool onMainThread = handler->m_mainThreadId == QThread::currentThreadId();

    // The stack must be captured on the crashing thread, before anything else.
    // The main thread taking over from a waiting worker keeps that worker's log.
    if (role == JxCrashSignals::Role::Capture) {
        CJxBacktrace::instance()->generateStackTraceReport(sig);
        JxCrashSignals::captureDone();
    }

    if (onMainThread) {
        handler->handleCrash(sig);
        // The worker gave up waiting and makes the report; it ends the process.
        if (JxCrashSignals::unattendedWorkflowClaimed())
            JxCrashSignals::sleepUntilTheProcessEnds();
        _exit(0);
    }

    handler->m_crashPending.store(true);
    // Without an application object no event loop will ever deliver the call.
    const bool deliverable = QCoreApplication::instance() != nullptr;
    if (deliverable)
        QMetaObject::invokeMethod(handler, [handler, sig] { handler->handleCrash(sig); }, Qt::QueuedConnection);
    const qint64 deadline = JxCrashSignals::monotonicMs() + (deliverable ? JxCrashSignals::workflowStartTimeout() : 0);
    while (handler->m_crashPending.load()) {
        // A main thread that is blocked (on this very thread, say) would hang
        // the process: once the time is up, the report is made here.
        if (JxCrashSignals::monotonicMs() >= deadline && JxCrashSignals::claimUnattendedWorkflow()) {
            JxReportDelivery::runUnattended(handler);
            break;
        }
        QCoreApplication::processEvents();
        usleep(1000);
    }
    _exit(0);
}

void CCrashHandler::raiseSignalOnUnhandledException()
{
    CJxBacktrace::instance()->setExceptionInformation(QStringLiteral("Unhandled Exception"));
    raise(SIGUSR1);
}

int crHandleSegvAndAbort(bool enable)
{
    return JxCrashSignals::handleSegvAndAbort(enable);
}

int crSetWorkflowStartTimeout(int milliseconds)
{
    return JxCrashSignals::setWorkflowStartTimeout(milliseconds);
}

int crInstallThreadSignalStack(void)
{
    return JxCrashSignals::installThreadSignalStack();
}
