// Not part of the JXCrashRpt interface: internal to the crash helper.
#ifndef JXSTACKUNWINDER_P_H
#define JXSTACKUNWINDER_P_H

#include <sys/types.h>

struct JxCrashRecord;

// The crashed thread's stack read from outside, as eu-stack does: libdw
// attaches to the process through ptrace and unwinds with the modules' call
// frame information. For a capture that did not finish in the process.
namespace JxStackUnwinder {

// Fills the record's addresses, innermost first. False when the thread
// could not be unwound.
bool unwindThread(pid_t pid, int tid, JxCrashRecord *record);

}

#endif
