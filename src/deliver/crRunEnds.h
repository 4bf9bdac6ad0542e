// SPDX-License-Identifier: MIT
#ifndef CRRUNENDS_H
#define CRRUNENDS_H

#include "jxcrashrpt_export.h"

// Freezes and silent deaths, both off by default. Their reports are kept
// with the pending reports, sent the way those are only when the stored
// choice says "send without asking", and never shown in a dialog.

// Reports a freeze: when the main thread's event loop has not answered for
// thresholdMs, every thread's stack is taken (the main thread's first) and
// a report of kind "hang" is kept; once the loop answers again the report
// says how long the freeze lasted. One report per freeze, at most one per
// thresholdMs. 0 turns it off. Call on the main thread, after installation.
// 0, or -1 for a threshold below 100 ms or negative, or without an
// application object.
JXCRASHRPT_EXPORT int crReportFreezes(int thresholdMs);

// Records each run in a file of the user's own (its start, version and
// process, its last breadcrumbs and resident sizes), so that the next start
// tells a run that ended neither normally nor by a crash report: a report
// of kind "ended unexpectedly", with the cause where the system tells it.
// Takes effect at installation, or at once when called after it.
// Call on the main thread. Always 0.
JXCRASHRPT_EXPORT int crRecordRunEnds(bool enable);

// How many runs in a row before this one ended by a crash, a freeze or
// unexpectedly soon after their start: a host may offer a safe start. -1
// while runs are not recorded (crRecordRunEnds, then installation).
JXCRASHRPT_EXPORT int crGetCrashLoopCount(void);

#endif
