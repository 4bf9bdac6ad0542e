#include "CCrashHandler.h"

#include "JxReportAssembly.h"
#include "JxReportDelivery.h"

void CCrashHandler::handleCrash(int)
{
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
