// SPDX-License-Identifier: MIT
#ifndef JXSYMBOLENDPOINT_H
#define JXSYMBOLENDPOINT_H

#include "JxHttpConnection.h"
#include "JxSymbolStore.h"

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QThreadPool>
#include <functional>
#include <memory>

// POST /symbols on the upload port: the token and the size before the
// body, the body streamed to a file of the symbol store, and the checks and
// the sync on a thread of its own, never on the one that reads connections.
// Called from every connection thread; the connection layer's bounds on
// time apply as to any body.
class JxSymbolEndpoint : public QObject
{
public:
    // Answers the connection's request and logs the line.
    using Send = std::function<void(JxHttpConnection *, JxHttpResponse, const QByteArray &log)>;

    JxSymbolEndpoint(JxSymbolStore *store, const QList<JxSymbolToken> &tokens, qint64 maxBytes,
                     QObject *parent = nullptr);
    ~JxSymbolEndpoint() override;

    static QString path() { return QStringLiteral("/symbols"); }
    qint64 maxBytes() const { return m_maxBytes; }

    // After the headers of a request for path().
    void headers(JxHttpConnection *connection, const Send &send);
    // After its body; false when the connection has no symbol upload.
    bool body(JxHttpConnection *connection);

private:
    struct Incoming;
    JxSymbolStore *m_store;
    QList<JxSymbolToken> m_tokens;
    qint64 m_maxBytes;
    QHash<JxHttpConnection *, std::shared_ptr<Incoming>> m_incoming;
    QSet<JxHttpConnection *> m_watched;
    QMutex m_mutex; // for the two above: every connection thread calls in
    QThreadPool m_pool;
};

#endif
