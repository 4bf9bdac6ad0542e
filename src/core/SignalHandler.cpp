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
#include "JxRunRecord_p.h"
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
//    JxCrashSignals::captureDone; JxRunRecord::noteCrash, an atomic store
//    into the run's file mapped at installation (when runs are recorded).
// 3. JxCrashHelper::wakeWatchdog: one write() to an eventfd. Then
//    JxCrashSignals::crashInsideTheCLibrary: a stack through the allocator,
//    or an abort the C library raised, may hold the heap's lock; such a
//    crash asks for the helper at once (JxCrashRecord::HeapLock) and parks.
// On the watchdog thread (JxCrashHelper.cpp, watch), woken by 3: atomics,
// clocks, nanosleep, posix_spawn, waitpid and the minimal report's system
// calls only; it never waits without a deadline. It watches the deadline of
// the step the record names (JxCrashRecords::enterPhase, published by every
// step below; none while a dialog is shown). When one passes, or the helper
// is asked for (a fault in the crash path, a heap lock, exit under way, no
// workflow possible), it claims the crash for the helper,
// JxCrashHelper::startHelper (posix_spawn with what installation prepared:
// the record and the context at 3 and 4, nothing else of the host's open,
// the named environment, PR_SET_PTRACER) and waits for "report safe" in the
// record, at most until the helper's own deadline. A helper that cannot be
// started, ends before that, or passes its deadline (killed) hands over,
// in order: to the crashed worker, where it waits for a workflow that never
// began and the heap is not in doubt (helperFailed: it runs the workflow
// unattended, each step under its deadline again); then to
// JxMinimalReport::write (JxMinimalReport.cpp), the crash log from the
// record without heap, loader or Qt, with the pending marker, into the
// folder the record names or a new one. Every end goes through
// JxCrashSignals::endProcess, _exit(0).
// Back on the crashed thread, no longer async-signal-safe:
// 4. The hand-off. Once exit() has begun (JxCrashHelper::exitStarted): the
//    helper, at once. On the main thread, straight to 5 in this handler. On
//    a worker: m_crashPending, the WorkflowStart step with its deadline
//    (JxCrashSignals::workflowStartTimeout), then a queued call of
//    CCrashHandler::handleCrash (one heap event); then the worker only
//    sleeps: it runs no host code again. Only where no helper can be started
//    does it make the report itself past the timeout,
//    JxCrashSignals::claimUnattendedWorkflow and
//    JxReportDelivery::runWorkflow (Party::Unattended).
// The workflow, everything Qt and the host's callback touch, on the main
// thread (or in the helper, which runs 6 and 7 in its own process):
// 5. CCrashHandler::handleCrash (CCrashHandler_handleCrash.cpp):
//    JxCrashSignals::claimWorkflowOnMainThread (a crash another party has is
//    never returned from into host code); JxReportDelivery::runWorkflow, the
//    one workflow of every party: CJxBacktrace::buildCrashLog, the frame
//    texts (backtrace_symbols), demangling and XML; the host's callback
//    (on the main thread only).
// 6. The report files, JxReportAssembly::run (JxReportAssembly.cpp): the
//    crash's private folder, the one the record names when a party before
//    began it, otherwise JxPrivateFiles::makeFolder under the temporary
//    folder, or under the fallback folder when the temporary one has no
//    room; named in the record (JxCrashRecords::setCrashFolder), marked
//    pending (JxMinimalReport::s_markerName), kept in
//    JxCrashContext::current();
//    the profiler's two runs started (JxSystemProfiler::start);
//    JxCrashHelper::startThreadsWalk, JxCrashWalker::start: the thread
//    walker that waits beside the process (libexec/jxcrash-threads.cpp
//    --serve, started after installation by JxCrashWalker::install on a
//    thread of its own that reaps it) is let trace this process
//    (PR_SET_PTRACER, only now) and sent the crash on its socket; one that
//    is gone is replaced by a fresh one; then, while it walks, the
//    message log, qt_messages.txt; CJxCrashInfo::CreateSummary,
//    <guid>upload.xml; CCrashHandler::GenerateCrashDescriptorXML,
//    crashrpt.xml; CJxBacktrace::saveCrashReport, crashinfo.xml: its
//    first call symbolises the log (CJxBacktrace::enrichCrashLog) from the
//    walker's answer (JxCrashWalker::answer, within 1.5 s, 2.5 s for a
//    fresh walker, or it is killed), here with JxFrameEnricher where none
//    came, and adds the walker's Threads; nothing there waits on the
//    network; JxSystemProfiler::collectOutput, printer_info.txt and
//    mac_info.txt.
// 7. The decision, JxReportDelivery::decideAndDeliver (deliver/
//    JxReportDelivery.cpp): the stored choice
//    (PersistentSettingsService::getUserChoice) or the dialog,
//    CCrashHandler::ShowDialog (ui/CCrashHandler_ShowDialog.cpp).
//    Send: JxReportUpload::mailCrashReport (JxReportUpload_mailCrashReport.cpp)
//      makes the archive, CCrashHandler::createZipArchive
//      (CCrashHandler_createZipArchive.cpp: JxArchivePlan, CJxZipWriter);
//      one not written whole (JxReportUpload::archiveComplete) is made again
//      in memory, JxReportUpload::archiveInMemory; nothing to send posts
//      nothing. Then the upload, JxReportUpload::makePost (formBody in
//      JxReportUpload_formBody.cpp: JxCodecs::formBase64; an archive of
//      1.5 MiB or more in slices on up to four threads, their places
//      counted first, JxReportUpload::Md5 on a thread of its own beside,
//      all joined before the post; the upload step's watchdog deadline
//      covers them), the host's postForm and JxReportUpload::outcomeOf.
//    Not sent (no agreement, no application object, a failed upload): the
//      fallback, keepPending: CCrashHandler::temporaryArchiveName and
//      createZipArchive, JxReportDelivery::fallbackFolder, then the pending
//      store, JxPendingReports::keep.
//    Save: createZipArchive at the name the user chose.
//    Then JxReportAssembly::finish: the pending marker goes; and, whatever
//    the ending, JxReportAssembly::removeTemporaryFiles: the crash's own
//    folder goes; the pending folder keeps what must be retried.
// 8. JxCrashRecords::markReportSafe (false: the helper has the crash, park);
//    m_crashPending cleared and the waiting worker woken at once
//    (JxCrashSignals::workflowEnded); the worker, or this handler, ends the
//    process, JxCrashSignals::endProcess: _exit(0), no exit handlers, no
//    static destructors; or, with crEndBySignal(true), the crash's signal
//    at its default action, raised again on the crashed thread.
// In the helper process (libexec/jxcrash-handler.cpp): the record and the
// context from their memfds; every thread walked from outside
// (JxThreadUnwinder), the crashed one from the registers of its signal
// context, which also stand in for a capture that did not finish; every
// thread but the watchdog held still through ptrace;
// JxReportDelivery::runWorkflow (Party::Helper): 5 without the callback,
// CJxBacktrace::buildCrashLog from /proc/PID/maps, then 6 and 7 as above,
// with its own dialog on a real display; JxCrashRecords::markReportSafe.
// At the next start, CCrashHandler::Install calls
// JxReportDelivery::startPendingSender: JxUnfinishedReports::adopt packs
// every crash folder still marked pending, of a process that is gone, into
// the pending store; then JxPendingSender sends what the store holds.
// Never in a signal handler.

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
        JxRunRecord::noteCrash();
        if (record) {
            JxCrashRecords::enterPhase(JxCrashRecord::Capture, JxCrashRecords::stepTimeout(JxCrashRecord::Capture));
            record->state.store(JxCrashRecord::Captured);
        }
        JxCrashHelper::wakeWatchdog();
        JxCrashSignals::openReserves();
        // A crash out of the allocator, or an abort of the C library's own,
        // may hold the heap's lock: heap work here would wait for ever. The
        // helper takes it at once.
        if (record && JxCrashHelper::watchdogRunning()
            && JxCrashSignals::crashInsideTheCLibrary(record->addresses, record->frameCount.load())) {
            JxCrashHelper::requestHelper(JxCrashRecord::HeapLock);
            JxCrashSignals::sleepUntilTheProcessEnds();
        }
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
    for (;;) {
        const int ends = JxCrashSignals::workflowEnds();
        if (!handler->m_crashPending.load())
            break;
        // The crashed thread only sleeps here: its own events (a QThread's
        // timers and queued slots) are host code, which must not run again.
        // Only where no helper can take the report does this thread make it.
        const bool noHelper = !JxCrashHelper::watchdogRunning() || (record && record->helperFailed.load());
        if (noHelper && JxCrashSignals::monotonicMs() >= deadline && JxCrashSignals::claimUnattendedWorkflow()) {
            JxReportDelivery::runWorkflow(handler, JxReportDelivery::Party::Unattended);
            break;
        }
        JxCrashSignals::waitForWorkflowEnd(ends, 2);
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
