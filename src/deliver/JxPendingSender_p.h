// SPDX-License-Identifier: MIT
// Internal to the library, not part of its interface.
#ifndef JXPENDINGSENDER_P_H
#define JXPENDINGSENDER_P_H

#include <QDateTime>
#include <QObject>
#include <QTimer>
#include <memory>

#include "CJxNetworkAccessManager.h"
#include "JxPendingReports_p.h"
#include "JxReportUpload_p.h"

class QNetworkReply;
class QThreadPool;

// Sends the pending reports the user agreed to, one at a time, through the
// host's network service. The folder is read and the form built on a worker
// thread; only the post and its answer are handled on the main thread, so
// the host's event loop never waits for either.
// Never in a signal handler: it starts at installation, the next time the
// host runs.
class JxPendingSender : public QObject
{
    Q_OBJECT

public:
    // Created on first use on the main thread, never destroyed.
    static JxPendingSender *instance();

    // Looks for due reports once the main thread's event loop runs.
    void start();
    // The user agreed to every pending report: marks them and sends them
    // now. Returns how many there are.
    int sendAll();

Q_SIGNALS:
    // Nothing is due any more; a timer may wait for a later attempt.
    void idle();
    // A report reached the service and is gone from the store; or its send
    // failed and it waits for a later attempt.
    void reportSent(const QString &guid);
    void reportKept(const QString &guid, int attempts);

private:
    struct Step
    {
        bool hasPost = false;
        JxPendingReport report;
        CJxNetworkAccessManager::PostRequest post;
        QDateTime wakeAt; // the next report that becomes due, if any
        // The report whose post ended before this step, and how.
        QString doneGuid;
        bool doneSent = false;
        int doneAttempts = 0;
    };

    JxPendingSender();
    void kick();
    void runStep(const JxPendingReport *done, const JxReportUpload::Outcome &outcome);
    void onPrepared(const Step &step);
    void onFinished(QNetworkReply *reply);
    void finishStep(const JxReportUpload::Outcome &outcome);
    static Step prepare(const QString &address, const JxPendingReport *done,
                        const JxReportUpload::Outcome &outcome);

    QThreadPool *m_pool;
    QTimer m_wake;
    QTimer m_replyLimit;
    bool m_busy = false;
    bool m_again = false;
    JxPendingReport m_sending;
    std::unique_ptr<CJxNetworkAccessManager::PostRequest> m_post;
};

#endif
