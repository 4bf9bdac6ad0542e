// SPDX-License-Identifier: MIT
// How the last runs ended, told at the next start: a run whose file is
// still there ended neither normally nor by a crash report.
#include "crRunEnds.h"
#include "JxLastRun_p.h"

#include <QDateTime>
#include <QFileInfo>
#include <QUuid>
#include <csignal>

#include "CCrashHandler.h"
#include "JxCrashHelper_p.h"
#include "JxHostNames_p.h"
#include "JxPendingReports_p.h"
#include "JxReportDelivery_p.h"
#include "JxRunRecord_p.h"
#include "JxRunReports_p.h"
#include "JxXmlText_p.h"

namespace {

// Turns the records left by earlier runs into reports and a crash loop count, then opens the
// record of the present run. atStart() drives it: for each ended run it works out the next loop
// count, and for one still marked as running it passes a cause from causeOf() through
// reportFiles() to JxRunReports::keep(). Earlier records are dealt with before begin(), which
// needs the count they yield. s_started limits this to once per process, whether the installation
// or crRecordRunEnds() asks first.
bool s_started = false;

// UTC with milliseconds, so times from different runs compare directly: 0 gives
// 1970-01-01T00:00:00.000Z.
QString isoTime(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
}

} // namespace

// The first matching test names the cause, so the order is a ranking: a run that was frozen when
// memory ran out is told as out of memory.
JxLastRun::Cause JxLastRun::causeOf(const JxEndedRun &run, qint64 oomKillsNow, const QByteArray &bootNow,
                                    bool freezeReportKept)
{
    Cause cause;
    // Set apart from the ranking below, so a run ended for another cause still points to its hang
    // report.
    if (run.freezing && freezeReportKept)
        cause.freezeReport = run.freezeGuid;
    // A negative count at the start rules this cause out. With 2 kills at the start and 5 now,
    // oomKills becomes 3.
    if (run.oomKillsAtStart >= 0 && oomKillsNow > run.oomKillsAtStart) {
        cause.text = QStringLiteral("out of memory");
        cause.oomKills = oomKillsNow - run.oomKillsAtStart;
    } else if (run.freezing) {
        cause.text = QStringLiteral("killed while frozen");
    } else if (run.signalSeen == SIGTERM) {
        cause.text = QStringLiteral("session ended (SIGTERM)");
    } else if (run.signalSeen == SIGHUP) {
        // Boots are compared only when both ids are known; an empty one falls through to unknown.
        cause.text = QStringLiteral("session ended (SIGHUP)");
    } else if (!run.bootId.isEmpty() && !bootNow.isEmpty() && run.bootId != bootNow) {
        cause.text = QStringLiteral("system restarted");
    } else {
        cause.text = QStringLiteral("unknown");
    }
    return cause;
}

// A crash counts as well as an unexpected end; only Exited does not. A run with count 2 that ended
// badly within s_quickEndMs, limit included, gives 3; a longer run or a normal exit gives 0.
int JxLastRun::nextLoopCount(const JxEndedRun &run)
{
    const bool badly = run.ending != JxRunFile::Exited;
    const bool soon = run.endedMs - run.startedMs <= JxRunRecord::s_quickEndMs;
    return badly && soon ? run.loopCount + 1 : 0;
}

QList<JxRunReports::File> JxLastRun::reportFiles(const JxEndedRun &run, const Cause &cause)
{
    QString log = JxRunReports::crashLogStart(QStringLiteral("Ended Unexpectedly"), run.endedMs);
    // No stack survives such an end, so the element stays empty.
    log += QLatin1String("\n    <CallStack/>\n    <UnexpectedEnd");
    JxXmlText::appendAttribute(log, u"Cause", cause.text);
    JxXmlText::appendAttribute(log, u"Started", isoTime(run.startedMs));
    JxXmlText::appendAttribute(log, u"LastSeen", isoTime(run.endedMs));
    JxXmlText::appendAttribute(log, u"Pid", QString::number(run.pid));
    JxXmlText::appendAttribute(log, u"Version", run.appVersion);
    if (!cause.freezeReport.isEmpty())
        JxXmlText::appendAttribute(log, u"FreezeReport", cause.freezeReport);
    if (cause.oomKills > 0)
        JxXmlText::appendAttribute(log, u"OomKills", QString::number(cause.oomKills));
    log += QLatin1String("/>\n    <MemorySamples>");
    for (const auto &sample : run.samples) {
        log += QLatin1String("\n        <Sample");
        JxXmlText::appendAttribute(log, u"Time", isoTime(sample.first));
        JxXmlText::appendAttribute(log, u"ResidentKiB", QString::number(sample.second));
        log += QLatin1String("/>");
    }
    log += QLatin1String("\n    </MemorySamples>\n</Exception>\n");
    QList<JxRunReports::File> files{{QStringLiteral("crashinfo.xml"), log.toUtf8()}};
    QByteArray crumbs;
    for (const auto &crumb : run.breadcrumbs)
        crumbs += isoTime(crumb.first).toLatin1() + " breadcrumb " + crumb.second.toUtf8() + '\n';
    if (!crumbs.isEmpty())
        files.append({QStringLiteral("qt_messages.txt"), crumbs});
    return files;
}

void JxLastRun::atStart()
{
    // Returning while disabled leaves s_started false, so enabling later can still begin the
    // record.
    if (s_started || !JxRunRecord::enabled())
        return;
    s_started = true;
    const QString folder = JxRunRecord::folder();
    if (folder.isEmpty())
        return;
    const QByteArray boot = JxRunRecord::bootId();
    const QString pending = JxReportDelivery::pendingFolder();
    int loop = 0;
    for (const JxEndedRun &run : JxRunRecord::endedRuns(folder)) {
        // Overwritten on each pass: the last run listed decides, and with none listed the count
        // stays 0.
        loop = nextLoopCount(run);
        bool told = true;
        if (run.ending == JxRunFile::Running) {
            // A hang report is named only while its archive is still in the pending folder.
            const bool freezeKept = !run.freezeGuid.isEmpty() && !pending.isEmpty()
                && QFileInfo::exists(JxPendingReports(pending).archivePath(run.freezeGuid));
            const Cause cause = causeOf(run, JxRunRecord::oomKills(run.cgroup), boot, freezeKept);
            // The version and loop count are those of the ended run, since the application may
            // have been updated since.
            told = JxRunReports::keep(QUuid::createUuid().toString(QUuid::WithoutBraces),
                                      JxRunReports::s_endedUnexpectedly, run.appVersion, run.loopCount,
                                      reportFiles(run, cause));
        }
        // A report that could not be kept is tried again at the next start.
        if (told)
            QFile::remove(run.path);
    }
    const JxHostNames names = JxHostNames::resolve(CCrashHandler::GetInstance()->m_appName);
    // The helper writes a crash's descriptor too: it learns the count here.
    if (JxRunRecord::begin(folder, loop, names.appVersion))
        JxCrashHelper::updateContext();
}

int crRecordRunEnds(bool enable)
{
    JxRunRecord::setEnabled(enable);
    // Installed already: the run begins now.
    if (enable && !CCrashHandler::GetInstance()->m_crashGuid.isEmpty())
        JxLastRun::atStart();
    return 0;
}

int crGetCrashLoopCount(void)
{
    return JxRunRecord::loopCount();
}
