#ifndef JXFAULTS_H
#define JXFAULTS_H

#include <QString>

// The faults a host can suffer, each produced for real where the platform
// gives it (not only raise()).
namespace JxFaults {

enum Kind { Bus, Fpe, Ill, Usr1, Unhandled, Segv, Abrt, StackOverflow, None };

// "bus", "fpe", "ill", "usr1", "unhandled", "segv", "abrt", "overflow"; None otherwise.
Kind kindFromName(const QString &name);
const char *nameOf(Kind kind);

// Faults on the calling thread. Does not return for a fault the process takes.
void trigger(Kind kind);

}

#endif
