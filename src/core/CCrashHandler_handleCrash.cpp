// SPDX-License-Identifier: MIT
#include "CCrashHandler.h"

#include "JxCrashRecord_p.h"
#include "JxCrashSignals_p.h"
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
    JxReportDelivery::runWorkflow(this, JxReportDelivery::Party::MainThread);
    // The helper took the crash while the last step ran: it ends the process.
    if (!JxCrashRecords::markReportSafe())
        JxCrashSignals::sleepUntilTheProcessEnds();
    m_crashPending.store(false);
    JxCrashSignals::workflowEnded();
}
