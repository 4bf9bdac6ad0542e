// SPDX-License-Identifier: MIT
#include "JxRunRecord_p.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QStandardPaths>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <time.h>
#include <unistd.h>

#include "JxPrivateFiles_p.h"

namespace {

// Records the running process in a shared mapped file, so that a later start can tell how a run
// that left its file behind ended. JxRunRecord::begin fills the file, publishes it through s_file
// and starts the sampling thread, the signal handlers and the exit and fork hooks. The note
// functions load s_file and do nothing while it is null. A normal exit clears s_file and unlinks
// the file. JxRunRecord::endedRuns reads what is left in the folder and reports the runs whose
// process is gone.
std::atomic<bool> s_enabled{false};
// Null before begin, after endNormally and in a forked child. The mapping is not undone when this
// is cleared, so a thread that loaded the pointer just before can still write through it.
std::atomic<JxRunFile *> s_file{nullptr};
QByteArray s_path; // of this run's file, for its removal at exit
struct sigaction s_previousTerm;
struct sigaction s_previousHup;

// Wall clock, because the times are compared across processes and boots. 5 s and 7999999 ns give
// 5007.
qint64 nowMs()
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Cuts to size - 1 bytes and always terminates; size must be at least 1, or the subtraction wraps.
void copyText(char *to, size_t size, const QByteArray &from)
{
    const size_t n = std::min(size - 1, size_t(from.size()));
    std::memcpy(to, from.constData(), n);
    to[n] = 0;
}

// The length is bounded by the field, so text without a terminator is not read past its end.
QString textOf(const char *from, size_t size)
{
    return QString::fromUtf8(from, int(strnlen(from, size)));
}

QByteArray readSmall(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return {};
    return file.read(64 * 1024);
}

// Field 22 of /proc/PID/stat, counted after the command's closing
// parenthesis: the command may hold spaces and parentheses itself.
quint64 processStart(qint64 pid)
{
    const QByteArray stat = readSmall(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return 0;
    // The text after ") " starts at field 3, the state, so field 22 has index 22 - 3 = 19.
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    return fields.size() > 19 ? fields[19].toULongLong() : 0;
}

// Where the run's memory is accounted: the memory controller's cgroup,
// "v1:PATH" on a legacy hierarchy, "v2:PATH" on the unified one.
QString ownCgroup()
{
    QString unified;
    for (const QByteArray &line : readSmall(QStringLiteral("/proc/self/cgroup")).split('\n')) {
        const QList<QByteArray> fields = line.split(':');
        if (fields.size() < 3)
            continue;
        // Cut by length rather than taken from fields[2], since a path may hold colons: for
        // "0::/a:b" it skips 1 + 0 + 2 bytes and keeps "/a:b".
        const QString path = QString::fromUtf8(line.mid(fields[0].size() + fields[1].size() + 2).trimmed());
        if (fields[0] == "0" && fields[1].isEmpty())
            unified = QStringLiteral("v2:") + path;
        else if (fields[1].split(',').contains("memory"))
            return QStringLiteral("v1:") + path;
    }
    // The unified line is only remembered until here, because on a mixed setup a later line may
    // name the legacy memory controller, which then wins.
    return unified;
}

qint64 residentKiB()
{
    const QList<QByteArray> fields = readSmall(QStringLiteral("/proc/self/statm")).split(' ');
    // The second field counts resident pages; with 4096-byte pages each one adds 4 KiB. -1 means
    // it could not be read.
    return fields.size() > 1 ? fields[1].toLongLong() * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}

void sample(JxRunFile *file)
{
    const qint64 at = nowMs();
    // The counter only grows and the remainder picks the slot, so with 180 slots index 180
    // overwrites the oldest sample in slot 0.
    const quint64 index = file->nextSample.fetch_add(1);
    JxRunFile::Sample &slot = file->samples[index % JxRunFile::s_samples];
    slot.residentKiB.store(residentKiB());
    // Stored after the size: a slot used for the first time keeps time 0, which readers skip,
    // until its size is in.
    slot.timeMs.store(at);
    file->lastAliveMs.store(at);
}

// A second is fine enough for a memory curve and costs one read of statm.
void sampleEverySecond(JxRunFile *file)
{
    for (;;) {
        // Once endNormally has cleared s_file, the thread ends at its next pass.
        if (s_file.load() != file)
            return;
        sample(file);
        struct timespec second = {1, 0};
        // nanosleep writes the remaining time back, so an interrupted sleep goes on with the rest
        // instead of a new full second.
        while (nanosleep(&second, &second) != 0 && errno == EINTR) {
        }
    }
}

// The host's own handler, or the default action, still ends the run: this
// one only notes that the session asked.
void noteAndChain(int sig, siginfo_t *info, void *context)
{
    // Noted before chaining, as the earlier action may not return.
    JxRunRecord::noteSignal(sig);
    const struct sigaction &previous = sig == SIGTERM ? s_previousTerm : s_previousHup;
    // The flag tells which member of the handler union is valid.
    if (previous.sa_flags & SA_SIGINFO) {
        if (previous.sa_sigaction)
            previous.sa_sigaction(sig, info, context);
        return;
    }
    if (previous.sa_handler == SIG_IGN)
        return;
    if (previous.sa_handler != SIG_DFL && previous.sa_handler) {
        previous.sa_handler(sig);
        return;
    }
    signal(sig, SIG_DFL);
    // The signal is blocked while its handler runs, so this one stays pending and the default
    // action ends the process when the handler returns.
    raise(sig);
}

void watchSessionSignals()
{
    for (int sig : {SIGTERM, SIGHUP}) {
        struct sigaction action = {};
        action.sa_sigaction = noteAndChain;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(sig, &action, sig == SIGTERM ? &s_previousTerm : &s_previousHup);
    }
}

void atExit()
{
    JxRunRecord::endNormally();
}

// A forked child is a run of its own that nobody recorded: it must neither
// write into its parent's file nor remove it at its exit.
void forkedChild()
{
    // The child inherits the shared mapping, so only the null pointer keeps its notes out of the
    // parent's file.
    s_file.store(nullptr);
}

// Makes one path component of any name: "My App/2" becomes "My_App_2", ".." becomes "_.." and an
// empty name "_".
QString safeName(QString name)
{
    for (QChar &c : name)
        if (!c.isLetterOrNumber() && c != QLatin1Char('-') && c != QLatin1Char('_') && c != QLatin1Char('.'))
            c = QLatin1Char('_');
    return name.isEmpty() || name.startsWith(QLatin1Char('.')) ? QStringLiteral("_") + name : name;
}

} // namespace

QString JxRunRecord::folder()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty())
        return {};
    QString app = QCoreApplication::applicationName();
    // Without an application name, the executable's file name tells the applications apart.
    if (app.isEmpty())
        app = QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).fileName();
    QString path = data + QStringLiteral("/jxcrashrpt");
    if (!QDir().mkpath(data) || !JxPrivateFiles::ensureOwnFolder(path))
        return {};
    path += QStringLiteral("/runs");
    if (!JxPrivateFiles::ensureOwnFolder(path))
        return {};
    path += QLatin1Char('/') + safeName(app.left(100));
    if (!JxPrivateFiles::ensureOwnFolder(path))
        return {};
    return path + QLatin1Char('/');
}

void JxRunRecord::setEnabled(bool enable)
{
    s_enabled.store(enable);
}

bool JxRunRecord::enabled()
{
    return s_enabled.load();
}

bool JxRunRecord::begin(const QString &folder, int loopCount, const QString &appVersion)
{
    if (s_file.load() || folder.isEmpty())
        return false;
    const QByteArray path = QFile::encodeName(folder + QStringLiteral("%1.run").arg(getpid()));
    // Truncating drops what an earlier process with the same pid left; O_NOFOLLOW refuses a
    // symbolic link in its place.
    const int fd = open(path.constData(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    void *at = MAP_FAILED;
    // fchmod also covers a file that already existed with another mode. The size must be set
    // before the mapping is written, since access beyond the end of a file raises SIGBUS.
    if (fchmod(fd, 0600) == 0 && ftruncate(fd, sizeof(JxRunFile)) == 0)
        at = mmap(nullptr, sizeof(JxRunFile), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (at == MAP_FAILED) {
        unlink(path.constData());
        return false;
    }
    auto *file = static_cast<JxRunFile *>(at); // zeroed by ftruncate
    file->version = JxRunFile::s_version;
    file->pid = getpid();
    file->startedMs = nowMs();
    file->processStart = processStart(getpid());
    copyText(file->bootId, sizeof file->bootId, bootId());
    copyText(file->appVersion, sizeof file->appVersion, appVersion.toUtf8());
    const QString cgroup = ownCgroup();
    copyText(file->cgroup, sizeof file->cgroup, cgroup.toUtf8());
    // The baseline against which a later count shows kills that happened during this run.
    file->oomKillsAtStart = oomKills(cgroup);
    file->loopCount = loopCount;
    // Gives a run killed before its first sample an end time too.
    file->lastAliveMs.store(file->startedMs);
    // Last: a reader takes a file without it for one cut short.
    std::atomic_thread_fence(std::memory_order_release);
    file->magic = JxRunFile::s_magic;
    // Set before s_file is published, because endNormally unlinks this path as soon as it finds a
    // file there.
    s_path = path;
    s_file.store(file);
    sample(file);
    watchSessionSignals();
    std::atexit(atExit);
    pthread_atfork(nullptr, nullptr, forkedChild);
    std::thread(sampleEverySecond, file).detach();
    return true;
}

namespace {
int s_adoptedLoopCount = -1;
}

int JxRunRecord::loopCount()
{
    const JxRunFile *file = s_file.load();
    // A run recorded by this process wins over an adopted count.
    return file ? file->loopCount : s_adoptedLoopCount;
}

void JxRunRecord::adoptLoopCount(int count)
{
    s_adoptedLoopCount = count;
}

void JxRunRecord::noteCrash()
{
    if (JxRunFile *file = s_file.load()) {
        // The time goes in before the state, so a reader that finds Crashed also finds when.
        file->endedMs.store(nowMs());
        file->ending.store(JxRunFile::Crashed);
    }
}

void JxRunRecord::noteSignal(int sig)
{
    if (JxRunFile *file = s_file.load()) {
        // The ending stays Running, since the host's own handler may let the process go on.
        file->signalSeen.store(sig);
        file->endedMs.store(nowMs());
    }
}

void JxRunRecord::noteFreeze(const char *guid)
{
    JxRunFile *file = s_file.load();
    if (!file)
        return;
    if (!guid) {
        file->freezing.store(0);
        return;
    }
    const size_t n = std::min(sizeof file->freezeGuid - 1, strlen(guid));
    std::memcpy(file->freezeGuid, guid, n);
    file->freezeGuid[n] = 0;
    // Raised only after the guid is complete. The null call lowers the flag and leaves the old
    // guid in place.
    file->freezing.store(1);
}

void JxRunRecord::noteBreadcrumb(const char *category, const char *message)
{
    JxRunFile *file = s_file.load();
    if (!file || !message)
        return;
    // Each caller gets an index of its own. Index 70 goes to slot 70 % 64 = 6, with stamp 141
    // while it is written and 142 when whole.
    const quint64 index = file->nextBreadcrumb.fetch_add(1);
    JxRunFile::Breadcrumb &slot = file->breadcrumbs[index % JxRunFile::s_breadcrumbs];
    slot.stamp.store(2 * index + 1);
    slot.timeMs = nowMs();
    size_t used = 0;
    auto append = [&](const char *text) {
        // The room shrinks with each piece: after "net: " takes 5 of the 239 usable bytes, a
        // 300-byte message keeps 234.
        const size_t n = std::min(sizeof slot.text - 1 - used, strlen(text));
        std::memcpy(slot.text + used, text, n);
        used += n;
    };
    if (category && *category) {
        append(category);
        append(": ");
    }
    append(message);
    slot.text[used] = 0;
    // Release order keeps the text and time from appearing after the even stamp that declares them
    // whole.
    slot.stamp.store(2 * index + 2, std::memory_order_release);
}

void JxRunRecord::endNormally()
{
    // The exchange lets one caller alone do the removal, and a second call finds null.
    JxRunFile *file = s_file.exchange(nullptr);
    if (!file || file->pid != getpid())
        return;
    // Stored before the unlink, so a file that could not be removed still tells of a normal exit.
    file->ending.store(JxRunFile::Exited);
    unlink(s_path.constData());
}

QList<JxEndedRun> JxRunRecord::endedRuns(const QString &folder)
{
    QList<JxEndedRun> runs;
    if (folder.isEmpty())
        return runs;
    const QDir dir(folder);
    const QByteArray boot = bootId();
    for (const QString &name : dir.entryList({QStringLiteral("*.run")}, QDir::Files | QDir::NoSymLinks)) {
        const QString path = dir.filePath(name);
        // Read through a private mapping, as it was written: atomics and all.
        const int fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat info;
        void *at = MAP_FAILED;
        const bool ours = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid();
        // Another size leaves MAP_FAILED, and the file is then handled as one cut short.
        if (ours && info.st_size == qint64(sizeof(JxRunFile)))
            at = mmap(nullptr, sizeof(JxRunFile), PROT_READ, MAP_PRIVATE, fd, 0);
        close(fd);
        // A file not whole yet may be one a run is beginning this moment.
        const qint64 namedPid = name.chopped(4).toLongLong();
        // Signal 0 only tests for the process: "4711.run" asks for pid 4711. ESRCH alone counts as
        // gone, as EPERM means it exists under another user. A name without a number gives 0 and
        // is left alone.
        const bool namedGone = namedPid > 0 && namedPid != getpid() && kill(pid_t(namedPid), 0) != 0 && errno == ESRCH;
        if (!ours)
            continue;
        if (at == MAP_FAILED) {
            if (namedGone)
                QFile::remove(path); // cut short: nothing to tell
            continue;
        }
        // Covers every way out of this pass, so what the run keeps must be copied out of the
        // mapping.
        const auto unmap = qScopeGuard([at] { munmap(at, sizeof(JxRunFile)); });
        const JxRunFile &copy = *static_cast<const JxRunFile *>(at);
        if (copy.magic != JxRunFile::s_magic || copy.version != JxRunFile::s_version) {
            if (namedGone)
                QFile::remove(path);
            continue;
        }
        JxEndedRun run;
        run.bootId = QByteArray(copy.bootId, int(strnlen(copy.bootId, sizeof copy.bootId)));
        // The same process still runs: nothing ended.
        if (copy.pid == getpid()
            || (run.bootId == boot && (kill(pid_t(copy.pid), 0) == 0 || errno == EPERM)
                && processStart(copy.pid) == copy.processStart))
            continue;
        // A run gets here when its boot is over, its pid is unused, or the pid now belongs to a
        // process with another start time. The file stays; the path tells the caller which one it
        // was.
        run.path = path;
        run.pid = copy.pid;
        run.startedMs = copy.startedMs;
        run.ending = copy.ending.load();
        // A run killed without warning noted no end, so its last sample's time stands in.
        run.endedMs = copy.endedMs.load() ? copy.endedMs.load() : copy.lastAliveMs.load();
        run.appVersion = textOf(copy.appVersion, sizeof copy.appVersion);
        run.cgroup = textOf(copy.cgroup, sizeof copy.cgroup);
        run.oomKillsAtStart = copy.oomKillsAtStart;
        run.loopCount = copy.loopCount;
        run.signalSeen = copy.signalSeen.load();
        run.freezing = copy.freezing.load() != 0;
        run.freezeGuid = textOf(copy.freezeGuid, sizeof copy.freezeGuid);
        QList<QPair<quint64, QPair<qint64, QString>>> crumbs;
        for (const JxRunFile::Breadcrumb &slot : copy.breadcrumbs) {
            const quint64 stamp = slot.stamp.load();
            // An odd stamp marks a breadcrumb whose writing was cut off, and 0 a slot never used.
            if (stamp != 0 && stamp % 2 == 0)
                crumbs.append({stamp, {slot.timeMs, textOf(slot.text, sizeof slot.text)}});
        }
        // Slot order is not age once the ring has wrapped: after 65 breadcrumbs slot 0 holds stamp
        // 130 and slot 1 stamp 4.
        std::sort(crumbs.begin(), crumbs.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        for (const auto &crumb : std::as_const(crumbs))
            run.breadcrumbs.append(crumb.second);
        for (const JxRunFile::Sample &slot : copy.samples)
            if (slot.timeMs.load() > 0)
                run.samples.append({slot.timeMs.load(), slot.residentKiB.load()});
        std::sort(run.samples.begin(), run.samples.end());
        runs.append(run);
    }
    std::sort(runs.begin(), runs.end(), [](const JxEndedRun &a, const JxEndedRun &b) { return a.startedMs < b.startedMs; });
    return runs;
}

qint64 JxRunRecord::oomKills(const QString &cgroup)
{
    // The text comes from a run file and becomes part of a path, so it must not climb out of the
    // cgroup tree.
    if (cgroup.contains(QLatin1String("..")))
        return -1;
    QString file;
    if (cgroup.startsWith(QLatin1String("v1:")))
        file = QStringLiteral("/sys/fs/cgroup/memory") + cgroup.mid(3) + QStringLiteral("/memory.oom_control");
    else if (cgroup.startsWith(QLatin1String("v2:")))
        file = QStringLiteral("/sys/fs/cgroup") + cgroup.mid(3) + QStringLiteral("/memory.events");
    else
        return -1;
    for (const QByteArray &line : readSmall(file).split('\n'))
        if (line.startsWith("oom_kill "))
            return line.mid(9).trimmed().toLongLong();
    return -1;
}

QByteArray JxRunRecord::bootId()
{
    // Trimmed of its newline so that it compares equal to the copy in a run file; empty when
    // unreadable.
    return readSmall(QStringLiteral("/proc/sys/kernel/random/boot_id")).trimmed();
}
