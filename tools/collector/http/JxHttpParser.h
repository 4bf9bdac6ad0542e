// SPDX-License-Identifier: MIT
#ifndef JXHTTPPARSER_H
#define JXHTTPPARSER_H

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QString>

struct JxHttpRequest
{
    QByteArray method;
    QByteArray target; // as sent
    QString path;      // decoded, without the query
    QByteArray query;  // still encoded, without the "?"
    QList<QPair<QByteArray, QByteArray>> headers; // names in lower case
    qint64 contentLength = 0;
    int minorVersion = 1; // 0 or 1: a higher 1.x is served as 1.1
    bool keepAlive = true;
    bool expectContinue = false;

    QByteArray header(const QByteArray &lowerName) const;
};

// Reads HTTP/1.x requests from bytes, with no socket: what a connection
// feeds it comes back as the request's head, pieces of its body and its
// end, or the status to refuse it with. Whatever may be read two ways by
// two parsers (a proxy and this one) is refused rather than guessed.
class JxHttpParser
{
public:
    static constexpr int maxHeaderBytes = 64 * 1024;
    static constexpr int maxHeaders = 100;

    enum class Kind {
        NeedMore, // every whole line taken; feed the rest with more bytes
        Head,     // request() is read; the body (if any) follows
        Body,     // a piece of the body, in Step::body
        End,      // the request is whole; call next() before feeding more
        Error,    // refused with status() and why(); nothing more is read
    };
    struct Step
    {
        Kind kind = Kind::NeedMore;
        qsizetype consumed = 0; // bytes of the input taken
        QByteArrayView body;
    };

    // Takes what it can from the start of data. The caller keeps the bytes
    // not consumed and feeds them again, with more after them.
    Step feed(QByteArrayView data);
    // After End: read the next request on the same connection.
    void next();

    const JxHttpRequest &request() const { return m_request; }
    qint64 bodyLeft() const { return m_state == State::Body ? m_bodyLeft : 0; }
    // Whether a request has begun (bytes of it taken) and not yet ended.
    bool inRequest() const { return m_state == State::Body || (m_state != State::Idle && m_state != State::Ended); }
    int status() const { return m_status; }
    QByteArray why() const { return m_why; }

private:
    enum class State { Idle, Headers, Body, Ended, Failed };
    Step fail(int status, const QByteArray &why, qsizetype consumed);
    bool requestLine(QByteArrayView line);
    bool headerLine(QByteArrayView line);
    bool headDone();

    State m_state = State::Idle;
    JxHttpRequest m_request;
    qint64 m_bodyLeft = 0;
    qsizetype m_headBytes = 0;
    int m_status = 0;
    QByteArray m_why;
};

#endif
