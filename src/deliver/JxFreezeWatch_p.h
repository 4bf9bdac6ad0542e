// SPDX-License-Identifier: MIT
// Internal to the library, not part of its interface.
#ifndef JXFREEZEWATCH_P_H
#define JXFREEZEWATCH_P_H

// The watch over the main thread's event loop; see crReportFreezes.
// Never in a signal handler.
namespace JxFreezeWatch {

constexpr int s_minimumMs = 100;

// Starts, restarts with another threshold, or (0) stops the watch. On the
// main thread only; 0, or -1 for a threshold refused.
int setThreshold(int thresholdMs);

}

#endif
