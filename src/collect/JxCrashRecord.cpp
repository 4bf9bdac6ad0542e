// SPDX-License-Identifier: MIT
#include "JxCrashRecord_p.h"

#include <QByteArray>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <time.h>

namespace {

std::atomic<JxCrashRecord *> s_record{nullptr};

qint64 monotonicMs()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}
std::atomic<int> s_fd{-1};
bool s_adopted = false;

// Default deadlines of the steps: generous, since they only matter when the
// process cannot finish a step at all (a lock held by the crashed thread).
qint64 s_timeouts[JxCrashRecord::Done + 1] = {
    0,      // None
    3000,   // Capture: the frame texts, before the callback
    0,      // WorkflowStart: crSetWorkflowStartTimeout's
    10000,  // Callback
    130000, // ReportFiles: the profiler may take 2 x 30 s twice
    30000,  // Archive
    0,      // Upload: the transfer's own timeout, given by the caller
    0,      // Dialog: the user takes all the time they need
    0,      // Done
};

} // namespace

namespace {
std::atomic<quint64> s_messageRings[2];
}

void JxCrashRecords::setMessageRings(quint64 messages, quint64 breadcrumbs)
{
    s_messageRings[0].store(messages);
    s_messageRings[1].store(breadcrumbs);
    if (JxCrashRecord *record = current()) {
        record->messageRings[0] = messages;
        record->messageRings[1] = breadcrumbs;
    }
}

bool JxCrashRecords::create()
{
    // Moved above the low numbers, which the helper receives it at.
    const int made = memfd_create("jxcrashrpt-record", MFD_CLOEXEC);
    if (made < 0)
        return false;
    const int recordFd = fcntl(made, F_DUPFD_CLOEXEC, 100);
    close(made);
    if (recordFd < 0 || ftruncate(recordFd, sizeof(JxCrashRecord)) != 0) {
        if (recordFd >= 0)
            close(recordFd);
        return false;
    }
    JxCrashRecord *record = map(recordFd);
    if (!record) {
        close(recordFd);
        return false;
    }
    record->magic = JxCrashRecord::s_magic;
    record->version = JxCrashRecord::s_version;
    record->pid = int(getpid());
    record->messageRings[0] = s_messageRings[0].load();
    record->messageRings[1] = s_messageRings[1].load();
    // A parent's record stays mapped: its pages are the parent's, shared.
    const int old = s_fd.exchange(recordFd);
    if (old >= 0)
        close(old);
    s_record.store(record);
    return true;
}

JxCrashRecord *JxCrashRecords::current()
{
    return s_record.load();
}

int JxCrashRecords::fd()
{
    return s_fd.load();
}

JxCrashRecord *JxCrashRecords::map(int fd)
{
    void *memory = mmap(nullptr, sizeof(JxCrashRecord), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return memory == MAP_FAILED ? nullptr : static_cast<JxCrashRecord *>(memory);
}

void JxCrashRecords::adopt(JxCrashRecord *record)
{
    s_adopted = true;
    s_record.store(record);
}

void JxCrashRecords::enterPhase(JxCrashRecord::Phase phase, qint64 timeoutMs)
{
    JxCrashRecord *record = current();
    if (!record)
        return;
    // The deadline first: the watchdog must never see the new step with the
    // old step's deadline, already past.
    record->deadlineMs.store(timeoutMs > 0 ? monotonicMs() + timeoutMs : 0);
    record->phase.store(phase);
    // The helper's own steps are watched too, but it has the crash.
    if (!s_adopted && record->state.load() == JxCrashRecord::HelperRunning)
        for (;;)
            pause(); // whoever has the crash ends the process
}

bool JxCrashRecords::markReportSafe()
{
    JxCrashRecord *record = current();
    if (!record)
        return true;
    if (s_adopted) {
        record->state.store(JxCrashRecord::ReportSafe);
        return true;
    }
    int expected = JxCrashRecord::Captured;
    record->phase.store(JxCrashRecord::Done);
    return record->state.compare_exchange_strong(expected, JxCrashRecord::ReportSafe)
        || expected == JxCrashRecord::ReportSafe || expected == JxCrashRecord::Idle;
}

void JxCrashRecords::setCrashFolder(const QByteArray &path)
{
    JxCrashRecord *record = current();
    if (!record || size_t(path.size()) >= sizeof record->crashFolder)
        return;
    std::memcpy(record->crashFolder, path.constData(), size_t(path.size()));
    record->crashFolder[path.size()] = '\0';
    record->crashFolderSet.store(1);
}

QByteArray JxCrashRecords::crashFolder()
{
    const JxCrashRecord *record = current();
    if (!record || !record->crashFolderSet.load())
        return QByteArray();
    return QByteArray(record->crashFolder, int(strnlen(record->crashFolder, sizeof record->crashFolder)));
}

void JxCrashRecords::loadStepTimeouts()
{
    bool ok = false;
    const qint64 chosen = qEnvironmentVariableIntValue("JXCRASHRPT_STEP_TIMEOUT_MS", &ok);
    if (!ok || chosen <= 0)
        return;
    for (const JxCrashRecord::Phase phase :
         {JxCrashRecord::Capture, JxCrashRecord::Callback, JxCrashRecord::ReportFiles, JxCrashRecord::Archive})
        s_timeouts[phase] = chosen;
}

qint64 JxCrashRecords::stepTimeout(JxCrashRecord::Phase phase)
{
    return s_timeouts[phase];
}
