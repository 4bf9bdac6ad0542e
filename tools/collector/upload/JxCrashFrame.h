// SPDX-License-Identifier: MIT
#ifndef JXCRASHFRAME_H
#define JXCRASHFRAME_H

#include <QList>
#include <QString>

// One frame of a crash log's CallStack as the collector reads it back.
struct JxCrashFrame
{
    QString function; // demangled, without offset or address; empty when unknown
    QString module;   // the module's path as the log gives it
    QString offset;   // decimal offset into the symbol (or into the module when unnamed)
    QString address;
    QString file;     // source file, when the log names one
    int line = 0;
    // Inlined at the address of the frame that follows: listed before that
    // frame, innermost first, with the module but no address or offset.
    bool inlined = false;
};

using JxCrashFrames = QList<JxCrashFrame>;

#endif
