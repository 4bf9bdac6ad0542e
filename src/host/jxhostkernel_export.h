// SPDX-License-Identifier: MIT
#ifndef JXHOSTKERNEL_EXPORT_H
#define JXHOSTKERNEL_EXPORT_H

// The kernel library exports these classes and the crash library imports
// them from whichever kernel the host links, so one default visibility
// serves both sides.
#define JXHOSTKERNEL_EXPORT __attribute__((visibility("default")))

#endif
