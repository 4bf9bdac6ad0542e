// SPDX-License-Identifier: MIT
#ifndef JXSYMBOLINGEST_H
#define JXSYMBOLINGEST_H

#include "JxReportStore.h"

#include <QSet>
#include <QString>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class JxSymbolStore;
class QThread;

// The symbol store at the index: names the frames of each report as it is
// stored, from the files at hand only, and in the background asks the
// debuginfod servers for the build ids that were missing and names again
// the reports that lacked symbols once they arrive. The background work has
// a bounded queue; when it is full, new work is dropped, never waited for.
class JxSymbolIngest : public JxFrameNamer
{
public:
    static constexpr int maxQueued = 4096;

    // fetching: whether debuginfod servers are configured.
    JxSymbolIngest(JxSymbolStore *symbols, JxReportStore *reports, bool fetching);
    ~JxSymbolIngest() override;
    // Ends the thread that renames reports, so that the store may go
    // first: it names frames through this object until its own threads
    // end. Once is enough; the destructor does it too.
    void stop();

    Named name(const JxReportContent &content) override;
    void reportedMissing(const QStringList &buildIds) override;

    // Where the background work's lines go; set before any report comes.
    void setLog(std::function<void(const QByteArray &)> log) { m_log = std::move(log); }

    // The reports that lacked buildId's symbols are to be named again.
    void symbolsArrived(const QString &buildId);

private:
    struct Task
    {
        enum Kind { Fetch, Rename } kind;
        QString buildId;
    };
    void queue(Task::Kind kind, const QString &buildId);
    void run();
    void log(const QByteArray &text) const;

    JxSymbolStore *m_symbols;
    JxReportStore *m_reports;
    bool m_fetching;
    std::function<void(const QByteArray &)> m_log;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Task> m_queue;
    QSet<QString> m_queued; // "f" or "r" and the build id
    bool m_stop = false;
    std::unique_ptr<QThread> m_thread;
};

#endif
