#include "signal_handler.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <csignal>
#include <unistd.h>

#include "CCrashHandler.h"
#include "CJxBacktrace.h"
#include "JxCrashHelper_p.h"
#include "JxCrashRecord_p.h"
#include "JxCrashSignals.h"
#include "JxReportDelivery_p.h"
#include "tagCR_INSTALL_INFO.h"

// The signal path, in the order a crash takes it.
// In signal context, on the thread that faulted (on its alternate stack):
// 1. JxCrashSignals::enterCrash: atomics, usleep, pause. Gives this thread
//    its part; a thread that faults inside the crash path asks for the
//    helper (JxCrashHelper::requestHelper) and parks.
// 2. CJxBacktrace::captureInSignalHandler: signal, code, fault address,
//    thread and time, and backtrace() (loaded at installation) into the
//    crash record, a memfd mapped at installation. No heap, no loader, no Qt.
// 3. JxCrashHelper::wakeWatchdog: one write() to an eventfd.
//    Nothing may come before 1 to 3: every later step may wait on a lock
//    the crash left held, and only the awake watchdog can rescue it.
// On the watchdog thread (JxCrashHelper.cpp, watch): woken by 3, it watches
// the deadline of the step the record names (JxCrashRecords::enterPhase);
// when one passes or the helper is asked for, it claims the crash for the
// helper, posix_spawn's jxcrash-handler, waits for "report safe", _exit(0).
// Back on the crashed thread, outside the async-signal-safe part:
// 4. A worker: a queued call of handleCrash to the main thread (one heap
//    event), then it only sleeps until the process ends: it runs no host
//    code again. Only when no helper can be started does it make the report
//    itself once the workflow start timeout is past
//    (JxReportDelivery::runUnattended).
// 5. The main thread: handleCrash, the whole workflow in this handler; its
//    first step builds the crash log's texts (CJxBacktrace::buildCrashLog),
//    the frame names, demangling and XML, on the heap and under the
//    loader's lock.
// In the helper process (libexec/jxcrash-handler.cpp): the context and the
// record from their memfds, /proc/PID/maps, the same report files, archive
// and delivery; then "report safe" in the record.
// 6. _exit(0), from whoever finished: no exit handlers, no static destructors.
// Named in JxCrashSignals, as the rest of the machinery that crash
// signatures skip.
[[noreturn]] void JxCrashSignals::handleCrashSignal(int sig, const siginfo_t *info)
{
    const JxCrashSignals::Role role = JxCrashSignals::enterCrash(sig);
    JxCrashRecord *record = JxCrashRecords::current();
    if (role == JxCrashSignals::Role::Capture) {
        CJxBacktrace::captureInSignalHandler(sig, info ? info->si_code : 0, info ? info->si_addr : nullptr);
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
        _exit(0);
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
        QMetaObject::invokeMethod(handler, "handleCrash", Qt::QueuedConnection, Q_ARG(int, sig));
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
    _exit(0);
}

void JxCrashSignals::signalAction(int sig, siginfo_t *info, void *)
{
    handleCrashSignal(sig, info);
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

int crSetWorkflowStartTimeout(int milliseconds)
{
    return JxCrashSignals::setWorkflowStartTimeout(milliseconds);
}

int crInstallThreadSignalStack(void)
{
    return JxCrashSignals::installThreadSignalStack();
}
