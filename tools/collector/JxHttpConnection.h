#ifndef JXHTTPCONNECTION_H
#define JXHTTPCONNECTION_H

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <functional>

class QTcpSocket;

// Milliseconds on one monotonic clock that every connection shares.
qint64 jxNowMs();

struct JxHttpRequest
{
    QByteArray method;
    QByteArray target; // as sent
    QString path;      // decoded, without the query
    QList<QPair<QByteArray, QByteArray>> headers; // names in lower case
    qint64 contentLength = 0;
    QByteArray body;

    QByteArray header(const QByteArray &lowerName) const;
};

// One client connection speaking HTTP/1.1, one request at a time. It reads a
// header section within fixed bounds and, when told to, a body of the
// announced length; everything else (what to answer, what to log, when to
// give up on a slow client) is for its owner to decide.
class JxHttpConnection : public QObject
{
    Q_OBJECT

public:
    enum class State {
        Headers, // reading a header section; also a new connection
        Waiting, // kept alive between requests, nothing of the next one yet
        Body,    // reading a body that will be handled
        Discard, // reading and dropping the body of a request already answered
        Busy,    // the request is with its owner; nothing more is read
        Closing, // the last answer is out; waiting for the client to go
    };

    static constexpr int maxHeaderBytes = 64 * 1024;
    static constexpr int maxHeaders = 100;
    // Bytes dropped after a closing answer before the connection is cut.
    static constexpr int maxLingerBytes = 1 << 20;

    // Takes over the connected socket.
    JxHttpConnection(QTcpSocket *socket, QObject *parent = nullptr);

    State state() const { return m_state; }
    qint64 stateSince() const { return m_stateSince; }
    qint64 lastActivity() const { return m_lastActivity; }
    // Bytes of the header section or body being read, in the current state.
    qint64 received() const { return m_received; }
    QHostAddress peer() const { return m_peer; }
    const JxHttpRequest &request() const { return m_request; }
    // The body read, moved out; the connection keeps no share of it.
    QByteArray takeBody();

    // Looks at each piece of a body as it arrives; a reason to refuse it
    // ends the reading, empty goes on.
    using BodyCheck = std::function<QByteArray(QByteArrayView piece)>;

    // After headersReady: read the body and signal bodyReady at its end, or
    // refused when check objects to it.
    void readBody(BodyCheck check = BodyCheck());
    // After headersReady: read and drop the body, and never answer.
    void holdWithoutAnswer();
    // Answers the current request, then reads the next one or, when close is
    // set or the client asked for it, closes. A body not yet read is dropped
    // as it arrives, or, when it is larger than discardLimit, the connection
    // is closed.
    void answer(int status, const QByteArray &text, bool close = false, int retryAfterSeconds = 0,
                qint64 discardLimit = 0);
    // Closes at once; nothing more is sent.
    void abort();

Q_SIGNALS:
    void headersReady();
    void bodyReady();
    // The header section is malformed or over a bound; nothing is read after
    // it. The owner answers with this status.
    void refused(int status, const QByteArray &why);
    // The client is gone; the connection is to be deleted.
    void gone();

private:
    void setState(State state);
    void onReadyRead();
    void readHeaderLines();
    bool parseRequestLine(const QByteArray &line);
    bool parseHeaderLine(const QByteArray &line);
    void headerSectionDone();
    void readBodyBytes();
    void refuse(int status, const QByteArray &why);
    void startNextRequest();
    void closeAfterWriting();

    QTcpSocket *m_socket;
    QHostAddress m_peer;
    State m_state = State::Headers;
    qint64 m_stateSince;
    qint64 m_lastActivity;
    qint64 m_received = 0;
    qint64 m_bodyRead = 0;
    JxHttpRequest m_request;
    BodyCheck m_bodyCheck;
    qint64 m_lingerBytes = maxLingerBytes;
    bool m_sawRequestLine = false;
    bool m_closeRequested = false;
    bool m_expectContinue = false;
    bool m_answerWhenDiscarded = true;
    bool m_gone = false;
};

#endif
