// SPDX-License-Identifier: MIT
// Internal to the library, not part of its interface.
#ifndef JXSYSTEMPROFILER_P_H
#define JXSYSTEMPROFILER_P_H

#include <QString>
#include <QStringList>

class QProcess;

// The system profiler: the tool that describes the printers and the machine
// for a crash report. On macOS it is the system's own; elsewhere it is the
// stand-in installed with the library. The environment variable
// JXCRASHRPT_SYSTEM_PROFILER, when set and not empty, names the program to
// run instead (a path that does not exist then stands for a missing tool).
namespace JxSystemProfiler {

// How long each run may take to start, and then to finish.
constexpr int waitMs = 30000;

// Not async-signal-safe, yet the crash path runs it in signal context
// (the map in SignalHandler.cpp says where).
QString programPath();

// A program installed with the library, in the libexec folder found from
// the library's own location; empty when that location is unknown.
QString libexecProgram(const QString &name);

// Runs program with args on process and, only when it started and finished
// within the waits, writes its standard output up to the first NUL as text
// to path (truncating it). A file that cannot be opened stays unwritten.
// True when the output was written. The process object is the caller's, so
// that a run still going is stopped when the caller lets it go.
// Not async-signal-safe, yet the crash path runs it in signal context
// (the map in SignalHandler.cpp says where).
bool writeOutput(QProcess &process, const QString &program, const QStringList &args, const QString &path);

// writeOutput in two halves, so that runs go on side by side while other
// work is done: start returns at once (false for no program), collectOutput
// waits as writeOutput does and writes the file. Not async-signal-safe,
// yet the crash path runs them in signal context, as writeOutput.
bool start(QProcess &process, const QString &program, const QStringList &args);
bool collectOutput(QProcess &process, const QString &path);

} // namespace JxSystemProfiler

#endif
