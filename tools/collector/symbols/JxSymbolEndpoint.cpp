// SPDX-License-Identifier: MIT
#include "JxSymbolEndpoint.h"

#include "JxCollectorLog.h"

#include <QPointer>
#include <QTemporaryFile>

// Takes symbol uploads from several connection threads and answers each once its file has been
// handled on a small thread pool. headers() refuses what it can before the body, then stores an
// Incoming under the connection and streams the body into its file. body() takes that entry out
// again, hands the file to a pool task and sends the reply back through two queued calls, ending
// on the thread of the connection's owner. The Incoming is shared by the body reader, the pool
// task and the reply, so it outlives its entry in m_incoming. m_mutex guards the two containers
// that connection threads share.
struct JxSymbolEndpoint::Incoming
{
    std::unique_ptr<QTemporaryFile> file;
    qint64 written = 0;
    QByteArray authorization;
    qint64 declared = 0;
    Send send;
};

namespace {

// Content-Type has a field of its own in JxHttpResponse, so it is taken out of the header list,
// whatever its case, and the other headers are copied in order.
JxHttpResponse toResponse(const JxSymbolUpload::Reply &reply)
{
    JxHttpResponse response;
    response.status = reply.status;
    response.body = reply.body;
    for (const auto &header : reply.headers) {
        if (header.first.compare("Content-Type", Qt::CaseInsensitive) == 0)
            response.contentType = header.second;
        else
            response.headers.append(header);
    }
    return response;
}

JxHttpResponse plain(int status, const QByteArray &text, bool close = false)
{
    JxHttpResponse response;
    response.status = status;
    response.body = text + '\n';
    response.close = close;
    return response;
}

} // namespace

JxSymbolEndpoint::JxSymbolEndpoint(JxSymbolStore *store, const QList<JxSymbolToken> &tokens, qint64 maxBytes,
                                   QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_tokens(tokens)
    , m_maxBytes(maxBytes)
{
    for (const JxSymbolToken &token : tokens)
        JxCollectorLog::addSecret(token.token);
    // Syncs of large files: a couple at once is what a disk takes well.
    m_pool.setMaxThreadCount(2);
}

JxSymbolEndpoint::~JxSymbolEndpoint()
{
    // Pool tasks use this object, its store and its tokens, so none may still be running when the
    // members go.
    m_pool.waitForDone();
}

void JxSymbolEndpoint::headers(JxHttpConnection *connection, const Send &send)
{
    {
        // A connection can carry several requests. An entry left by an earlier one would otherwise
        // be picked up by body() after this request had been refused here.
        QMutexLocker lock(&m_mutex);
        m_incoming.remove(connection);
    }
    const JxHttpRequest &request = connection->request();
    if (request.method != "POST") {
        JxHttpResponse response = plain(405, "symbols are POSTed");
        response.headers.append({QByteArrayLiteral("Allow"), QByteArrayLiteral("POST")});
        return send(connection, response, "symbols are POSTed");
    }
    const QByteArray authorization = request.header("authorization");
    const JxSymbolUpload::Reply admitted =
        JxSymbolUpload::admit(authorization, request.contentLength, m_tokens, m_maxBytes);
    // Status 0 means admitted; another status is already the finished refusal.
    if (admitted.status != 0) {
        JxHttpResponse response = toResponse(admitted);
        // Beyond the bound the body is not worth reading to keep the
        // connection.
        response.close = admitted.status == 413;
        return send(connection, response, admitted.log.toUtf8());
    }
    // The length bounds the body before a byte of it is written.
    if (!request.header("transfer-encoding").isEmpty())
        return send(connection, plain(411, "a symbol upload needs a Content-Length", true),
                    "symbols without a Content-Length");
    auto incoming = std::make_shared<Incoming>();
    incoming->file = m_store->createIncoming();
    if (!incoming->file)
        return send(connection, plain(503, "the symbol store cannot be written"), "the symbol store cannot be written");
    incoming->authorization = authorization;
    incoming->declared = request.contentLength;
    incoming->send = send;
    QMutexLocker lock(&m_mutex);
    m_incoming.insert(connection, incoming);
    // One handler per connection is enough however many uploads it carries, so m_watched keeps a
    // second upload from connecting it again.
    if (!m_watched.contains(connection)) {
        m_watched.insert(connection);
        // Direct, on the connection's thread: the address may be another
        // connection's by the time a queued call would run.
        connect(connection, &QObject::destroyed, this, [this, connection] {
            QMutexLocker lock(&m_mutex);
            m_incoming.remove(connection);
            m_watched.remove(connection);
        }, Qt::DirectConnection);
    }
    // The mutex is not recursive, and body() and the destroyed handler both take it, so it is
    // released before control passes to the connection.
    lock.unlock();
    // One byte of slack above the bound. With m_maxBytes 100 the file can reach 101 bytes; a piece
    // that would take it to 102 is cut at 101 and answered with the size error.
    const qint64 limit = m_maxBytes + 1;
    connection->readBody([incoming, limit](QByteArrayView piece) -> QByteArray {
        const qint64 room = limit - incoming->written;
        const qint64 take = qMin<qint64>(room, piece.size());
        if (take > 0 && incoming->file->write(piece.data(), take) != take)
            return "the symbol store cannot be written";
        incoming->written += take;
        return take < piece.size() ? QByteArray("larger than the symbol size limit") : QByteArray();
    });
}

bool JxSymbolEndpoint::body(JxHttpConnection *connection)
{
    std::shared_ptr<Incoming> incoming;
    {
        QMutexLocker lock(&m_mutex);
        // Taking the entry out makes a second call for the same request return false.
        incoming = m_incoming.take(connection);
    }
    if (!incoming)
        return false;
    if (!incoming->file->flush()) {
        incoming->send(connection, plain(503, "the symbol store cannot be written"), "the symbol store cannot be written");
        return true;
    }
    // Closing keeps the temporary file on disk under its name, which is what respond() is given.
    // If it has not been moved by then, it is deleted with the last reference to the Incoming.
    incoming->file->close();
    // The guard is looked at only on the connection's thread, by way of
    // its owner, which lives as long as this object's thread runs events.
    QPointer<JxHttpConnection> guard(connection);
    QPointer<QObject> owner(connection->parent() ? connection->parent() : static_cast<QObject *>(this));
    m_pool.start([this, guard, owner, incoming] {
        const JxSymbolUpload::Reply reply = JxSymbolUpload::respond(
            m_store, incoming->authorization, incoming->declared, incoming->file->fileName(), m_tokens, m_maxBytes);
        // First to this object's thread, where the owner is checked, then to the owner's thread,
        // where the connection may be touched. By then it may be gone or no longer Busy, and the
        // reply is dropped.
        QMetaObject::invokeMethod(this, [guard, owner, incoming, reply] {
            if (!owner)
                return;
            QMetaObject::invokeMethod(owner, [guard, incoming, reply] {
                if (guard && guard->state() == JxHttpConnection::State::Busy)
                    incoming->send(guard, toResponse(reply), reply.log.toUtf8());
            }, Qt::QueuedConnection);
        }, Qt::QueuedConnection);
    });
    return true;
}
