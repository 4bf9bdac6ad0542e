// SPDX-License-Identifier: MIT
// Internal to the library, not part of its interface.
#ifndef JXREGISTERS_P_H
#define JXREGISTERS_P_H

#include <QString>
#include <QtGlobal>

// The crashing thread's general registers as the signal context holds
// them, copied in the handler and written into the crash log later.
struct JxRegisterSet
{
    static constexpr int s_max = 40;
    int count = 0; // 0: none captured, or a platform not known here
    quint64 values[s_max] = {};
};

namespace JxRegisters {

// Copies the general registers out of a signal handler's third argument
// (a ucontext_t). Plain loads and stores only: safe in a signal handler.
void capture(const void *ucontext, JxRegisterSet *set) noexcept;

// Where the thread was interrupted: its program counter and stack pointer.
// False when no registers were captured. Safe in a signal handler.
bool programCounter(const JxRegisterSet &set, quint64 *pc) noexcept;
bool stackPointer(const JxRegisterSet &set, quint64 *sp) noexcept;

// The set in the unwinder's (DWARF) numbering from register 0, the
// program counter included where that numbering has it: how many were
// written into out, 0 when none were captured.
int dwarfRegisters(const JxRegisterSet &set, quint64 *out, int max) noexcept;

// The set as one argument for another process ("hex,hex,..."), and
// back; fromArgument gives an empty set for a malformed text.
// Never in a signal handler.
QString toArgument(const JxRegisterSet &set);
JxRegisterSet fromArgument(const QString &text);

// The name of register i of this platform, as debuggers write it.
const char *name(int i);

// Appends the crash log's Registers element, one level in: one attribute
// per register, by name, in hexadecimal. Nothing when none were captured.
// Never in a signal handler.
void append(QString &xml, const JxRegisterSet &set);

}

#endif
