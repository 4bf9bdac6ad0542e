// SPDX-License-Identifier: MIT
#include "JxCrashSignals_p.h"

#include <QThread>
#include <atomic>
#include <dlfcn.h>
#include <iterator>
#include <cerrno>
#include <execinfo.h>
#include <fcntl.h>
#include <climits>
#include <link.h>
#include <linux/futex.h>
#include <sys/resource.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "JxCrashHelper_p.h"
#include "signal_handler.h"

namespace {

// Lock-free atomics are the only shared state the signal path touches before
// it knows who handles the crash: they are async-signal-safe, while a mutex
// taken in a handler can deadlock against the very thread it interrupted.
std::atomic<bool> s_crashClaimed{false};
std::atomic<bool> s_captured{false};
std::atomic<Qt::HANDLE> s_crashOwner{nullptr};
std::atomic<Qt::HANDLE> s_mainThread{nullptr};
std::atomic<int> s_startTimeoutMs{10000};
static_assert(std::atomic<bool>::is_always_lock_free, "the crash guard must be lock-free");
static_assert(std::atomic<int>::is_always_lock_free, "the crash guard must be lock-free");
static_assert(std::atomic<Qt::HANDLE>::is_always_lock_free, "the crash guard must be lock-free");

// The crash as it came, for an end by its own signal.
std::atomic<bool> s_endBySignal{false};
std::atomic<int> s_crashSignal{0};
std::atomic<pid_t> s_crashTid{0};
static_assert(std::atomic<pid_t>::is_always_lock_free, "the crash guard must be lock-free");

enum Workflow { NotClaimed, OnMainThread, Unattended };
std::atomic<int> s_workflow{NotClaimed};

const int s_crashSignals[] = {SIGBUS, SIGFPE, SIGILL, SIGUSR1};

struct sigaction s_previous[std::size(s_crashSignals)];
bool s_installed = false;
struct sigaction s_previousSegv;
struct sigaction s_previousAbort;
bool s_segvAndAbortHandled = false;
pthread_t s_mainPthread;

// A main-thread crash runs the whole workflow, dialogs included, inside the
// handler; after a stack overflow only this stack is left to run it on.
const size_t s_mainAltStackSize = 8 * 1024 * 1024;
// Another thread's handler captures its stack and waits; only when the main
// thread never comes does it make the report files and the archive, which
// need far less than a dialog.
// The handler's first steps need little (the capture writes into the crash
// record, the frame texts are made later, elsewhere); the rest is margin.
const size_t s_threadAltStackSize = 256 * 1024;

// How long the main thread, faulting while a worker captures, waits for
// that capture before it gives up on the report.
const int s_captureWaitMs = 10000;

// Address ranges of the C library's code, of abort and of the allocator's
// entry points (the host's own allocator, when it brings one), found at
// installation for the signal path to compare with.
struct Range
{
    quint64 start = 0, end = 0;
    bool contains(quint64 address) const { return address >= start && address < end; }
};
Range s_libcText[4];
Range s_abort;
Range s_allocator[12];

Range symbolRange(const char *name)
{
    void *address = dlsym(RTLD_DEFAULT, name);
    Dl_info info;
    void *entry = nullptr;
    if (!address || !dladdr1(address, &info, &entry, RTLD_DL_SYMENT) || !entry)
        return {};
    const auto *symbol = static_cast<const ElfW(Sym) *>(entry);
    return {quint64(address), quint64(address) + quint64(symbol->st_size)};
}

void findCLibraryRanges()
{
    s_abort = symbolRange("abort");
    const char *const allocator[] = {"malloc", "free", "calloc", "realloc", "memalign", "posix_memalign",
                                     "aligned_alloc", "valloc", "pvalloc", "reallocarray", "malloc_trim"};
    int n = 0;
    for (const char *name : allocator)
        if (n < int(sizeof s_allocator / sizeof *s_allocator))
            s_allocator[n++] = symbolRange(name);
    if (!s_abort.start)
        return;
    // The object whose code holds abort is the C library.
    dl_iterate_phdr(
        [](dl_phdr_info *object, size_t, void *) {
            bool holdsAbort = false;
            for (int i = 0; i < object->dlpi_phnum; ++i) {
                const ElfW(Phdr) &ph = object->dlpi_phdr[i];
                const Range range{object->dlpi_addr + ph.p_vaddr, object->dlpi_addr + ph.p_vaddr + ph.p_memsz};
                holdsAbort = holdsAbort || (ph.p_type == PT_LOAD && range.contains(s_abort.start));
            }
            if (!holdsAbort)
                return 0;
            int found = 0;
            for (int i = 0; i < object->dlpi_phnum && found < int(sizeof s_libcText / sizeof *s_libcText); ++i) {
                const ElfW(Phdr) &ph = object->dlpi_phdr[i];
                if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X))
                    s_libcText[found++] = {object->dlpi_addr + ph.p_vaddr, object->dlpi_addr + ph.p_vaddr + ph.p_memsz};
            }
            return 1;
        },
        nullptr);
}

bool inCLibrary(quint64 address)
{
    for (const Range &range : s_libcText)
        if (range.contains(address))
            return true;
    return false;
}

// Descriptors held from installation for the crash path: closed at the
// crash, they are the room it opens its files and pipes in when the host
// has used up every other.
int s_reservedDescriptors[16];
bool s_reserved = false;

void reserveDescriptors()
{
    if (s_reserved)
        return;
    s_reserved = true;
    for (int &fd : s_reservedDescriptors)
        fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
}

void raiseSoftLimit(int resource)
{
    struct rlimit limit;
    if (getrlimit(resource, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(resource, &limit);
    }
}

bool hasAlternateStack()
{
    stack_t current;
    return sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE);
}

bool ensureAlternateStack(size_t size)
{
    if (hasAlternateStack())
        return true; // the thread has its own; keep it
    // One page below the stack stays inaccessible, so that a handler that
    // overflows it faults instead of writing over whatever lies below.
    const size_t guard = size_t(sysconf(_SC_PAGESIZE));
    void *memory = mmap(nullptr, size + guard, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return false;
    mprotect(memory, guard, PROT_NONE);
    stack_t stack = {};
    stack.ss_sp = static_cast<char *>(memory) + guard;
    stack.ss_size = size;
    stack.ss_flags = 0;
    if (sigaltstack(&stack, nullptr) != 0) {
        munmap(memory, size + guard);
        return false;
    }
    return true;
}

int registerHandler(int sig, struct sigaction *previous)
{
    struct sigaction action = {};
    action.sa_sigaction = JxCrashSignals::signalAction;
    sigemptyset(&action.sa_mask);
    // SA_ONSTACK only takes effect on threads that have an alternate stack.
    // SA_NODEFER: a second fault of the same kind inside the crash path must
    // reach the handler (which hands the crash to the helper) instead of
    // killing the process on the spot.
    action.sa_flags = SA_ONSTACK | SA_SIGINFO | SA_NODEFER;
    return sigaction(sig, &action, previous);
}

void restoreDefaultAction(int sig)
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
}

[[noreturn]] void raiseOnThisThread(int sig)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig); // only reached for a signal whose default is to ignore
}

[[noreturn]] void dieByDefaultAction(int sig)
{
    restoreDefaultAction(sig);
    raiseOnThisThread(sig);
}

pid_t threadId()
{
    return pid_t(syscall(SYS_gettid));
}

Qt::HANDLE selfHandle()
{
    // pthread_self reads the thread pointer: async-signal-safe, and the
    // value QThread::currentThreadId gives on this platform.
    return reinterpret_cast<Qt::HANDLE>(pthread_self());
}

// A thread that faults inside the crash path: the helper takes the crash
// over when there is one to start; otherwise the signal's default action.
[[noreturn]] void crashPathFaulted(int sig)
{
    if (!JxCrashHelper::watchdogRunning())
        dieByDefaultAction(sig);
    JxCrashHelper::requestHelper(JxCrashRecord::InProcessFault);
    JxCrashSignals::sleepUntilTheProcessEnds();
}

bool claimWorkflow(Workflow who)
{
    int expected = NotClaimed;
    return s_workflow.compare_exchange_strong(expected, who);
}

} // namespace

qint64 JxCrashSignals::monotonicMs()
{
    // clock_gettime is async-signal-safe.
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

namespace {
std::atomic<int> s_workflowEnds{0};
static_assert(sizeof(s_workflowEnds) == sizeof(int), "a futex word is an int");
} // namespace

int JxCrashSignals::workflowEnds()
{
    return s_workflowEnds.load();
}

void JxCrashSignals::workflowEnded()
{
    s_workflowEnds.fetch_add(1);
    syscall(SYS_futex, reinterpret_cast<int *>(&s_workflowEnds), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

void JxCrashSignals::waitForWorkflowEnd(int seen, int milliseconds)
{
    // A relative timeout on the monotonic clock; a wake that came before the
    // wait began leaves the word changed, and the call returns at once.
    struct timespec wait = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    syscall(SYS_futex, reinterpret_cast<int *>(&s_workflowEnds), FUTEX_WAIT_PRIVATE, seen, &wait, nullptr, 0);
}

void JxCrashSignals::install(Qt::HANDLE mainThread)
{
    s_mainThread.store(mainThread);
    s_mainPthread = pthread_self();
    ensureAlternateStack(s_mainAltStackSize);
    // The first backtrace() loads the unwinder, which allocates and takes the
    // loader's lock: done now, so that a crash does not have to.
    void *warmUp[1];
    backtrace(warmUp, 1);
    findCLibraryRanges();
    reserveDescriptors();
    // What was there before the first installation, for an uninstall to
    // give back; installing again must not save the library's own.
    for (size_t i = 0; i < std::size(s_crashSignals); ++i)
        registerHandler(s_crashSignals[i], s_installed ? nullptr : &s_previous[i]);
    s_installed = true;
}

void JxCrashSignals::uninstall()
{
    if (!s_installed)
        return;
    for (size_t i = 0; i < std::size(s_crashSignals); ++i)
        sigaction(s_crashSignals[i], &s_previous[i], nullptr);
    s_installed = false;
}

int JxCrashSignals::handleSegvAndAbort(bool enable)
{
    if (enable == s_segvAndAbortHandled)
        return 0;
    int result = 0;
    if (enable) {
        if (registerHandler(SIGSEGV, &s_previousSegv) != 0 || registerHandler(SIGABRT, &s_previousAbort) != 0)
            result = -1;
    } else {
        if (sigaction(SIGSEGV, &s_previousSegv, nullptr) != 0 || sigaction(SIGABRT, &s_previousAbort, nullptr) != 0)
            result = -1;
    }
    if (result == 0)
        s_segvAndAbortHandled = enable;
    return result;
}

int JxCrashSignals::installThreadSignalStack()
{
    return ensureAlternateStack(s_threadAltStackSize) ? 0 : -1;
}

int JxCrashSignals::setWorkflowStartTimeout(int milliseconds)
{
    if (milliseconds < 0)
        return -1;
    s_startTimeoutMs.store(milliseconds);
    return 0;
}

int JxCrashSignals::workflowStartTimeout()
{
    return s_startTimeoutMs.load();
}

JxCrashSignals::Role JxCrashSignals::enterCrash(int sig)
{
    const Qt::HANDLE self = selfHandle();
    bool expected = false;
    if (s_crashClaimed.compare_exchange_strong(expected, true)) {
        s_crashOwner.store(self);
        s_crashSignal.store(sig);
        s_crashTid.store(threadId());
        return Role::Capture;
    }
    // A fault on the thread that handles the crash cannot be handled again:
    // waiting would hang the process, so end it the way the signal would have.
    // A trap or abort during a crash is the crash path's own (GLib or Qt
    // giving up in a thread it started), on whichever thread.
    if (self == s_crashOwner.load() || sig == SIGTRAP || (sig == SIGABRT && !s_segvAndAbortHandled))
        crashPathFaulted(sig);
    if (self == s_mainThread.load()) {
        switch (s_workflow.load()) {
        case NotClaimed: {
            // A worker has the crash but the workflow has not started: the
            // main thread is here now and can run it, with the worker's log.
            const qint64 deadline = JxCrashSignals::monotonicMs() + s_captureWaitMs;
            while (!s_captured.load() && JxCrashSignals::monotonicMs() < deadline)
                usleep(1000);
            if (!s_captured.load())
                dieByDefaultAction(sig);
            return Role::TakeOver;
        }
        case Unattended:
            sleepUntilTheProcessEnds(); // the worker finishes the report
        default:
            crashPathFaulted(sig); // the workflow itself faulted (in the callback, say)
        }
    }
    sleepUntilTheProcessEnds();
}

void JxCrashSignals::captureDone()
{
    s_captured.store(true);
}

bool JxCrashSignals::claimWorkflowOnMainThread()
{
    return claimWorkflow(OnMainThread);
}

bool JxCrashSignals::claimUnattendedWorkflow()
{
    return claimWorkflow(Unattended);
}

bool JxCrashSignals::onMainThread()
{
    return pthread_equal(pthread_self(), s_mainPthread) != 0;
}

void JxCrashSignals::forkedChild()
{
    // Only the forking thread lives on; a crash it was seeing through is
    // its parent's.
    s_crashClaimed.store(false);
    s_captured.store(false);
    s_crashOwner.store(nullptr);
    s_crashSignal.store(0);
    s_crashTid.store(0);
    s_workflow.store(NotClaimed);
}

bool JxCrashSignals::workflowOnMainThread()
{
    return s_workflow.load() == OnMainThread;
}

bool JxCrashSignals::crashInProgress()
{
    return s_crashClaimed.load();
}

void JxCrashSignals::sleepUntilTheProcessEnds()
{
    for (;;)
        pause();
}

bool JxCrashSignals::crashInsideTheCLibrary(const quint64 *addresses, int count)
{
    for (int i = 0; i < count; ++i) {
        // A return address lies just past its call.
        const quint64 at = addresses[i] - 1;
        for (const Range &range : s_allocator)
            if (range.contains(at))
                return true;
        if (s_abort.contains(at) && i + 1 < count && inCLibrary(addresses[i + 1] - 1))
            return true;
    }
    return false;
}

bool JxCrashSignals::crashedThreadCanReport()
{
    return s_workflow.load() == NotClaimed && s_crashOwner.load() != s_mainThread.load();
}

void JxCrashSignals::openReserves()
{
    static std::atomic<bool> opened{false};
    if (opened.exchange(true))
        return;
    for (int &fd : s_reservedDescriptors) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    raiseSoftLimit(RLIMIT_NOFILE);
    raiseSoftLimit(RLIMIT_NPROC);
    // The host's own SIGTRAP and SIGABRT are its business until a crash;
    // from now on they come from the crash path itself.
    registerHandler(SIGTRAP, nullptr);
    if (!s_segvAndAbortHandled)
        registerHandler(SIGABRT, nullptr);
}

bool JxCrashSignals::unattendedWorkflowClaimed()
{
    return s_workflow.load() == Unattended;
}

void JxCrashSignals::setEndBySignal(bool enable)
{
    s_endBySignal.store(enable);
}

void JxCrashSignals::endProcess()
{
    const int sig = s_crashSignal.load();
    if (!s_endBySignal.load() || sig <= 0)
        _exit(0);
    // The default action, so that the kernel writes the core (as RLIMIT_CORE
    // allows) and the parent sees the signal; raised on the thread that
    // crashed, so that the core shows the crash as the thread that died.
    restoreDefaultAction(sig);
    const pid_t crashed = s_crashTid.load();
    if (crashed > 0 && crashed != threadId()) {
        // That thread waits in pause() with the signal unblocked. One held
        // still by the crash helper cannot take it; then this thread does.
        syscall(SYS_tgkill, getpid(), crashed, sig);
        struct timespec wait = {0, 200 * 1000000};
        while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
        }
    }
    raiseOnThisThread(sig);
}
