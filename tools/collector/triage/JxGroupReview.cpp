// SPDX-License-Identifier: MIT
#include "JxGroupReview.h"

#include "JxCollectorLog.h"

#include <QDateTime>
#include <QThread>

// Runs group reviews on a background thread that wakes on a request or when the interval ends, and
// numbers the requests so that a caller can wait until its own is covered. Callers raise m_asked,
// the loop copies that number into m_done after a look, and m_mutex guards both. The thread starts
// in the constructor's body, once the members it uses exist.
JxGroupReview::JxGroupReview(JxReportDatabase *database, int intervalMs)
    : m_database(database)
    , m_intervalMs(intervalMs)
    , m_thread(QThread::create([this] { run(); }))
{
    m_thread->start();
}

JxGroupReview::~JxGroupReview()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread->wait();
}

void JxGroupReview::poke()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_asked;
    m_wake.notify_one();
}

bool JxGroupReview::waitCaughtUp(int ms)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const quint64 mine = ++m_asked;
    m_wake.notify_one();
    return m_looked.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_done >= mine || m_stop; });
}

void JxGroupReview::run()
{
    // Its own connection, on this thread, for its whole life.
    JxGroupStates states(m_database);
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stop) {
        m_wake.wait_for(lock, std::chrono::milliseconds(m_intervalMs), [this] { return m_stop || m_asked > m_done; });
        if (m_stop)
            break;
        // Taken before the look, so a request that comes while it runs stays above m_done and gets
        // another one.
        const quint64 covering = m_asked;
        lock.unlock();
        QList<JxGroupStates::Event> events;
        QString why;
        // Regressions go into the webhooks' outbox in the review's own
        // transactions.
        if (!states.review(QDateTime::currentMSecsSinceEpoch(), &events, &why))
            JxCollectorLog::line("- - - - review failed: " + why.toUtf8());
        lock.lock();
        m_done = covering;
        m_looked.notify_all();
    }
}
