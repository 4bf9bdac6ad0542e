// SPDX-License-Identifier: MIT
#include "JxCrashReporter.h"

#include <QTimer>
#include <atomic>

#include "CCrashHandler.h"
#include "CJxCrashManager.h"
#include "JxCrashSignals_p.h"
#include "JxHostNames_p.h"
#include "JxPendingSender_p.h"
#include "crInstallTranslator.h"
#include "crPendingReports.h"
#include "crRunEnds.h"
#include "tagCR_INSTALL_INFO.h"

namespace {

// The reporter whose callback a crash calls; read on the main thread only,
// where the workflow runs it.
std::atomic<JxCrashReporter *> s_current{nullptr};

} // namespace

JxCrashReporter::JxCrashReporter(const Options &options, QObject *parent)
    : QObject(parent)
{
    if (options.installTranslator)
        crInstallTranslator();
    // Given before installation: the helper's context is written there.
    JxHostNames::setGiven(options.applicationVersion, options.organizationName);
    tagCR_INSTALL_INFO info;
    // Left empty, the library reports QCoreApplication's name as such.
    info.appName = options.applicationName;
    info.mailTo = options.mailTo;
    info.reportFolder = options.reportFolder;
    info.uploadAddress = options.uploadAddress;
    info.crashCallback = &JxCrashReporter::crashCallbackTrampoline;
    s_current.store(this);
    crRecordRunEnds(options.recordRunEnds);
    crInstall(&info);
    crHandleSegvAndAbort(options.handleSegvAndAbort);
    crEndBySignal(options.endBySignal);
    crReportFreezes(options.freezeThresholdMs);

    JxPendingSender *sender = JxPendingSender::instance();
    connect(sender, &JxPendingSender::reportSent, this, &JxCrashReporter::pendingReportSent);
    connect(sender, &JxPendingSender::reportKept, this, &JxCrashReporter::pendingReportKept);
    // Once the host's event loop runs and can connect first.
    QTimer::singleShot(0, this, [this] {
        int awaiting = 0;
        crGetPendingReportCount(&awaiting);
        if (awaiting > 0)
            Q_EMIT pendingReportsAwaitAgreement(awaiting);
    });
}

JxCrashReporter::~JxCrashReporter()
{
    JxCrashReporter *self = this;
    // A later reporter took over: the installation is its own now.
    if (!s_current.compare_exchange_strong(self, nullptr))
        return;
    CCrashHandler::GetInstance()->m_crashCallback = nullptr;
    crEndBySignal(false);
    crHandleSegvAndAbort(false);
    crReportFreezes(0);
    JxCrashSignals::uninstall();
    JxHostNames::setGiven(QString(), QString());
}

void JxCrashReporter::setCrashCallback(std::function<void()> callback)
{
    m_callback = std::move(callback);
}

void JxCrashReporter::addFile(const QString &path, const QString &description)
{
    GetCrashManager()->AddFile(path, description);
}

int JxCrashReporter::pendingReportCount(int *awaitingAgreement) const
{
    return crGetPendingReportCount(awaitingAgreement);
}

int JxCrashReporter::sendPendingReports()
{
    return crSendPendingReports();
}

int JxCrashReporter::discardPendingReports(bool alsoAgreed)
{
    return crDiscardPendingReports(alsoAgreed);
}

int JxCrashReporter::crashLoopCount() const
{
    return crGetCrashLoopCount();
}

int JxCrashReporter::crashCallbackTrampoline(void *)
{
    JxCrashReporter *reporter = s_current.load();
    if (reporter && reporter->m_callback)
        reporter->m_callback();
    return 0;
}
