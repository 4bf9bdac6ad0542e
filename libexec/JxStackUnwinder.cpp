/*
 * Walks one thread of another process with libdwfl and writes its program counters into a crash
 * record. The walk calls addFrame() per frame, and the record is marked complete only if at least
 * one was stored.
 */
#include "JxStackUnwinder_p.h"

#include <elfutils/libdwfl.h>

#include "JxCrashRecord_p.h"

namespace {

const Dwfl_Callbacks s_callbacks = {dwfl_linux_proc_find_elf, dwfl_standard_find_debuginfo, nullptr, nullptr};

struct Frames
{
    JxCrashRecord *record;
    int count = 0;
};

int addFrame(Dwfl_Frame *state, void *arg)
{
    auto *frames = static_cast<Frames *>(arg);
    Dwarf_Addr pc = 0;
    bool activation = false;
    if (!dwfl_frame_pc(state, &pc, &activation))
        return DWARF_CB_ABORT;
    // Kept as backtrace() gives them: the innermost frame exactly, the
    // others as return addresses.
    frames->record->addresses[frames->count++] = pc;
    // Stopping at the limit keeps the next write inside the address array.
    return frames->count < JxCrashRecord::s_maxFrames ? DWARF_CB_OK : DWARF_CB_ABORT;
}

} // namespace

bool JxStackUnwinder::unwindThread(pid_t pid, int tid, JxCrashRecord *record)
{
    Dwfl *dwfl = dwfl_begin(&s_callbacks);
    if (!dwfl)
        return false;
    Frames frames{record};
    dwfl_report_begin(dwfl);
    const bool reported = dwfl_linux_proc_report(dwfl, pid) == 0 && dwfl_report_end(dwfl, nullptr, nullptr) == 0;
    // The walk's result is ignored, since a stop at the limit also counts as an abort; the frame
    // count decides.
    if (reported && dwfl_linux_proc_attach(dwfl, pid, false) == 0)
        dwfl_getthread_frames(dwfl, tid, addFrame, &frames);
    dwfl_end(dwfl); // detaches from the threads
    if (frames.count == 0)
        return false;
    // Stored before the complete flag, so a reader that sees the flag also sees the count.
    record->frameCount.store(frames.count);
    record->serial.fetch_add(1);
    record->complete.store(1);
    return true;
}
