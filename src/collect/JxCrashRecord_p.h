// SPDX-License-Identifier: MIT
// Internal to the library and its crash helper, not part of the interface.
#ifndef JXCRASHRECORD_P_H
#define JXCRASHRECORD_P_H

#include <QtGlobal>
#include <atomic>
#include <cstdint>

#include "JxRegisters_p.h"

// The crash record: what the signal handler notes of a crash, the state of
// the crash path, and the deadline of the step it is at. It lives in a memfd
// mapped at installation, so that the crash helper, another process, reads
// the captured addresses and the state straight from the same pages.
struct JxCrashRecord
{
    static constexpr quint32 s_magic = 0x4a584352; // "JXCR"
    static constexpr quint32 s_version = 3;
    static constexpr int s_maxFrames = 10000;

    enum State : int {
        Idle,          // no crash
        Captured,      // the handler noted the crash; the workflow may run in-process
        HelperRunning, // the helper has the crash; the process waits to be ended
        ReportSafe,    // the report is sent or kept; the process may end
    };
    // The step the crash path is at; each has its deadline, the dialog none.
    enum Phase : int { None, Capture, WorkflowStart, Callback, ReportFiles, Archive, Upload, Dialog, Done };
    // Why the helper must take over at once.
    // HeapLock: the crash came from inside the allocator, or the C library
    // aborted: nothing in this process may touch the heap again.
    enum Need : int { NoNeed, InProcessFault, StaticDestruction, NoWorkflow, HeapLock };
    // Why the watchdog wrote the minimal report instead of the helper.
    enum HelperEnd : int { HelperNotNeeded, HelperNotStarted, HelperEndedEarly, HelperPastDeadline };

    quint32 magic;
    quint32 version;
    std::atomic<int> state;
    std::atomic<int> phase;
    std::atomic<qint64> deadlineMs; // monotonic; 0: no deadline
    std::atomic<int> need;
    std::atomic<int> ptracerSet; // the watchdog allowed the helper to trace this process
    std::atomic<int> helperFailed;
    std::atomic<int> helperEnd; // a HelperEnd
    int signal;
    int code;
    quint64 faultAddress;
    int pid;
    int crashTid;
    int watchdogTid;
    qint64 realtimeSec; // when the fault came
    qint64 realtimeNsec;
    qint64 monotonicNs;
    std::atomic<int> frameCount;
    std::atomic<int> complete; // the capture finished
    std::atomic<int> serial;   // counts the captures
    // The crashing thread's registers, from the signal context.
    JxRegisterSet registers;
    // What Qt or the C++ runtime said before the abort: a fatal message, a
    // failed assert, an uncaught exception (kind, text, type).
    std::atomic<int> messageSet;
    char messageKind[16];
    char messageText[1024];
    char messageType[256];
    // Where the process keeps its log of Qt messages and breadcrumbs, for
    // the helper to read from outside; 0 when it keeps none.
    quint64 messageRings[2];
    // The crash's private folder, once whoever makes the report (this
    // process or the helper) has made it: a later attempt finishes the
    // same folder instead of leaving a half-written one behind.
    std::atomic<int> crashFolderSet;
    char crashFolder[1024];
    quint64 addresses[s_maxFrames];
};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<qint64>::is_always_lock_free,
              "the crash record is shared with another process through lock-free atomics only");

namespace JxCrashRecords {

// Maps a new record in a memfd and keeps it as the process's own; the old one
// (a parent's, after a fork) is let go. Never in a signal handler.
bool create();
// The process's record, null before create. Safe in a signal handler.
JxCrashRecord *current();
// Its file descriptor, -1 before create. Safe in a signal handler.
int fd();
// Where the message log keeps its rings, written into this record and each
// one made later. Never in a signal handler.
void setMessageRings(quint64 messages, quint64 breadcrumbs);

// Maps a record from fd read-write. Never in a signal handler.
JxCrashRecord *map(int fd);
// The crash helper takes another process's record as the one its workflow
// reads the capture from and publishes its steps in; it never parks there.
// Never in a signal handler.
void adopt(JxCrashRecord *record);

// The workflow says which step it starts and how long it may take
// (0: as long as it needs). A workflow the helper has taken over parks here
// and never reaches host code again. Safe in a signal handler.
void enterPhase(JxCrashRecord::Phase phase, qint64 timeoutMs);
// The in-process workflow has sent or kept the report. False when the
// helper had the crash first: then the caller must not end the process.
// Safe in a signal handler.
bool markReportSafe();

// The crash's private folder, for a later attempt at the same report; empty
// when none was made yet.
// Not async-signal-safe, yet the crash path runs it in signal context
// (the map in SignalHandler.cpp says where).
void setCrashFolder(const QByteArray &path);
QByteArray crashFolder();

// The deadline of each step, from the environment variable
// JXCRASHRPT_STEP_TIMEOUT_MS when set (tests), or the defaults.
// Read at installation; the getter is safe in a signal handler.
void loadStepTimeouts();
qint64 stepTimeout(JxCrashRecord::Phase phase);

}

#endif
