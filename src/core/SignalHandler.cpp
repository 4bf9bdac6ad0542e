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

// The signal path. All of it runs in signal context, on the thread that
// faulted, on that thread's alternate signal stack when it has one.
// 1. enterCrash: lock-free atomics, usleep and pause only; async-signal-safe.
//    It gives this thread its part and parks or ends every other thread, so
//    a second fault anywhere never runs a second capture or workflow.
// 2. The capture: its address buffer is static and the unwinder was loaded
//    at installation, so it puts little on this stack; but symbolising and
//    building the log use the heap and the loader's lock, which a fault
//    inside malloc or the loader can leave held. Not async-signal-safe.
// 3. A worker: atomics, then a queued call (one heap event, the main
//    thread's event-queue lock), then a poll bounded by the workflow start
//    timeout. Past it, the worker makes the report itself: Qt files, child
//    processes and the zip writer, on the heap and under their locks.
// 4. The main thread: the whole workflow, dialogs and upload included, with
//    everything Qt and the host's callback touch.
//    In 3 and 4 the crash log's first save reads the modules' symbol tables
//    and debug information from their files (libdw, on the heap), locally
//    only: nothing there waits on the network.
// 5. _exit(0): async-signal-safe; no exit handlers, no static destructors.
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
        QMetaObject::invokeMethod(handler, "handleCrash", Qt::QueuedConnection, Q_ARG(int, sig));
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
