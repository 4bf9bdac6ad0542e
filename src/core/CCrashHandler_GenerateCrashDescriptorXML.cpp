#include "CCrashHandler.h"

void CCrashHandler::GenerateCrashDescriptorXML(QString)
{
}
