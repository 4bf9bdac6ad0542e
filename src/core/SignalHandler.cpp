#include "signal_handler.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <csignal>
#include <unistd.h>

#include "CCrashHandler.h"
#include "CJxBacktrace.h"
#include "JxCrashSignals.h"
#include "tagCR_INSTALL_INFO.h"

// Everything below runs in signal context. Only the guard in enterCrash is
// async-signal-safe; the capture and the workflow use Qt and the C library
// as any crash reporter of this design must, and the guard makes sure that a
// second fault during them ends the process instead of hanging it.
void signal_handler(int sig)
{
    JxCrashSignals::enterCrash(sig);

    CCrashHandler *handler = CCrashHandler::GetInstance();
    // The stack must be captured on the crashing thread, before anything else.
    CJxBacktrace::instance()->generateStackTraceReport(sig);

    if (handler->m_mainThreadId == QThread::currentThreadId()) {
        handler->handleCrash(sig);
    } else {
        handler->m_crashPending.store(true);
        QMetaObject::invokeMethod(handler, "handleCrash", Qt::QueuedConnection, Q_ARG(int, sig));
        while (handler->m_crashPending.load()) {
            QCoreApplication::processEvents();
            usleep(1000);
        }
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
