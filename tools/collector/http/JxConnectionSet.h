// SPDX-License-Identifier: MIT
#ifndef JXCONNECTIONSET_H
#define JXCONNECTIONSET_H

#include "JxHttpConnection.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QTimer>
#include <atomic>

class JxConnectionLimits;

// The connections one thread reads, on one port: each one's share of the
// buffer budget, its deadlines (header section, body rate, idleness, the
// drain after a closing answer), its answers and its log lines, and the
// closing of idle ones to make room. What a request means is its
// handler's. Made, called and ended on its thread.
class JxConnectionSet : public QObject
{
    Q_OBJECT

public:
    // A bound of 0 switches it off.
    struct Timeouts
    {
        int headerMs = 0;
        qint64 minBodyRate = 0; // bytes a second, each window, once headerMs old
        int rateWindowMs = 0;
        int idleMs = 0;
        qint64 maxBody = 0; // past it, a body not read is not drained either
    };
    class Handler
    {
    public:
        virtual ~Handler() = default;
        virtual void headers(JxHttpConnection *connection) = 0;
        virtual void body(JxHttpConnection *connection) = 0;
        // The request is answered or its connection is gone: whatever the
        // handler keeps for it may go.
        virtual void ended(JxHttpConnection *connection) = 0;
    };
    // A connection that may be closed to make room, for choosing among them.
    struct Idle
    {
        bool closing = false;
        qint64 lastActivity = -1; // -1: none
        // Whether this one is to be closed before other.
        bool before(const Idle &other) const;
    };

    JxConnectionSet(const Timeouts &timeouts, JxConnectionLimits *limits, QObject *parent = nullptr);
    ~JxConnectionSet() override;
    void setHandler(Handler *handler) { m_handler = handler; }

    // A connection counted for this set (as an upload slot when upload),
    // before it is made on this thread: for choosing the quietest set.
    void expect() { ++m_open; }
    // One expected that could not be made.
    void unexpect(const QHostAddress &peer, bool upload);
    int open() const { return m_open; }
    // Connections listened to, refused ones not counted.
    int admitted() const { return m_admitted; }

    // Takes a counted connection: listened to, or with a refusal answered
    // 503 and closed.
    void add(JxHttpConnection *connection, const QHostAddress &peer, bool upload, const QByteArray &refusal);
    bool holds(JxHttpConnection *connection) const { return m_slots.contains(connection); }

    // Logs and answers the connection's current request.
    void reply(JxHttpConnection *connection, int status, const QByteArray &text, bool close = false,
               int retryAfterSeconds = 0, const QByteArray &allow = QByteArray());
    // Answers without a line of its own: the caller logged one.
    void send(JxHttpConnection *connection, JxHttpResponse response);
    // What a body holds now, counted against the buffer budget.
    void account(JxHttpConnection *connection, qint64 held);
    void release(JxHttpConnection *connection);
    // Starts the body rate's window anew, for a body about to be read.
    void startBody(JxHttpConnection *connection);

    // The connection with no request in progress idle longest, and what it
    // is like.
    Idle idlest(JxHttpConnection **connection = nullptr) const;
    // Closes that one; false when there is none: a request under way is
    // never closed to make room.
    bool evictIdlest();

    // Stops taking requests; drained follows once none is in progress or
    // at the deadline.
    void beginStop(qint64 deadline);

Q_SIGNALS:
    void drained();

private:
    struct Slot
    {
        qint64 reserved = 0;    // of the buffer budget, for the body being read
        qint64 windowStart = 0; // of the body rate's current window
        QHostAddress peer;      // as counted
        bool upload = false;    // counted as an upload slot
        bool admitted = false;  // not refused
    };
    void listenTo(JxHttpConnection *connection);
    void refuse(JxHttpConnection *connection, const QByteArray &why);
    void onGone(JxHttpConnection *connection);
    void sweep();
    bool sweepOne(JxHttpConnection *connection, qint64 now); // whether it is still in progress
    bool bodyTooSlow(JxHttpConnection *connection, Slot &slot, qint64 now);
    void drop(JxHttpConnection *connection, const QByteArray &why);
    void forget(JxHttpConnection *connection);

    const Timeouts m_timeouts;
    JxConnectionLimits *m_limits;
    Handler *m_handler = nullptr;
    QHash<JxHttpConnection *, Slot> m_slots;
    std::atomic<int> m_open{0};
    int m_admitted = 0;
    bool m_stopping = false;
    qint64 m_stopDeadline = 0;
    QTimer m_sweep;
};

// One line of the log for a request: peer, method, path, status and text.
void jxLogRequest(const QHostAddress &peer, const QByteArray &method, const QByteArray &path,
                  const QByteArray &status, const QByteArray &text);

#endif
