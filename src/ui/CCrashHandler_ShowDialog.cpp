#include "CCrashHandler.h"

int CCrashHandler::ShowDialog(const QString &, const JxReportFileList &, const QString &, bool)
{
    return 0;
}
