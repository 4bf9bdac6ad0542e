// SPDX-License-Identifier: MIT
#include "JxCrashWalker_p.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "JxCrashSignals_p.h"
#include "JxFaultStart_p.h"
#include "JxSystemProfiler_p.h"

extern char **environ;

namespace {

// One walker: the socket that is its input and output, and its process.
struct Walker
{
    int socket = -1;
    pid_t pid = -1;
    int pidfd = -1; // kills and waits for it, even once another has reaped it
};

// The waiting walker, shared by the start thread (which starts and reaps
// it) and the crash path (which takes it). Held only for moments.
std::timed_mutex s_lock;
Walker s_waiting;
bool s_startAllowed = false; // no walker in a forked child, nor where the program is missing

// The start's arguments and environment, made at installation.
char s_program[4096];
char s_pidText[24];
char s_serveOption[] = "--serve";
char s_nowOption[] = "--walk-now";
char s_environmentText[8 * 1024];
char *s_environment[32];
char s_pathVariable[] = "PATH=/usr/bin:/bin";

// The walker the crash path took, and the walk asked of it: one per capture.
Walker s_crashWalk;
int s_requestSerial = -1;
qint64 s_answerDeadlineMs = 0;
bool s_answered = false;
bool s_answerOk = false;
JxCrashNames s_names;

void closeWalker(Walker *walker)
{
    if (walker->socket >= 0)
        close(walker->socket);
    if (walker->pidfd >= 0)
        close(walker->pidfd);
    *walker = Walker();
}

// What the walker gets of this process's environment: only what the
// library and a sanitized build read. It may trace this process: nothing
// else may load code into it.
void prepareEnvironment()
{
    size_t used = 0;
    size_t count = 0;
    s_environment[count++] = s_pathVariable;
    for (char **variable = environ; variable && *variable; ++variable) {
        const char *v = *variable;
        const bool wanted = std::strncmp(v, "JXCRASHRPT_", 11) == 0 || std::strncmp(v, "ASAN_OPTIONS=", 13) == 0
            || std::strncmp(v, "UBSAN_OPTIONS=", 14) == 0 || std::strncmp(v, "LSAN_OPTIONS=", 13) == 0;
        const size_t n = std::strlen(v) + 1;
        if (!wanted || used + n > sizeof s_environmentText || count + 1 >= sizeof s_environment / sizeof *s_environment)
            continue;
        std::memcpy(s_environmentText + used, v, n);
        s_environment[count++] = s_environmentText + used;
        used += n;
    }
    s_environment[count] = nullptr;
}

// The walker with one end of a socket pair as its input and output,
// nothing else of this process's open. now: walk at once, without reading
// everything first. No Qt.
bool spawnWalker(bool now, Walker *walker)
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return false;
    std::snprintf(s_pidText, sizeof s_pidText, "%d", int(getpid()));
    char *argv[5] = {s_program, s_serveOption, s_pidText, now ? s_nowOption : nullptr, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pair[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pair[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Whatever this thread blocks or the host ignores, the walker starts
    // with neither.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, s_program, &actions, &attributes, argv, s_environment);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(pair[1]);
    if (failed) {
        close(pair[0]);
        return false;
    }
    walker->socket = pair[0];
    walker->pid = pid;
    // Nobody else reaps it yet: the pid is still this child's.
    walker->pidfd = int(syscall(SYS_pidfd_open, pid, 0));
    return true;
}

// The start thread: starts the walker, then waits for its end to reap it.
// It costs nothing while the walker waits.
void *startAndReap(void *)
{
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    Walker started;
    {
        std::lock_guard<std::timed_mutex> locked(s_lock);
        if (!s_startAllowed || !spawnWalker(false, &started))
            return nullptr;
        s_waiting = started;
    }
    int status = 0;
    while (waitpid(started.pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::lock_guard<std::timed_mutex> locked(s_lock);
    // Still the waiting one (the crash path may have taken it): gone now.
    if (s_waiting.pid == started.pid)
        closeWalker(&s_waiting);
    return nullptr;
}

// A forked child is another process: its parent's walker walks the parent.
// Its socket must not stay open here either, or the walker would outlive
// the parent. The lock is held across the fork, so the state is whole.
void lockForFork()
{
    s_lock.lock();
}

void unlockAfterFork()
{
    s_lock.unlock();
}

void forkedChild()
{
    closeWalker(&s_waiting);
    closeWalker(&s_crashWalk);
    s_requestSerial = -1;
    s_answered = false;
    s_startAllowed = false;
    s_lock.unlock();
}

bool sendAll(int fd, const QByteArray &bytes, qint64 deadlineMs)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const qint64 left = deadlineMs - JxCrashSignals::monotonicMs();
        struct pollfd out = {fd, POLLOUT, 0};
        if (left <= 0 || (poll(&out, 1, int(left)) < 0 && errno != EINTR))
            return false;
        const ssize_t n = send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (n > 0)
            sent += n;
    }
    return true;
}

// The crash as the walker reads it: one line.
QByteArray request(const JxCrashRecord &record)
{
    const int count = qBound(0, record.frameCount.load(), int(JxCrashRecord::s_maxFrames));
    const QString registers = JxRegisters::toArgument(record.registers);
    QByteArray line = "walk " + QByteArray::number(record.crashTid) + ' '
        + (registers.isEmpty() ? QByteArray("-") : registers.toLatin1()) + ' ';
    // Frame 0 is the interrupted instruction where the capture began at the
    // signal's context: named there, not at a call before it.
    line += JxFaultStart::startsAtFault(record.addresses, count, record.registers) ? "1 " : "0 ";
    line.reserve(line.size() + qsizetype(count) * 17 + 2);
    for (int i = 0; i < count; ++i) {
        if (i)
            line += ',';
        line += QByteArray::number(record.addresses[i], 16);
    }
    if (count == 0)
        line += '-';
    line += '\n';
    return line;
}

// Ends a walker that did not answer in time, and reaps it when this
// thread started it. Bounded.
void killWalk(Walker *walker, bool reapHere)
{
    if (walker->pidfd >= 0)
        syscall(SYS_pidfd_send_signal, walker->pidfd, SIGKILL, nullptr, 0);
    else if (reapHere && walker->pid > 0)
        kill(walker->pid, SIGKILL);
    if (reapHere && walker->pid > 0) {
        const qint64 until = JxCrashSignals::monotonicMs() + 500;
        int status = 0;
        while (waitpid(walker->pid, &status, WNOHANG) == 0 && JxCrashSignals::monotonicMs() < until)
            usleep(2000);
    }
    closeWalker(walker);
}

bool s_crashWalkFresh = false;

// The answer: "JXW <length>\n" and that many bytes.
bool readAnswer(int fd, qint64 deadlineMs, QByteArray *block)
{
    QByteArray got;
    qsizetype header = -1;
    qsizetype length = -1;
    // On the heap: a crash on the main thread runs this on its signal stack.
    QByteArray buffer(64 * 1024, Qt::Uninitialized);
    for (;;) {
        if (header < 0 && (header = got.indexOf('\n')) >= 0) {
            bool ok = false;
            length = got.startsWith("JXW ") ? got.mid(4, header - 4).toLongLong(&ok) : -1;
            // Bounded: a walker that says more is not believed.
            if (!ok || length < 0 || length > (qsizetype(64) << 20))
                return false;
        }
        if (header >= 0 && got.size() - header - 1 >= length) {
            *block = got.mid(header + 1, length);
            return true;
        }
        if (header < 0 && got.size() > 64)
            return false;
        const qint64 left = deadlineMs - JxCrashSignals::monotonicMs();
        struct pollfd in = {fd, POLLIN, 0};
        if (left <= 0)
            return false;
        const int ready = poll(&in, 1, int(left));
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready <= 0)
            continue;
        const ssize_t n = recv(fd, buffer.data(), size_t(buffer.size()), MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            return false; // the walker is gone
        if (n > 0)
            got.append(buffer.constData(), n);
    }
}

} // namespace

void JxCrashWalker::install()
{
    const QByteArray program =
        QFile::encodeName(JxSystemProfiler::libexecProgram(QStringLiteral("jxcrash-threads")));
    if (program.isEmpty() || size_t(program.size()) >= sizeof s_program
        || !QFileInfo(QFile::decodeName(program)).isExecutable())
        return;
    std::memcpy(s_program, program.constData(), size_t(program.size()) + 1);
    prepareEnvironment();
    s_startAllowed = true;
    pthread_atfork(lockForFork, unlockAfterFork, forkedChild);
    // Started beside the host's own start, never in its way.
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 64 * 1024);
    pthread_t thread;
    if (pthread_create(&thread, &attributes, startAndReap, nullptr) == 0) {
        pthread_setname_np(thread, "jxcrashrpt walk");
        pthread_detach(thread);
    }
    pthread_attr_destroy(&attributes);
}

pid_t JxCrashWalker::waitingWalker()
{
    std::lock_guard<std::timed_mutex> locked(s_lock);
    return s_waiting.pid;
}

void JxCrashWalker::start(const JxCrashRecord &record)
{
    const int serial = record.serial.load();
    if (serial == s_requestSerial || !s_program[0])
        return;
    s_requestSerial = serial;
    s_answered = false;
    s_answerOk = false;
    const QByteArray line = request(record);
    // The waiting walker, when a start under way finishes in time.
    if (s_crashWalk.socket < 0 && s_lock.try_lock_for(std::chrono::milliseconds(1000))) {
        s_crashWalk = s_waiting;
        s_waiting = Walker();
        s_lock.unlock();
        s_crashWalkFresh = false;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (s_crashWalk.socket < 0) {
            // Gone, killed, never started, or the parent's: a fresh one, as
            // a crash without a waiting walker always had.
            if (!spawnWalker(true, &s_crashWalk))
                return;
            s_crashWalkFresh = true;
        }
        // Only now may it trace this process, and only it.
        prctl(PR_SET_PTRACER, long(s_crashWalk.pid), 0, 0, 0);
        s_answerDeadlineMs = JxCrashSignals::monotonicMs() + (s_crashWalkFresh ? 2500 : 1500);
        if (sendAll(s_crashWalk.socket, line, s_answerDeadlineMs))
            return;
        // It ended between its last look and now: the start thread reaps
        // one that waited; a fresh one is this thread's.
        killWalk(&s_crashWalk, s_crashWalkFresh);
    }
}

bool JxCrashWalker::answer(JxCrashNames *names)
{
    if (!s_answered && s_requestSerial >= 0) {
        s_answered = true;
        QByteArray block;
        s_answerOk = s_crashWalk.socket >= 0 && readAnswer(s_crashWalk.socket, s_answerDeadlineMs, &block)
            && JxThreadUnwinder::parse(block, &s_names);
        if (!s_answerOk)
            killWalk(&s_crashWalk, s_crashWalkFresh);
    }
    if (s_answerOk)
        *names = s_names;
    return s_answerOk;
}
