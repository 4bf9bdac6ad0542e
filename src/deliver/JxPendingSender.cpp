// SPDX-License-Identifier: MIT
#include "JxPendingSender_p.h"

#include "CCrashHandler.h"
#include "CJxSystemServices.h"
#include "JxCrashSignals_p.h"
#include "JxReportDelivery_p.h"

#include <QMutexLocker>
#include <QNetworkReply>
#include <QThreadPool>
#include <optional>

namespace {

// A host's network service without a transfer timeout of its own could hold
// the sender for ever; no upload of a report takes this long.
constexpr int sLongestUploadMs = 10 * 60 * 1000;
constexpr qint64 sLongestWaitMs = 24 * 60 * 60 * 1000;
// Another process that holds the store longer than the wait for it.
constexpr qint64 sLockRetrySeconds = 30;
static_assert(JxPendingReports::claimSeconds * 1000 > sLongestUploadMs, "a claim outlasts every upload");

} // namespace

JxPendingSender *JxPendingSender::instance()
{
    static JxPendingSender *sender = new JxPendingSender;
    return sender;
}

JxPendingSender::JxPendingSender()
    : m_pool(new QThreadPool(this))
{
    // One worker: the steps of the store follow each other, never overlap.
    m_pool->setMaxThreadCount(1);
    m_wake.setSingleShot(true);
    connect(&m_wake, &QTimer::timeout, this, &JxPendingSender::kick);
    m_replyLimit.setSingleShot(true);
    m_replyLimit.setInterval(sLongestUploadMs);
}

void JxPendingSender::start()
{
    // Queued: it runs once the host's event loop does, not during start-up.
    QMetaObject::invokeMethod(this, &JxPendingSender::kick, Qt::QueuedConnection);
}

int JxPendingSender::sendAll()
{
    int count = 0;
    {
        QMutexLocker locker(&JxPendingReports::lock());
        JxPendingReports store(JxReportDelivery::pendingFolder());
        // Without the lock a mark could undo another process's claim.
        const bool locked = store.lockAcrossProcesses(JxPendingReports::hostWaitMs);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (JxPendingReport report : locked ? store.scan(now) : QList<JxPendingReport>()) {
            report.agreed = true;
            report.nextAttempt = now;
            if (store.update(report))
                ++count;
        }
    }
    // Without an installation there is no address yet: they go at its start.
    if (CCrashHandler::GetInstance()->m_mainThreadId)
        kick();
    return count;
}

void JxPendingSender::kick()
{
    if (m_busy) {
        m_again = true;
        return;
    }
    // A host without a service: its reports wait, their attempts untouched.
    if (CCrashHandler::GetInstance()->m_uploadAddress.isEmpty()) {
        Q_EMIT idle();
        return;
    }
    m_busy = true;
    m_wake.stop();
    runStep(nullptr, {});
}

// One step on the worker: what the last post's answer means for its report,
// then the next due report, read and encoded.
void JxPendingSender::runStep(const JxPendingReport *done, const JxReportUpload::Outcome &outcome)
{
    const QString address = CCrashHandler::GetInstance()->m_uploadAddress;
    const std::optional<JxPendingReport> finished = done ? std::optional<JxPendingReport>(*done) : std::nullopt;
    m_pool->start([this, address, finished, outcome] {
        const Step step = prepare(address, finished ? &*finished : nullptr, outcome);
        QMetaObject::invokeMethod(this, [this, step] { onPrepared(step); }, Qt::QueuedConnection);
    });
}

JxPendingSender::Step JxPendingSender::prepare(const QString &address, const JxPendingReport *done,
                                               const JxReportUpload::Outcome &outcome)
{
    Step step;
    QByteArray archive;
    const QString folder = JxReportDelivery::pendingFolder();
    for (;;) {
        std::optional<JxPendingReport> chosen;
        {
            QMutexLocker locker(&JxPendingReports::lock());
            JxPendingReports store(folder);
            // Two starts of the host may look for due reports at once: the
            // choice of one and its claim are a single step for both.
            const bool locked = store.lockAcrossProcesses(JxPendingReports::hostWaitMs);
            const QDateTime now = QDateTime::currentDateTimeUtc();
            if (done) {
                step.doneGuid = done->guid;
                step.doneSent = outcome.sent;
                if (outcome.sent) {
                    store.remove(done->guid);
                } else {
                    JxPendingReport failed = *done;
                    failed.attempts = JxPendingReports::oneMoreAttempt(failed.attempts);
                    failed.nextAttempt = outcome.retryAt.isValid()
                        ? outcome.retryAt
                        : JxPendingReports::nextAttemptAfter(failed.attempts, now);
                    failed.claimedUntil = QDateTime();
                    store.update(failed);
                    step.doneAttempts = failed.attempts;
                }
                done = nullptr;
            }
            if (!locked) {
                step.wakeAt = now.addSecs(sLockRetrySeconds);
                return step;
            }
            for (JxPendingReport report : store.scan(now)) {
                // Kept without the user's agreement: only the host may send it.
                if (!report.agreed)
                    continue;
                // Being sent by another process: due again should that fail
                // without a word.
                const QDateTime dueAt = JxPendingReports::isClaimed(report, now)
                    ? std::max(report.nextAttempt, report.claimedUntil)
                    : report.nextAttempt;
                if (dueAt > now) {
                    if (!step.wakeAt.isValid() || dueAt < step.wakeAt)
                        step.wakeAt = dueAt;
                    continue;
                }
                if (!chosen && store.claim(&report, now))
                    chosen = report;
            }
        }
        if (!chosen)
            return step;
        // Read and checked outside the lock: an archive may be tens of
        // megabytes, and the host's main thread takes the lock to count or
        // discard.
        archive = JxPendingReports(folder).readArchive(*chosen);
        if (!archive.isEmpty()) {
            step.hasPost = true;
            step.report = *chosen;
            break;
        }
        // Damaged, or discarded by the host meanwhile.
        QMutexLocker locker(&JxPendingReports::lock());
        JxPendingReports(folder).remove(chosen->guid);
    }
    // Encoded outside the lock: the host may count its reports meanwhile.
    if (step.hasPost) {
        const JxPendingReport &report = step.report;
        step.post = JxReportUpload::makePost(
            address, archive, {report.mailTo, report.userEmail, report.guid, report.description});
    }
    return step;
}

void JxPendingSender::onPrepared(const Step &step)
{
    // Said once the store has recorded it.
    if (!step.doneGuid.isEmpty()) {
        if (step.doneSent)
            Q_EMIT reportSent(step.doneGuid);
        else
            Q_EMIT reportKept(step.doneGuid, step.doneAttempts);
    }
    // A crash of this process, on any thread, takes over; its workflow must
    // not share the network with a report of an earlier one.
    if (!step.hasPost || JxCrashSignals::crashInProgress()) {
        m_busy = false;
        if (step.wakeAt.isValid()) {
            const qint64 ms = QDateTime::currentDateTimeUtc().msecsTo(step.wakeAt);
            m_wake.start(int(qBound<qint64>(0, ms, sLongestWaitMs)));
        }
        if (m_again) {
            m_again = false;
            kick();
        } else {
            Q_EMIT idle();
        }
        return;
    }
    m_sending = step.report;
    CJxNetworkAccessManager *manager = GetJxSystemServices()->getNetworkAccessManager();
    QNetworkReply *reply = nullptr;
    if (manager) {
        m_post = std::make_unique<CJxNetworkAccessManager::PostRequest>(step.post);
        reply = manager->postForm(*m_post);
    }
    if (!reply) {
        finishStep({});
        return;
    }
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onFinished(reply); });
    m_replyLimit.disconnect();
    connect(&m_replyLimit, &QTimer::timeout, reply, &QNetworkReply::abort);
    m_replyLimit.start();
    if (reply->isFinished())
        QMetaObject::invokeMethod(this, [this, reply] { onFinished(reply); }, Qt::QueuedConnection);
}

void JxPendingSender::onFinished(QNetworkReply *reply)
{
    // A reply finished before the connection came may report twice.
    if (!m_post)
        return;
    m_replyLimit.stop();
    m_replyLimit.disconnect();
    const JxReportUpload::Outcome outcome = JxReportUpload::outcomeOf(reply, QDateTime::currentDateTimeUtc());
    reply->disconnect(this);
    reply->deleteLater();
    finishStep(outcome);
}

void JxPendingSender::finishStep(const JxReportUpload::Outcome &outcome)
{
    m_post.reset();
    const JxPendingReport done = m_sending;
    runStep(&done, outcome);
}
