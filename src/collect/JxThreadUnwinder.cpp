// SPDX-License-Identifier: MIT
#include "JxThreadUnwinder_p.h"

#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <algorithm>
#include <elfutils/libdwfl.h>
#include <memory>
#include <sys/uio.h>

#include "JxFrameEnricher_p.h"
#include "JxFrameParser_p.h"
#include "JxXmlText_p.h"

namespace {

// Walks the stacks of another process's threads with libdwfl and writes them as the crash log's
// Threads element. unwind opens a session on the process; libdwfl calls onThread for a thread,
// which adds an entry to the shared Walk and starts the frame walk, and onFrame appends program
// counters to the last entry. When the crashed thread's signal registers are given,
// walkFromRegisters walks that thread in a second session that starts from them. Function names
// are not looked up during the walk: appendThreads resolves the collected addresses afterwards
// through a JxFrameEnricher.
struct DwflDeleter
{
    void operator()(Dwfl *dwfl) const { dwfl_end(dwfl); }
};

// The state of one unwind call, handed to the libdwfl callbacks as their void pointer. limits is a
// reference, so the caller's object must outlive the walk.
struct Walk
{
    const JxUnwindLimits &limits;
    QElapsedTimer clock;
    qint64 crashedTid = 0;
    QList<JxUnwoundThread> threads;
    // Set when a thread was left out altogether. A single stack that was cut short is told in that
    // thread's problem instead.
    bool cut = false;
    const JxRegisterSet *crashedRegisters = nullptr;
};

// Asked between threads and between frames, so one slow step inside libdwfl can run past the
// budget before it is noticed.
bool outOfTime(const Walk &walk)
{
    return walk.clock.elapsed() >= walk.limits.budgetMs;
}

// Adds one frame to the last thread in the list, so onThread must have appended that thread before
// the walk starts. Aborting ends this thread's stack only; the frames gathered so far stay.
int onFrame(Dwfl_Frame *frame, void *arg)
{
    auto *walk = static_cast<Walk *>(arg);
    JxUnwoundThread &thread = walk->threads.last();
    Dwarf_Addr pc = 0;
    bool activation = false;
    if (!dwfl_frame_pc(frame, &pc, &activation))
        return DWARF_CB_ABORT;
    thread.pcs.append(pc);
    // Kept in step with pcs, one entry for each, because appendThreads hands both lists to the
    // enricher together.
    thread.exact.append(activation);
    // Tested after the append, so a limit of 256 keeps 256 frames.
    if (thread.pcs.size() >= walk->limits.frames) {
        thread.problem = QStringLiteral("stack cut at %1 frames").arg(walk->limits.frames);
        return DWARF_CB_ABORT;
    }
    if (outOfTime(*walk)) {
        thread.problem = QStringLiteral("out of time");
        return DWARF_CB_ABORT;
    }
    return DWARF_CB_OK;
}

// Gives an empty name when the file cannot be opened, as when the thread has ended meanwhile. The
// kernel ends the name with a newline, which trimmed() removes.
QString threadName(qint64 pid, qint64 tid)
{
    QFile comm(QStringLiteral("/proc/%1/task/%2/comm").arg(pid).arg(tid));
    if (!comm.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(comm.read(64)).trimmed();
}

// One thread of pid, walked from registers of its past (its signal
// context) over memory read through the kernel, not from where it is now.
struct FromRegisters
{
    pid_t pid = 0;
    pid_t tid = 0;
    const JxRegisterSet *registers = nullptr;
    // Set once the thread has been handed out, so that the next call of nextRegistersThread ends
    // the listing.
    bool given = false;
};

// Presents the process to libdwfl as having one thread: the first call returns its id, the second
// 0, which means no more. What is stored in *threadArg comes back as the arg of setRegisters.
pid_t nextRegistersThread(Dwfl *, void *arg, void **threadArg)
{
    auto *from = static_cast<FromRegisters *>(arg);
    *threadArg = arg;
    if (from->given)
        return 0;
    from->given = true;
    return from->tid;
}

// Reads one word of the process's memory without a ptrace attach. A partial read counts as a
// failure, so the unwinder does not go on from a half-filled word.
bool readWord(Dwfl *, Dwarf_Addr address, Dwarf_Word *result, void *arg)
{
    const auto *from = static_cast<const FromRegisters *>(arg);
    struct iovec local = {result, sizeof *result};
    struct iovec remote = {reinterpret_cast<void *>(quintptr(address)), sizeof *result};
    return process_vm_readv(from->pid, &local, 1, &remote, 1, 0) == ssize_t(sizeof *result);
}

bool setRegisters(Dwfl_Thread *thread, void *arg)
{
    const auto *from = static_cast<const FromRegisters *>(arg);
    // Two arrays, because Dwarf_Word and quint64 can be different types of the same width; copy_n
    // converts between them.
    Dwarf_Word values[JxRegisterSet::s_max];
    quint64 regs[JxRegisterSet::s_max];
    quint64 pc = 0;
    const int count = JxRegisters::dwarfRegisters(*from->registers, regs, JxRegisterSet::s_max);
    if (count <= 0 || !JxRegisters::programCounter(*from->registers, &pc))
        return false;
    std::copy_n(regs, count, values);
    if (!dwfl_thread_state_registers(thread, 0, unsigned(count), values))
        return false;
    // Given separately because the DWARF numbering on aarch64 has no pc. On x86-64 it repeats
    // register 16.
    dwfl_thread_state_register_pc(thread, pc);
    return true;
}

// thread must be the last entry of walk->threads, since onFrame writes there. A session of its own
// is needed because the one unwind opened already has its thread state attached.
void walkFromRegisters(Walk *walk, qint64 pid, JxUnwoundThread &thread)
{
    static char *debuginfoPath = nullptr;
    static const Dwfl_Callbacks callbacks = {dwfl_linux_proc_find_elf, dwfl_standard_find_debuginfo, nullptr,
                                             &debuginfoPath};
    static const Dwfl_Thread_Callbacks threadCallbacks = {nextRegistersThread, nullptr, readWord, setRegisters,
                                                          nullptr, nullptr};
    // Declared before dwfl, so that it is destroyed after the session that keeps a pointer to it.
    FromRegisters from{pid_t(pid), pid_t(thread.tid), walk->crashedRegisters, false};
    std::unique_ptr<Dwfl, DwflDeleter> dwfl(dwfl_begin(&callbacks));
    if (!dwfl || dwfl_linux_proc_report(dwfl.get(), pid_t(pid)) != 0 || dwfl_report_end(dwfl.get(), nullptr, nullptr) != 0
        || !dwfl_attach_state(dwfl.get(), nullptr, pid_t(pid), &threadCallbacks, &from)) {
        thread.problem = QString::fromLocal8Bit(dwfl_errmsg(-1));
        return;
    }
    // A walk that ends with -1 after some frames is the ordinary end of a stack; the error is kept
    // only when there is no frame at all.
    if (dwfl_getthread_frames(dwfl.get(), pid_t(thread.tid), onFrame, walk) == -1 && thread.pcs.isEmpty())
        thread.problem = QString::fromLocal8Bit(dwfl_errmsg(-1));
}

int onThread(Dwfl_Thread *dwflThread, void *arg)
{
    auto *walk = static_cast<Walk *>(arg);
    // Tested before the entry is added: with a limit of 256, the 257th thread sets cut and is not
    // listed.
    if (walk->threads.size() >= walk->limits.threads || outOfTime(*walk)) {
        walk->cut = true;
        return DWARF_CB_ABORT;
    }
    JxUnwoundThread &thread = walk->threads.emplaceBack();
    thread.tid = dwfl_thread_tid(dwflThread);
    thread.crashed = thread.tid == walk->crashedTid;
    thread.name = threadName(dwfl_pid(dwfl_thread_dwfl(dwflThread)), thread.tid);
    quint64 pc = 0;
    // Without a captured program counter the crashed thread is walked like the others, from where
    // it is now.
    if (thread.crashed && walk->crashedRegisters && JxRegisters::programCounter(*walk->crashedRegisters, &pc)) {
        walkFromRegisters(walk, dwfl_pid(dwfl_thread_dwfl(dwflThread)), thread);
        // The listing goes on even when this walk failed; the reason stays in the thread's
        // problem.
        return DWARF_CB_OK;
    }
    // 1: a callback stopped it (its problem says why); -1: libdw could go no
    // further, which at the outermost frame is the normal end.
    if (dwfl_thread_getframes(dwflThread, onFrame, walk) == -1 && thread.pcs.isEmpty())
        thread.problem = QString::fromLocal8Bit(dwfl_errmsg(-1));
    return DWARF_CB_OK;
}

} // namespace

// When the process cannot be opened or attached, the list is empty and *cut is false: cut speaks
// of limits, not of errors.
QList<JxUnwoundThread> JxThreadUnwinder::unwind(qint64 pid, qint64 crashedTid, const JxUnwindLimits &limits, bool *cut,
                                                const JxRegisterSet *crashedRegisters)
{
    Walk walk{limits, {}, crashedTid, {}, false, crashedRegisters};
    // Started before the modules are reported, so that work counts against budgetMs too.
    walk.clock.start();
    static char *debuginfoPath = nullptr;
    static const Dwfl_Callbacks callbacks = {dwfl_linux_proc_find_elf, dwfl_standard_find_debuginfo, nullptr,
                                             &debuginfoPath};
    std::unique_ptr<Dwfl, DwflDeleter> dwfl(dwfl_begin(&callbacks));
    // The order matters: the modules are reported and the report closed before attaching. The
    // final false leaves it to libdwfl to stop the threads with ptrace.
    if (dwfl && dwfl_linux_proc_report(dwfl.get(), pid_t(pid)) == 0 && dwfl_report_end(dwfl.get(), nullptr, nullptr) == 0
        && dwfl_linux_proc_attach(dwfl.get(), pid_t(pid), false) == 0)
        dwfl_getthreads(dwfl.get(), onThread, &walk);
    // Sorted only after the walk, because onFrame relies on the current thread being the last one.
    std::sort(walk.threads.begin(), walk.threads.end(),
              [](const JxUnwoundThread &a, const JxUnwoundThread &b) { return a.tid < b.tid; });
    if (cut)
        *cut = walk.cut;
    return walk.threads;
}

// Makes an enricher that lives for this one call and leaves the writing to the overload below.
void JxThreadUnwinder::appendThreads(QString &xml, qint64 pid, const QList<JxUnwoundThread> &threads, bool cut)
{
    // The other threads' frames get lines from the modules' own debug
    // information; the distribution's compressed debug files would cost
    // more than all the rest of the crash, for frames that mostly wait.
    const std::unique_ptr<JxFrameEnricher> enricher = JxFrameEnricher::forProcess(pid, false);
    appendThreads(xml, *enricher, threads, cut);
}

void JxThreadUnwinder::appendThreads(QString &xml, JxFrameEnricher &names, const QList<JxUnwoundThread> &threads,
                                     bool cut)
{
    JxFrameEnricher *const enricher = &names;
    // A Thread's frames carry no Inline children, and mostly wait: what
    // only they would need read is not.
    enricher->setWaitingThreads(true);
    // Runs on leaving the function and always sets false, whatever the mode was before the call,
    // so a shared enricher is left ready for other frames.
    const auto restore = qScopeGuard([enricher] { enricher->setWaitingThreads(false); });
    xml += QLatin1String("\n    <Threads");
    if (cut)
        JxXmlText::appendAttribute(xml, u"Cut", u"true");
    xml += QLatin1Char('>');
    for (const JxUnwoundThread &thread : threads) {
        xml += QLatin1String("\n        <Thread");
        JxXmlText::appendAttribute(xml, u"Id", QString::number(thread.tid));
        JxXmlText::appendAttribute(xml, u"Name", thread.name);
        if (thread.crashed)
            JxXmlText::appendAttribute(xml, u"Crashed", u"true");
        if (!thread.problem.isEmpty())
            JxXmlText::appendAttribute(xml, u"Problem", thread.problem);
        // A thread without frames is still listed, with its id and any problem, as an element
        // without children.
        if (thread.pcs.isEmpty()) {
            xml += QLatin1String("/>");
            continue;
        }
        xml += QLatin1Char('>');
        // The whole stack is resolved in one call. The loop below reads details by the index of
        // the pc, so it relies on one detail for each pc, in the same order.
        const QList<JxFrameDetail> details = enricher->resolve(thread.pcs, thread.exact);
        const QList<JxModuleInfo> modules = enricher->modules();
        for (qsizetype i = 0; i < thread.pcs.size(); ++i) {
            const JxFrameDetail &detail = details[i];
            const quint64 pc = thread.pcs[i];
            JxFrame frame;
            // An address in no known module leaves the module name and offset empty, but the frame
            // is still written.
            if (detail.module >= 0 && detail.module < modules.size()) {
                frame.moduleName = modules[detail.module].path;
                // Decimal, as JxFrame has it: pc 0x1050 in a module based at 0x1000 gives "80".
                frame.offset = QString::number(pc - modules[detail.module].base);
            }
            JxFrameEnricher::apply(detail, pc, &frame);
            xml += QLatin1String("\n            <Frame");
            JxXmlText::appendAttribute(xml, u"ModuleName", frame.moduleName);
            JxXmlText::appendAttribute(xml, u"Function", frame.function);
            JxXmlText::appendAttribute(xml, u"Offset", frame.offset);
            JxXmlText::appendAttribute(xml, u"Address", QStringLiteral("0x%1").arg(pc, 0, 16));
            // The line means nothing without its file, so both are written or neither.
            if (!frame.file.isEmpty()) {
                JxXmlText::appendAttribute(xml, u"File", frame.file);
                JxXmlText::appendAttribute(xml, u"Line", QString::number(frame.line));
            }
            xml += QLatin1String("/>");
        }
        xml += QLatin1String("\n        </Thread>");
    }
    xml += QLatin1String("\n    </Threads>");
}
