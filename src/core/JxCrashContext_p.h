// SPDX-License-Identifier: MIT
// Internal to the library, not part of its interface.
#ifndef JXCRASHCONTEXT_P_H
#define JXCRASHCONTEXT_P_H

#include <QString>

// What the crash workflow keeps of the install data once the host's crash
// callback has returned, and where this crash's files go. Kept out of the
// exported CCrashHandler so that its layout never changes with the workflow.
struct JxCrashContext
{
    QString appName;
    QString mailTo;
    QString reportFolder;
    QString collectionFolder; // report folder, or the crash's private folder
    QString tempPrefix;       // the crash's private folder with a separator
    // The crash's private folder, with its separator; empty until the
    // workflow has made it, or when it could not be made.
    QString crashFolder;
    // Where the workflow's own entries begin in the report file list.
    qsizetype firstOwnFile = 0;
    // A report to keep pending that the pending store did not take: its
    // folder stays, marked unfinished, for the next start to take up.
    bool keptNowhere = false;

    // The one crash a process reports. Not async-signal-safe (its first use
    // makes it), yet the workflow runs it in signal context.
    static JxCrashContext &current();
};

#endif
