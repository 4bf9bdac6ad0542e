// SPDX-License-Identifier: MIT
#ifndef SIGNAL_HANDLER_H
#define SIGNAL_HANDLER_H

#include "jxcrashrpt_export.h"

// The process-wide handler of the crash signals. It captures the crashing
// thread's stack and wakes the watchdog (async-signal-safe), runs the crash
// workflow on the main thread or hands it to the crash helper, and ends the
// process with exit status 0; it never returns.
JXCRASHRPT_EXPORT void signal_handler(int sig);

#endif
