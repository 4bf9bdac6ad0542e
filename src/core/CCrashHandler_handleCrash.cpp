// SPDX-License-Identifier: MIT
#include "CCrashHandler.h"

#include "CJxBacktrace.h"
#include "JxCrashRecord_p.h"
#include "JxCrashSignals_p.h"
#include "JxReportAssembly_p.h"
#include "JxReportDelivery_p.h"

// Never in a signal handler's first steps: it runs the host's callback and
// the whole workflow, each step under the watchdog's deadline.
void CCrashHandler::handleCrash(int)
{
    // Once per crash. A main thread that took the crash over in its own
    // handler may get this queued call delivered by the dialog's event
    // loop: it goes back to its dialog. A crash that another party has (a
    // worker making the report itself) is never returned from into host code.
    if (!JxCrashSignals::claimWorkflowOnMainThread()) {
        if (JxCrashSignals::workflowOnMainThread())
            return;
        JxCrashSignals::sleepUntilTheProcessEnds();
    }
    JxCrashRecords::enterPhase(JxCrashRecord::Capture, JxCrashRecords::stepTimeout(JxCrashRecord::Capture));
    CJxBacktrace::instance()->buildCrashLog();
    // The host's last word comes before any report file exists.
    JxCrashRecords::enterPhase(JxCrashRecord::Callback, JxCrashRecords::stepTimeout(JxCrashRecord::Callback));
    if (m_crashCallback)
        m_crashCallback(nullptr);
    {
        JxCrashRecords::enterPhase(JxCrashRecord::ReportFiles, JxCrashRecords::stepTimeout(JxCrashRecord::ReportFiles));
        JxReportAssembly assembly(this);
        assembly.run();
        JxReportDelivery::decideAndDeliver(this, assembly.context());
    }
    // The helper took the crash while the last step ran: it ends the process.
    if (!JxCrashRecords::markReportSafe())
        JxCrashSignals::sleepUntilTheProcessEnds();
    m_crashPending.store(false);
}
