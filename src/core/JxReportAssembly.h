#ifndef JXREPORTASSEMBLY_H
#define JXREPORTASSEMBLY_H

#include <QString>
#include <memory>

class CCrashHandler;
class QProcess;

// What the crash workflow keeps of the install data once the host's crash
// callback has returned.
struct JxCrashContext
{
    QString appName;
    QString mailTo;
    QString reportFolder;
    QString collectionFolder; // report folder, or the crash's private folder
    QString tempPrefix;       // the crash's private folder with a separator
};

// The first half of the crash workflow after the crash callback: writes the
// report files and lists each in the handler's report file list.
class JxReportAssembly
{
public:
    explicit JxReportAssembly(CCrashHandler *handler);
    // Stops a profiler run that is still going.
    ~JxReportAssembly();

    void run();
    const JxCrashContext &context() const { return m_context; }

private:
    CCrashHandler *m_handler;
    JxCrashContext m_context;
    std::unique_ptr<QProcess> m_printerProcess;
    std::unique_ptr<QProcess> m_machineProcess;
};

#endif
