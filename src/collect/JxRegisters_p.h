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

// The name of register i of this platform, as debuggers write it.
const char *name(int i);

// Appends the crash log's Registers element, one level in: one attribute
// per register, by name, in hexadecimal. Nothing when none were captured.
// Never in a signal handler.
void append(QString &xml, const JxRegisterSet &set);

}

#endif
