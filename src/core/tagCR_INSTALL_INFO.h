// SPDX-License-Identifier: MIT
#ifndef TAGCR_INSTALL_INFO_H
#define TAGCR_INSTALL_INFO_H

#include <QString>
#include "jxcrashrpt_export.h"

// Install record for crInstall; the caller owns and fills it.
struct tagCR_INSTALL_INFO
{
    QString appName;
    QString extraText;      // carried, never read
    QString mailTo;
    QString mailSubject;
    QString reportFolder;   // plain prefix ending with a separator; empty: the temporary folder
    // The collection service's upload URL. "https://" or "http://" is used as
    // given; an address without a scheme gets "http://", in clear text.
    QString uploadAddress;
    int (*crashCallback)(void *) = nullptr;
};

// Installs the crash handler from the record. Returns 0.
JXCRASHRPT_EXPORT int crInstall(tagCR_INSTALL_INFO *info);

// Opt-in: let SIGSEGV and SIGABRT take the crash road too (off by default,
// for hosts whose runtimes use SIGSEGV themselves). false gives them back
// their previous disposition. Returns 0, or -1 if registration failed.
JXCRASHRPT_EXPORT int crHandleSegvAndAbort(bool enable);

// Opt-in: once the report is made, end the process by the crash's own
// signal at its default action, raised again on the crashed thread, instead
// of exit status 0, so that the kernel writes a core (as RLIMIT_CORE allows)
// for systemd-coredump or a debugger, and a parent or a CI job sees the
// signal. Off by default: exit status 0. Returns 0.
JXCRASHRPT_EXPORT int crEndBySignal(bool enable);

// How long a thread other than the main thread, after its crash, waits for
// the main thread to start the crash workflow (default 10000 ms). A main
// thread that does not come in time (blocked, say, on that very thread) gets
// no workflow: the crashing thread writes the report files and keeps the
// archive in the fallback folder itself, without callback, dialog or upload.
// 0 gives up at once. Returns 0, or -1 for a negative value (nothing changes).
JXCRASHRPT_EXPORT int crSetWorkflowStartTimeout(int milliseconds);

// Gives the calling thread an alternate signal stack, so that a stack
// overflow on it still gives a report (with crHandleSegvAndAbort(true)).
// The installing thread gets one from the installation; hosts call this at
// the start of each thread of their own. A stack the thread already has is
// kept. Returns 0, or -1 if the thread has none afterwards.
JXCRASHRPT_EXPORT int crInstallThreadSignalStack(void);

#endif
