// SPDX-License-Identifier: MIT
// Internal to the library, not part of its interface.
#ifndef JXRUNRECORD_P_H
#define JXRUNRECORD_P_H

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>
#include <atomic>

// The record of one run of the host, in a file of the user's own mapped at
// installation: when it started, its version and process, how it ended, and
// a ring of its last breadcrumbs and resident sizes. A run killed with
// SIGKILL or by the out-of-memory killer leaves the file behind; the next
// start reads it and tells how the run ended.
struct JxRunFile
{
    static constexpr quint32 s_magic = 0x4a585255; // "JXRU"
    static constexpr quint32 s_version = 1;
    static constexpr int s_breadcrumbs = 64;
    static constexpr int s_breadcrumbText = 240;
    static constexpr int s_samples = 180;

    enum Ending : int { Running, Crashed, Exited };

    struct Breadcrumb
    {
        std::atomic<quint64> stamp; // odd while written; 2 * index + 2 when whole
        qint64 timeMs;
        char text[s_breadcrumbText]; // "category: message", cut
    };
    struct Sample
    {
        std::atomic<qint64> timeMs; // 0: none yet
        std::atomic<qint64> residentKiB;
    };

    quint32 magic;
    quint32 version;
    qint64 pid;
    qint64 startedMs;       // UTC, milliseconds since the epoch
    quint64 processStart;   // /proc/PID/stat's start time: a reused pid is another process
    char bootId[40];
    char appVersion[64];
    char cgroup[512];       // the memory cgroup the run started in, "v1:PATH" or "v2:PATH"; empty when unknown
    qint64 oomKillsAtStart; // its count of out-of-memory kills then; -1 when unknown
    int loopCount;          // runs that ended badly soon after start, in a row, before this one
    std::atomic<int> ending;
    std::atomic<qint64> endedMs;
    std::atomic<int> signalSeen; // SIGTERM or SIGHUP came; 0 none
    std::atomic<int> freezing;   // a freeze report of this run was written and not answered yet
    char freezeGuid[40];
    std::atomic<qint64> lastAliveMs;
    std::atomic<quint64> nextBreadcrumb;
    std::atomic<quint64> nextSample;
    Breadcrumb breadcrumbs[s_breadcrumbs];
    Sample samples[s_samples];
};

static_assert(std::atomic<qint64>::is_always_lock_free && std::atomic<quint64>::is_always_lock_free,
              "the run file is read by a later process through lock-free atomics only");

// What a later start reads of a run that is over.
struct JxEndedRun
{
    QString path;
    qint64 pid = 0;
    qint64 startedMs = 0;
    qint64 endedMs = 0; // the end noted, or the last sign of life
    QByteArray bootId;
    QString appVersion;
    QString cgroup;
    qint64 oomKillsAtStart = -1;
    int loopCount = 0;
    int ending = JxRunFile::Running;
    int signalSeen = 0;
    bool freezing = false;
    QString freezeGuid;
    QList<QPair<qint64, QString>> breadcrumbs; // oldest first
    QList<QPair<qint64, qint64>> samples;      // (time, resident KiB), oldest first
};

namespace JxRunRecord {

// Runs that end badly within this time of their start count towards a loop.
constexpr qint64 s_quickEndMs = 60 * 1000;

// Where the runs of this application are recorded: a folder of the user's
// own under the user's data folder; empty when none could be had.
// Never in a signal handler.
QString folder();

// Whether the runs are recorded (crRecordRunEnds). Never in a signal handler.
void setEnabled(bool enable);
bool enabled();

// Maps the file of this run and starts the memory samples, once per
// process; loopCount is carried into it. False when no file could be had.
// Never in a signal handler.
bool begin(const QString &folder, int loopCount, const QString &appVersion);
// The current run's count; -1 before begin. In the crash helper, the
// crashed run's, as its context told it (adoptLoopCount). Never in a
// signal handler.
int loopCount();
void adoptLoopCount(int count);

// Notes of the run as it goes. Safe in a signal handler: atomic stores into
// the mapped file and clock_gettime only.
void noteCrash();
void noteSignal(int sig);
void noteFreeze(const char *guid); // null: the main thread answered again

// Records a breadcrumb in the ring, lock-free. Never in a signal handler.
void noteBreadcrumb(const char *category, const char *message);

// The run ended normally: its file goes. Never in a signal handler.
void endNormally();

// The runs of the folder whose process is gone, oldest first. Never in a
// signal handler.
QList<JxEndedRun> endedRuns(const QString &folder);

// The oom_kill count of a memory cgroup ("v1:PATH" or "v2:PATH", as the
// run file names it): memory.oom_control or memory.events; -1 when unknown.
qint64 oomKills(const QString &cgroup);
// The boot the machine is in now.
QByteArray bootId();

}

#endif
