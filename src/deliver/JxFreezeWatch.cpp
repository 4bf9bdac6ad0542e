// SPDX-License-Identifier: MIT
// Freezes of the main thread: a timer on its event loop answers a
// heartbeat; a thread of the library's own sees when the answers stop, takes
// every thread's stack and keeps a report of kind "hang".
#include "crRunEnds.h"
#include "JxFreezeWatch_p.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QMutex>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <QUuid>
#include <QWaitCondition>
#include <atomic>
#include <csignal>
#include <execinfo.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "JxCrashSignals_p.h"
#include "JxFaultStart_p.h"
#include "JxMessageLog_p.h"
#include "JxPendingSender_p.h"
#include "JxRegisters_p.h"
#include "JxRunRecord_p.h"
#include "JxRunReports_p.h"
#include "JxSystemProfiler_p.h"
#include "JxThreadUnwinder_p.h"
#include "JxXmlText_p.h"

namespace {

std::atomic<qint64> s_lastBeatMs{0};

qint64 monotonicMs()
{
    return JxCrashSignals::monotonicMs();
}

qint64 realtimeMs()
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Where the main thread records its own stack when no helper can walk it:
// mapped when the watch starts, never on a stack or the heap.
struct SelfCapture
{
    static constexpr int s_maxFrames = 256;
    std::atomic<int> requested;
    std::atomic<int> done;
    int count;
    JxRegisterSet registers;
    quint64 pcs[s_maxFrames];
};
SelfCapture *s_self = nullptr;
int s_selfSignal = 0;
std::atomic<qint64> s_mainTid{0};

void recordOwnStack(int, siginfo_t *, void *context)
{
    SelfCapture *self = s_self;
    if (!self || !self->requested.load() || syscall(SYS_gettid) != s_mainTid.load())
        return;
    const int saved = errno;
    JxRegisters::capture(context, &self->registers);
    int count = backtrace(reinterpret_cast<void **>(self->pcs), SelfCapture::s_maxFrames);
    count = JxFaultStart::trim(self->pcs, count, SelfCapture::s_maxFrames, self->registers,
                               quintptr(__builtin_return_address(0)), false);
    self->count = count;
    self->requested.store(0);
    self->done.store(1);
    errno = saved;
}

bool prepareSelfCapture()
{
    if (s_self)
        return true;
    void *at = mmap(nullptr, sizeof(SelfCapture), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED)
        return false;
    s_self = static_cast<SelfCapture *>(at);
    // backtrace() loads its unwinder on first use: now, not in the handler.
    void *warm[4];
    backtrace(warm, 4);
    s_selfSignal = SIGRTMIN + 3;
    struct sigaction action = {};
    action.sa_sigaction = recordOwnStack;
    action.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    return sigaction(s_selfSignal, &action, nullptr) == 0;
}

// The main thread's own stack from its signal handler, named here; empty
// when it did not answer within waitMs.
QString mainThreadFromItself(qint64 pid, qint64 tid, int waitMs)
{
    if (!s_self)
        return {};
    s_self->done.store(0);
    s_self->requested.store(1);
    if (syscall(SYS_tgkill, pid_t(pid), pid_t(tid), s_selfSignal) != 0)
        return {};
    const qint64 deadline = monotonicMs() + waitMs;
    while (!s_self->done.load() && monotonicMs() < deadline)
        usleep(1000);
    s_self->requested.store(0);
    if (!s_self->done.load())
        return {};
    JxUnwoundThread thread;
    thread.tid = tid;
    thread.name = QStringLiteral("main");
    thread.crashed = true; // marked as the main one, as the walker marks it
    const int count = qBound(0, s_self->count, SelfCapture::s_maxFrames);
    for (int i = 0; i < count; ++i) {
        thread.pcs.append(s_self->pcs[i]);
        thread.exact.append(i == 0 && JxFaultStart::startsAtFault(s_self->pcs, count, s_self->registers));
    }
    QString xml;
    JxThreadUnwinder::appendThreads(xml, pid, {thread}, true);
    return xml;
}

// Every thread through the helper, which reads this process from outside;
// ptrace holds each thread still only while its own stack is walked.
QString everyThreadFromOutside(qint64 pid, qint64 mainTid)
{
    const QString program = JxSystemProfiler::libexecProgram(QStringLiteral("jxcrash-threads"));
    if (program.isEmpty())
        return {};
    QProcess walk;
    walk.start(program, {QStringLiteral("--threads-of"), QString::number(pid), QStringLiteral("--crashed"),
                         QString::number(mainTid)});
    if (!walk.waitForStarted(2000))
        return {};
    prctl(PR_SET_PTRACER, walk.processId(), 0, 0, 0);
    walk.write("g");
    walk.waitForBytesWritten(1000);
    walk.closeWriteChannel();
    const bool finished = walk.waitForFinished(5000);
    // A crash meanwhile has set its own tracer; otherwise nobody keeps the right.
    if (!JxCrashSignals::crashInProgress())
        prctl(PR_SET_PTRACER, 0, 0, 0, 0);
    if (!finished) {
        walk.kill();
        walk.waitForFinished(1000);
        return {};
    }
    const QString out = QString::fromUtf8(walk.readAllStandardOutput());
    if (walk.exitCode() != 0 || !out.startsWith(QLatin1String("\n    <Threads")) || !out.endsWith(QLatin1String("</Threads>")))
        return {};
    return out;
}

// The walk's threads with the main one as it recorded itself, in place of
// the walk's frameless entry; either alone when the other is empty.
QString withOwnMainThread(const QString &walked, const QString &own, qint64 mainTid)
{
    if (own.isEmpty() || walked.isEmpty())
        return own.isEmpty() ? walked : own;
    const qsizetype ownStart = own.indexOf(QLatin1String("\n        <Thread"));
    const qsizetype ownEnd = own.lastIndexOf(QLatin1String("</Thread>"));
    const qsizetype at = walked.indexOf(QStringLiteral("\n        <Thread Id=\"%1\"").arg(mainTid));
    const qsizetype close = at < 0 ? -1 : walked.indexOf(QLatin1String("/>"), at);
    if (ownStart < 0 || ownEnd < 0 || close < 0 || walked.indexOf(QLatin1Char('>'), at) < close)
        return own;
    QString merged = walked;
    merged.replace(at, close + 2 - at, own.mid(ownStart, ownEnd + 9 - ownStart));
    return merged;
}

class Heartbeat : public QObject
{
public:
    explicit Heartbeat(int intervalMs)
    {
        m_timer.setInterval(intervalMs);
        m_timer.setTimerType(Qt::CoarseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [] { s_lastBeatMs.store(monotonicMs()); });
        s_lastBeatMs.store(monotonicMs());
        m_timer.start();
    }

private:
    QTimer m_timer;
};

class Watcher : public QThread
{
public:
    Watcher(int thresholdMs, int intervalMs, qint64 mainTid)
        : m_threshold(thresholdMs), m_interval(intervalMs), m_mainTid(mainTid)
    {
        setObjectName(QStringLiteral("jxcrashrpt freeze watch"));
    }

    void stop()
    {
        {
            QMutexLocker locker(&m_mutex);
            m_stop = true;
            m_wake.wakeAll();
        }
        wait();
    }

protected:
    void run() override
    {
        QMutexLocker locker(&m_mutex);
        while (!m_stop) {
            m_wake.wait(&m_mutex, m_interval);
            if (m_stop || JxCrashSignals::crashInProgress())
                continue;
            locker.unlock();
            look();
            locker.relock();
        }
    }

private:
    void look()
    {
        const qint64 beat = s_lastBeatMs.load();
        const qint64 now = monotonicMs();
        if (m_guid.isEmpty()) {
            if (beat == m_reportedBeat || now - beat < m_threshold)
                return;
            m_reportedBeat = beat; // this freeze, whatever comes of it
            if (m_lastReportMs && now - m_lastReportMs < m_threshold)
                return;
            m_guid = QUuid::createUuid().toString(QUuid::WithoutBraces);
            m_freezeStartMs = beat;
            m_detectedAfterMs = now - beat;
            m_lastReportMs = now;
            m_freezeRealtimeMs = realtimeMs() - (now - beat);
            const qint64 before = monotonicMs();
            m_threads = everyThreadFromOutside(getpid(), m_mainTid);
            // A sandbox that refuses tracing leaves the walk without frames.
            if (!JxRunReports::callStackOf(m_threads, m_mainTid).contains(QLatin1String("<Frame")))
                m_threads = withOwnMainThread(m_threads, mainThreadFromItself(getpid(), m_mainTid, 500), m_mainTid);
            m_captureMs = monotonicMs() - before;
            m_messages = JxMessageLog::text();
            JxRunRecord::noteFreeze(m_guid.toLatin1().constData());
            keep(false, monotonicMs() - beat);
        } else if (beat != m_freezeStartMs) {
            keep(true, beat - m_freezeStartMs);
            JxRunRecord::noteFreeze(nullptr);
            m_guid.clear();
            m_threads.clear();
            m_messages.clear();
            // Agreed reports go as pending ones do, now that the loop runs.
            QMetaObject::invokeMethod(JxPendingSender::instance(), [] { JxPendingSender::instance()->start(); },
                                      Qt::QueuedConnection);
        }
    }

    void keep(bool ended, qint64 durationMs)
    {
        QString log = JxRunReports::crashLogStart(QStringLiteral("Application Not Responding"), m_freezeRealtimeMs);
        log += JxRunReports::callStackOf(m_threads, m_mainTid);
        log += QLatin1String("\n    <Freeze");
        JxXmlText::appendAttribute(log, u"ThresholdMs", QString::number(m_threshold));
        JxXmlText::appendAttribute(log, u"DetectedAfterMs", QString::number(m_detectedAfterMs));
        JxXmlText::appendAttribute(log, u"DurationMs", QString::number(durationMs));
        JxXmlText::appendAttribute(log, u"Ended", ended ? u"true" : u"false");
        JxXmlText::appendAttribute(log, u"CaptureMs", QString::number(m_captureMs));
        log += QLatin1String("/>");
        // The main thread is the one the freeze is about, not a crashed one.
        QString threads = m_threads;
        threads.replace(QLatin1String(" Crashed=\"true\""), QLatin1String(" Main=\"true\""));
        log += threads;
        log += QLatin1String("\n</Exception>\n");
        QList<JxRunReports::File> files{{QStringLiteral("crashinfo.xml"), log.toUtf8()}};
        if (!m_messages.isEmpty())
            files.append({QStringLiteral("qt_messages.txt"), m_messages});
        JxRunReports::keep(m_guid, JxRunReports::s_hang, QString(), JxRunRecord::loopCount(), files, ended);
    }

    const int m_threshold;
    const int m_interval;
    const qint64 m_mainTid;
    QMutex m_mutex;
    QWaitCondition m_wake;
    bool m_stop = false;
    // The freeze under way, if any.
    QString m_guid;
    qint64 m_freezeStartMs = 0;
    qint64 m_freezeRealtimeMs = 0;
    qint64 m_detectedAfterMs = 0;
    qint64 m_captureMs = 0;
    qint64 m_reportedBeat = -1;
    qint64 m_lastReportMs = 0;
    QString m_threads;
    QByteArray m_messages;
};

Heartbeat *s_heartbeat = nullptr;
Watcher *s_watcher = nullptr;

} // namespace

int JxFreezeWatch::setThreshold(int thresholdMs)
{
    if (thresholdMs < 0 || (thresholdMs > 0 && thresholdMs < s_minimumMs))
        return -1;
    QCoreApplication *app = QCoreApplication::instance();
    // Stopping needs no application: it may be gone already.
    if (thresholdMs > 0 && (!app || QThread::currentThread() != app->thread()))
        return -1;
    if (s_watcher) {
        s_watcher->stop();
        delete s_watcher;
        s_watcher = nullptr;
    }
    delete s_heartbeat;
    s_heartbeat = nullptr;
    if (thresholdMs == 0)
        return 0;
    s_mainTid.store(syscall(SYS_gettid));
    prepareSelfCapture();
    // Four answers a threshold: a freeze is seen within a quarter of it late.
    const int interval = qBound(25, thresholdMs / 4, 250);
    s_heartbeat = new Heartbeat(interval);
    s_watcher = new Watcher(thresholdMs, interval, s_mainTid.load());
    s_watcher->start();
    // After the loop has ended the host tidies up without it: no freeze.
    QObject::connect(app, &QCoreApplication::aboutToQuit, s_heartbeat, [] {
        if (s_watcher)
            s_watcher->stop();
    });
    return 0;
}

int crReportFreezes(int thresholdMs)
{
    return JxFreezeWatch::setThreshold(thresholdMs);
}
