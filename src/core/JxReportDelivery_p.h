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

// The workflow for a crash the main thread cannot take when no crash
// helper can be started: the report files, the archive and its copy in the
// fallback folder. No callback, dialog or upload: they run host and Qt code
// that expects the main thread.
// Not async-signal-safe, yet the crash path runs it in signal context
// (the map in SignalHandler.cpp says where).
void runUnattended(CCrashHandler *handler);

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
