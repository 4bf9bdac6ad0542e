// SPDX-License-Identifier: MIT
// Internal to the library, not part of its interface.
#ifndef JXCRASHWALKER_P_H
#define JXCRASHWALKER_P_H

#include <sys/types.h>

#include "JxCrashRecord_p.h"
#include "JxThreadUnwinder_p.h"

// The walker of every thread for the crash log, a process of its own (a
// process cannot trace itself), started on a thread of the library's own
// after installation and kept waiting on its input with the modules, their
// symbols and their lines read: at a crash it only walks and names. It ends
// when its input closes, that is when this process is gone; a forked child
// never uses its parent's. Where there is none (gone, killed, never
// started), the crash starts a fresh one, as before.
namespace JxCrashWalker {

// At the first installation, on the main thread: what the walker's start
// needs, then its start on a thread that stays to reap it. Never in a
// signal handler.
void install();

// Sends the walker the crash (the crashed thread, its registers, its
// captured frames), after letting it, and only it, trace this process. A
// walker that is gone is replaced by a fresh one. Called once the workflow
// runs, never in a signal handler; waits at most a second for the start
// thread to finish a start under way.
void start(const JxCrashRecord &record);

// The walker's answer to start, waited for until its deadline (1.5 s, or
// 2.5 s for a walker started at the crash); false when none came in time:
// the walker is killed and nothing of it is used. Never in a signal handler.
bool answer(JxCrashNames *names);

// The waiting walker's process, -1 when there is none. Never in a signal
// handler.
pid_t waitingWalker();

}

#endif
