// SPDX-License-Identifier: MIT
// Internal to the library, not part of its interface.
#ifndef JXREPORTASSEMBLY_P_H
#define JXREPORTASSEMBLY_P_H

#include <QString>
#include <memory>

#include "JxCrashContext_p.h"

class CCrashHandler;
class QProcess;

// The first half of the crash workflow after the crash callback: writes the
// report files and lists each in the handler's report file list.
class JxReportAssembly
{
public:
    explicit JxReportAssembly(CCrashHandler *handler);
    // Stops a profiler run that is still going.
    ~JxReportAssembly();

    // Not async-signal-safe, yet the crash path runs it in signal context
    // (the map in SignalHandler.cpp says where).
    void run();
    // The report is sent, kept or decided on: the crash folder no longer
    // waits to be taken up by a later start.
    void finish();
    const JxCrashContext &context() const { return m_context; }

    // Once the report is sent, saved, kept pending or left: what the
    // workflow made in the temporary folder goes, the crash's own folder
    // with it. A later start finds what it must retry in the pending folder
    // only; a report the pending store could not take stays, for that
    // start to take up. JXCRASHRPT_KEEP_CRASH_FOLDER=1 keeps them, to look at.
    // Not async-signal-safe, yet the crash path runs it in signal context
    // (the map in SignalHandler.cpp says where).
    static void removeTemporaryFiles(CCrashHandler *handler, const JxCrashContext &context);

private:
    void writeMessageLog(const QString &path);

    CCrashHandler *m_handler;
    JxCrashContext &m_context;
    std::unique_ptr<QProcess> m_printerProcess;
    std::unique_ptr<QProcess> m_machineProcess;
};

#endif
