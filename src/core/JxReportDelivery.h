#ifndef JXREPORTDELIVERY_H
#define JXREPORTDELIVERY_H

class CCrashHandler;
struct JxCrashContext;

// The second half of the crash workflow: sends, saves or leaves the report,
// as the stored choice or the user decides.
namespace JxReportDelivery {
void decideAndDeliver(CCrashHandler *handler, const JxCrashContext &context);
}

#endif
