// SPDX-License-Identifier: MIT
#include "signal_handler.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <atomic>
#include <csignal>
#include <unistd.h>

#include "CCrashHandler.h"
#include "CJxBacktrace.h"
#include "JxCrashHelper_p.h"
#include "JxCrashRecord_p.h"
#include "JxCrashSignals_p.h"
#include "JxReportDelivery_p.h"
#include "tagCR_INSTALL_INFO.h"

// The crash path, in call order, across the hand-off and into the helper.
// Each declaration it calls says whether it is safe in a signal handler.
//
// In signal context, on the thread that faulted, on that thread's alternate
// signal stack when it has one; async-signal-safe, and nothing may come
// before these three: every later step may wait on a lock the crash left
// held (the heap's, the loader's), and only the awake watchdog can rescue it.
// 1. JxCrashSignals::enterCrash: lock-free atomics, usleep and pause only.
//    It gives this thread its part and parks every other thread; a thread
//    that faults inside the crash path (the callback, say) asks for the
//    helper, JxCrashHelper::requestHelper, and parks.
// 2. CJxBacktrace::captureInSignalHandler: JxRegisters::capture copies the
//    general registers out of the signal context, then signal, code, fault
//    address, thread and time, and backtrace() (loaded at installation) into
//    the crash record (JxCrashRecord_p.h), a memfd mapped at installation;
//    JxFaultStart::trim drops the frames above the interrupted instruction
//    (this handler's, the trampoline). No heap, no loader call, no Qt.
//    JxCrashSignals::captureDone.
// 3. JxCrashHelper::wakeWatchdog: one write() to an eventfd.
// On the watchdog thread (JxCrashHelper.cpp, watch), woken by 3: atomics,
// clocks and nanosleep only. It watches the deadline of the step the record
// names (JxCrashRecords::enterPhase, published by every step below; none
// while a dialog is shown). When one passes, or the helper is asked for
// (a fault in the crash path, exit under way, no workflow possible), it
// claims the crash for the helper, JxCrashHelper::startHelper (posix_spawn
// with what installation prepared, PR_SET_PTRACER), waits for "report safe"
// in the record, then JxCrashSignals::endProcess.
// Back on the crashed thread, no longer async-signal-safe:
// 4. The hand-off. Once exit() has begun (JxCrashHelper::exitStarted): the
//    helper, at once. On the main thread, straight to 5 in this handler. On
//    a worker: m_crashPending, the WorkflowStart step with its deadline
//    (JxCrashSignals::workflowStartTimeout), then a queued call of
//    CCrashHandler::handleCrash (one heap event); then the worker only
//    sleeps: it runs no host code again. Only where no helper can be started
//    does it make the report itself past the timeout,
//    JxCrashSignals::claimUnattendedWorkflow and
//    JxReportDelivery::runUnattended.
// The workflow, everything Qt and the host's callback touch, on the main
// thread (or in the helper, which runs 6 and 7 in its own process):
// 5. CCrashHandler::handleCrash (CCrashHandler_handleCrash.cpp):
//    JxCrashSignals::claimWorkflowOnMainThread (a crash another party has is
//    never returned from into host code); CJxBacktrace::buildCrashLog, the
//    frame texts (backtrace_symbols), demangling and XML; the host's callback.
// 6. The report files, JxReportAssembly::run (JxReportAssembly.cpp):
//    JxPrivateFiles::makeFolder, the crash's private folder, kept in
//    JxCrashContext::current();
//    CJxBacktrace::saveCrashReport, crashinfo.xml; its first call
//    symbolises the log (CJxBacktrace::enrichCrashLog, JxFrameEnricher),
//    locally only: nothing there waits on the network;
//    JxSystemProfiler::writeOutput, printer_info.txt and mac_info.txt;
//    CJxCrashInfo::CreateSummary, <guid>upload.xml;
//    CCrashHandler::GenerateCrashDescriptorXML, crashrpt.xml.
// 7. The decision, JxReportDelivery::decideAndDeliver (deliver/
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
//    Then, whatever the ending, JxReportAssembly::removeTemporaryFiles: the
//    crash's own folder goes; the pending folder keeps what must be retried.
// 8. JxCrashRecords::markReportSafe (false: the helper has the crash, park);
//    m_crashPending cleared; the waiting worker, or this handler, ends the
//    process, JxCrashSignals::endProcess: _exit(0), no exit handlers, no
//    static destructors; or, with crEndBySignal(true), the crash's signal
//    at its default action, raised again on the crashed thread.
// In the helper process (libexec/jxcrash-handler.cpp): the record and the
// context from their memfds; every thread walked from outside
// (JxThreadUnwinder), the crashed one from the registers of its signal
// context, which also stand in for a capture that did not finish; every
// thread but the watchdog held still through ptrace;
// CJxBacktrace::buildCrashLog from /proc/PID/maps; then 6 and 7 as above,
// with its own dialog on a real display; JxCrashRecords::markReportSafe.
// At the next start, CCrashHandler::Install calls
// JxReportDelivery::startPendingSender, and JxPendingSender sends what the
// pending store holds. Never in a signal handler.

namespace {
std::atomic<const void *> s_trampoline{nullptr};
}

// Named in JxCrashSignals, as the rest of the machinery that crash
// signatures skip.
[[noreturn]] void JxCrashSignals::handleCrashSignal(int sig, const siginfo_t *info, const void *context)
{
    const JxCrashSignals::Role role = JxCrashSignals::enterCrash(sig);
    JxCrashRecord *record = JxCrashRecords::current();
    if (role == JxCrashSignals::Role::Capture) {
        CJxBacktrace::captureInSignalHandler(sig, info ? info->si_code : 0, info ? info->si_addr : nullptr, context,
                                             s_trampoline.load(std::memory_order_relaxed));
        JxCrashSignals::captureDone();
        if (record) {
            JxCrashRecords::enterPhase(JxCrashRecord::Capture, JxCrashRecords::stepTimeout(JxCrashRecord::Capture));
            record->state.store(JxCrashRecord::Captured);
        }
        JxCrashHelper::wakeWatchdog();
    }

    // Once exit() has begun, Qt's globals may be gone: nothing of the
    // workflow can run here.
    if (JxCrashHelper::exitStarted() && JxCrashHelper::watchdogRunning()) {
        JxCrashHelper::requestHelper(JxCrashRecord::StaticDestruction);
        JxCrashSignals::sleepUntilTheProcessEnds();
    }

    CCrashHandler *handler = CCrashHandler::GetInstance();
    if (JxCrashSignals::onMainThread()) {
        handler->handleCrash(sig);
        // The worker gave up waiting and makes the report; it ends the process.
        if (JxCrashSignals::unattendedWorkflowClaimed())
            JxCrashSignals::sleepUntilTheProcessEnds();
        JxCrashSignals::endProcess();
    }

    handler->m_crashPending.store(true);
    // Without an application object no event loop will ever deliver the call.
    const bool deliverable = QCoreApplication::instance() != nullptr;
    const int timeout = deliverable ? JxCrashSignals::workflowStartTimeout() : 0;
    // Published before the queued call: that call allocates, and the heap
    // may be what this thread broke.
    JxCrashRecords::enterPhase(JxCrashRecord::WorkflowStart, timeout);
    if (timeout == 0)
        JxCrashHelper::requestHelper(JxCrashRecord::NoWorkflow);
    else
        QMetaObject::invokeMethod(handler, [handler, sig] { handler->handleCrash(sig); }, Qt::QueuedConnection);
    const qint64 deadline = JxCrashSignals::monotonicMs() + timeout;
    while (handler->m_crashPending.load()) {
        // The crashed thread only sleeps here: its own events (a QThread's
        // timers and queued slots) are host code, which must not run again.
        // Only where no helper can take the report does this thread make it.
        const bool noHelper = !JxCrashHelper::watchdogRunning() || (record && record->helperFailed.load());
        if (noHelper && JxCrashSignals::monotonicMs() >= deadline && JxCrashSignals::claimUnattendedWorkflow()) {
            JxReportDelivery::runUnattended(handler);
            break;
        }
        usleep(2000);
    }
    JxCrashSignals::endProcess();
}

void JxCrashSignals::signalAction(int sig, siginfo_t *info, void *context)
{
    // The kernel calls the handler as if from the trampoline, which the
    // capture leaves out with the handler's own frames.
    s_trampoline.store(__builtin_return_address(0), std::memory_order_relaxed);
    handleCrashSignal(sig, info, context);
}

void signal_handler(int sig)
{
    JxCrashSignals::handleCrashSignal(sig, nullptr);
}

void CCrashHandler::raiseSignalOnUnhandledException()
{
    CJxBacktrace::instance()->setExceptionInformation(QStringLiteral("Unhandled Exception"));
    // The helper, should it take the crash, tells the same reason.
    JxCrashHelper::updateContext();
    raise(SIGUSR1);
}

int crHandleSegvAndAbort(bool enable)
{
    return JxCrashSignals::handleSegvAndAbort(enable);
}

int crEndBySignal(bool enable)
{
    JxCrashSignals::setEndBySignal(enable);
    return 0;
}

int crSetWorkflowStartTimeout(int milliseconds)
{
    return JxCrashSignals::setWorkflowStartTimeout(milliseconds);
}

int crInstallThreadSignalStack(void)
{
    return JxCrashSignals::installThreadSignalStack();
}
