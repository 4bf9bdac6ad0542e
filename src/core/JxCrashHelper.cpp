// SPDX-License-Identifier: MIT
#include "JxCrashHelper_p.h"

#include "JxCrashWalker_p.h"
#include "JxThreadUnwinder_p.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "CCrashHandler.h"
#include "CJxBacktrace.h"
#include "CJxSystemServices.h"
#include "CJxNetworkAccessManager.h"
#include "JxCrashSignals_p.h"
#include "JxMinimalReport_p.h"
#include "JxReportDelivery_p.h"
#include "JxHelperContext_p.h"
#include "JxSystemProfiler_p.h"

extern char **environ;

namespace {

// Everything the watchdog and the spawn touch after a crash is here, made at
// installation (and again in a forked child): no heap, no loader, no lock.
int s_wakeFd = -1;
int s_contextFd = -1;
std::atomic<bool> s_watchdogRunning{false};
std::atomic<bool> s_exitStarted{false};
bool s_spawnReady = false;
char s_helperPath[4096];
char s_pidText[24];
char s_recordFdText[] = "3";
char s_contextFdText[] = "4";
char s_pidOption[] = "--pid";
char s_recordOption[] = "--record-fd";
char s_contextOption[] = "--context-fd";
char *s_argv[8];
posix_spawn_file_actions_t s_actions;
bool s_actionsMade = false;
posix_spawnattr_t s_attributes;
QString s_hostImagePath;
QByteArray s_contextText; // the last context written, for a forked child
QString s_temporaryFolder;  // and the minimal report's place and agreement
bool s_agreed = false;

// A main thread that returns into exit() while a crash is reported waits
// at most this long for the crash path to end the process.
const qint64 s_exitWaitMs = 60000;

void sleepMs(long ms)
{
    struct timespec pause = {ms / 1000, (ms % 1000) * 1000000};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

// Whoever marked the report safe ends the process at once; should that
// never come, the watchdog does.
const qint64 s_endAfterSafeMs = 5000;

[[noreturn]] void endOnceSafe()
{
    const qint64 until = JxCrashSignals::monotonicMs() + s_endAfterSafeMs;
    while (JxCrashSignals::monotonicMs() < until)
        sleepMs(5);
    JxCrashSignals::endProcess();
}

// True once the report is safe; false when the helper is asked for or the
// step in process passes its deadline.
bool reportMadeInProcess(JxCrashRecord *record)
{
    for (;;) {
        if (record->state.load() == JxCrashRecord::ReportSafe)
            return true;
        if (record->need.load() != JxCrashRecord::NoNeed)
            return false;
        const qint64 deadline = record->deadlineMs.load();
        if (deadline != 0 && JxCrashSignals::monotonicMs() >= deadline)
            return false;
        sleepMs(2);
    }
}

// Takes the crash from whatever in this process still runs it: its next
// step parks. False when the report became safe meanwhile.
bool takeCrash(JxCrashRecord *record)
{
    int expected = JxCrashRecord::Captured;
    return record->state.compare_exchange_strong(expected, JxCrashRecord::HelperRunning);
}

// The helper's last act is to mark the report safe. One that cannot be
// started, ends (exit, signal, kill) before that, or stays in a step past
// its deadline, has not made the report: what it wrote stays, for the next
// party to finish.
bool reportMadeByHelper(JxCrashRecord *record)
{
    // Until its first step, the time to start and read the crashed process.
    record->deadlineMs.store(JxCrashSignals::monotonicMs() + JxCrashHelper::startDeadlineMs());
    record->phase.store(JxCrashRecord::None);
    const pid_t helper = JxCrashHelper::startHelper();
    if (helper < 0) {
        record->helperEnd.store(JxCrashRecord::HelperNotStarted);
        return false;
    }
    for (;;) {
        int status = 0;
        if (record->state.load() == JxCrashRecord::ReportSafe)
            return true;
        if (waitpid(helper, &status, WNOHANG) == helper) {
            record->helperEnd.store(JxCrashRecord::HelperEndedEarly);
            return record->state.load() == JxCrashRecord::ReportSafe;
        }
        const qint64 deadline = record->deadlineMs.load();
        if (deadline != 0 && JxCrashSignals::monotonicMs() >= deadline) {
            kill(helper, SIGKILL);
            waitpid(helper, &status, 0);
            record->helperEnd.store(JxCrashRecord::HelperPastDeadline);
            return record->state.load() == JxCrashRecord::ReportSafe;
        }
        sleepMs(2);
    }
}

// Whether the crashed thread, waiting for a workflow that never came, can
// still make the report itself: not with the heap's lock held, a fault in
// the workflow, or Qt's globals gone.
bool crashedThreadCanReport(const JxCrashRecord *record)
{
    const int need = record->need.load();
    return (need == JxCrashRecord::NoNeed || need == JxCrashRecord::NoWorkflow) && !s_exitStarted.load()
        && JxCrashSignals::crashedThreadCanReport();
}

// The watchdog. Blocked in read() until a crash wakes it; from there on it
// uses only atomics, clocks, posix_spawn, prctl, waitpid, the minimal
// report's system calls and the end of the process, so that a heap or
// loader lock held by the crashed thread cannot stop it. It never waits
// without a deadline, and each party that fails hands over to the next:
// the workflow in process, the helper, the crashed thread, the minimal report.
void *watch(void *)
{
    sigset_t all;
    sigfillset(&all);
    // A signal sent to the process must never be handled here.
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    if (JxCrashRecord *record = JxCrashRecords::current())
        record->watchdogTid = int(syscall(SYS_gettid));
    quint64 value = 0;
    while (read(s_wakeFd, &value, sizeof value) != ssize_t(sizeof value)) {
        if (errno != EINTR && errno != EAGAIN)
            sleepMs(50);
    }
    JxCrashRecord *record = JxCrashRecords::current();
    if (reportMadeInProcess(record) || !takeCrash(record))
        endOnceSafe();
    if (reportMadeByHelper(record))
        JxCrashSignals::endProcess();
    if (crashedThreadCanReport(record)) {
        // The crashed worker sees the helper gone and makes the report, each
        // of its steps under its deadline again.
        record->need.store(JxCrashRecord::NoNeed);
        record->deadlineMs.store(JxCrashSignals::monotonicMs() + JxCrashRecords::stepTimeout(JxCrashRecord::Capture));
        record->phase.store(JxCrashRecord::None);
        record->helperFailed.store(1);
        record->state.store(JxCrashRecord::Captured);
        if (reportMadeInProcess(record) || !takeCrash(record))
            endOnceSafe();
    }
    JxMinimalReport::write(record);
    JxCrashSignals::endProcess();
}

bool startWatchdog()
{
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // Its needs are small: a few frames of plain C.
    pthread_attr_setstacksize(&attributes, 64 * 1024);
    pthread_t thread;
    const bool started = pthread_create(&thread, &attributes, watch, nullptr) == 0;
    pthread_attr_destroy(&attributes);
    if (started)
        pthread_detach(thread);
    s_watchdogRunning.store(started);
    return started;
}

// A descriptor moved to a fixed number, which later copies replace in one step.
int onto(int made, int fixed)
{
    if (made < 0)
        return fixed;
    if (fixed < 0) {
        fixed = fcntl(made, F_DUPFD_CLOEXEC, 100);
    } else if (dup3(made, fixed, O_CLOEXEC) < 0) {
        fixed = -1;
    }
    close(made);
    return fixed;
}

// The helper may trace this process: a program the environment names is
// taken only where nobody but the user or root could have put it there. Why
// one was refused, or empty.
QString untrustedBecause(const QString &path)
{
    struct stat file;
    const QByteArray name = QFile::encodeName(path);
    if (stat(name.constData(), &file) != 0)
        return QStringLiteral("it does not exist");
    if (!S_ISREG(file.st_mode))
        return QStringLiteral("it is not a regular file");
    if (file.st_uid != geteuid() && file.st_uid != 0)
        return QStringLiteral("it belongs to another user");
    if (file.st_mode & (S_IWGRP | S_IWOTH))
        return QStringLiteral("others may write it");
    // Nor may others swap it for another in its folder.
    struct stat folder;
    const QByteArray parent = QFile::encodeName(QFileInfo(path).absolutePath());
    if (stat(parent.constData(), &folder) != 0 || (folder.st_uid != geteuid() && folder.st_uid != 0)
        || ((folder.st_mode & (S_IWGRP | S_IWOTH)) && !(folder.st_mode & S_ISVTX)))
        return QStringLiteral("others may replace it in its folder");
    return QString();
}

void findHelper()
{
    const QString path = JxCrashHelper::programPath();
    const QByteArray encoded = QFile::encodeName(path);
    s_spawnReady = !encoded.isEmpty() && size_t(encoded.size()) < sizeof s_helperPath;
    if (s_spawnReady)
        std::memcpy(s_helperPath, encoded.constData(), size_t(encoded.size()) + 1);
    if (path.isEmpty() || !QFileInfo(path).isExecutable())
        qWarning("jxcrashrpt: no crash helper at %s: a crash this process cannot report itself gets a minimal report",
                 qUtf8Printable(path));
}

// The helper's environment: these names (a trailing * takes every name
// that begins so) and nothing else of the host's, whose other variables
// may load code into a program that can trace it.
const char *const s_helperEnvironment[] = {
    "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY",                 // the display
    "LANG", "LANGUAGE", "LC_*",                                 // the locale
    "QT_QPA_*", "QT_PLUGIN_PATH", "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS",
    "QT_ENABLE_HIGHDPI_SCALING",                                // Qt's platform
    "XDG_*", "HOME",                                            // the user's folders
    "TMPDIR",                                                   // the temporary folder
    "JXCRASHRPT_*",                                             // the library's own
    "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS",            // a sanitized build's
};
// The system profiler's shell needs a search path; never the host's.
char s_helperPathVariable[] = "PATH=/usr/local/bin:/usr/bin:/bin";
char s_environmentText[32 * 1024];
char *s_environment[192];

bool helperMayHave(const char *variable)
{
    const char *eq = std::strchr(variable, '=');
    if (!eq)
        return false;
    const size_t length = size_t(eq - variable);
    for (const char *name : s_helperEnvironment) {
        const size_t n = std::strlen(name);
        if (name[n - 1] == '*' ? length >= n - 1 && std::strncmp(variable, name, n - 1) == 0
                               : length == n && std::strncmp(variable, name, n) == 0)
            return true;
    }
    return false;
}

// Copied out of the environment as it is now, so that the spawn reads only
// this memory. Never in a signal handler.
void prepareEnvironment()
{
    size_t used = 0;
    size_t count = 0;
    s_environment[count++] = s_helperPathVariable;
    for (char **variable = environ; variable && *variable; ++variable) {
        const size_t n = std::strlen(*variable) + 1;
        if (!helperMayHave(*variable) || used + n > sizeof s_environmentText
            || count + 1 >= sizeof s_environment / sizeof *s_environment)
            continue;
        std::memcpy(s_environmentText + used, *variable, n);
        s_environment[count++] = s_environmentText + used;
        used += n;
    }
    s_environment[count] = nullptr;
}

// The helper's arguments and file actions, for this process. No Qt: a
// forked child makes them again from its fork handler.
void prepareSpawn()
{
    if (!s_spawnReady)
        return;
    std::snprintf(s_pidText, sizeof s_pidText, "%d", int(getpid()));
    char **arg = s_argv;
    *arg++ = s_helperPath;
    *arg++ = s_pidOption;
    *arg++ = s_pidText;
    *arg++ = s_recordOption;
    *arg++ = s_recordFdText;
    *arg++ = s_contextOption;
    *arg++ = s_contextFdText;
    *arg = nullptr;
    if (s_actionsMade) {
        posix_spawn_file_actions_destroy(&s_actions);
        posix_spawnattr_destroy(&s_attributes);
    }
    posix_spawn_file_actions_init(&s_actions);
    posix_spawn_file_actions_adddup2(&s_actions, JxCrashRecords::fd(), JxCrashHelper::s_recordFdInHelper);
    posix_spawn_file_actions_adddup2(&s_actions, s_contextFd, JxCrashHelper::s_contextFdInHelper);
    // Its own descriptors only: the standard streams, the record and the
    // context. Whatever else of the host's is open stays the host's.
    posix_spawn_file_actions_addclosefrom_np(&s_actions, JxCrashHelper::s_contextFdInHelper + 1);
    posix_spawnattr_init(&s_attributes);
    // The watchdog blocks every signal and the host may ignore some: the
    // helper starts with neither.
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&s_attributes, &none);
    posix_spawnattr_setsigdefault(&s_attributes, &all);
    posix_spawnattr_setflags(&s_attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    s_actionsMade = true;
}

void writeContext(const QByteArray &text)
{
    // Written whole into a new memfd, then put in the old one's place: a
    // helper started at any moment reads one context or the other.
    const int made = memfd_create("jxcrashrpt-context", MFD_CLOEXEC);
    if (made < 0)
        return;
    qsizetype written = 0;
    while (written < text.size()) {
        const ssize_t n = write(made, text.constData() + written, size_t(text.size() - written));
        if (n <= 0) {
            close(made);
            return;
        }
        written += n;
    }
    s_contextFd = onto(made, s_contextFd);
    s_contextText = text;
}

// The wake-up, the spawn and the watchdog of this process, once its record
// and context are made.
void prepareProcess()
{
    s_wakeFd = onto(eventfd(0, EFD_CLOEXEC), s_wakeFd);
    prepareSpawn();
    startWatchdog();
}

// A random UUID's text without Qt, whose locks another thread of the
// parent may have held at the fork.
QByteArray newGuid()
{
    unsigned char bytes[16] = {};
    if (getrandom(bytes, sizeof bytes, 0) != ssize_t(sizeof bytes))
        return QByteArray();
    bytes[6] = (bytes[6] & 0x0f) | 0x40; // version 4
    bytes[8] = (bytes[8] & 0x3f) | 0x80; // the variant
    char text[37];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                  bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return QByteArray(text, 36);
}

// exit() runs this before the static destructors of everything that was
// made before installation: from here on Qt's globals may be gone.
void exitStarts()
{
    s_exitStarted.store(true);
    // A main thread that returns into exit() while a worker's crash is being
    // reported must not end the process with the host's status.
    if (!JxCrashSignals::crashInProgress())
        return;
    const qint64 until = JxCrashSignals::monotonicMs() + s_exitWaitMs;
    while (JxCrashSignals::monotonicMs() < until)
        sleepMs(10);
    JxCrashSignals::endProcess();
}

// A forked child is a process of its own: a GUID, a record, a context and a
// watchdog of its own, so that its report and its parent's never collide.
// Only the heap (which glibc makes safe across fork) and system calls: no
// Qt lock, no loader call.
void forkedChild()
{
    CCrashHandler *handler = CCrashHandler::GetInstance();
    const QByteArray guid = newGuid();
    if (!guid.isEmpty()) {
        QByteArray context = s_contextText;
        context.replace(handler->m_crashGuid.toLatin1(), guid);
        handler->m_crashGuid = QString::fromLatin1(guid);
        writeContext(context);
    }
    JxCrashSignals::forkedChild();
    JxCrashRecords::create();
    JxMinimalReport::prepare(s_temporaryFolder, handler->m_crashGuid, s_agreed,
                             CJxBacktrace::instance()->exceptionInformation());
    prepareProcess();
}

} // namespace

QString JxCrashHelper::hostImagePath()
{
    return s_hostImagePath.isEmpty() ? QCoreApplication::applicationFilePath() : s_hostImagePath;
}

void JxCrashHelper::setHostImagePath(const QString &path)
{
    s_hostImagePath = path;
}

QString JxCrashHelper::programPath()
{
    const QString shipped = JxSystemProfiler::libexecProgram(QStringLiteral("jxcrash-handler"));
    const QString chosen = qEnvironmentVariable("JXCRASHRPT_CRASH_HELPER");
    if (chosen.isEmpty())
        return shipped;
    const QString why = untrustedBecause(chosen);
    if (why.isEmpty()) {
        qInfo("jxcrashrpt: the crash helper is %s, as JXCRASHRPT_CRASH_HELPER chose", qUtf8Printable(chosen));
        return QFileInfo(chosen).absoluteFilePath();
    }
    qWarning("jxcrashrpt: JXCRASHRPT_CRASH_HELPER %s not taken (%s); the crash helper is %s", qUtf8Printable(chosen),
             qUtf8Printable(why), qUtf8Printable(shipped));
    return shipped;
}

// The crash log's Threads and the names of the crashed thread's frames,
// for a crash the process reports itself: the walker waiting beside this
// process walks every thread from outside, as a process cannot trace
// itself. Sent the crash as the workflow begins, it walks while the report
// files are made; bounded, and nothing of it is used when it does not
// answer in time.
void JxCrashHelper::startThreadsWalk()
{
    const JxCrashRecord *record = JxCrashRecords::current();
    if (record && record->pid == getpid())
        JxCrashWalker::start(*record);
}

namespace {

bool namesFromWalker(const QList<quint64> &addresses, JxCrashNames *names)
{
    JxCrashHelper::startThreadsWalk(); // when the workflow did not
    return JxCrashWalker::answer(names) && names->details.size() == addresses.size();
}

void threadsFromWalker(QString &xml, qint64, qint64)
{
    JxCrashHelper::startThreadsWalk();
    JxCrashNames names;
    if (JxCrashWalker::answer(&names) && names.threads.startsWith(QLatin1String("\n    <Threads"))
        && names.threads.endsWith(QLatin1String("</Threads>")))
        xml += names.threads;
}

}

void JxCrashHelper::install()
{
    static bool once = false;
    const bool first = !once;
    once = true;
    if (!first) {
        // A second installation keeps the watchdog; the context changes.
        updateContext();
        return;
    }
    JxCrashRecords::loadStepTimeouts();
    findHelper();
    JxCrashRecords::create();
    updateContext();
    prepareProcess();
    std::atexit(exitStarts);
    pthread_atfork(nullptr, nullptr, forkedChild);
    JxThreadUnwinder::setThreadsWriter(threadsFromWalker);
    JxThreadUnwinder::setCrashNamer(namesFromWalker);
    JxCrashWalker::install();
}

void JxCrashHelper::updateContext()
{
    if (!JxCrashRecords::current())
        return; // not installed: no helper to tell
    CCrashHandler *handler = CCrashHandler::GetInstance();
    writeContext(JxHelperContext::ofThisProcess().serialise());
    prepareEnvironment();
    s_temporaryFolder = QDir::tempPath();
    s_agreed = JxReportDelivery::userAgreedToSendAlways();
    JxMinimalReport::prepare(s_temporaryFolder, handler->m_crashGuid, s_agreed,
                             CJxBacktrace::instance()->exceptionInformation());
}

JxHelperContext JxCrashHelper::readContext(int fd)
{
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return JxHelperContext();
    file.seek(0);
    // Written by the crashed process's installation; bounded all the same.
    return JxHelperContext::parse(file.read(16 * 1024 * 1024));
}

void JxCrashHelper::wakeWatchdog()
{
    const quint64 one = 1;
    if (s_wakeFd >= 0)
        (void)!write(s_wakeFd, &one, sizeof one);
}

bool JxCrashHelper::watchdogRunning()
{
    return s_watchdogRunning.load();
}

void JxCrashHelper::requestHelper(JxCrashRecord::Need need)
{
    if (JxCrashRecord *record = JxCrashRecords::current()) {
        int expected = JxCrashRecord::NoNeed;
        record->need.compare_exchange_strong(expected, need);
    }
    wakeWatchdog();
}

bool JxCrashHelper::exitStarted()
{
    return s_exitStarted.load();
}

qint64 JxCrashHelper::startDeadlineMs()
{
    // To start, walk and hold the crashed process's threads, and load Qt.
    return qMax<qint64>(5000, 2 * JxCrashRecords::stepTimeout(JxCrashRecord::Capture));
}

pid_t JxCrashHelper::startHelper()
{
    if (!s_spawnReady)
        return -1;
    pid_t pid = -1;
    if (posix_spawn(&pid, s_helperPath, &s_actions, &s_attributes, s_argv, s_environment) != 0)
        return -1;
    // Yama's restricted mode lets only an ancestor trace; the helper is a child.
    prctl(PR_SET_PTRACER, long(pid), 0, 0, 0);
    if (JxCrashRecord *record = JxCrashRecords::current())
        record->ptracerSet.store(1);
    return pid;
}
