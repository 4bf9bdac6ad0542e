// SPDX-License-Identifier: MIT
#include "JxSymbolIngest.h"

#include "JxSymbolStore.h"

#include <QThread>

// Names the frames of new reports from the symbol store and runs one background thread that
// fetches missing build ids and names older reports again. reportedMissing() and the store's
// stored callback put tasks in a queue, and run() takes them out one at a time. A fetch that
// stores a file leads back through the callback to a Rename task, so fetching and renaming stay
// separate steps. m_mutex guards the queue, its set of keys and the stop flag.
JxSymbolIngest::JxSymbolIngest(JxSymbolStore *symbols, JxReportStore *reports, bool fetching)
    : m_symbols(symbols)
    , m_reports(reports)
    , m_fetching(fetching)
{
    m_thread.reset(QThread::create([this] { run(); }));
    m_thread->start();
    m_symbols->setStoredCallback([this](const QString &buildId) { symbolsArrived(buildId); });
}

JxSymbolIngest::~JxSymbolIngest()
{
    stop();
}

void JxSymbolIngest::stop()
{
    // The callback captures this object, so it is taken from the store first. The flag is then set
    // under the lock, so that the thread cannot miss the wake between testing it and going to
    // sleep. Tasks still queued are abandoned.
    m_symbols->setStoredCallback({});
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread->wait();
}

JxFrameNamer::Named JxSymbolIngest::name(const JxReportContent &content)
{
    // The store names the frames themselves; what the log inlined at a
    // frame stays unless the store finds it anew.
    JxCrashFrames frames;
    QList<JxCrashFrames> logged;
    JxCrashFrames pending;
    // Inlined frames come before the frame they were inlined into. For a list of inlined a,
    // inlined b, then c, frames gets c and logged gets {a, b} at the same index. Inlined frames
    // with no real frame after them are dropped.
    for (const JxCrashFrame &frame : content.frames) {
        if (frame.inlined) {
            pending.append(frame);
            continue;
        }
        frames.append(frame);
        logged.append(std::exchange(pending, {}));
    }
    const JxSymbolStore::Symbolised symbolised =
        m_symbols->symbolise(frames, JxSymbolStore::modulesOf(content.modules), content.interruptedPc());
    Named named;
    named.frames.reserve(content.frames.size());
    for (qsizetype i = 0; i < symbolised.frames.size(); ++i) {
        const JxSymbolStore::Frame &frame = symbolised.frames.at(i);
        // An unchanged frame gets back the inlined frames the log had for it; a changed one gets
        // those the store found, again ahead of the frame itself.
        if (!frame.changed)
            named.frames.append(logged.value(i));
        for (const JxInlineEntry &entry : frame.inlined) {
            JxCrashFrame inlined;
            inlined.function = entry.function;
            inlined.module = frame.frame.module;
            inlined.file = entry.file;
            inlined.line = entry.line;
            inlined.inlined = true;
            named.frames.append(inlined);
        }
        named.frames.append(frame.frame);
    }
    for (const JxModuleInfo &module : symbolised.missing)
        named.missing.append({module.path, module.buildId});
    return named;
}

void JxSymbolIngest::reportedMissing(const QStringList &buildIds)
{
    for (const QString &buildId : buildIds) {
        if (!JxSymbolStore::isBuildId(buildId))
            continue;
        // Symbols stored while the report was being named found no report
        // to name again yet.
        if (!m_symbols->lookup(buildId).isEmpty())
            queue(Task::Rename, buildId);
        else if (m_fetching)
            queue(Task::Fetch, buildId);
    }
}

void JxSymbolIngest::symbolsArrived(const QString &buildId)
{
    queue(Task::Rename, buildId);
}

void JxSymbolIngest::queue(Task::Kind kind, const QString &buildId)
{
    // The kind is part of the key, so a Fetch and a Rename for one build id can wait side by side
    // while a second task of the same kind is dropped.
    const QString key = (kind == Task::Fetch ? QLatin1Char('f') : QLatin1Char('r')) + buildId;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stop || m_queued.contains(key) || int(m_queue.size()) >= maxQueued)
            return;
        m_queued.insert(key);
        m_queue.push_back({kind, buildId});
    }
    m_wake.notify_one();
}

void JxSymbolIngest::log(const QByteArray &text) const
{
    if (m_log)
        m_log(text);
}

void JxSymbolIngest::run()
{
    for (;;) {
        Task task;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
            if (m_stop)
                return;
            task = m_queue.front();
            m_queue.pop_front();
            // The key goes when the task is taken, not when it is done. Symbols that arrive while
            // this task runs can therefore queue another one.
            m_queued.remove((task.kind == Task::Fetch ? QLatin1Char('f') : QLatin1Char('r')) + task.buildId);
        }
        // Fetch results other than Fetched and Missed are passed over without a log line.
        if (task.kind == Task::Fetch) {
            // A fetched file comes back through the stored callback.
            QString reason;
            const JxSymbolStore::Fetch fetched = m_symbols->fetch(task.buildId, &reason);
            if (fetched == JxSymbolStore::Fetch::Fetched)
                log("symbols " + task.buildId.toLatin1() + " fetched from debuginfod");
            else if (fetched == JxSymbolStore::Fetch::Missed)
                log("symbols " + task.buildId.toLatin1() + " not found by debuginfod: "
                                     + reason.toUtf8());
            continue;
        }
        QString why;
        // A stop waits for one report at most.
        const int renamed = m_reports->renameMissing(task.buildId, &why, [this] {
            std::lock_guard<std::mutex> lock(m_mutex);
            return m_stop;
        });
        if (renamed < 0)
            log("symbols " + task.buildId.toLatin1() + ": naming reports again failed: " + why.toUtf8());
        else if (renamed > 0)
            log("symbols " + task.buildId.toLatin1() + ": " + QByteArray::number(renamed)
                                 + " reports named again");
    }
}
