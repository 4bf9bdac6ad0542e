#ifndef SIGNAL_HANDLER_H
#define SIGNAL_HANDLER_H

#include "jxcrashrpt_export.h"

// The process-wide handler of the crash signals. It captures the crashing
// thread's stack, runs the crash workflow on the main thread and ends the
// process with exit status 0; it never returns.
JXCRASHRPT_EXPORT void signal_handler(int sig);

#endif
