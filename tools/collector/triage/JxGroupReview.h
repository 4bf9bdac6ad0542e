// SPDX-License-Identifier: MIT
#ifndef JXGROUPREVIEW_H
#define JXGROUPREVIEW_H

#include "JxGroupStates.h"

#include <condition_variable>
#include <memory>
#include <mutex>

class QThread;
class JxReportDatabase;

// Looks at what new reports changed in the groups' states (regressions,
// ignores that ended) on a thread of its own: once a second, and soon after
// each report indexed. No request waits for a review's queries; a page may
// wait, bounded, for the look that follows what it asked after.
class JxGroupReview
{
public:
    explicit JxGroupReview(JxReportDatabase *database, int intervalMs = 1000);
    ~JxGroupReview();
    JxGroupReview(const JxGroupReview &) = delete;
    JxGroupReview &operator=(const JxGroupReview &) = delete;

    // From any thread: a look soon.
    void poke();
    // Until a look that began after the call has ended, or ms passed.
    bool waitCaughtUp(int ms);

private:
    void run();

    JxReportDatabase *m_database;
    int m_intervalMs;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_looked;
    quint64 m_asked = 0;  // pokes and waits so far
    quint64 m_done = 0;   // the last asked that a finished look covers
    bool m_stop = false;
    std::unique_ptr<QThread> m_thread;
};

#endif
