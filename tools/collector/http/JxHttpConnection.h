// SPDX-License-Identifier: MIT
#ifndef JXHTTPCONNECTION_H
#define JXHTTPCONNECTION_H

#include "JxHttpParser.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <functional>
#include <memory>

class QSslSocket;
class JxTransport;

// Milliseconds on one monotonic clock that every connection shares.
qint64 jxNowMs();

struct JxHttpResponse
{
    int status = 200;
    QByteArray contentType = "text/plain; charset=utf-8";
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    bool close = false;
};

// One client connection speaking HTTP/1.1, one request at a time, for the
// uploads and the dashboard alike. It holds at most a header section and one
// read's worth of input, hands a body on in pieces as they arrive, and makes
// sure that an answer reaches the client: a refusal is followed by a shut
// down sending side and a bounded drain, so the kernel does not reset the
// connection under the answer. What to answer and when to give up on a slow
// client is for its owner.
class JxHttpConnection : public QObject
{
    Q_OBJECT

public:
    enum class State {
        Waiting, // between requests, nothing of the next one yet
        Headers, // reading a header section
        Body,    // reading a body that is handed on
        Discard, // reading and dropping the body of a request answered early
        Busy,    // the request is with its owner; nothing more is read
        Closing, // the last answer is out; draining until the client goes
    };

    // Input held at once: a header section, or a piece of a body.
    static constexpr int readChunk = 64 * 1024;
    // Reads at most on one readiness, each of readChunk.
    static constexpr int readsPerTurn = 4;
    static constexpr qint64 maxHeldBytes = JxHttpParser::maxHeaderBytes + readChunk;
    // Bytes drained after a closing answer before the connection is cut.
    static constexpr qint64 maxDrainBytes = 16 << 20;

    // Takes over a connected plain socket, or a TLS socket already
    // starting its handshake.
    static JxHttpConnection *fromDescriptor(int descriptor, const QHostAddress &peer, QObject *parent);
    static JxHttpConnection *fromTls(QSslSocket *socket, QObject *parent);
    ~JxHttpConnection() override;

    State state() const { return m_state; }
    qint64 stateSince() const { return m_stateSince; }
    qint64 lastActivity() const { return m_lastActivity; }
    // Body bytes read since the last call of takeWindowBytes().
    qint64 takeWindowBytes() { return std::exchange(m_windowBytes, 0); }
    QHostAddress peer() const { return m_peer; }
    const JxHttpRequest &request() const { return m_parser.request(); }
    // Whether a request is in progress: a header section begun or arrived
    // unread, a body or an answer pending. Only connections without one are
    // closed to make room.
    bool inRequest() const;
    // Whether a request was answered on it.
    bool servedAny() const { return m_served; }

    // Takes each piece of a body as it arrives; a reason to refuse it ends
    // the reading with a 400, empty goes on.
    using BodySink = std::function<QByteArray(QByteArrayView piece)>;

    // After headersReady: read the body into sink and signal bodyReady at
    // its end.
    void readBody(BodySink sink);
    // After headersReady: read and drop the body, and never answer.
    void holdWithoutAnswer();
    // Answers the current request, then reads the next one or, when asked,
    // when the client asked or when a body not yet read is over
    // discardLimit, closes.
    void answer(const JxHttpResponse &response, qint64 discardLimit = 0);
    // Closes at once; nothing more is sent.
    void abort();

Q_SIGNALS:
    void headersReady();
    void bodyReady();
    // The request is malformed or over a bound; nothing is read after it.
    // The owner answers with this status.
    void refused(int status, const QByteArray &why);
    // The client is gone; the connection is to be deleted.
    void gone();

private:
    JxHttpConnection(std::unique_ptr<JxTransport> transport, const QHostAddress &peer, QObject *parent);
    void setState(State state);
    void onReadable();
    void process();
    // One step of the parser acted on: false when the loop is to stop.
    bool take(const JxHttpParser::Step &step);
    void refuse(int status, const QByteArray &why);
    void startNextRequest();
    void finish();

    std::unique_ptr<JxTransport> m_transport;
    JxHttpParser m_parser;
    QByteArray m_in;
    QHostAddress m_peer;
    State m_state = State::Waiting;
    qint64 m_stateSince;
    qint64 m_lastActivity;
    qint64 m_windowBytes = 0;
    qint64 m_drained = 0;
    BodySink m_sink;
    bool m_answerAtEnd = true;
    bool m_peerFinished = false;
    bool m_gone = false;
    bool m_processing = false;
    bool m_served = false;
};

#endif
