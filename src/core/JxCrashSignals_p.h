// SPDX-License-Identifier: MIT
// Internal to the library, not part of its interface.
#ifndef JXCRASHSIGNALS_P_H
#define JXCRASHSIGNALS_P_H

#include <QtGlobal>
#include <Qt>
#include <csignal>

// Registration of the crash signals, the guard that lets exactly one thread
// handle a crash, and the claim that lets exactly one party run its workflow.
namespace JxCrashSignals {

// Every function here is safe in a signal handler, but install,
// handleSegvAndAbort and installThreadSignalStack, which never run in one.

// The registered handler, and the signal path it runs (SignalHandler.cpp).
// Its first steps are async-signal-safe; see the map there for the rest.
void signalAction(int sig, siginfo_t *info, void *context);
[[noreturn]] void handleCrashSignal(int sig, const siginfo_t *info, const void *context = nullptr);

// Registers signal_handler for SIGBUS, SIGFPE, SIGILL and SIGUSR1, gives
// the calling thread an alternate signal stack unless it has one, and loads
// what the stack capture needs before any crash can ask for it.
// Never in a signal handler.
void install(Qt::HANDLE mainThread);

// Gives the four signals back the dispositions they had before the first
// install. Never in a signal handler.
void uninstall();

// Adds (or gives back) SIGSEGV and SIGABRT. 0, or -1 if sigaction failed.
// Never in a signal handler.
int handleSegvAndAbort(bool enable);

// Gives the calling thread an alternate signal stack unless it has one.
// 0, or -1 if it has none afterwards.
// Never in a signal handler.
int installThreadSignalStack();

// How long a crashing worker waits for the main thread to start the
// workflow before it makes the report itself. 0, or -1 for a negative value.
// Never in a signal handler.
// workflowStartTimeout: safe in a signal handler (an atomic).
int setWorkflowStartTimeout(int milliseconds);
int workflowStartTimeout();

enum class Role {
    Capture,  // the first thread to fault: capture the stack, then see the crash through
    TakeOver, // the main thread, faulting while a worker waits for it: run the workflow
};

// Called first by the signal handler. Returns the calling thread's part in
// the crash. Never returns for a thread that has no part: a thread that
// faults while the workflow runs on it ends the process by the signal's
// default action; every other thread waits until the process ends.
// Safe in a signal handler.
Role enterCrash(int sig);

// The capturing thread says its crash log is complete.
// Safe in a signal handler.
void captureDone();

// Who runs the crash workflow. Exactly one claim succeeds per process.
// Safe in a signal handler.
bool claimWorkflowOnMainThread();
bool claimUnattendedWorkflow();
bool unattendedWorkflowClaimed();
bool workflowOnMainThread();

// The calling thread is the one that installed.
bool onMainThread();

// A forked child starts with no crash of its parent's.
void forkedChild();

// True from the moment any thread enters the crash, on whichever thread.
// Safe in a signal handler.
bool crashInProgress();

// pause() costs no CPU and is async-signal-safe; whoever handles the crash
// ends the process.
// Safe in a signal handler.
[[noreturn]] void sleepUntilTheProcessEnds();

// Off (the default): the process ends with exit status 0. On: it ends by
// the crash's own signal, at its default action. Never in a signal handler.
void setEndBySignal(bool enable);

// The one way the crash path ends the process, once the report is safe:
// _exit(0), or the crash's signal raised again as setEndBySignal says.
// Safe in a signal handler.
[[noreturn]] void endProcess();

// Milliseconds of a clock that never goes back; safe in a signal handler.
qint64 monotonicMs();

// The crashed worker's wait for the main thread's workflow: woken as soon
// as it ends, so that the process ends then and not at the next poll. Read
// workflowEnds before looking at what the wait is for; waitForWorkflowEnd
// returns at once when workflowEnded came since, and after at most the given
// milliseconds otherwise. Futex calls on a static counter: safe in a signal
// handler.
int workflowEnds();
void workflowEnded();
void waitForWorkflowEnd(int seen, int milliseconds);

// Whether the captured stack passes through the allocator, or the C library
// itself called abort (a double free, a corrupted heap, a failed check):
// the heap's lock may be held, and nothing here may allocate again. The
// ranges it compares with are found at installation.
// Safe in a signal handler.
bool crashInsideTheCLibrary(const quint64 *addresses, int count);

// Whether the thread that captured the crash waits for the workflow to come
// and could still make the report itself: it is not the main thread, and no
// workflow has begun. Safe in a signal handler.
bool crashedThreadCanReport();

// What the crash path needs of the process's resources, held back since
// installation and given to it now: the descriptors kept in reserve, the
// soft limits of descriptors and processes raised to their hard limits, so
// that a host that used them all up still gets its report. Then a SIGTRAP
// or SIGABRT that GLib or Qt raise on the crash path ends in the helper's
// or the minimal report, not a silent death. Once per crash.
// Safe in a signal handler.
void openReserves();


}

#endif
