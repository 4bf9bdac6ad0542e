#include "JxHttpConnection.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QUrl>
#include <sys/socket.h>

qint64 jxNowMs()
{
    static const QElapsedTimer clock = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return clock.elapsed();
}

QByteArray JxHttpRequest::header(const QByteArray &lowerName) const
{
    for (const auto &header : headers) {
        if (header.first == lowerName)
            return header.second;
    }
    return QByteArray();
}

static QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 415: return "Unsupported Media Type";
    case 417: return "Expectation Failed";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Status";
    }
}

static bool isTokenChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
        || QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

static bool isToken(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    for (char c : text) {
        if (!isTokenChar(c))
            return false;
    }
    return true;
}

JxHttpConnection::JxHttpConnection(QTcpSocket *socket, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
    , m_peer(socket->peerAddress())
    , m_stateSince(jxNowMs())
    , m_lastActivity(m_stateSince)
{
    socket->setParent(this);
    // Qt reads no further ahead than this for us, so a client we are not
    // reading from (its request is being handled) holds no more than this
    // much in memory and is slowed down by TCP instead.
    socket->setReadBufferSize(2 * maxHeaderBytes);
    connect(socket, &QTcpSocket::readyRead, this, &JxHttpConnection::onReadyRead);
    connect(socket, &QTcpSocket::disconnected, this, [this] {
        if (!m_gone) {
            m_gone = true;
            Q_EMIT gone();
        }
    });
}

QByteArray JxHttpConnection::takeBody()
{
    return std::exchange(m_request.body, QByteArray());
}

void JxHttpConnection::setState(State state)
{
    m_state = state;
    m_stateSince = jxNowMs();
    m_received = 0;
}

void JxHttpConnection::onReadyRead()
{
    m_lastActivity = jxNowMs();
    switch (m_state) {
    case State::Waiting:
        setState(State::Headers);
        Q_FALLTHROUGH();
    case State::Headers:
        readHeaderLines();
        break;
    case State::Body:
    case State::Discard:
        readBodyBytes();
        break;
    case State::Busy:
        break; // left in the socket until the answer is out
    case State::Closing:
        // A client that sends its whole body before it reads (most do) gets
        // its answer; one that goes on and on is not reading it.
        m_received += m_socket->skip(m_socket->bytesAvailable());
        if (m_received > m_lingerBytes && !m_gone) {
            m_gone = true;
            m_socket->abort();
            Q_EMIT gone();
        }
        break;
    }
}

void JxHttpConnection::readHeaderLines()
{
    while (m_state == State::Headers) {
        if (!m_socket->canReadLine()) {
            if (m_received + m_socket->bytesAvailable() > maxHeaderBytes)
                refuse(431, "header section over " + QByteArray::number(maxHeaderBytes) + " bytes");
            return;
        }
        QByteArray line = m_socket->readLine();
        m_received += line.size();
        if (m_received > maxHeaderBytes)
            return refuse(431, "header section over " + QByteArray::number(maxHeaderBytes) + " bytes");
        line.chop(line.endsWith("\r\n") ? 2 : 1);
        if (!m_sawRequestLine) {
            // Empty lines before a request are allowed and ignored.
            if (line.isEmpty())
                continue;
            if (!parseRequestLine(line))
                return;
            m_sawRequestLine = true;
        } else if (line.isEmpty()) {
            return headerSectionDone();
        } else if (!parseHeaderLine(line)) {
            return;
        }
    }
}

bool JxHttpConnection::parseRequestLine(const QByteArray &line)
{
    const QList<QByteArray> parts = line.split(' ');
    if (parts.size() != 3 || !isToken(parts.at(0)) || parts.at(1).isEmpty()) {
        refuse(400, "malformed request line");
        return false;
    }
    const QByteArray &version = parts.at(2);
    if (version != "HTTP/1.1" && version != "HTTP/1.0") {
        refuse(version.startsWith("HTTP/") ? 505 : 400, "unsupported protocol version");
        return false;
    }
    m_request.method = parts.at(0);
    m_request.target = parts.at(1);
    // HTTP/1.0 closes after each answer unless asked to keep the connection.
    m_closeRequested = version == "HTTP/1.0";
    const QUrl url = QUrl::fromEncoded(m_request.target, QUrl::StrictMode);
    const bool originForm = m_request.target.startsWith('/');
    if (!url.isValid() || (!originForm && url.scheme().isEmpty())) {
        refuse(400, "malformed request target");
        return false;
    }
    m_request.path = url.path();
    return true;
}

bool JxHttpConnection::parseHeaderLine(const QByteArray &line)
{
    if (m_request.headers.size() >= maxHeaders) {
        refuse(431, "more than " + QByteArray::number(maxHeaders) + " headers");
        return false;
    }
    // A folded line or a space before the colon is how requests are smuggled
    // past a proxy; neither is valid.
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0 || !isToken(QByteArrayView(line).first(colon))) {
        refuse(400, "malformed header line");
        return false;
    }
    m_request.headers.append({line.left(colon).toLower(), line.mid(colon + 1).trimmed()});
    return true;
}

void JxHttpConnection::headerSectionDone()
{
    bool haveLength = false;
    for (const auto &header : std::as_const(m_request.headers)) {
        if (header.first == "transfer-encoding")
            return refuse(411, "a body needs a Content-Length");
        if (header.first == "content-length") {
            bool ok = header.second.size() <= 18;
            for (char c : header.second)
                ok = ok && c >= '0' && c <= '9';
            const qint64 length = ok ? header.second.toLongLong(&ok) : -1;
            if (!ok || (haveLength && length != m_request.contentLength))
                return refuse(400, "malformed Content-Length");
            m_request.contentLength = length;
            haveLength = true;
        } else if (header.first == "connection") {
            for (const QByteArray &option : header.second.split(',')) {
                const QByteArray token = option.trimmed().toLower();
                if (token == "close")
                    m_closeRequested = true;
                else if (token == "keep-alive")
                    m_closeRequested = false;
            }
        } else if (header.first == "expect") {
            if (header.second.toLower() != "100-continue")
                return refuse(417, "unsupported Expect");
            m_expectContinue = true;
        }
    }
    setState(State::Busy);
    Q_EMIT headersReady();
}

void JxHttpConnection::refuse(int status, const QByteArray &why)
{
    setState(State::Busy);
    m_closeRequested = true;
    Q_EMIT refused(status, why);
}

void JxHttpConnection::readBody(BodyCheck check)
{
    m_bodyCheck = std::move(check);
    setState(State::Body);
    // Reserved, not touched: pages are only used as the bytes arrive.
    m_request.body.reserve(m_request.contentLength);
    if (m_expectContinue && m_request.contentLength > 0)
        m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
    readBodyBytes();
}

void JxHttpConnection::holdWithoutAnswer()
{
    m_answerWhenDiscarded = false;
    setState(State::Discard);
    readBodyBytes();
}

void JxHttpConnection::readBodyBytes()
{
    const qint64 count = qMin(m_request.contentLength - m_bodyRead, m_socket->bytesAvailable());
    if (count > 0) {
        if (m_state == State::Body) {
            // Straight into the reserved body: no piece is copied twice.
            const qsizetype at = m_request.body.size();
            m_request.body.resize(at + count);
            m_socket->read(m_request.body.data() + at, count);
            const QByteArray why = m_bodyCheck ? m_bodyCheck(QByteArrayView(m_request.body).sliced(at)) : QByteArray();
            if (!why.isEmpty()) {
                // Not a client that made a mistake: whatever else it sends
                // ends the connection.
                m_lingerBytes = 0;
                return refuse(400, why);
            }
        } else {
            m_socket->skip(count);
        }
        m_bodyRead += count;
        m_received += count;
    }
    if (m_bodyRead < m_request.contentLength)
        return;
    if (m_state == State::Body) {
        setState(State::Busy);
        Q_EMIT bodyReady();
    } else if (m_answerWhenDiscarded) {
        startNextRequest();
    } else {
        setState(State::Busy);
    }
}

void JxHttpConnection::answer(int status, const QByteArray &text, bool close, int retryAfterSeconds,
                              qint64 discardLimit)
{
    const qint64 bodyLeft = m_request.contentLength - m_bodyRead;
    m_request.body = QByteArray();
    // A client waiting for "100 Continue" may never send the body it
    // announced, so there is nothing to wait for.
    if (bodyLeft > 0 && (m_expectContinue || bodyLeft > discardLimit))
        close = true;
    close = close || m_closeRequested;

    const QByteArray content = text + '\n';
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status)
        + "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + QByteArray::number(content.size())
        + "\r\n";
    if (status == 405)
        head += "Allow: POST\r\n";
    if (retryAfterSeconds > 0)
        head += "Retry-After: " + QByteArray::number(retryAfterSeconds) + "\r\n";
    if (close)
        head += "Connection: close\r\n";
    m_socket->write(head + "\r\n");
    if (m_request.method != "HEAD")
        m_socket->write(content);

    if (close) {
        setState(State::Closing);
        // Unread bytes at close make the kernel reset the connection, which
        // can destroy the answer before the client reads it. So the sending
        // side closes first and whatever else comes is dropped until the
        // client goes (or the owner's patience ends).
        if (bodyLeft > 0 || m_socket->bytesAvailable() > 0)
            closeAfterWriting();
        else
            m_socket->disconnectFromHost();
        return;
    }
    if (bodyLeft > 0) {
        setState(State::Discard);
        readBodyBytes();
        return;
    }
    startNextRequest();
}

void JxHttpConnection::closeAfterWriting()
{
    m_socket->skip(m_socket->bytesAvailable());
    auto shutDown = [this] {
        if (m_socket->bytesToWrite() == 0 && m_socket->state() == QAbstractSocket::ConnectedState)
            ::shutdown(int(m_socket->socketDescriptor()), SHUT_WR);
    };
    connect(m_socket, &QTcpSocket::bytesWritten, this, shutDown);
    m_socket->flush();
    shutDown();
}

void JxHttpConnection::startNextRequest()
{
    m_request = JxHttpRequest();
    m_bodyCheck = BodyCheck();
    m_bodyRead = 0;
    m_sawRequestLine = false;
    m_closeRequested = false;
    m_expectContinue = false;
    setState(State::Waiting);
    // Idle from now, not from the last byte of a request that took long.
    m_lastActivity = m_stateSince;
    // A pipelined request may be waiting already; read it from the event
    // loop, not from inside the answer.
    if (m_socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &JxHttpConnection::onReadyRead, Qt::QueuedConnection);
}

void JxHttpConnection::abort()
{
    m_gone = true;
    m_socket->abort();
}
