// SPDX-License-Identifier: MIT
// Internal to the library and its crash helper, not part of the interface.
#ifndef JXCRASHHELPER_P_H
#define JXCRASHHELPER_P_H

#include <QString>
#include <sys/types.h>

#include "JxCrashRecord_p.h"
#include "JxHelperContext_p.h"

// The last resort of the crash path: the watchdog thread that gives every
// step a deadline, and the crash helper process it starts when a step misses
// its deadline or cannot run in this process at all. Everything the helper
// needs (its path, its arguments, the crash record and the crash context) is
// prepared before any crash.
namespace JxCrashHelper {

// Starts the helper walking every thread of this process from outside, for
// the crash log's Threads; the crash log's writer collects it. Never in a
// signal handler.
void startThreadsWalk();

// The numbers the helper finds the record and the context at.
constexpr int s_recordFdInHelper = 3;
constexpr int s_contextFdInHelper = 4;

// Called by the installation on the main thread: the record, the context,
// the helper's spawn, the watchdog, the exit handler and the fork handler.
// Never in a signal handler.
void install();

// Rewrites the crash context from the handler's state (install texts, GUID,
// the host's files). Installation and every AddFile call it. Never in a
// signal handler.
void updateContext();

// The context as the helper reads it back. Never in a signal handler.
JxHelperContext readContext(int fd);

// Wakes the watchdog: a crash has been captured. Safe in a signal handler.
void wakeWatchdog();
// The watchdog runs and will see this crash through. Safe in a signal handler.
bool watchdogRunning();
// The in-process workflow cannot go on: the helper takes over at once.
// Safe in a signal handler.
void requestHelper(JxCrashRecord::Need need);
// True once the process has begun to exit: Qt's globals may be gone.
// Safe in a signal handler.
bool exitStarted();

// Starts the helper and lets it trace this process. The pid, or -1 when it
// could not be started. Safe in a signal handler: posix_spawn with
// arguments and file actions made at installation.
pid_t startHelper();
// How long the helper may take to its first step. Safe in a signal handler.
qint64 startDeadlineMs();

// The crashed program, as the descriptor names it: this program, or in the
// helper the one whose crash it reports. Never in a signal handler.
QString hostImagePath();
void setHostImagePath(const QString &path);

// Where the helper program is; empty when it cannot be found.
// Never in a signal handler.
QString programPath();

}

#endif
