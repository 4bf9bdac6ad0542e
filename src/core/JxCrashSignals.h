#ifndef JXCRASHSIGNALS_H
#define JXCRASHSIGNALS_H

#include <Qt>

// Registration of the crash signals and the guard that lets exactly one
// thread run the crash workflow.
namespace JxCrashSignals {

// Registers signal_handler for SIGBUS, SIGFPE, SIGILL and SIGUSR1, and gives
// the calling thread an alternate signal stack unless it has one.
void install(Qt::HANDLE mainThread);

// Adds (or gives back) SIGSEGV and SIGABRT. 0, or -1 if sigaction failed.
int handleSegvAndAbort(bool enable);

// Called first by the signal handler. Returns when the calling thread is the
// one to handle the crash. Never returns for any other thread: a thread that
// faults while the workflow runs on it (or on the main thread) ends the
// process by the signal's default action; every other thread waits until the
// workflow ends the process.
void enterCrash(int sig);

}

#endif
