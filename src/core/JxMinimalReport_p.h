// SPDX-License-Identifier: MIT
// Internal to the library, not part of its interface.
#ifndef JXMINIMALREPORT_P_H
#define JXMINIMALREPORT_P_H

#include <QByteArray>
#include <QString>

struct JxCrashRecord;

// The report of last resort: when neither the crash helper nor this process
// can make the report, the watchdog writes a crash log of what the crash
// record holds (signal, code, address, the crashed thread's frames as module
// and offset, the registers) into the crash's folder, without the heap, the
// loader or Qt. A marker in the folder makes it a pending report, which the
// next start packs and sends as it sends any other.
namespace JxMinimalReport {

// The marker of a crash folder whose report was not finished: the workflow
// writes it when it makes the folder and removes it once the report is sent,
// kept or decided on by the user. Written by the watchdog too.
inline constexpr char s_markerName[] = "jxcrash.pending";
// Beside a crash log that was there already, the watchdog's own.
inline constexpr char s_minimalLogName[] = "crashinfo_minimal.xml";

// Where the report goes, its GUID, whether the user agreed to send without
// asking, and the descriptors and buffers the crash needs, made before any
// crash: at installation, at every change of the context, and in a forked
// child. Never in a signal handler.
void prepare(const QString &temporaryFolder, const QString &guid, bool agreed, const QString &exceptionText);

// Writes the minimal report of the record's crash: into the folder the record
// names when there is one, otherwise a new private folder under the
// temporary folder. Only system calls on memory prepared before: safe in a
// signal handler (it runs on the watchdog, while the crashed thread may hold
// the heap's or the loader's lock).
void write(JxCrashRecord *record);

// The minimal crash log of the record's crash as text, for an archive that
// has no crash log of its own.
// Not async-signal-safe, yet the crash path runs it in signal context
// (the map in SignalHandler.cpp says where).
QByteArray logText(const JxCrashRecord *record);

// The marker's text, and its reading back. markerText: not
// async-signal-safe, yet the crash path runs it in signal context (the map
// in SignalHandler.cpp says where); readMarker never runs in a signal handler.
QByteArray markerText(const QString &guid, bool agreed, qint64 pid);
bool readMarker(const QByteArray &text, QString *guid, bool *agreed, qint64 *pid);

}

#endif
