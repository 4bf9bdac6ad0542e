// SPDX-License-Identifier: MIT
#include "JxFaults.h"

#include <JXCrashRpt/JXCrashRpt.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

struct Name { JxFaults::Kind kind; const char *name; };
const Name s_names[] = {
    {JxFaults::Bus, "bus"}, {JxFaults::Fpe, "fpe"}, {JxFaults::Ill, "ill"},
    {JxFaults::Usr1, "usr1"}, {JxFaults::Unhandled, "unhandled"}, {JxFaults::Segv, "segv"},
    {JxFaults::Abrt, "abrt"}, {JxFaults::StackOverflow, "overflow"}, {JxFaults::DoubleFree, "double-free"},
    {JxFaults::MallocAbort, "malloc-abort"}, {JxFaults::DlopenFault, "dlopen"}, {JxFaults::DeepStack, "deep"},
    {JxFaults::SmallOverflow, "small-overflow"},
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
__attribute__((noinline)) int recurseSmall(volatile int depth)
{
    volatile char pad[200];
    pad[0] = char(depth);
    return recurseSmall(depth + 1) + pad[0];
}
#pragma GCC diagnostic pop

__attribute__((noinline)) int deepCall(volatile int depth)
{
    volatile char pad[16];
    pad[0] = char(depth);
    if (depth == 0)
        nullWrite();
    else
        deepCall(depth - 1);
    return pad[0];
}

// A chunk too big for the per-thread cache, freed twice: the second free
// is caught in the arena, whose lock it holds while glibc aborts.
// Through volatile pointers: the compiler may not drop the pairs.
void *volatile s_chunk;
void *volatile s_neighbour;

__attribute__((noinline)) void doubleFree()
{
    s_chunk = malloc(4096);
    s_neighbour = malloc(64); // keeps the chunk from merging into the top
    free(s_chunk);
    free(s_chunk);
    free(s_neighbour);
}

// The size of the arena's top chunk overwritten past any sane value: the
// next allocation from the top aborts inside malloc, under the arena's lock.
__attribute__((noinline)) void mallocAbort()
{
    const size_t size = 100000; // below the threshold of mmap'd chunks
    s_chunk = malloc(size);
    auto *chunk = static_cast<char *>(s_chunk);
    // The next chunk's header follows this one's 16-byte aligned end.
    const size_t chunkSize = (size + 8 + 15) & ~size_t(15);
    auto *topSize = reinterpret_cast<volatile size_t *>(chunk - 16 + chunkSize + 8);
    *topSize = SIZE_MAX & ~size_t(15);
    s_neighbour = malloc(120000);
    free(s_neighbour);
}

__attribute__((noinline)) void dlopenFault()
{
    dlopen(faultLibraryPath(), RTLD_NOW);
}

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
    case SmallOverflow: recurseSmall(0); break;
    case DeepStack: deepCall(8000); break;
    case DoubleFree: doubleFree(); break;
    case MallocAbort: mallocAbort(); break;
    case DlopenFault: dlopenFault(); break;
    case None: break;
    }
}

const char *JxFaults::faultLibraryPath()
{
    const char *chosen = getenv("JXFAULTS_LIBRARY");
    return chosen && *chosen ? chosen : JX_FAULT_LIBRARY_PATH;
}
