#include "JxReportDelivery.h"

#include "CCrashHandler.h"
#include "JxReportAssembly.h"

void JxReportDelivery::decideAndDeliver(CCrashHandler *, const JxCrashContext &)
{
}
