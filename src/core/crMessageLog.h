// SPDX-License-Identifier: MIT
#ifndef CRMESSAGELOG_H
#define CRMESSAGELOG_H

#include "jxcrashrpt_export.h"

// What the application was doing before a crash: installation keeps the
// last Qt messages (qDebug, qWarning, … with their category and thread) and
// the host's own breadcrumbs, and the report carries them as "Qt Messages".
// The host's message handler keeps working: installation chains to the one
// installed before it, and one the host installs later reaches the log as
// long as it calls the handler it replaced.

// Keeps the last `messages` Qt messages and as many breadcrumbs (200 each
// by default); 0 turns both off. 0, or -1 for a negative count or one above
// 100000. May be called before installation and from any thread.
JXCRASHRPT_EXPORT int crSetMessageLogSize(int messages);

// Records a breadcrumb: a short note of the host's own ("sync", "opened
// 3 documents"). Both texts are UTF-8 and cut at 1 KiB; category may be
// null. Lock-free and bounded, callable from any thread at any time; never
// call it from a signal handler. 0, or -1 for a null message or while the
// log is off.
JXCRASHRPT_EXPORT int crAddBreadcrumb(const char *category, const char *message);

#endif
