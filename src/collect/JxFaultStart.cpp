// SPDX-License-Identifier: MIT
#include "JxFaultStart_p.h"

#include <cstring>
#include <sys/uio.h>
#include <unistd.h>

namespace {

// Where a call to pc left its return address: the stack's top word on
// x86-64, the link register on AArch64. The stack is read through the
// kernel, as a bad stack pointer must not fault the handler again.
bool callerOfFetchFault(const JxRegisterSet &registers, quint64 *caller) noexcept
{
#if defined(__x86_64__)
    quint64 sp = 0;
    if (!JxRegisters::stackPointer(registers, &sp))
        return false;
    struct iovec local = {caller, sizeof *caller};
    struct iovec remote = {reinterpret_cast<void *>(quintptr(sp)), sizeof *caller};
    return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == ssize_t(sizeof *caller) && *caller != 0;
#elif defined(__aarch64__)
    if (registers.count <= 30)
        return false;
    *caller = registers.values[30];
    return *caller != 0;
#else
    Q_UNUSED(registers);
    Q_UNUSED(caller);
    return false;
#endif
}

} // namespace

int JxFaultStart::trim(quint64 *addresses, int count, int max, const JxRegisterSet &registers, quint64 trampoline,
                       bool fetchFault) noexcept
{
    quint64 pc = 0;
    if (!JxRegisters::programCounter(registers, &pc) || max <= 0)
        return count;
    count = qBound(0, count, max);
    const int searched = qMin(count, s_searchDepth);
    for (int i = 0; i < searched; ++i) {
        if (addresses[i] == pc) {
            std::memmove(addresses, addresses + i, size_t(count - i) * sizeof *addresses);
            return count - i;
        }
    }
    // The unwinder stopped at the interrupted instruction: what it found
    // below the trampoline, if anything, follows it.
    int below = 0;
    if (trampoline) {
        for (int i = 0; i < searched; ++i) {
            if (addresses[i] == trampoline) {
                below = i + 1;
                break;
            }
        }
    }
    quint64 start[2] = {pc, 0};
    int added = 1;
    if (below > 0 && below == count && fetchFault && callerOfFetchFault(registers, &start[1]))
        added = 2;
    const int kept = qMin(count - below, max - added);
    std::memmove(addresses + added, addresses + below, size_t(kept) * sizeof *addresses);
    std::memcpy(addresses, start, size_t(added) * sizeof *addresses);
    return added + kept;
}

bool JxFaultStart::startsAtFault(const quint64 *addresses, int count, const JxRegisterSet &registers) noexcept
{
    quint64 pc = 0;
    return count > 0 && JxRegisters::programCounter(registers, &pc) && addresses[0] == pc;
}
