// SPDX-License-Identifier: MIT
#include "JxHttpConnection.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSocketNotifier>
#include <QSslSocket>
#include <cerrno>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

qint64 jxNowMs()
{
    static const QElapsedTimer clock = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return clock.elapsed();
}

// The bytes under a connection: a plain socket, read and written directly
// so that a client's half-close is seen as such and the sending side can be
// shut down alone, or a TLS socket.
class JxTransport
{
public:
    virtual ~JxTransport() = default;
    // Bytes read; 0 when none are there now; -1 when the client sends no
    // more (it finished, or the connection broke).
    virtual qint64 read(char *data, qint64 max) = 0;
    virtual void write(QByteArrayView data) = 0;
    // Closes the sending side once everything written is out.
    virtual void shutdownWrite() = 0;
    virtual void setReading(bool on) = 0;
    // Writing failed: the client is gone.
    virtual bool broken() const = 0;
    // Bytes written and not yet handed to the kernel.
    virtual qint64 pending() const = 0;
    // Whether bytes have come that were not read yet.
    virtual bool hasUnread() const = 0;

    std::function<void()> readable;
    std::function<void()> failed;
};

namespace {

class PlainTransport : public JxTransport
{
public:
    explicit PlainTransport(int descriptor)
        : m_fd(descriptor)
        , m_reader(descriptor, QSocketNotifier::Read)
        , m_writer(descriptor, QSocketNotifier::Write)
    {
        m_writer.setEnabled(false);
        QObject::connect(&m_reader, &QSocketNotifier::activated, [this] { readable(); });
        QObject::connect(&m_writer, &QSocketNotifier::activated, [this] { flush(); });
    }
    ~PlainTransport() override
    {
        m_reader.setEnabled(false);
        m_writer.setEnabled(false);
        ::close(m_fd);
    }

    qint64 read(char *data, qint64 max) override
    {
        for (;;) {
            const ssize_t got = ::recv(m_fd, data, size_t(max), 0);
            if (got > 0)
                return got;
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return 0;
            // Nothing more will come; the notifier would only fire again.
            m_reader.setEnabled(false);
            return -1;
        }
    }

    void write(QByteArrayView data) override
    {
        if (m_broken)
            return;
        m_out.append(data.data(), data.size());
        flush();
    }

    void shutdownWrite() override
    {
        m_shutdown = true;
        flush();
    }

    void setReading(bool on) override { m_reader.setEnabled(on); }
    bool broken() const override { return m_broken; }
    qint64 pending() const override { return m_out.size() - m_sent; }
    bool hasUnread() const override
    {
        int unread = 0;
        return ::ioctl(m_fd, FIONREAD, &unread) == 0 && unread > 0;
    }

private:
    void flush()
    {
        while (m_sent < m_out.size() && !m_broken) {
            const ssize_t sent = ::send(m_fd, m_out.constData() + m_sent, size_t(m_out.size() - m_sent), MSG_NOSIGNAL);
            if (sent > 0) {
                m_sent += sent;
            } else if (sent < 0 && errno == EINTR) {
                continue;
            } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                m_writer.setEnabled(true);
                return;
            } else {
                m_broken = true;
                m_writer.setEnabled(false);
                m_out.clear();
                m_sent = 0;
                if (failed)
                    failed();
                return;
            }
        }
        m_out.clear();
        m_sent = 0;
        m_writer.setEnabled(false);
        if (m_shutdown && !m_broken)
            ::shutdown(m_fd, SHUT_WR);
    }

    int m_fd;
    QSocketNotifier m_reader;
    QSocketNotifier m_writer;
    QByteArray m_out;
    qsizetype m_sent = 0;
    bool m_shutdown = false;
    bool m_broken = false;
};

// Under TLS a half-close cannot be told from a close; the answer still goes
// out before the connection ends.
class TlsTransport : public JxTransport
{
public:
    explicit TlsTransport(QSslSocket *socket)
        : m_socket(socket)
    {
        socket->setReadBufferSize(JxHttpConnection::readChunk);
        QObject::connect(socket, &QSslSocket::readyRead, [this] { readable(); });
        QObject::connect(socket, &QSslSocket::disconnected, [this] { readable(); });
        QObject::connect(socket, &QSslSocket::errorOccurred, [this](QAbstractSocket::SocketError) {
            if (m_socket->state() != QAbstractSocket::ConnectedState)
                readable();
        });
    }
    ~TlsTransport() override
    {
        m_socket->disconnect();
        m_socket->abort();
        m_socket->deleteLater();
    }

    qint64 read(char *data, qint64 max) override
    {
        if (m_socket->bytesAvailable() > 0)
            return m_socket->read(data, max);
        return m_socket->state() == QAbstractSocket::ConnectedState ? 0 : -1;
    }
    void write(QByteArrayView data) override { m_socket->write(data.data(), data.size()); }
    void shutdownWrite() override { m_socket->disconnectFromHost(); }
    void setReading(bool) override {}
    bool broken() const override { return false; }
    qint64 pending() const override { return m_socket->bytesToWrite(); }
    bool hasUnread() const override { return m_socket->bytesAvailable() > 0; }

private:
    QSslSocket *m_socket;
};

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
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

} // namespace

JxHttpConnection *JxHttpConnection::fromDescriptor(int descriptor, const QHostAddress &peer, QObject *parent)
{
    return new JxHttpConnection(std::make_unique<PlainTransport>(descriptor), peer, parent);
}

JxHttpConnection *JxHttpConnection::fromTls(QSslSocket *socket, QObject *parent)
{
    const QHostAddress peer = socket->peerAddress();
    return new JxHttpConnection(std::make_unique<TlsTransport>(socket), peer, parent);
}

JxHttpConnection::JxHttpConnection(std::unique_ptr<JxTransport> transport, const QHostAddress &peer,
                                   QObject *parent)
    : QObject(parent)
    , m_transport(std::move(transport))
    , m_peer(peer)
    , m_stateSince(jxNowMs())
    , m_lastActivity(m_stateSince)
{
    m_transport->readable = [this] { onReadable(); };
    m_transport->failed = [this] { finish(); };
}

JxHttpConnection::~JxHttpConnection() = default;

bool JxHttpConnection::inRequest() const
{
    if (m_state == State::Closing)
        return false;
    // Bytes this thread has not read yet are a request on its way: a busy
    // thread must not take a connection for idle only because it has not
    // got to it.
    return m_state != State::Waiting || m_transport->hasUnread();
}

void JxHttpConnection::setState(State state)
{
    m_state = state;
    m_stateSince = jxNowMs();
}

void JxHttpConnection::onReadable()
{
    if (m_gone)
        return;
    if (m_state == State::Busy) {
        // Left in the kernel until the answer is out: TCP slows the client.
        m_transport->setReading(false);
        return;
    }
    if (m_state == State::Closing) {
        char sink[16 * 1024];
        const qint64 got = m_transport->read(sink, sizeof sink);
        if (got < 0)
            return finish();
        m_drained += got;
        // A client that goes on and on is not reading its answer.
        if (m_drained > maxDrainBytes)
            finish();
        return;
    }
    // A few reads while there is more, each handed on before the next: a
    // body comes in fewer turns of the event loop, which every other
    // connection waits for, and still a read's worth at a time.
    QPointer<JxHttpConnection> self(this);
    for (int turn = 0; turn < readsPerTurn; ++turn) {
        const qint64 room = qMin<qint64>(readChunk, maxHeldBytes - m_in.size());
        qint64 got = 0;
        if (room > 0) {
            const qsizetype at = m_in.size();
            m_in.resize(at + room);
            got = m_transport->read(m_in.data() + at, room);
            m_in.resize(at + qMax<qint64>(got, 0));
            if (got > 0)
                m_lastActivity = jxNowMs();
            else if (got < 0)
                m_peerFinished = true;
        }
        process();
        if (!self || m_gone || got < room || (m_state != State::Body && m_state != State::Headers))
            break;
    }
}

void JxHttpConnection::process()
{
    if (m_processing || m_gone)
        return;
    m_processing = true;
    QPointer<JxHttpConnection> self(this);
    while (self && !m_gone && m_state != State::Busy && m_state != State::Closing) {
        if (!take(m_parser.feed(m_in)))
            break;
    }
    if (!self)
        return;
    m_processing = false;
    if (m_peerFinished && !m_gone && m_state != State::Busy && m_state != State::Closing)
        finish();
}

bool JxHttpConnection::take(const JxHttpParser::Step &step)
{
    switch (step.kind) {
    case JxHttpParser::Kind::NeedMore:
        if (m_state == State::Waiting && (m_parser.inRequest() || step.consumed > 0 || !m_in.isEmpty()))
            setState(State::Headers);
        m_in.remove(0, step.consumed);
        return false;
    case JxHttpParser::Kind::Head:
        if (m_state == State::Waiting)
            setState(State::Headers);
        setState(State::Busy);
        m_in.remove(0, step.consumed);
        Q_EMIT headersReady();
        return true;
    case JxHttpParser::Kind::Body:
        m_windowBytes += step.body.size();
        if (m_state == State::Body && m_sink) {
            // The piece is a view into m_in: handed on before it goes.
            const QByteArray why = m_sink(step.body);
            m_in.remove(0, step.consumed);
            if (!why.isEmpty())
                refuse(400, why);
            return true;
        }
        m_in.remove(0, step.consumed);
        return true;
    case JxHttpParser::Kind::End:
        if (m_state == State::Body) {
            setState(State::Busy);
            Q_EMIT bodyReady();
        } else if (m_answerAtEnd) {
            startNextRequest();
        } else {
            setState(State::Busy);
        }
        return true;
    case JxHttpParser::Kind::Error:
        m_in.remove(0, step.consumed);
        refuse(m_parser.status(), m_parser.why());
        return false;
    }
    return false;
}

void JxHttpConnection::refuse(int status, const QByteArray &why)
{
    setState(State::Busy);
    Q_EMIT refused(status, why);
}

void JxHttpConnection::readBody(BodySink sink)
{
    m_windowBytes = 0;
    m_sink = std::move(sink);
    setState(State::Body);
    const JxHttpRequest &request = m_parser.request();
    if (request.expectContinue && request.contentLength > 0)
        m_transport->write("HTTP/1.1 100 Continue\r\n\r\n");
    m_transport->setReading(true);
    process();
}

void JxHttpConnection::holdWithoutAnswer()
{
    m_answerAtEnd = false;
    setState(State::Discard);
    m_transport->setReading(true);
    process();
}

void JxHttpConnection::answer(const JxHttpResponse &response, qint64 discardLimit)
{
    if (m_gone)
        return;
    const JxHttpRequest &request = m_parser.request();
    const qint64 bodyLeft = m_parser.bodyLeft();
    bool close = response.close || !request.keepAlive || m_peerFinished || m_parser.status() != 0;
    // A client waiting for "100 Continue" may never send the body it
    // announced, so there is nothing to wait for.
    if (bodyLeft > 0 && ((request.expectContinue && m_state != State::Body) || bodyLeft > discardLimit))
        close = true;

    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status)
        + "\r\nContent-Type: " + response.contentType + "\r\nContent-Length: "
        + QByteArray::number(response.body.size()) + "\r\n";
    for (const auto &header : response.headers)
        head += header.first + ": " + header.second + "\r\n";
    if (close)
        head += "Connection: close\r\n";
    head += "\r\n";
    if (request.method != "HEAD")
        head += response.body;
    m_transport->write(head);
    m_sink = BodySink();

    if (close) {
        // The sending side closes first; whatever else comes is dropped
        // until the client goes or the owner's patience ends, so that the
        // kernel does not reset the connection under the answer.
        setState(State::Closing);
        m_in.clear();
        m_transport->shutdownWrite();
        m_transport->setReading(true);
        // A client that half-closed has its answer once it is out; if the
        // kernel has not taken it all yet, the owner's closing time ends it.
        if (m_peerFinished && m_transport->pending() == 0)
            finish();
        return;
    }
    if (bodyLeft > 0) {
        setState(State::Discard);
        m_transport->setReading(true);
        process();
        return;
    }
    startNextRequest();
}

void JxHttpConnection::startNextRequest()
{
    m_served = true;
    m_windowBytes = 0;
    m_parser.next();
    m_sink = BodySink();
    setState(State::Waiting);
    // Idle from now, not from the last byte of a request that took long.
    m_lastActivity = m_stateSince;
    m_transport->setReading(true);
    // A pipelined request may be waiting already; read it from the event
    // loop, not from inside the answer.
    if (!m_processing)
        QMetaObject::invokeMethod(this, &JxHttpConnection::process, Qt::QueuedConnection);
}

void JxHttpConnection::finish()
{
    if (m_gone)
        return;
    m_gone = true;
    m_transport->setReading(false);
    Q_EMIT gone();
}

void JxHttpConnection::abort()
{
    m_gone = true;
    m_transport->setReading(false);
}
