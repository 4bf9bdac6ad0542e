// SPDX-License-Identifier: MIT
// Internal to the library, not part of its interface.
#ifndef JXTHREADUNWINDER_P_H
#define JXTHREADUNWINDER_P_H

#include <QList>
#include <QString>

#include "JxFrameEnricher_p.h"
#include "JxRegisters_p.h"

// Every thread of a crashed process, unwound from outside: ptrace stops
// each thread in turn and libdw walks its stack from its registers and the
// modules' call frame information, as eu-stack does. Run by another
// process than the crashed one (a process cannot trace itself); never in a
// signal handler.
struct JxUnwoundThread
{
    qint64 tid = 0;
    QString name;
    bool crashed = false;
    QList<quint64> pcs;  // innermost first
    QList<bool> exact;   // per pc: false for a return address, true where the thread stopped or a signal came
    QString problem;     // why the stack could not be walked (fully)
};

struct JxUnwindLimits
{
    int threads = 256;
    int frames = 256;
    int budgetMs = 1000; // for all threads together
};

// What the walker that waits beside a process says of its crash: the
// crashed thread's captured frames named (details and modules as
// JxFrameEnricher gives them) and the Threads element.
struct JxCrashNames
{
    QList<JxFrameDetail> details;
    QList<JxModuleInfo> modules;
    QString threads;
};

namespace JxThreadUnwinder {

// The threads of pid in the order of their ids, crashedTid marked. *cut
// is set when there were more threads than the limit, or the time ran out.
// Each thread is attached in turn: none may be held under ptrace already.
// Given the crashed thread's registers from its signal context, that
// thread is walked from them, from the interrupted instruction down,
// instead of from where its handler is now.
QList<JxUnwoundThread> unwind(qint64 pid, qint64 crashedTid, const JxUnwindLimits &limits = {}, bool *cut = nullptr,
                              const JxRegisterSet *crashedRegisters = nullptr);

// Who writes the crash log's Threads element: set by the crash path, which
// knows the helper that can trace this process from outside. Called after
// the crash, never in a signal handler; null writes none.
using ThreadsWriter = void (*)(QString &xml, qint64 pid, qint64 crashedTid);
void setThreadsWriter(ThreadsWriter writer);
ThreadsWriter threadsWriter();

// Appends the crash log's Threads element for them, one level in like
// CallStack: a Thread per thread, each with Frame elements in CallStack's
// form, named from pid's modules, or by a prepared enricher over them.
void appendThreads(QString &xml, qint64 pid, const QList<JxUnwoundThread> &threads, bool cut);
void appendThreads(QString &xml, JxFrameEnricher &enricher, const QList<JxUnwoundThread> &threads, bool cut);

// The names as one block, from the walker to the crashed process; parse
// refuses a block of another form or one that does not hold together.
// Never in a signal handler.
QByteArray serialise(const JxCrashNames &names);
bool parse(const QByteArray &block, JxCrashNames *names);

// Who names the crashed thread's captured frames when another process has
// done it already: set by the crash path. Fills names and returns true when
// the answer is there and covers addresses; false leaves it to this
// process. Called after the crash, never in a signal handler.
using CrashNamer = bool (*)(const QList<quint64> &addresses, JxCrashNames *names);
void setCrashNamer(CrashNamer namer);
CrashNamer crashNamer();

}

#endif
