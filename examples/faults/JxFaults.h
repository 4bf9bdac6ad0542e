// SPDX-License-Identifier: MIT
#ifndef JXFAULTS_H
#define JXFAULTS_H

#include <QString>

// The faults a host can suffer, each produced for real where the platform
// gives it (not only raise()).
namespace JxFaults {

enum Kind {
    Bus, Fpe, Ill, Usr1, Unhandled, Segv, Abrt, StackOverflow,
    DoubleFree,    // glibc aborts with the arena's lock held
    MallocAbort,   // a corrupted heap makes malloc itself abort, under its lock
    DlopenFault,   // a library's constructor faults inside dlopen, under the loader's lock
    DeepStack,     // a null write 8000 frames deep
    SmallOverflow, // a stack overflow with 256-byte frames
    None
};

// "bus", "fpe", "ill", "usr1", "unhandled", "segv", "abrt", "overflow",
// "double-free", "malloc-abort", "dlopen", "deep", "small-overflow"; None otherwise.
Kind kindFromName(const QString &name);
const char *nameOf(Kind kind);

// Faults on the calling thread. Does not return for a fault the process takes.
void trigger(Kind kind);

// The library whose constructor faults: JXFAULTS_LIBRARY, or the one built
// beside the faults.
const char *faultLibraryPath();

}

#endif
