// SPDX-License-Identifier: MIT
// Internal to the library, not part of its interface.
#ifndef JXFAULTSTART_P_H
#define JXFAULTSTART_P_H

#include <QtGlobal>

#include "JxRegisters_p.h"

// A stack captured inside a signal handler begins with the handler, its
// callers and the signal trampoline; the crash is what lies below them.
namespace JxFaultStart {

// How far down the interrupted instruction is looked for: the handler's
// own frames are few.
constexpr int s_searchDepth = 64;

// Rewrites addresses (count of them, room for max) so that frame 0 is the
// instruction the signal interrupted (registers' program counter) and the
// frames below are its callers. Where the unwinder could not go past the
// interrupted instruction, the frames below the trampoline are given, and
// for a fetch fault (a call or jump to where no code is) the caller found
// where the call left it. Without registers, the stack stays as it is.
// Returns the new count. Safe in a signal handler.
int trim(quint64 *addresses, int count, int max, const JxRegisterSet &registers, quint64 trampoline,
         bool fetchFault) noexcept;

// Whether frame 0 of addresses is the interrupted instruction itself, to be
// named at that address rather than at a call before it.
bool startsAtFault(const quint64 *addresses, int count, const JxRegisterSet &registers) noexcept;

}

#endif
