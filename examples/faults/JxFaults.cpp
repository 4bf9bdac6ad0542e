#include "JxFaults.h"

#include <JXCrashRpt/JXCrashRpt.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

struct Name { JxFaults::Kind kind; const char *name; };
const Name s_names[] = {
    {JxFaults::Bus, "bus"}, {JxFaults::Fpe, "fpe"}, {JxFaults::Ill, "ill"},
    {JxFaults::Usr1, "usr1"}, {JxFaults::Unhandled, "unhandled"}, {JxFaults::Segv, "segv"},
    {JxFaults::Abrt, "abrt"}, {JxFaults::StackOverflow, "overflow"},
};

} // namespace

// Not static: the crash log names them only when they are exported.
namespace JxFaults {

// Touching a mapping past the end of its file: the kernel's SIGBUS.
__attribute__((noinline)) void busError()
{
    const char *tmp = getenv("TMPDIR");
    QByteArray pattern = QByteArray(tmp && *tmp ? tmp : "/tmp") + "/jxfaultXXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd >= 0)
        unlink(pattern.constData());
    const long page = sysconf(_SC_PAGESIZE);
    if (fd >= 0 && ftruncate(fd, page) == 0) {
        auto *memory = static_cast<volatile char *>(
            mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
        if (memory != MAP_FAILED) {
            if (ftruncate(fd, 0) == 0)
                memory[page] = 1;
        }
    }
    raise(SIGBUS); // where the platform gives no bus error
}

__attribute__((noinline)) int divideByZero(volatile int divisor)
{
    volatile int dividend = 42;
    volatile int result = dividend / divisor;
#if !defined(__x86_64__) && !defined(__i386__)
    raise(SIGFPE); // integer division does not trap on every processor
#endif
    return result;
}

__attribute__((noinline)) void illegalInstruction()
{
#if defined(__x86_64__) || defined(__i386__)
    __asm__ volatile("ud2");
#else
    raise(SIGILL);
#endif
}

__attribute__((noinline)) void nullWrite()
{
    *static_cast<volatile int *>(nullptr) = 1;
}

// Unbounded on purpose: the stack overflow is the fault.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"
__attribute__((noinline)) int recurse(volatile int depth)
{
    volatile char pad[4096];
    pad[0] = char(depth);
    return recurse(depth + 1) + pad[0];
}
#pragma GCC diagnostic pop

}

JxFaults::Kind JxFaults::kindFromName(const QString &name)
{
    for (const Name &n : s_names)
        if (name == QLatin1String(n.name))
            return n.kind;
    return None;
}

const char *JxFaults::nameOf(Kind kind)
{
    for (const Name &n : s_names)
        if (n.kind == kind)
            return n.name;
    return "none";
}

__attribute__((noinline)) void JxFaults::trigger(Kind kind)
{
    switch (kind) {
    case Bus: busError(); break;
    case Fpe: divideByZero(0); break;
    case Ill: illegalInstruction(); break;
    case Usr1: raise(SIGUSR1); break;
    case Unhandled: CCrashHandler::raiseSignalOnUnhandledException(); break;
    case Segv: nullWrite(); break;
    case Abrt: abort(); break;
    case StackOverflow: recurse(0); break;
    case None: break;
    }
}
