#include "CCrashHandler.h"

void CCrashHandler::createZipArchive(const QString &)
{
}
