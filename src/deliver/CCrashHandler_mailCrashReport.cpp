#include "CCrashHandler.h"

bool CCrashHandler::mailCrashReport()
{
    return false;
}
