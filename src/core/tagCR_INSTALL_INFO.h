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
    QString uploadAddress;  // host and path of the collection service, without a scheme
    int (*crashCallback)(void *) = nullptr;
};

// Installs the crash handler from the record. Returns 0.
JXCRASHRPT_EXPORT int crInstall(tagCR_INSTALL_INFO *info);

// Opt-in: let SIGSEGV and SIGABRT take the crash road too (off by default,
// for hosts whose runtimes use SIGSEGV themselves). false gives them back
// their previous disposition. Returns 0, or -1 if registration failed.
JXCRASHRPT_EXPORT int crHandleSegvAndAbort(bool enable);

#endif
