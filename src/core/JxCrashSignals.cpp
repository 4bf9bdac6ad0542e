#include "JxCrashSignals.h"

#include <QThread>
#include <atomic>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include "signal_handler.h"

namespace {

// Lock-free atomics are the only shared state the signal path touches before
// it knows who handles the crash: they are async-signal-safe, while a mutex
// taken in a handler can deadlock against the very thread it interrupted.
std::atomic<bool> s_crashClaimed{false};
std::atomic<Qt::HANDLE> s_crashOwner{nullptr};
std::atomic<Qt::HANDLE> s_mainThread{nullptr};
static_assert(std::atomic<bool>::is_always_lock_free, "the crash guard must be lock-free");
static_assert(std::atomic<Qt::HANDLE>::is_always_lock_free, "the crash guard must be lock-free");

const int s_crashSignals[] = {SIGBUS, SIGFPE, SIGILL, SIGUSR1};

struct sigaction s_previousSegv;
struct sigaction s_previousAbort;
bool s_segvAndAbortHandled = false;

// A main-thread crash runs the whole workflow, dialogs included, inside the
// handler; after a stack overflow only this stack is left to run it on.
const size_t s_altStackSize = 8 * 1024 * 1024;

void ensureAlternateStack()
{
    stack_t current;
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE))
        return; // the thread has its own; keep it
    void *memory = mmap(nullptr, s_altStackSize, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return;
    stack_t stack = {};
    stack.ss_sp = memory;
    stack.ss_size = s_altStackSize;
    stack.ss_flags = 0;
    if (sigaltstack(&stack, nullptr) != 0)
        munmap(memory, s_altStackSize);
}

int registerHandler(int sig, struct sigaction *previous)
{
    struct sigaction action = {};
    action.sa_handler = signal_handler;
    sigemptyset(&action.sa_mask);
    // SA_ONSTACK only takes effect on threads that have an alternate stack.
    action.sa_flags = SA_ONSTACK;
    return sigaction(sig, &action, previous);
}

[[noreturn]] void dieByDefaultAction(int sig)
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig); // only reached for a signal whose default is to ignore
}

} // namespace

void JxCrashSignals::install(Qt::HANDLE mainThread)
{
    s_mainThread.store(mainThread);
    ensureAlternateStack();
    for (int sig : s_crashSignals)
        registerHandler(sig, nullptr);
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

void JxCrashSignals::enterCrash(int sig)
{
    const Qt::HANDLE self = QThread::currentThreadId();
    bool expected = false;
    if (s_crashClaimed.compare_exchange_strong(expected, true)) {
        s_crashOwner.store(self);
        return;
    }
    // A crash is already being handled. A fault on the thread that handles it,
    // or on the main thread that runs the workflow, cannot be handled again:
    // waiting would hang the process, so end it the way the signal would have.
    if (self == s_crashOwner.load() || self == s_mainThread.load())
        dieByDefaultAction(sig);
    // Any other thread sleeps until the workflow ends the process; pause()
    // costs no CPU and is async-signal-safe.
    for (;;)
        pause();
}
