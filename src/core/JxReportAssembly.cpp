#include "JxReportAssembly.h"

#include <QDir>
#include <QProcess>

#include "CCrashHandler.h"

JxReportAssembly::JxReportAssembly(CCrashHandler *handler)
    : m_handler(handler)
{
}

JxReportAssembly::~JxReportAssembly() = default;

void JxReportAssembly::run()
{
    m_context.appName = m_handler->m_appName;
    m_context.mailTo = m_handler->m_mailTo;
    m_context.reportFolder = m_handler->m_reportFolder;
    m_context.tempPrefix = QDir::tempPath() + QDir::separator();
    m_context.collectionFolder = m_context.reportFolder.isEmpty() ? m_context.tempPrefix : m_context.reportFolder;
}
