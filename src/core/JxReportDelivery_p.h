// SPDX-License-Identifier: MIT
// Internal to the library, not part of its interface.
#ifndef JXREPORTDELIVERY_P_H
#define JXREPORTDELIVERY_P_H

#include <QString>

class CCrashHandler;
struct JxCrashContext;

// The second half of the crash workflow: sends, saves or leaves the report,
// as the stored choice or the user decides.
namespace JxReportDelivery {

// Without a QApplication no dialog can be shown: the report is sent when the
// stored choice says so and an application object can carry the upload,
// and kept in the fallback folder otherwise.
// Not async-signal-safe, yet the crash path runs it in signal context
// (the map in SignalHandler.cpp says where).
void decideAndDeliver(CCrashHandler *handler, const JxCrashContext &context);

// Who runs the crash workflow.
enum class Party {
    MainThread, // the host's main thread, callback and dialog included
    Unattended, // the crashed worker, when neither the main thread nor a
                // helper came: no callback, dialog or upload, which run host
                // and Qt code that expects the main thread; the report is kept
    Helper,     // the crash helper, in its own process: no callback
};

// The crash workflow, one for every party: the crash log, the callback
// where the party may run it, the report files, then the decision and the
// delivery; each step under its deadline.
// Not async-signal-safe, yet the crash path runs it in signal context
// (the map in SignalHandler.cpp says where).
void runWorkflow(CCrashHandler *handler, Party party);

// The stored choice says "send without asking".
// Not async-signal-safe, yet the crash path runs it in signal context
// (the map in SignalHandler.cpp says where).
bool userAgreedToSendAlways();

// Starts sending the reports that earlier crashes left pending, off the
// main thread. Never in a signal handler.
void startPendingSender();

// Where archives that were not sent are kept: a folder of the user's own,
// with its separator; empty when none could be had.
// Not async-signal-safe, yet the crash path runs it in signal context
// (the map in SignalHandler.cpp says where).
QString fallbackFolder();

// The fallback folder in which a later start finds the pending reports, if
// there is one; empty otherwise. Never made here.
// Never in a signal handler.
QString pendingFolder();

}

#endif
