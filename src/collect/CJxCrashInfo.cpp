#include "CJxCrashInfo.h"

bool CJxCrashInfo::CreateSummary(QString, QString, JxReportFileList &)
{
    return false;
}

void CJxCrashInfo::CreateChildWithText(QDomDocument &, QDomNode &, QString, QString)
{
}
