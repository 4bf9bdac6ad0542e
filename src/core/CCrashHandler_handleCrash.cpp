#include "CCrashHandler.h"

#include "JxCrashSignals_p.h"
#include "JxReportAssembly_p.h"
#include "JxReportDelivery_p.h"

void CCrashHandler::handleCrash(int)
{
    // Once per crash: a worker that waited in vain may have made the report
    // itself, and a main thread that took the crash over in its own handler
    // may get this queued call delivered by the dialog's event loop.
    if (!JxCrashSignals::claimWorkflowOnMainThread())
        return;
    // The host's last word comes before any report file exists.
    if (m_crashCallback)
        m_crashCallback(nullptr);
    {
        JxReportAssembly assembly(this);
        assembly.run();
        JxReportDelivery::decideAndDeliver(this, assembly.context());
    }
    m_crashPending.store(false);
}
